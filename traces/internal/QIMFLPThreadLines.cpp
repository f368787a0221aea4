#include "internal/QIMFLPThreadLines.h"

#include <atomic>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qimflp {
namespace {

std::atomic<std::uint32_t> gNextSerial{1};

// The channel takes a writable description; it never writes to it.
char kInnerDescription[] = "Trace lines begun inside others";
constexpr int kLineLength = 1024;

// The channels that take the lines a thread opens inside others, per
// stream, made on first need and destroyed with their stream. Readers take
// no lock: a channel, once published, stays until its stream is destroyed,
// which no other thread may use meanwhile. Making and releasing them takes
// gInnerLock. Trivially destructible, so that the module unloads.
struct InnerChannels {
  std::atomic<std::uint32_t> serial;  // the stream's; 0 for a free entry
  std::atomic<QIMTrace*> channels[kMostOpenLines - 1];
};
constexpr int kInnerStreams = 32;
InnerChannels gInner[kInnerStreams];
std::atomic_flag gInnerLock = ATOMIC_FLAG_INIT;

// Takes gInnerLock, waiting a while for another thread that makes a
// channel; false when it stays taken, as when the trace comes from a
// signal handler that interrupted its own thread there.
bool LockInner() noexcept {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!gInnerLock.test_and_set(std::memory_order_acquire)) return true;
    std::this_thread::yield();
  }
  return false;
}

void UnlockInner() noexcept { gInnerLock.clear(std::memory_order_release); }

InnerChannels* FindInner(std::uint32_t serial) noexcept {
  for (InnerChannels& inner : gInner) {
    if (inner.serial.load(std::memory_order_acquire) == serial) return &inner;
  }
  return nullptr;
}

// Under gInnerLock.
QIMTrace* MakeInner(QIMFLPTracesStream& stream, int depth) {
  const std::uint32_t serial = QIMFLPStreamInternals::Serial(stream);
  InnerChannels* inner = FindInner(serial);
  if (inner == nullptr) inner = FindInner(0);
  if (inner == nullptr) return nullptr;
  std::atomic<QIMTrace*>& slot = inner->channels[depth - 1];
  QIMTrace* channel = slot.load(std::memory_order_relaxed);
  if (channel == nullptr) {
    channel =
        new QIMTrace(QIMFLPStreamInternals::PrefixText(stream),
                     kInnerDescription, QIMTraMode(0), "STDERR", kLineLength);
    slot.store(channel, std::memory_order_release);
  }
  inner->serial.store(serial, std::memory_order_release);
  return channel;
}

#if !defined(_WIN32)
// In the child of a fork(), the lines that the forking thread had open are
// its parent's to end: the facility drops what it held of them, and the
// child's next lines start afresh.
void ForgetOpenLinesInChild() noexcept {
  ThreadStreams& streams = Streams();
  for (StreamState& state : streams.slots) {
    state.open = 0;
    state.hidden = 0;
  }
  streams.open = 0;
}

// Registered once a thread first keeps a state, rather than at load. The C
// library drops a library's fork handlers when it unloads the library.
std::atomic<bool> gForkHandled{false};
void HandleFork() noexcept {
  if (!gForkHandled.exchange(true, std::memory_order_relaxed)) {
    pthread_atfork(nullptr, nullptr, ForgetOpenLinesInChild);
  }
}
#else
void HandleFork() noexcept {}
#endif

#if defined(_WIN32)
// Set when the process ends. The facility has then written each thread's
// unfinished lines itself, as the thread ended, before the module's own
// objects are destroyed: a line end from the module would write an empty
// line.
std::atomic<bool> gProcessEnds{false};

bool ProcessEnds() noexcept { return gProcessEnds.load(); }
#else
// Here the module's objects are destroyed before the facility's at exit,
// so the module ends its lines itself then too.
constexpr bool ProcessEnds() noexcept { return false; }
#endif

StreamState* StateOf(const QIMFLPTracesStream& stream) noexcept {
  return FindState(QIMFLPStreamInternals::Serial(stream));
}

// Ends the open lines from the `from`-th on, each on its own, the first
// opened first: lines left open are ended in the order they began.
void CloseFrom(QIMFLPTracesStream& stream, StreamState& state, int from) {
  const int open = state.open;
  const unsigned hidden = state.hidden;
  if (open <= from) return;
  state.open = static_cast<std::uint8_t>(from);
  state.hidden = static_cast<std::uint8_t>(hidden & ((1U << from) - 1));
  Streams().open = static_cast<std::uint16_t>(Streams().open - (open - from));
  for (int depth = from; depth < open; ++depth) {
    if (((hidden >> depth) & 1) != 0) continue;
    if (QIMTrace* const channel = ChannelAt(stream, depth)) {
      channel->TraPutLN(state.lineLevels[depth], "");
    }
  }
}

void CloseLast(QIMFLPTracesStream& stream, StreamState& state) {
  CloseFrom(stream, state, state.open - 1);
}

// Opens a line at the next depth, which the caller has room for.
void Open(StreamState& state, bool shown) noexcept {
  const int depth = state.open;
  if (shown) {
    state.hidden = static_cast<std::uint8_t>(state.hidden & ~(1U << depth));
  } else {
    state.hidden = static_cast<std::uint8_t>(state.hidden | (1U << depth));
  }
  state.lineLevels[depth] = state.level;
  state.open = static_cast<std::uint8_t>(depth + 1);
  ++Streams().open;
}

}  // namespace

ThreadStreams& BindThreadStreams() noexcept {
  tThreadStreams = &tThreadStreamsTable;
  return tThreadStreamsTable;
}

StreamState* FindOtherState(std::uint32_t serial) noexcept {
  ThreadStreams& streams = Streams();
  for (int i = 0; i < ThreadStreams::kSlots; ++i) {
    if (streams.slots[i].serial == serial) {
      streams.recent = static_cast<std::uint8_t>(i);
      return &streams.slots[i];
    }
  }
  return nullptr;
}

StreamState& AddState(const QIMFLPTracesStream& stream) noexcept {
  const std::uint32_t serial = QIMFLPStreamInternals::Serial(stream);
  HandleFork();
  ThreadStreams& streams = Streams();
  // A free slot, or else the next one in turn with no line open; failing
  // that, the next one in turn.
  int chosen = -1;
  for (int i = 0; i < ThreadStreams::kSlots && chosen < 0; ++i) {
    if (streams.slots[i].serial == 0) chosen = i;
  }
  for (int i = 0; i < ThreadStreams::kSlots && chosen < 0; ++i) {
    const int slot = (streams.evictNext + i) % ThreadStreams::kSlots;
    if (streams.slots[slot].open == 0) chosen = slot;
  }
  if (chosen < 0) chosen = streams.evictNext;
  streams.evictNext =
      static_cast<std::uint8_t>((chosen + 1) % ThreadStreams::kSlots);
  streams.recent = static_cast<std::uint8_t>(chosen);
  StreamState& state = streams.slots[chosen];
  // The lines left open on a stream forgotten so are not ended: the stream
  // may be gone.
  streams.open = static_cast<std::uint16_t>(streams.open - state.open);
  state = StreamState{
      serial, QIMFLPStreamInternals::InitialLevel(stream), 0, 0, {}};
  return state;
}

std::uint32_t NewStreamSerial() noexcept {
  // 0 marks a free slot: a stream never has it, even after the count wraps.
  for (;;) {
    const std::uint32_t serial =
        gNextSerial.fetch_add(1, std::memory_order_relaxed);
    if (serial != 0) return serial;
  }
}

QIMTrace* InnerChannel(QIMFLPTracesStream& stream, int depth) {
  if (InnerChannels* const inner =
          FindInner(QIMFLPStreamInternals::Serial(stream))) {
    if (QIMTrace* const channel =
            inner->channels[depth - 1].load(std::memory_order_acquire)) {
      return channel;
    }
  }
  if (!LockInner()) return nullptr;
  QIMTrace* channel = nullptr;
  try {
    channel = MakeInner(stream, depth);
  } catch (...) {
    UnlockInner();
    throw;
  }
  UnlockInner();
  return channel;
}

QIMTrace* BeginInnerLine(QIMFLPTracesStream& stream, StreamState& state,
                         bool shown) {
  if (state.open == kMostOpenLines) {
    // As many lines as a thread keeps open: those below were left open
    // (no endl) rather than nested this deep.
    CloseFrom(stream, state, 0);
  }
  QIMTrace* channel = nullptr;
  if (shown) {
    channel = ChannelAt(stream, state.open);
    if (channel == nullptr) {
      // No channel for a line inside the open ones: they end here, each on
      // its own, and this line takes the stream.
      CloseFrom(stream, state, 0);
      channel = &stream;
    }
  }
  Open(state, channel != nullptr);
  return channel;
}

void PutOther(QIMFLPTracesStream& stream, StreamState* state,
              const char* text) {
  if (state == nullptr) state = &ObtainState(stream);
  // With none open, the piece opens a line (InsertionInto found the
  // channel active); else it goes to the one opened last, which shows.
  if (state->open == 0) Open(*state, true);
  if (QIMTrace* const channel = ChannelAt(stream, state->open - 1)) {
    channel->TraPut(LastLineLevel(*state), text);
  }
}

QIMFLPTracesStream& EndOtherLine(QIMFLPTracesStream& stream) {
  StreamState* const state = Streams().open != 0 ? StateOf(stream) : nullptr;
  if (state != nullptr && state->open != 0) {
    CloseLast(stream, *state);
  } else if (QIMFLPStreamInternals::IsActive(stream)) {
    stream.TraPutLN(Level(stream), "");
  }
  return stream;
}

QIMFLPTracesStream& EndShownLine(QIMFLPTracesStream& stream, int level) {
  stream.TraPutLN(level, "");
  return stream;
}

int OpenLines(const QIMFLPTracesStream& stream) noexcept {
  const StreamState* const state = StateOf(stream);
  return state != nullptr ? state->open : 0;
}

void EndLinesAbove(QIMFLPTracesStream& stream, int open) {
  StreamState* const state = StateOf(stream);
  if (state == nullptr) return;
  CloseFrom(stream, *state, open);
}

void ForgetStream(QIMFLPTracesStream& stream) {
  const std::uint32_t serial = QIMFLPStreamInternals::Serial(stream);
  if (StreamState* const state = FindState(serial)) {
    if (ProcessEnds()) {
      Streams().open = static_cast<std::uint16_t>(Streams().open - state->open);
      state->open = 0;
    } else {
      CloseFrom(stream, *state, 0);
    }
    state->serial = 0;
  }
  // No other thread may use the stream while it is destroyed: nothing
  // reads its inner channels any more.
  const bool locked = LockInner();
  if (InnerChannels* const inner = FindInner(serial)) {
    for (std::atomic<QIMTrace*>& slot : inner->channels) {
      delete slot.exchange(nullptr, std::memory_order_relaxed);
    }
    inner->serial.store(0, std::memory_order_release);
  }
  if (locked) UnlockInner();
}

}  // namespace qimflp

#if defined(_WIN32)
// Called before the module's static objects are destroyed; `reserved` is
// not null when the process ends rather than the module being unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason,
                               LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    qimflp::gProcessEnds.store(true);
  }
  return TRUE;
}
#endif
