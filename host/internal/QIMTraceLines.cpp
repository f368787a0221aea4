// The way of a piece, from the channel to the output:
//
//   QIMTrace::TraPut -> PutPiece: this thread's line of the channel object,
//     the one it used last, under way. When the settings it began with show
//     the level, the text is appended, and when it is the time of the
//     line's header the line details follow it (AddDetails,
//     QIMLineDetails.h). Anything else (another channel, the first piece
//     of a line, a test observer) -> PutPieceOffFastPath, which finds or
//     adds the line (LineOfPiece, ThreadLines::obtain; the thread's
//     ThreadLines are made on its first line by StartThreadLines), and at a
//     line's first piece takes the settings in force and the line details
//     (Begin).
//   QIMTrace::TraPutLN -> PutLineEnd: a line under way, or an empty one that
//     the settings in force show
//     -> WriteOut: a line end appended, the line emptied for
//        the next with its bytes left in place, and they go to
//        WriteToOutput (the trace file of QIMTraceFile.h, or the channel's
//        output) as the last step.
//   A thread's unfinished lines are finished (FinishLine: a line end added)
//   and go through WriteOut too: at its end (EndThread) and at exit
//   (ExitFlush), when their channel is destroyed (FinishChannelLine), and
//   when the thread finds them left by a destroyed channel or needs their
//   room (ThreadLines::sweep, ThreadLines::obtain).
//
// A thread keeps the lines of the channel objects it used last, in slots
// that never move (QIMLineSlots.h), as many as it has lines under way; a
// slot with no line under way gives its buffer back once it has been idle
// for a while, and a page of free slots goes with it. The thread's lines
// and their buffers are mapped memory, which a signal handler may take.
// Memory that runs out drops the line it was needed for, to its end, and
// the notice before the next line written counts it: no exception leaves.
//
// A signal handler that traces on a thread inside one of these calls finds
// kHeldLines noted (QIMHeldLocks.h): its pieces and line end are dropped,
// as the thread's lines are half changed and the thread may hold the
// output's locks, which nothing lets go of before the handler returns.
#include "internal/QIMTraceLines.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "internal/QIMChannelSerials.h"
#include "internal/QIMLineBuffer.h"
#include "internal/QIMLineDetails.h"
#include "internal/QIMLineSlots.h"
#include "internal/QIMRecentLines.h"
#include "internal/QIMTraceObserver.h"
#include "internal/platform/QIMHeldLocks.h"
#include "internal/platform/QIMPlatformCrash.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

// A line far longer than usual leaves its buffer behind; beyond this size
// the buffer is given back once the line is out.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

// A slot with no line under way that the thread has not used for this
// long gives back its room: the thread's next sweep after it finds it so.
constexpr std::int64_t kIdleMilliseconds = 10000;

// Lines between two looks at the clock for a sweep.
constexpr std::uint32_t kLinesPerSweepCheck = 256;

// Lines that never reached an output because memory ran out, for the
// notice that goes out before the next line written.
std::atomic<unsigned long> gDroppedLines{0};

// The lines this thread began or ended, which date the slots' last use.
thread_local std::uint32_t tlsLineCount QIMHOST_FAST_TLS = 0;

// The channel object whose line this thread drops to its end because
// memory ran out before the thread had a place for it; 0 for none.
thread_local std::uint64_t tlsDroppingSerial QIMHOST_FAST_TLS = 0;

int LineLength(int requested) noexcept {
  constexpr int kLargestReserve = 1 << 20;
  if (requested < 0) return 0;
  return requested > kLargestReserve ? kLargestReserve : requested;
}

void FreeBuffer(LineBuffer& text) noexcept { text.release(); }

// Gives the room its channel asks for, up front, to a line's buffer; one far
// larger than that is given back. Without memory the line grows as it goes.
void SizeBuffer(PendingLine& line, int lineLength) noexcept {
  const auto wanted = static_cast<std::size_t>(LineLength(lineLength));
  if (line.text.capacity() > kKeptCapacity) FreeBuffer(line.text);
  if (!line.text.reserve(wanted)) line.text.clear();
}

void CountDropped() noexcept {
  gDroppedLines.fetch_add(1, std::memory_order_relaxed);
}

// The line could not be kept: nothing of it goes out.
void DropLine(PendingLine& line) noexcept {
  line.text.clear();
  line.state = LineState::kDropped;
}

// The end of a line that memory ran out for: nothing of it goes out, and
// the next notice counts it. Returns 0, no line written.
int EndDroppedLine(PendingLine& line) noexcept {
  line.text.clear();
  line.state = LineState::kIdle;
  CountDropped();
  return 0;
}

// Says how many lines were dropped, before the next line that goes out.
[[gnu::noinline]] void WriteDroppedNotice(Output output) noexcept {
  const unsigned long dropped =
      gDroppedLines.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  char notice[96];
  const int length = std::snprintf(
      notice, sizeof notice,
      "QIMTrace: %lu lines dropped: memory ran out while they were written\n",
      dropped);
  if (length <= 0) return;
  if (TraceObserver* observer = Observer()) {
    observer->onOutput(notice, static_cast<std::size_t>(length));
  } else {
    WriteToOutput(output, notice, static_cast<std::size_t>(length));
  }
}

// The rare ends of WriteOut: a test observer takes the line, or a line far
// longer than usual gives back its buffer once written.
[[gnu::noinline]] int WriteOutObservedOrLong(PendingLine& line,
                                             int lineLength) {
  if (TraceObserver* observer = Observer()) {
    observer->onOutput(line.text.data(), line.text.size());
  } else {
    WriteToOutput(line.output, line.text.data(), line.text.size());
  }
  if (line.text.capacity() > kKeptCapacity) {
    SizeBuffer(line, lineLength);
  } else {
    line.text.clear();
  }
  return 1;
}

// The line end of a line that fills its buffer. False when memory ran out.
[[gnu::noinline]] bool AppendLineEnd(PendingLine& line) noexcept {
  return line.text.append("\n", 1);
}

[[gnu::noinline]] void AddDetails(PendingLine& line) noexcept {
  if (!AddLineDetails(line.text, line.details, line.memo)) {
    line.details = kNoDetails;
  }
}

// Ends the line and writes it out. Returns 1, a line written, or 0 when it
// was dropped. The write is the last step, a tail call: after a system call
// every return costs a misprediction, as the kernel leaves the return
// predictions of its own calls behind, so the fewer frames wait for the
// write, the faster a line.
int WriteOut(PendingLine& line, int lineLength) {
  if (!line.text.appendShort("\n", 1) && !AppendLineEnd(line)) {
    return EndDroppedLine(line);
  }
  line.state = LineState::kIdle;
  line.used = ++tlsLineCount;
  if (gDroppedLines.load(std::memory_order_relaxed) != 0) {
    WriteDroppedNotice(line.output);
  }
  if (Observer() != nullptr || line.text.capacity() > kKeptCapacity) {
    return WriteOutObservedOrLong(line, lineLength);
  }
  const char* const data = line.text.data();
  const std::size_t size = line.text.size();
  // Nothing of this thread adds to the line while it is written: its bytes
  // can stay where they are until the next piece.
  line.text.clearLeavingBytes();
  return WriteToOutput(line.output, data, size);
}

// Hands a kept line to the recorder, as WriteOut would have written it.
[[gnu::noinline]] int KeepOut(PendingLine& line) noexcept {
  if (line.text.appendShort("\n", 1) || AppendLineEnd(line)) {
    KeepRecentLine(line.text.data(), line.text.size());
  }
  if (line.text.capacity() > kKeptCapacity) {
    FreeBuffer(line.text);
  } else {
    line.text.clear();
  }
  line.state = LineState::kIdle;
  line.used = ++tlsLineCount;
  return 0;
}

// Finishes the line: writes it, with a line end added, when it has begun;
// either way it is between lines after.
void FinishLine(PendingLine& line) {
  if (line.state == LineState::kKept) {
    static_cast<void>(KeepOut(line));
  } else if (line.state == LineState::kBegun) {
    static_cast<void>(WriteOut(line, 0));
  } else if (line.state == LineState::kDropped) {
    CountDropped();
  }
  line.state = LineState::kIdle;
}

// One thread's lines under way, with the channel objects it used last,
// in slots of QIMLineSlots.h.
class ThreadLines {
 public:
  PendingLine* find(std::uint64_t serial) noexcept {
    return slots_.find(serial);
  }
  PendingLine* recent() const noexcept { return slots_.recent(); }

  PendingLine& obtain(const ChannelEntry& entry, std::uint64_t serial,
                      Output output, int lineLength) {
    PendingLine* line = find(serial);
    return line != nullptr ? *line : add(entry, serial, output, lineLength);
  }

  // Writes every unfinished line, each with a line end of its own.
  void flushAll() {
    slots_.forEach([](PendingLine& line) {
      if (line.serial != 0) FinishLine(line);
    });
  }

  // Hands each line under way that has text to `visit`, for the crash
  // report.
  void visitOpen(OpenLineVisitor visit, void* context) noexcept {
    slots_.forEach([visit, context](const PendingLine& line) {
      if (line.serial != 0 && line.text.size() != 0 &&
          (line.state == LineState::kBegun || line.state == LineState::kKept)) {
        visit(line.text.data(), line.text.size(),
              line.state == LineState::kBegun, context);
      }
    });
  }

  // Forgets every unfinished line, which another process writes, and the
  // thread id that the parent's thread had.
  void dropAll() noexcept {
    slots_.forEach([](PendingLine& line) {
      line.state = LineState::kIdle;
      line.text.clear();
      line.memo = LineDetailsMemo();
    });
  }

  // Gives back the room of the slots idle for a while, and finishes the
  // lines that destroyed channels left. At most once in kIdleMilliseconds.
  [[gnu::noinline]] void sweep() {
    const std::int64_t now = NowMilliseconds();
    if (now < nextSweep_) return;
    nextSweep_ = now + kIdleMilliseconds;
    // Slots not used since the last sweep.
    const std::uint32_t since = tlsLineCount - swept_;
    swept_ = tlsLineCount;
    PendingLine* const recent = slots_.recent();
    slots_.forEach([this, recent, since](PendingLine& line) {
      if (line.serial == 0 || &line == recent) return;
      if (line.state != LineState::kIdle && SerialIsLive(line.serial)) {
        return;
      }
      if (line.state == LineState::kIdle && tlsLineCount - line.used < since) {
        return;
      }
      FinishLine(line);
      slots_.release(line);
      FreeBuffer(line.text);
    });
    slots_.givePagesBack();
  }

  // The list of every thread's lines, under gListLock.
  ThreadLines* previous = nullptr;
  ThreadLines* next = nullptr;

 private:
  // Once per thread and channel object it has no slot for: kept out of the
  // path of every piece.
  [[gnu::noinline]] PendingLine& add(const ChannelEntry& entry,
                                     std::uint64_t serial, Output output,
                                     int lineLength) {
    PendingLine& line = room(serial);
    line.entry = &entry;
    line.output = output;
    line.state = LineState::kIdle;
    line.used = tlsLineCount;
    SizeBuffer(line, lineLength);
    return line;
  }

  // A slot for `serial`: a free one, else the one given up most cheaply:
  // the idle one used longest ago, else a line that a destroyed channel
  // left, else a slot of a page mapped for it. Only when no page can be
  // had is the line under way used longest ago finished first. The slot
  // used last is never taken: its bytes may be on their way out.
  PendingLine& room(std::uint64_t serial) {
    PendingLine* const recent = slots_.recent();
    PendingLine* idle = nullptr;
    PendingLine* begun = nullptr;
    PendingLine* left = nullptr;
    bool anyFree = false;
    slots_.forEach([&](PendingLine& line) {
      if (line.serial == 0) {
        anyFree = true;
        return;
      }
      if (&line == recent) return;
      PendingLine*& oldest = line.state == LineState::kIdle ? idle : begun;
      if (oldest == nullptr ||
          tlsLineCount - line.used > tlsLineCount - oldest->used) {
        oldest = &line;
      }
    });
    PendingLine* taken = anyFree ? nullptr : idle;
    if (!anyFree && taken == nullptr) {
      slots_.forEach([&](PendingLine& line) {
        if (line.serial != 0 && &line != recent && !SerialIsLive(line.serial)) {
          left = &line;
        }
      });
      taken = left;
    }
    if (taken != nullptr) {
      FinishLine(*taken);
      slots_.release(*taken);
    }
    if (PendingLine* const line = slots_.take(serial)) return *line;
    FinishLine(*begun);
    slots_.release(*begun);
    return *slots_.take(serial);
  }

  LineSlots slots_;
  std::int64_t nextSweep_ = 0;
  std::uint32_t swept_ = 0;  // tlsLineCount at the last sweep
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
  const Holding noted(kHeldLines);
  lines->flushAll();
  // As a Windows process ends, a thread gone may hold the lock: the lines
  // stay in the list, which nobody reads any more.
  std::unique_lock<std::mutex> hold(ListLock(), std::defer_lock);
  if (!hold.try_lock()) {
    if (ProcessEnds()) return;
    hold.lock();
  }
  Unlink(lines);
  hold.unlock();
  lines->~ThreadLines();
  UnmapMemory(lines, sizeof(ThreadLines));
}

// Null when memory ran out. Mapped, as the lines' buffers are, so that a
// signal handler whose trace is its thread's first waits on no allocator.
ThreadLines* StartThreadLines() noexcept {
  void* const memory = MapMemory(sizeof(ThreadLines));
  if (memory == nullptr) return nullptr;
  auto* const lines = new (memory) ThreadLines;
  {
    const std::lock_guard<std::mutex> hold(ListLock());
    lines->next = gAllLines;
    if (gAllLines != nullptr) gAllLines->previous = lines;
    gAllLines = lines;
  }
  // EndThread flushes and frees it when the thread ends.
  SetThreadValue(lines);
  ThreadLinesStart();
  return lines;
}

void EndThread(void* lines) {
  auto* ending = static_cast<ThreadLines*>(lines);
  if (ThisThreadLines() == ending) SetThreadValue(nullptr);
  Release(ending);
  ThreadLinesEnd();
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

// This thread's line of the channel object, found or added; null when
// memory ran out before the thread had its lines.
[[gnu::noinline]] PendingLine* FindOrAddLine(const ChannelObject& channel) {
  ThreadLines* lines = ThisThreadLines();
  if (lines == nullptr) lines = StartThreadLines();
  if (lines == nullptr) return nullptr;
  return &lines->obtain(*channel.entry, channel.serial,
                        static_cast<Output>(channel.output),
                        channel.lineLength);
}

// The line of a piece or line end off the fast path. Added even for a
// piece that its settings hide: the line must stay hidden to its end.
PendingLine* LineOfPiece(const ChannelObject& channel) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line =
      lines != nullptr ? lines->find(channel.serial) : nullptr;
  return line != nullptr ? line : FindOrAddLine(channel);
}

[[gnu::noinline]] void SweepThisThread() {
  if (ThreadLines* lines = ThisThreadLines()) lines->sweep();
}

// The first piece of a line: it takes the settings in force, which judge
// it to its end. Returns whether they show `level`.
bool Begin(PendingLine& line, int level) {
  const ChannelSettings settings = ReadSettings(*line.entry);
  const std::uint64_t range =
      settings.flag != 0 ? EffectiveRange(settings) : kEmptyRange;
  line.min = RangeMin(range);
  line.max = RangeMax(range);
  const bool shown = ShowsLevel(line, level);
  line.state = shown ? LineState::kBegun : LineState::kHidden;
  // A line the range hides on an active channel, while the recorder
  // keeps: every piece of it is kept.
  if (!shown && settings.flag != 0 && RecorderKeeps()) {
    line.state = LineState::kKept;
    line.min = INT_MIN;
    line.max = INT_MAX;
  }
  const bool goesOn = line.state != LineState::kHidden;
  line.details = goesOn ? BeginLineDetails(line.memo) : kNoDetails;
  line.used = ++tlsLineCount;
  if (line.used % kLinesPerSweepCheck == 0) SweepThisThread();
  return goesOn;
}

// Whether the line keeps a piece at `level`, beginning it if it is its
// first.
bool TakesPiece(PendingLine& line, int level) {
  switch (line.state) {
    case LineState::kIdle:
      return Begin(line, level);
    case LineState::kHidden:
    case LineState::kDropped:
      return false;
    case LineState::kBegun:
    case LineState::kKept:
      break;
  }
  return ShowsLevel(line, level);
}

// A long piece, or one that makes the line grow. Returns 1, shown, or 0
// when memory ran out and the line is dropped.
[[gnu::noinline]] int AppendLong(PendingLine& line, const char* text,
                                 std::size_t length) noexcept {
  if (!line.text.append(text, length)) {
    DropLine(line);
    return 0;
  }
  if (length == line.memo.timeSize) AddDetails(line);
  return 1;
}

// A piece of a line that this thread has no place for, as memory ran out:
// a line that its settings show is dropped to its end.
int DropWithoutLine(const ChannelObject& channel, int level) noexcept {
  if (Shows(ReadSettings(*channel.entry), level)) {
    tlsDroppingSerial = channel.serial;
  }
  return 0;
}

// Every piece that the fast path of PutPiece leaves.
[[gnu::noinline]] int PutPieceOffFastPath(const ChannelObject& channel,
                                          int level, const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onPut(channel.entry->name.data(), level, text);
  }
  if (tlsDroppingSerial == channel.serial) return 0;
  PendingLine* const line = LineOfPiece(channel);
  if (line == nullptr) return DropWithoutLine(channel, level);
  if (!TakesPiece(*line, level)) return 0;
  return AppendLong(*line, text, std::strlen(text));
}

// Every line end that the fast path of PutLineEnd leaves.
[[gnu::noinline]] int EndLineOffFastPath(const ChannelObject& channel,
                                         int level, const char* text) {
  if (TraceObserver* observer = Observer()) {
    observer->onLineEnd(channel.entry->name.data(), level,
                        text != nullptr ? text : "");
  }
  if (tlsDroppingSerial == channel.serial) {
    tlsDroppingSerial = 0;
    CountDropped();
    return 0;
  }
  PendingLine* const line = LineOfPiece(channel);
  if (line == nullptr) {
    // No line under way: an empty one, which memory did not allow.
    if (Shows(ReadSettings(*channel.entry), level)) CountDropped();
    return 0;
  }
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
    case LineState::kDropped:
      return EndDroppedLine(*line);
    case LineState::kBegun:
    case LineState::kKept:
      break;
  }
  // The module ends its lines with "".
  if (text != nullptr && text[0] != '\0' && ShowsLevel(*line, level) &&
      AppendLong(*line, text, std::strlen(text)) == 0) {
    return EndDroppedLine(*line);
  }
  if (line->state == LineState::kKept) return KeepOut(*line);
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
  if (text == nullptr || HoldsLock(kHeldLines)) return 0;
  const Holding noted(kHeldLines);
  PendingLine* const line = RecentLine(channel.serial);
  if (line == nullptr) return PutPieceOffFastPath(channel, level, text);
  if (!TakesPiece(*line, level)) return 0;
  const std::size_t length = std::strlen(text);
  if (!line->text.appendShort(text, length)) {
    return AppendLong(*line, text, length);
  }
  if (length == line->memo.timeSize) AddDetails(*line);
  return 1;
}

int PutLineEnd(const ChannelObject& channel, int level, const char* text) {
  if (HoldsLock(kHeldLines)) return 0;
  const Holding noted(kHeldLines);
  PendingLine* const line = RecentLine(channel.serial);
  // The module ends its lines with "".
  if (line == nullptr || line->state != LineState::kBegun ||
      (text != nullptr && text[0] != '\0')) {
    return EndLineOffFastPath(channel, level, text);
  }
  return WriteOut(*line, channel.lineLength);
}

void FinishChannelLine(std::uint64_t serial) {
  if (HoldsLock(kHeldLines)) return;
  const Holding noted(kHeldLines);
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->find(serial) : nullptr;
  if (line != nullptr) FinishLine(*line);
  if (tlsDroppingSerial == serial) {
    tlsDroppingSerial = 0;
    CountDropped();
  }
}

void VisitOpenLines(OpenLineVisitor visit, void* context) noexcept {
  if (ThreadLines* lines = ThisThreadLines()) {
    lines->visitOpen(visit, context);
  }
}

void InitThreadLines() { InitThreadValue(EndThread); }

// A signal handler on the forking thread meanwhile finds its lines held.
void LinesPrepareFork() noexcept {
  NoteHeld(kHeldLines);
  ListLock().lock();
}

void LinesAfterForkInParent() noexcept {
  ListLock().unlock();
  NoteLetGo(kHeldLines);
}

void LinesAfterForkInChild() noexcept {
  if (ThreadLines* lines = ThisThreadLines()) lines->dropAll();
  tlsDroppingSerial = 0;
  ListLock().unlock();
  NoteLetGo(kHeldLines);
}

}  // namespace qimhost
