// The way of a piece, from the channel to the output:
//
//   QIMTrace::TraBeginLine... -> BeginLine: the service that writes a
//     header starts a line, which keeps the settings in force then
//     (ChannelSettings) to its end.
//   QIMTrace::TraPut -> PutPiece: this thread's pending line of the channel,
//     the one it used last; when the settings of its epoch show the level,
//     the text is appended and the line has begun. Anything else (another
//     channel, a first piece, a hidden level, settings changed since the
//     line started, a test observer) -> PutOther, which finds or adds the
//     line (LineOfPiece, FindOrAddLine; the thread's ThreadLines are made
//     on its first line by StartThreadLines) and judges the piece by the
//     line's settings.
//     The module's pieces come at the thread's level:
//     TraPutAtThreadLevel -> PutPieceAtThreadLevel finds the level beside
//     the thread's lines and goes on as PutPiece.
//   QIMTrace::TraPutLN -> EndLine (TraEndLineAtThreadLevel ->
//     EndLineAtThreadLevel): when shown, or when the line has begun
//     -> WriteOut: a line end appended, the line emptied for the next with
//        its bytes left in place, and they go to WriteToOutput (the trace
//        file of QIMTraceFile.h, or the channel's output) as the last step.
//   A thread's unfinished lines go through WriteOut too: at its end
//   (EndThread) and at exit (ExitFlush), and when a line was cut off by a
//   switch-off (Resync, StartLine).
//   The thread's levels (ThreadLevels) live beside its lines.
#include "internal/QIMTraceLines.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "internal/QIMPlatform.h"
#include "internal/QIMThreadLevels.h"
#include "internal/QIMTraceObserver.h"

namespace qimhost {
namespace {

enum class LineState : unsigned char {
  kIdle,     // between lines: the next piece starts one
  kStarted,  // started, nothing shown yet
  kBegun,    // has begun to be shown: its text waits for the line end
};

struct PendingLine {
  const ChannelEntry* entry;
  Output output;
  LineState state;
  /// The settings the line is judged by: those in force when it started.
  /// While the entry's epoch is theirs, they are the entry's own.
  ChannelSettings settings;
  InlineText text;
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

// One thread's pending lines, one per channel it wrote to.
class ThreadLines {
 public:
  // The line used last is tried first: a thread mostly writes to one
  // channel at a time.
  PendingLine* find(const ChannelEntry* entry) noexcept {
    if (recent_ != nullptr && recent_->entry == entry) return recent_;
    return findOther(entry);
  }
  PendingLine* recent() const noexcept { return recent_; }

  PendingLine& obtain(const ChannelEntry* entry, int lineLength) {
    PendingLine* line = find(entry);
    return line != nullptr ? *line : add(entry, lineLength);
  }

  // Writes every unfinished line, each with a line end of its own.
  void flushAll() {
    for (PendingLine& line : lines_) {
      if (line.state == LineState::kBegun) static_cast<void>(WriteOut(line, 0));
    }
  }

  // Forgets every unfinished line, which another process writes.
  void dropAll() noexcept {
    for (PendingLine& line : lines_) {
      line.state = LineState::kIdle;
      line.text.clear();
    }
  }

  ThreadLevels levels;

  // The list of every thread's lines, under gListLock.
  ThreadLines* previous = nullptr;
  ThreadLines* next = nullptr;

 private:
  [[gnu::noinline]] PendingLine* findOther(const ChannelEntry* entry) noexcept {
    for (PendingLine& line : lines_) {
      if (line.entry == entry) return recent_ = &line;
    }
    return nullptr;
  }

  // Once per thread and channel: kept out of the path of every piece.
  [[gnu::noinline]] PendingLine& add(const ChannelEntry* entry,
                                     int lineLength) {
    // Adding may move every line.
    recent_ = nullptr;
    lines_.push_back(PendingLine{entry, Output::kStandardError,
                                 LineState::kIdle, ReadSettings(*entry),
                                 InlineText()});
    PendingLine& line = lines_.back();
    line.text.reserve(static_cast<std::size_t>(lineLength));
    return *(recent_ = &line);
  }

  std::vector<PendingLine> lines_;
  PendingLine* recent_ = nullptr;  // in lines_, or null
};

// The thread's lines are the thread's value (QIMPlatform.h): it stays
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

// This thread's line of the channel, found or added, with its output taken
// from the channel that writes to it now.
[[gnu::noinline]] PendingLine& FindOrAddLine(const ChannelEntry& entry,
                                             Output output, int lineLength) {
  PendingLine& line =
      ObtainThreadLines().obtain(&entry, LineLength(lineLength));
  line.output = output;
  return line;
}

// The line of a piece or line end at `level` off the fast path, as
// FindOrAddLine finds it; null, with no line added, when the thread has
// none of the channel and the level is hidden.
PendingLine* LineOfPiece(const ChannelEntry& entry, Output output,
                         int lineLength, int level) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->find(&entry) : nullptr;
  if (line == nullptr) {
    return Shows(entry, level) ? &FindOrAddLine(entry, output, lineLength)
                               : nullptr;
  }
  line->output = output;
  return line;
}

// Brings the line's settings up to date when the entry's changed since. A
// line between lines takes the new ones; a line that had begun when the
// channel went off may have lost its line end with the pieces that the
// stream dropped: it is written as it is, on its own. Any other line keeps
// the settings it started with. Returns 1 when a line was written.
int Resync(PendingLine& line, const ChannelEntry& entry, int lineLength) {
  const ChannelSettings now = ReadSettings(entry);
  if (now.epoch == line.settings.epoch) return 0;
  int written = 0;
  if (line.state == LineState::kBegun &&
      now.switchOffs != line.settings.switchOffs) {
    written = WriteOut(line, lineLength);
  }
  if (line.state == LineState::kIdle) line.settings = now;
  return written;
}

void Append(PendingLine& line, const char* text, std::size_t length) {
  line.text.append(text, length);
  line.state = LineState::kBegun;
}

// A long piece, or one that makes the line grow. Returns 1, shown.
[[gnu::noinline]] int AppendLong(PendingLine& line, const char* text,
                                 std::size_t length) {
  Append(line, text, length);
  return 1;
}

// This thread's line of the channel when it is the one used last and its
// settings are the entry's own: no change since the line started, and no
// test observer. `flag` and `range` were read before: were they those of a
// change under way, the epoch would not be the line's.
[[gnu::always_inline]] inline PendingLine* RecentLine(
    const ThreadLines* lines, const ChannelEntry& entry) noexcept {
  std::atomic_thread_fence(std::memory_order_acquire);
  PendingLine* const line = lines != nullptr ? lines->recent() : nullptr;
  if (line == nullptr || line->entry != &entry ||
      line->settings.epoch != entry.epoch.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  return line;
}

// Every piece that the fast path of PutPiece leaves.
[[gnu::noinline]] int PutOther(ChannelEntry& entry, Output output,
                               int lineLength, int level, const char* text,
                               std::size_t length) {
  if (TraceObserver* observer = Observer()) {
    observer->onPut(entry.name.data(), level, text);
  }
  PendingLine* const line = LineOfPiece(entry, output, lineLength, level);
  if (line == nullptr) return 0;
  static_cast<void>(Resync(*line, entry, lineLength));
  if (!Shows(line->settings, level)) {
    // A line whose first piece is hidden stays so to its end.
    if (line->state == LineState::kIdle) line->state = LineState::kStarted;
    return 0;
  }
  Append(*line, text, length);
  return 1;
}

// Every line end that the fast path of EndLine leaves.
[[gnu::noinline]] int EndOther(ChannelEntry& entry, Output output,
                               int lineLength, int level, const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onLineEnd(entry.name.data(), level, text != nullptr ? text : "");
  }
  PendingLine* const line = LineOfPiece(entry, output, lineLength, level);
  if (line == nullptr) return 0;
  // A line cut off by a switch-off ends here: this is its line end, or that
  // of a line whose pieces the stream dropped.
  if (Resync(*line, entry, lineLength) != 0) return 1;
  const bool shown = Shows(line->settings, level);
  if (!shown && line->state != LineState::kBegun) {
    line->state = LineState::kIdle;
    return 0;
  }
  // The module ends its lines with "".
  if (shown && text != nullptr && text[0] != '\0') {
    line->text.append(text, std::strlen(text));
  }
  return WriteOut(*line, lineLength);
}

// The line's settings when its channel is off: nothing of it can reach
// the channel, and it is judged so to its end.
void StartSwitchedOff(PendingLine& line) noexcept {
  line.state = LineState::kStarted;
  line.settings.flag = 0;
  line.settings.epoch = kNoEpoch;
}

// Starts the thread's next line of the channel (see BeginLine). Returns
// whether the line's settings show `level`.
bool StartLine(ThreadLines& lines, ChannelEntry& entry, Output output,
               int lineLength, int level) {
  PendingLine* const recent = lines.recent();
  PendingLine& line = recent != nullptr && recent->entry == &entry
                          ? *recent
                          : FindOrAddLine(entry, output, lineLength);
  if (entry.flag.load(std::memory_order_relaxed) == 0) {
    // A line begun before cannot have had its end.
    if (line.state == LineState::kBegun) {
      static_cast<void>(WriteOut(line, lineLength));
    }
    StartSwitchedOff(line);
    return false;
  }
  const ChannelSettings now = ReadSettings(entry);
  if (line.state == LineState::kBegun) {
    if (now.epoch == line.settings.epoch ||
        now.switchOffs == line.settings.switchOffs) {
      // A line left open by a caller that did not end it goes on, as its
      // pieces always did.
      return Shows(line.settings, level);
    }
    // Begun before a switch-off, which may have dropped its line end.
    static_cast<void>(WriteOut(line, lineLength));
  }
  line.state = LineState::kStarted;
  line.settings = now;
  return Shows(now, level);
}

// The common start of a line, with no call: the thread's line used last
// is the channel's and has not begun, and the settings are at rest. False,
// with nothing done, otherwise; else `shown` tells whether the line's
// settings show `level`.
inline bool StartRecentLine(ThreadLines& lines, ChannelEntry& entry, int level,
                            bool& shown) noexcept {
  PendingLine* const line = lines.recent();
  if (line == nullptr || line->entry != &entry ||
      line->state == LineState::kBegun) {
    return false;
  }
  if (entry.flag.load(std::memory_order_relaxed) == 0) {
    StartSwitchedOff(*line);
    shown = false;
    return true;
  }
  const std::uint64_t before = entry.epoch.load(std::memory_order_acquire);
  line->state = LineState::kStarted;
  // Mostly the settings have not changed since the line before: the line
  // keeps the ones it has.
  if (before == line->settings.epoch) {
    shown = Shows(line->settings, level);
    return true;
  }
  const ChannelSettings now{before & ~kObservedEpoch,
                            entry.range.load(std::memory_order_relaxed),
                            entry.flag.load(std::memory_order_relaxed),
                            entry.switchOffs.load(std::memory_order_relaxed)};
  std::atomic_thread_fence(std::memory_order_acquire);
  if ((before & 1) != 0 ||
      entry.epoch.load(std::memory_order_relaxed) != before) {
    // StartLine takes it from here, the line not yet begun.
    return false;
  }
  line->settings = now;
  shown = Shows(now, level);
  return true;
}

[[gnu::noinline]] bool BeginLineAtOther(ChannelEntry& entry, Output output,
                                        int lineLength, std::uint64_t serial,
                                        int level) {
  ThreadLines& lines = ObtainThreadLines();
  lines.levels.set(serial, level);
  return StartLine(lines, entry, output, lineLength, level);
}

// The fast paths of PutPiece and EndLine, given this thread's lines (null
// before its first line).
[[gnu::always_inline]] inline int PutPieceIn(ThreadLines* lines,
                                             ChannelEntry& entry, Output output,
                                             int lineLength, int level,
                                             const char* text,
                                             std::size_t length) {
  const int flag = entry.flag.load(std::memory_order_relaxed);
  const std::uint64_t range = entry.range.load(std::memory_order_relaxed);
  PendingLine* const line = RecentLine(lines, entry);
  if (line == nullptr) {
    return PutOther(entry, output, lineLength, level, text, length);
  }
  line->output = output;
  if (!ShowsIn(flag, range, level)) {
    // A line whose first piece is hidden stays so to its end.
    if (line->state == LineState::kIdle) line->state = LineState::kStarted;
    return 0;
  }
  if (!line->text.appendShort(text, length)) {
    return AppendLong(*line, text, length);
  }
  line->state = LineState::kBegun;
  return 1;
}

[[gnu::always_inline]] inline int EndLineIn(ThreadLines* lines,
                                            ChannelEntry& entry, Output output,
                                            int lineLength, int level,
                                            const char* text) {
  const int flag = entry.flag.load(std::memory_order_relaxed);
  const std::uint64_t range = entry.range.load(std::memory_order_relaxed);
  PendingLine* const line = RecentLine(lines, entry);
  // The module ends its lines with "".
  if (line == nullptr || (text != nullptr && text[0] != '\0')) {
    return EndOther(entry, output, lineLength, level, text);
  }
  line->output = output;
  if (!ShowsIn(flag, range, level) && line->state != LineState::kBegun) {
    line->state = LineState::kIdle;
    return 0;
  }
  return WriteOut(*line, lineLength);
}

// Out of line, so that the usual piece or line end, whose level is that of
// the channel object used last, needs no frame.
[[gnu::noinline]] int PutPieceAtOtherLevel(ChannelEntry& entry, Output output,
                                           int lineLength, std::uint64_t serial,
                                           int initial, const char* text,
                                           std::size_t length) {
  return PutPiece(entry, output, lineLength, ThreadLevel(serial, initial), text,
                  length);
}

[[gnu::noinline]] int EndLineAtOtherLevel(ChannelEntry& entry, Output output,
                                          int lineLength, std::uint64_t serial,
                                          int initial) {
  return EndLine(entry, output, lineLength, ThreadLevel(serial, initial), "");
}

}  // namespace

int PutPiece(ChannelEntry& entry, Output output, int lineLength, int level,
             const char* text, std::size_t length) {
  return PutPieceIn(ThisThreadLines(), entry, output, lineLength, level, text,
                    length);
}

int PutPieceAtThreadLevel(ChannelEntry& entry, Output output, int lineLength,
                          std::uint64_t serial, int initial, const char* text,
                          std::size_t length) {
  ThreadLines* const lines = ThisThreadLines();
  int level = initial;
  if (lines != nullptr && !lines->levels.getIfRecent(serial, level)) {
    return PutPieceAtOtherLevel(entry, output, lineLength, serial, initial,
                                text, length);
  }
  return PutPieceIn(lines, entry, output, lineLength, level, text, length);
}

int EndLine(ChannelEntry& entry, Output output, int lineLength, int level,
            const char* text) {
  return EndLineIn(ThisThreadLines(), entry, output, lineLength, level, text);
}

int EndLineAtThreadLevel(ChannelEntry& entry, Output output, int lineLength,
                         std::uint64_t serial, int initial) {
  ThreadLines* const lines = ThisThreadLines();
  int level = initial;
  if (lines != nullptr && !lines->levels.getIfRecent(serial, level)) {
    return EndLineAtOtherLevel(entry, output, lineLength, serial, initial);
  }
  return EndLineIn(lines, entry, output, lineLength, level, "");
}

bool BeginLineAt(ChannelEntry& entry, Output output, int lineLength,
                 std::uint64_t serial, int level) {
  ThreadLines* const lines = ThisThreadLines();
  bool shown = false;
  if (lines != nullptr && lines->levels.setIfRecent(serial, level) &&
      StartRecentLine(*lines, entry, level, shown)) {
    return shown;
  }
  return BeginLineAtOther(entry, output, lineLength, serial, level);
}

int BeginLine(ChannelEntry& entry, Output output, int lineLength,
              std::uint64_t serial, int initial) {
  ThreadLines& lines = ObtainThreadLines();
  const int level = lines.levels.get(serial, initial);
  static_cast<void>(StartLine(lines, entry, output, lineLength, level));
  return level;
}

int ThreadLevel(std::uint64_t serial, int initial) noexcept {
  ThreadLines* const lines = ThisThreadLines();
  return lines != nullptr ? lines->levels.get(serial, initial) : initial;
}

void SetThreadLevel(std::uint64_t serial, int level) {
  ObtainThreadLines().levels.set(serial, level);
}

void InitThreadLines() { InitThreadValue(EndThread); }

void LinesPrepareFork() noexcept { ListLock().lock(); }

void LinesAfterForkInParent() noexcept { ListLock().unlock(); }

void LinesAfterForkInChild() noexcept {
  if (ThreadLines* lines = ThisThreadLines()) lines->dropAll();
  ListLock().unlock();
}

}  // namespace qimhost
