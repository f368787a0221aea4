// The way of a piece, from the channel to the output:
//
//   QIMTrace::TraPut -> PutPiece: this thread's line of the channel object,
//     the one it used last, under way. When the settings it began with show
//     the level, the text is appended. Anything else (another channel, the
//     first piece of a line, a test observer) -> PutOther, which finds or
//     adds the line (LineOfPiece, FindOrAddLine; the thread's ThreadLines
//     are made on its first line by StartThreadLines), and at a line's
//     first piece takes the settings in force and the line details
//     (Begin).
//   QIMTrace::TraPutLN -> PutLineEnd: a line under way, or an empty one that
//     the settings in force show
//     -> WriteOut: the line details that its first piece took, if any
//        (QIMLineDetails.h), and a line end appended, the line emptied for
//        the next with its bytes left in place, and they go to
//        WriteToOutput (the trace file of QIMTraceFile.h, or the channel's
//        output) as the last step.
//   A thread's unfinished lines are finished (FinishLine: a line end added)
//   and go through WriteOut too: at its end (EndThread) and at exit
//   (ExitFlush), when their channel is destroyed (FinishChannelLine), and
//   when the thread finds them left by a destroyed channel (prune).
#include "internal/QIMTraceLines.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "internal/QIMChannelSerials.h"
#include "internal/QIMLineDetails.h"
#include "internal/QIMPlatformThreads.h"
#include "internal/QIMTraceObserver.h"

namespace qimhost {
namespace {

enum class LineState : unsigned char {
  kIdle,    // between lines: the next piece starts one
  kHidden,  // started by a piece its settings hide: hidden to its end
  kBegun,   // has begun to be shown: its text waits for the line end
};

struct PendingLine {
  std::uint64_t serial;  // the channel object's
  const ChannelEntry* entry;
  Output output;
  LineState state;
  /// The levels the line shows, by the settings in force at its first
  /// piece; min above max while it shows none.
  int min;
  int max;
  InlineText text;
  /// The details the line shows, by the settings in force at its first
  /// piece, and the time of its header that they go with.
  LineDetails details;
  LineTime time;
  LineDetailsMemo memo;
};

// A line far longer than usual leaves its buffer behind; beyond this size
// the buffer is given back once the line is out.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

int LineLength(int requested) noexcept {
  constexpr int kLargestReserve = 1 << 20;
  if (requested < 0) return 0;
  return requested > kLargestReserve ? kLargestReserve : requested;
}

// Gives back the buffer of a line far longer than usual, keeping the room
// its channel asks for.
[[gnu::noinline]] void Shrink(PendingLine& line, int lineLength) {
  line.text = InlineText();
  line.text.reserve(static_cast<std::size_t>(LineLength(lineLength)));
}

// The rare ends of WriteOut: a test observer takes the line, or a line far
// longer than usual gives back its buffer once written.
[[gnu::noinline]] int WriteOutOther(PendingLine& line, int lineLength) {
  if (TraceObserver* observer = Observer()) {
    observer->onOutput(line.text.data(), line.text.size());
  } else {
    WriteToOutput(line.output, line.text.data(), line.text.size());
  }
  if (line.text.capacity() > kKeptCapacity) {
    Shrink(line, lineLength);
  } else {
    line.text.clear();
  }
  return 1;
}

// Ends the line and writes it out. Returns 1, a line written. The write is
// the last step, a tail call: after a system call every return costs a
// misprediction, as the kernel leaves the return predictions of its own
// calls behind, so the fewer frames wait for the write, the faster a line.
int WriteOut(PendingLine& line, int lineLength) {
  if (line.details != kNoDetails) {
    AddLineDetails(line.text, line.time, line.details, line.memo);
  }
  if (!line.text.appendShort("\n", 1)) line.text.append("\n", 1);
  line.state = LineState::kIdle;
  if (Observer() != nullptr || line.text.capacity() > kKeptCapacity) {
    return WriteOutOther(line, lineLength);
  }
  const char* const data = line.text.data();
  const std::size_t size = line.text.size();
  // Nothing of this thread adds to the line while it is written: its bytes
  // can stay where they are until the next piece.
  line.text.clearLeavingBytes();
  return WriteToOutput(line.output, data, size);
}

// Finishes the line: writes it, with a line end added, when it has begun;
// either way it is between lines after.
void FinishLine(PendingLine& line) {
  if (line.state == LineState::kBegun) {
    static_cast<void>(WriteOut(line, 0));
  }
  line.state = LineState::kIdle;
}

// One thread's pending lines, one per channel object it wrote to.
class ThreadLines {
 public:
  // The line used last is tried first: a thread mostly writes to one
  // channel at a time.
  PendingLine* find(std::uint64_t serial) noexcept {
    if (recent_ != nullptr && recent_->serial == serial) return recent_;
    return findOther(serial);
  }
  PendingLine* recent() const noexcept { return recent_; }

  PendingLine& obtain(const ChannelEntry& entry, std::uint64_t serial,
                      Output output, int lineLength) {
    PendingLine* line = find(serial);
    return line != nullptr ? *line : add(entry, serial, output, lineLength);
  }

  // Writes every unfinished line, each with a line end of its own.
  void flushAll() {
    for (PendingLine& line : lines_) FinishLine(line);
  }

  // Forgets every unfinished line, which another process writes, and the
  // thread id that the parent's thread had.
  void dropAll() noexcept {
    for (PendingLine& line : lines_) {
      line.state = LineState::kIdle;
      line.text.clear();
      line.memo = LineDetailsMemo();
    }
  }

  // The list of every thread's lines, under gListLock.
  ThreadLines* previous = nullptr;
  ThreadLines* next = nullptr;

 private:
  [[gnu::noinline]] PendingLine* findOther(std::uint64_t serial) noexcept {
    for (PendingLine& line : lines_) {
      if (line.serial == serial) return recent_ = &line;
    }
    return nullptr;
  }

  // Once per thread and channel object: kept out of the path of every
  // piece.
  [[gnu::noinline]] PendingLine& add(const ChannelEntry& entry,
                                     std::uint64_t serial, Output output,
                                     int lineLength) {
    // A thread that outlives many channels must not keep their lines.
    if (lines_.size() >= pruneAt_) prune();
    // Adding may move every line.
    recent_ = nullptr;
    lines_.push_back(PendingLine{serial, &entry, output, LineState::kIdle,
                                 INT_MAX, INT_MIN, InlineText(), kNoDetails,
                                 LineTime(), LineDetailsMemo()});
    PendingLine& line = lines_.back();
    line.text.reserve(static_cast<std::size_t>(lineLength));
    return *(recent_ = &line);
  }

  // Writes and drops the lines of channels destroyed since.
  void prune() {
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [](PendingLine& line) {
                                  if (SerialIsLive(line.serial)) return false;
                                  FinishLine(line);
                                  return true;
                                }),
                 lines_.end());
    pruneAt_ = std::max<std::size_t>(16, 2 * lines_.size());
    recent_ = nullptr;
  }

  std::vector<PendingLine> lines_;
  PendingLine* recent_ = nullptr;  // in lines_, or null
  std::size_t pruneAt_ = 16;
};

// The thread's lines are the thread's value (QIMPlatformThreads.h): it stays
// readable while the thread's other thread_local objects are destroyed, so
// tracing from their destructors works.
ThreadLines* ThisThreadLines() noexcept {
  return static_cast<ThreadLines*>(ThreadValue());
}

// Every thread's lines. In the child of a fork(), the lines of the threads
// that did not follow it are theirs to write, in the parent, and cannot be
// freed safely either (a thread may have been changing them): this list
// keeps them reachable rather than lost.
ThreadLines* gAllLines = nullptr;  // under ListLock()

// Never destroyed: threads that end while the process exits still take it.
// Built in static storage, so that no allocation can fail here.
std::mutex& ListLock() noexcept {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* const lock = new (storage) std::mutex;
  return *lock;
}

void Unlink(ThreadLines* lines) noexcept {
  (lines->previous != nullptr ? lines->previous->next : gAllLines) =
      lines->next;
  if (lines->next != nullptr) lines->next->previous = lines->previous;
}

// Flushes and frees the lines of a thread that ends.
void Release(ThreadLines* lines) {
  lines->flushAll();
  {
    const std::lock_guard<std::mutex> hold(ListLock());
    Unlink(lines);
  }
  delete lines;
}

ThreadLines& StartThreadLines() {
  auto* lines = new ThreadLines;
  {
    const std::lock_guard<std::mutex> hold(ListLock());
    lines->next = gAllLines;
    if (gAllLines != nullptr) gAllLines->previous = lines;
    gAllLines = lines;
  }
  // EndThread flushes and frees it when the thread ends.
  SetThreadValue(lines);
  return *lines;
}

void EndThread(void* lines) {
  auto* ending = static_cast<ThreadLines*>(lines);
  if (ThisThreadLines() == ending) SetThreadValue(nullptr);
  Release(ending);
}

// At exit, after the program's own static objects (which were built after
// this library was loaded) are gone: write the exiting thread's unfinished
// lines. Those of threads still running are not written: their threads may
// be adding to them at this very moment, and go on writing whole lines
// while the process ends.
struct ExitFlush {
  ExitFlush() = default;
  ExitFlush(const ExitFlush&) = delete;
  ExitFlush& operator=(const ExitFlush&) = delete;
  ~ExitFlush() {
    ThreadLines* lines = ThisThreadLines();
    if (lines == nullptr) return;
    SetThreadValue(nullptr);
    Release(lines);
  }
};
ExitFlush gExitFlush;

ThreadLines& ObtainThreadLines() {
  ThreadLines* const lines = ThisThreadLines();
  return lines != nullptr ? *lines : StartThreadLines();
}

// This thread's line of the channel object, found or added.
[[gnu::noinline]] PendingLine& FindOrAddLine(const ChannelObject& channel) {
  return ObtainThreadLines().obtain(*channel.entry, channel.serial,
                                    static_cast<Output>(channel.output),
                                    LineLength(channel.lineLength));
}

// The line of a piece or line end off the fast path. Added even for a
// piece that its settings hide: the line must stay hidden to its end.
PendingLine& LineOfPiece(const ChannelObject& channel) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line =
      lines != nullptr ? lines->find(channel.serial) : nullptr;
  return line != nullptr ? *line : FindOrAddLine(channel);
}

bool Holds(const PendingLine& line, int level) noexcept {
  return level >= line.min && level <= line.max;
}

// The first piece of a line: it takes the settings in force, which judge
// it to its end. Returns whether they show `level`.
bool Begin(PendingLine& line, int level) noexcept {
  const ChannelSettings settings = ReadSettings(*line.entry);
  const std::uint64_t range =
      settings.flag != 0 ? EffectiveRange(settings) : kEmptyRange;
  line.min = RangeMin(range);
  line.max = RangeMax(range);
  const bool shown = Holds(line, level);
  line.state = shown ? LineState::kBegun : LineState::kHidden;
  line.details = shown ? BeginLineDetails(line.time) : kNoDetails;
  return shown;
}

// Whether the line keeps a piece at `level`, beginning it if it is its
// first.
bool Keeps(PendingLine& line, int level) noexcept {
  switch (line.state) {
    case LineState::kIdle:
      return Begin(line, level);
    case LineState::kHidden:
      return false;
    case LineState::kBegun:
      break;
  }
  return Holds(line, level);
}

// A long piece, or one that makes the line grow. Returns 1, shown.
[[gnu::noinline]] int AppendLong(PendingLine& line, const char* text,
                                 std::size_t length) {
  line.text.append(text, length);
  return 1;
}

// Every piece that the fast path of PutPiece leaves.
[[gnu::noinline]] int PutOther(const ChannelObject& channel, int level,
                               const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onPut(channel.entry->name.data(), level, text);
  }
  PendingLine& line = LineOfPiece(channel);
  if (!Keeps(line, level)) return 0;
  line.text.append(text, std::strlen(text));
  return 1;
}

// Every line end that the fast path of PutLineEnd leaves.
[[gnu::noinline]] int PutLineEndOther(const ChannelObject& channel, int level,
                                      const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onLineEnd(channel.entry->name.data(), level,
                        text != nullptr ? text : "");
  }
  PendingLine* const line = &LineOfPiece(channel);
  switch (line->state) {
    case LineState::kIdle:
      // An empty line, or one made of `text` alone.
      if (!Begin(*line, level)) {
        line->state = LineState::kIdle;
        return 0;
      }
      break;
    case LineState::kHidden:
      line->state = LineState::kIdle;
      return 0;
    case LineState::kBegun:
      break;
  }
  // The module ends its lines with "".
  if (text != nullptr && text[0] != '\0' && Holds(*line, level)) {
    line->text.append(text, std::strlen(text));
  }
  return WriteOut(*line, channel.lineLength);
}

// This thread's line of the channel object when it is the one used last
// and no test observer looks; else null.
[[gnu::always_inline]] inline PendingLine* RecentLine(
    std::uint64_t serial) noexcept {
  const ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->recent() : nullptr;
  if (line == nullptr || line->serial != serial || Observer() != nullptr) {
    return nullptr;
  }
  return line;
}

}  // namespace

int PutPiece(const ChannelObject& channel, int level, const char* text) {
  if (text == nullptr) return 0;
  PendingLine* const line = RecentLine(channel.serial);
  if (line == nullptr) return PutOther(channel, level, text);
  if (!Keeps(*line, level)) return 0;
  const std::size_t length = std::strlen(text);
  if (!line->text.appendShort(text, length)) {
    return AppendLong(*line, text, length);
  }
  return 1;
}

int PutLineEnd(const ChannelObject& channel, int level, const char* text) {
  PendingLine* const line = RecentLine(channel.serial);
  // The module ends its lines with "".
  if (line == nullptr || line->state != LineState::kBegun ||
      (text != nullptr && text[0] != '\0')) {
    return PutLineEndOther(channel, level, text);
  }
  return WriteOut(*line, channel.lineLength);
}

void FinishChannelLine(std::uint64_t serial) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->find(serial) : nullptr;
  if (line != nullptr) FinishLine(*line);
}

void InitThreadLines() { InitThreadValue(EndThread); }

void LinesPrepareFork() noexcept { ListLock().lock(); }

void LinesAfterForkInParent() noexcept { ListLock().unlock(); }

void LinesAfterForkInChild() noexcept {
  if (ThreadLines* lines = ThisThreadLines()) lines->dropAll();
  ListLock().unlock();
}

}  // namespace qimhost
