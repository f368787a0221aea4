// The way of a piece, from the channel to the output:
//
//   QIMTrace::TraPut -> PutPiece: dropped unless Shows(entry, level)
//     -> LineFor: this thread's pending line of the channel, the one it used
//        last or else FindOrAddLine (the thread's ThreadLines, made on its
//        first piece by StartThreadLines)
//     -> the text appended to the line; the line has begun.
//   QIMTrace::TraPutLN -> EndLine: when shown, or when the line has begun
//     -> WriteOut: a line end appended, one WriteToOutput (the trace file of
//        QIMTraceFile.h, or the channel's output), the line emptied for the
//        next.
//   A thread's unfinished lines go through WriteOut too: at its end
//   (EndThread) and at exit (ExitFlush).
#include "internal/QIMTraceLines.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "internal/QIMPlatform.h"
#include "internal/QIMTraceObserver.h"

namespace qimhost {
namespace {

struct PendingLine {
  const ChannelEntry* entry;
  Output output;
  bool begun;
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

// Ends the line and writes it out. Returns 1, a line written.
int WriteOut(PendingLine& line, int lineLength) {
  line.text.append("\n", 1);
  if (TraceObserver* observer = Observer()) {
    observer->onOutput(line.text.data(), line.text.size());
  } else {
    WriteToOutput(line.output, line.text.data(), line.text.size());
  }
  line.begun = false;
  if (line.text.capacity() > kKeptCapacity) {
    Shrink(line, lineLength);
  } else {
    line.text.clear();
  }
  return 1;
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
      if (line.begun) static_cast<void>(WriteOut(line, 0));
    }
  }

  // Forgets every unfinished line, which another process writes.
  void dropAll() noexcept {
    for (PendingLine& line : lines_) {
      line.begun = false;
      line.text.clear();
    }
  }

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
    lines_.push_back(
        PendingLine{entry, Output::kStandardError, false, InlineText()});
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

// This thread's line of the channel, found or added, with its output taken
// from the channel that writes to it now.
[[gnu::noinline]] PendingLine& FindOrAddLine(const ChannelEntry& entry,
                                             Output output, int lineLength) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine& line = (lines != nullptr ? *lines : StartThreadLines())
                          .obtain(&entry, LineLength(lineLength));
  line.output = output;
  return line;
}

PendingLine& LineFor(const ChannelEntry& entry, Output output, int lineLength) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->recent() : nullptr;
  if (line == nullptr || line->entry != &entry) {
    return FindOrAddLine(entry, output, lineLength);
  }
  line->output = output;
  return *line;
}

int AppendPiece(const ChannelEntry& entry, Output output, int lineLength,
                const char* text) {
  PendingLine& line = LineFor(entry, output, lineLength);
  line.text.append(text, std::strlen(text));
  line.begun = true;
  return 1;
}

// A piece while a test observes the channels. Apart, so that the path of
// every other piece makes no call before its copy.
[[gnu::noinline]] int PutObserved(TraceObserver& observer, ChannelEntry& entry,
                                  Output output, int lineLength, int level,
                                  const char* text) {
  observer.onPut(entry.name.data(), level, text);
  if (!Shows(entry, level)) return 0;
  return AppendPiece(entry, output, lineLength, text);
}

}  // namespace

int PutPiece(ChannelEntry& entry, Output output, int lineLength, int level,
             const char* text) {
  if (text == nullptr) return 0;
  if (TraceObserver* observer = Observer()) {
    return PutObserved(*observer, entry, output, lineLength, level, text);
  }
  if (!Shows(entry, level)) return 0;
  return AppendPiece(entry, output, lineLength, text);
}

int EndLine(ChannelEntry& entry, Output output, int lineLength, int level,
            const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onLineEnd(entry.name.data(), level, text != nullptr ? text : "");
  }
  const bool shown = Shows(entry, level);
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* line = lines != nullptr ? lines->find(&entry) : nullptr;
  if (!shown && (line == nullptr || !line->begun)) return 0;
  if (line == nullptr) line = &FindOrAddLine(entry, output, lineLength);
  line->output = output;
  // The module ends its lines with "".
  if (shown && text != nullptr && text[0] != '\0') {
    line->text.append(text, std::strlen(text));
  }
  return WriteOut(*line, lineLength);
}

void InitThreadLines() { InitThreadValue(EndThread); }

void LinesPrepareFork() noexcept { ListLock().lock(); }

void LinesAfterForkInParent() noexcept { ListLock().unlock(); }

void LinesAfterForkInChild() noexcept {
  if (ThreadLines* lines = ThisThreadLines()) lines->dropAll();
  ListLock().unlock();
}

}  // namespace qimhost
