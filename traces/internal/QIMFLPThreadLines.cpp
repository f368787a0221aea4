#include "internal/QIMFLPThreadLines.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <thread>

#include "internal/QIMFLPForkHook.h"
#include "internal/QIMFLPThreadMemory.h"

namespace qimflp {
namespace {

std::atomic<std::uint32_t> gNextSerial{1};

// Marks an entry of the stream table whose stream is gone; 0 marks one
// never taken. No stream has either serial.
constexpr std::uint32_t kGoneSerial = 0xFFFFFFFFU;

// The channel takes a writable description; it never writes to it.
char kInnerDescription[] = "Trace lines begun inside others";
constexpr int kLineLength = 1024;

}  // namespace

// One channel for the lines begun at one depth inside others, on one
// stream, and the one for the depth after it, made on first need. Made and
// destroyed under gStreamsLock; read without a lock, as a channel, once
// published, stays until its stream is destroyed, which no other thread
// may use meanwhile.
struct InnerChannel {
  QIMTrace* channel;
  std::atomic<InnerChannel*> deeper;
};

namespace {

// The streams alive, by serial, with their inner channels: an open-address
// table that grows as streams are built. Readers, signal handlers among
// them, take no lock: they count themselves in gReaders while they look,
// and a table that a larger one replaced is freed once none does.
struct StreamEntry {
  std::atomic<std::uint32_t> serial;
  // The first inner channel is made as the first thread keeps a state on
  // the stream, rather than on first need.
  std::atomic<bool> ahead;
  std::atomic<InnerChannel*> inner;
};

struct StreamTable {
  std::size_t capacity;
  std::size_t taken;  // entries with a serial or gone: under the lock
  StreamTable* replaced;
  StreamEntry* entries;
};

std::atomic<StreamTable*> gStreams{nullptr};
std::atomic<int> gReaders{0};

void FreeTable(StreamTable* table) noexcept {
  while (table != nullptr) {
    StreamTable* const replaced = table->replaced;
    delete[] table->entries;
    delete table;
    table = replaced;
  }
}

// Under the lock: frees the tables that larger ones replaced, unless a
// reader may still be in one. A reader counts itself before it reads
// gStreams, so one that comes after this looks finds the new table.
void FreeReplaced() noexcept {
  StreamTable* const table = gStreams.load();
  if (table == nullptr || table->replaced == nullptr || gReaders.load() != 0) {
    return;
  }
  FreeTable(table->replaced);
  table->replaced = nullptr;
}
std::atomic_flag gStreamsLock = ATOMIC_FLAG_INIT;

// Takes gStreamsLock, waiting a while for a thread that changes the table;
// false when it stays taken, as when the trace comes from a signal handler
// that interrupted its own thread there.
bool TryLockStreams() noexcept {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!gStreamsLock.test_and_set(std::memory_order_acquire)) return true;
    std::this_thread::yield();
  }
  return false;
}

// For a stream being built or destroyed, which no handler does.
void LockStreams() noexcept {
  while (gStreamsLock.test_and_set(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void UnlockStreams() noexcept { gStreamsLock.clear(std::memory_order_release); }

std::size_t HomeOf(std::uint32_t serial, std::size_t capacity) noexcept {
  return static_cast<std::size_t>(serial * 0x9E3779B1U) % capacity;
}

std::size_t NextOf(std::size_t at, std::size_t capacity) noexcept {
  return at + 1 == capacity ? 0 : at + 1;
}

StreamEntry* FindEntry(const StreamTable* table,
                       std::uint32_t serial) noexcept {
  if (table == nullptr) return nullptr;
  std::size_t at = HomeOf(serial, table->capacity);
  for (std::size_t probe = 0; probe < table->capacity; ++probe) {
    StreamEntry& entry = table->entries[at];
    const std::uint32_t found = entry.serial.load(std::memory_order_acquire);
    if (found == serial) return &entry;
    if (found == 0) return nullptr;
    at = NextOf(at, table->capacity);
  }
  return nullptr;
}

// The entry stays readable while the reader counts itself: tables that
// a larger one replaced are freed only when none does, and the entry of a
// stream alive is not given to another.
class StreamReader {
 public:
  StreamReader() noexcept { gReaders.fetch_add(1); }
  ~StreamReader() { gReaders.fetch_sub(1); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
};

StreamEntry* FindStream(std::uint32_t serial) noexcept {
  return FindEntry(gStreams.load(), serial);
}

// Under the lock: an entry for `serial`, in a table grown to twice the
// streams alive when it fills past three quarters; null when memory for a
// larger one ran out.
StreamEntry* TakeEntry(std::uint32_t serial) noexcept {
  StreamTable* table = gStreams.load(std::memory_order_relaxed);
  if (table == nullptr || 4 * (table->taken + 1) > 3 * table->capacity) {
    std::size_t live = 0;
    if (table != nullptr) {
      for (std::size_t i = 0; i < table->capacity; ++i) {
        const std::uint32_t s = table->entries[i].serial.load();
        if (s != 0 && s != kGoneSerial) ++live;
      }
    }
    const std::size_t capacity = 2 * (live + 1) + 64;
    auto* grown = new (std::nothrow) StreamTable{capacity, 0, table, nullptr};
    if (grown == nullptr) return nullptr;
    grown->entries = new (std::nothrow) StreamEntry[capacity];
    if (grown->entries == nullptr) {
      delete grown;
      return nullptr;
    }
    for (std::size_t i = 0; i < capacity; ++i) {
      grown->entries[i].serial.store(0, std::memory_order_relaxed);
      grown->entries[i].inner.store(nullptr, std::memory_order_relaxed);
      grown->entries[i].ahead.store(false, std::memory_order_relaxed);
    }
    if (table != nullptr) {
      for (std::size_t i = 0; i < table->capacity; ++i) {
        const std::uint32_t s = table->entries[i].serial.load();
        if (s == 0 || s == kGoneSerial) continue;
        std::size_t at = HomeOf(s, capacity);
        while (grown->entries[at].serial.load() != 0) {
          at = NextOf(at, capacity);
        }
        grown->entries[at].inner.store(table->entries[i].inner.load());
        grown->entries[at].ahead.store(table->entries[i].ahead.load());
        grown->entries[at].serial.store(s);
        ++grown->taken;
      }
    }
    gStreams.store(grown);
    table = grown;
    FreeReplaced();
  }
  std::size_t at = HomeOf(serial, table->capacity);
  for (;;) {
    const std::uint32_t found = table->entries[at].serial.load();
    if (found == 0 || found == kGoneSerial) break;
    at = NextOf(at, table->capacity);
  }
  StreamEntry& entry = table->entries[at];
  if (entry.serial.load() == 0) ++table->taken;
  return &entry;
}

// The streams alive: under the lock. When the last one goes, at unload,
// the tables go too; no thread may read them then.
std::size_t gLiveStreams = 0;

void FreeStreamTables() noexcept { FreeTable(gStreams.exchange(nullptr)); }

// An inner channel of the stream, null when memory for it ran out.
InnerChannel* MakeInner(const QIMFLPTracesStream& stream) noexcept {
  try {
    auto* const inner = new InnerChannel{nullptr, {nullptr}};
    try {
      inner->channel =
          new QIMTrace(QIMFLPStreamInternals::PrefixText(stream),
                       kInnerDescription, QIMTraMode(0), "STDERR", kLineLength);
    } catch (...) {
      delete inner;
      return nullptr;
    }
    return inner;
  } catch (...) {
    return nullptr;
  }
}

void DestroyInner(InnerChannel* inner) noexcept {
  while (inner != nullptr) {
    InnerChannel* const deeper = inner->deeper.load(std::memory_order_relaxed);
    delete inner->channel;
    delete inner;
    inner = deeper;
  }
}

// The size of a thread's table and first page of states, and of each page
// of states after it.
constexpr std::size_t kTableBytes = 4096;
constexpr std::size_t kPageBytes = std::size_t{16} * 1024;
constexpr std::uint32_t kFirstRoom = static_cast<std::uint32_t>(
    (kTableBytes - sizeof(ThreadStreams)) / sizeof(StreamState));
constexpr std::uint32_t kPageRoom = static_cast<std::uint32_t>(
    (kPageBytes - sizeof(StatesPage)) / sizeof(StreamState));
constexpr std::size_t kDeeperBytes = 4096;
static_assert(alignof(StreamState) <= alignof(ThreadStreams) &&
                  sizeof(ThreadStreams) % alignof(StreamState) == 0 &&
                  sizeof(StatesPage) % alignof(StreamState) == 0,
              "states follow their header in the page");

std::size_t DeeperBytes(std::uint32_t room) noexcept {
  return std::size_t{room} * sizeof(OpenLine);
}

StreamState* StateOf(const QIMFLPTracesStream& stream) noexcept {
  return tThreadStreams != nullptr
             ? FindState(QIMFLPStreamInternals::Serial(stream))
             : nullptr;
}

// Room for the record of the line opened `depth`-th on the stream of
// `state`. Its records move to a larger page written whole before the
// state points to it, so that a handler that comes between reads either
// page whole. False when the system gives no memory for it.
bool RoomAt(StreamState& state, std::uint32_t depth) noexcept {
  if (depth < kInlineLines || depth - kInlineLines < state.deeperRoom) {
    return true;
  }
  const std::uint32_t room =
      state.deeperRoom == 0
          ? static_cast<std::uint32_t>(kDeeperBytes / sizeof(OpenLine))
          : 2 * state.deeperRoom;
  auto* const deeper = static_cast<OpenLine*>(MapMemory(DeeperBytes(room)));
  if (deeper == nullptr) return false;
  OpenLine* const before = state.deeper;
  for (std::uint32_t i = 0; i < state.deeperRoom; ++i) deeper[i] = before[i];
  const std::uint32_t beforeRoom = state.deeperRoom;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.deeper = deeper;
  state.deeperRoom = room;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  UnmapMemory(before, DeeperBytes(beforeRoom));
  return true;
}

// Writes the line ends of the open lines from the `from`-th on, each on
// its own, the first opened first, and then counts them closed: lines left
// open are ended in the order they began.
void CloseFrom(QIMFLPTracesStream& stream, StreamState& state,
               std::uint32_t from) {
  const std::uint32_t open = state.open;
  if (open <= from) return;
  for (std::uint32_t depth = from; depth < open; ++depth) {
    const OpenLine& line = LineAt(state, depth);
    if (line.hidden) continue;
    if (QIMTrace* const channel = ChannelAt(stream, state, depth)) {
      channel->TraPutLN(line.level, "");
    }
  }
  state.open = from;
  state.lastHidden = from != 0 && LineAt(state, from - 1).hidden;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tThreadStreams->open -= open - from;
}

void CloseLast(QIMFLPTracesStream& stream, StreamState& state) {
  CloseFrom(stream, state, state.open - 1);
}

// Opens a line at the next depth, whose record has room: counted open
// first, so that a handler that comes between nests inside it.
void Open(StreamState& state, bool shown, const void* place) noexcept {
  const std::uint32_t depth = state.open;
  ++tThreadStreams->open;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.open = depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  LineAt(state, depth) = OpenLine{state.level, !shown, place};
  state.lastHidden = !shown;
}

// The stream's first channel for lines begun inside others, made if need
// be. Null when memory ran out, or when a handler finds its thread making
// one.
InnerChannel* FirstInner(const QIMFLPTracesStream& stream,
                         StreamEntry* entry) noexcept {
  if (entry == nullptr) return nullptr;
  InnerChannel* inner = entry->inner.load(std::memory_order_acquire);
  if (inner != nullptr || !TryLockStreams()) return inner;
  // Found again under the lock: the table may have grown since.
  entry = FindStream(QIMFLPStreamInternals::Serial(stream));
  inner =
      entry != nullptr ? entry->inner.load(std::memory_order_relaxed) : nullptr;
  if (entry != nullptr && inner == nullptr) {
    inner = MakeInner(stream);
    entry->inner.store(inner, std::memory_order_release);
  }
  UnlockStreams();
  return inner;
}

// The states used in the last this many changes of the state used last
// are never taken for another stream: the thread may be in a trace call on
// one, interrupted by a signal handler that comes here, after a few
// lookups of its own.
constexpr std::uint32_t kKeptChanges = 16;

// A state that tells nothing: no line open, and the stream's own level,
// and not used of late.
bool TellsNothing(const StreamState& state) noexcept {
  const ThreadStreams& streams = *tThreadStreams;
  return state.serial == 0 ||
         (state.open == 0 && state.level == state.initialLevel &&
          &state != streams.recent &&
          streams.changes - state.touched > kKeptChanges);
}

// Makes `state` the one used last; the one before keeps the time.
StreamState* MakeRecent(ThreadStreams& streams, StreamState* state) noexcept {
  streams.recent->touched = ++streams.changes;
  state->touched = streams.changes;
  streams.recent = state;
  return state;
}

// A state of `page` to take: one never taken, one that tells nothing, or
// one of a stream gone.
StreamState* FreeState(StatesPage& page) noexcept {
  for (std::uint32_t i = 0; i < page.used; ++i) {
    if (TellsNothing(page.states[i])) return &page.states[i];
  }
  if (page.used < page.room) return &page.states[page.used++];
  for (std::uint32_t i = 0; i < page.used; ++i) {
    StreamState& state = page.states[i];
    if (&state != tThreadStreams->recent && state.serial != 0 &&
        FindStream(state.serial) == nullptr) {
      return &state;
    }
  }
  return nullptr;
}

}  // namespace

ThreadStreams* BindThreadStreams() noexcept {
  if (tThreadStreams != nullptr) return tThreadStreams;
  auto* streams = static_cast<ThreadStreams*>(MapMemory(kTableBytes));
  if (streams != nullptr) {
    streams->pages.room = kFirstRoom;
    streams->pages.states = reinterpret_cast<StreamState*>(streams + 1);
    streams->mapped = true;
  } else {
    // The system gives no memory: the thread keeps one stream at a time,
    // and forgets the level and lines of the one before.
    struct SmallTable {
      ThreadStreams table;
      StreamState states[2];
    };
    static thread_local SmallTable tSmall;
    tSmall = SmallTable{};
    streams = &tSmall.table;
    streams->pages.room = 2;
    streams->pages.states = tSmall.states;
  }
  streams->pages.next = nullptr;
  streams->pages.used = 1;
  // A state no stream has: every lookup of the state used last can read it.
  streams->recent = &streams->pages.states[0];
  HandleFork();
  if (streams->mapped) ReleaseAtThreadEnd(streams);
  tThreadStreams = streams;
  return streams;
}

void ReleaseThreadStreams() noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr) return;
  tThreadStreams = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  StatesPage* page = &streams->pages;
  while (page != nullptr) {
    StatesPage* const next = page->next;
    for (std::uint32_t i = 0; i < page->used; ++i) {
      const StreamState& state = page->states[i];
      UnmapMemory(state.deeper, DeeperBytes(state.deeperRoom));
    }
    if (page != &streams->pages) UnmapMemory(page, kPageBytes);
    page = next;
  }
  if (streams->mapped) UnmapMemory(streams, kTableBytes);
}

StreamState* FindOtherState(std::uint32_t serial) noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr) return nullptr;
  for (StatesPage* page = &streams->pages; page != nullptr; page = page->next) {
    for (std::uint32_t i = 0; i < page->used; ++i) {
      if (page->states[i].serial == serial) {
        return MakeRecent(*streams, &page->states[i]);
      }
    }
  }
  return nullptr;
}

StreamState& AddState(const QIMFLPTracesStream& stream) noexcept {
  const StreamReader reading;
  ThreadStreams* const streams = BindThreadStreams();
  StreamState* state = nullptr;
  StatesPage* last = &streams->pages;
  for (StatesPage* page = &streams->pages; page != nullptr && state == nullptr;
       page = page->next) {
    state = FreeState(*page);
    last = page;
  }
  if (state == nullptr) {
    auto* const page = static_cast<StatesPage*>(
        streams->mapped ? MapMemory(kPageBytes) : nullptr);
    if (page != nullptr) {
      page->next = nullptr;
      page->used = 1;
      page->room = kPageRoom;
      page->states = reinterpret_cast<StreamState*>(page + 1);
      state = &page->states[0];
      last->next = page;
    } else {
      // Without memory, the last state of the first page is taken over:
      // every table has one.
      state = streams->pages.states + (streams->pages.used - 1);
    }
  }
  // What a stream gone left open is not ended: its channels are gone too.
  // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): never null, above.
  streams->open -= state->open;
  const std::uint32_t serial = QIMFLPStreamInternals::Serial(stream);
  state->open = 0;
  state->lastHidden = false;
  state->level = QIMFLPStreamInternals::InitialLevel(stream);
  state->initialLevel = state->level;
  // The default stream's first inner channel is made here, ahead of the
  // need of a signal handler that traces while its thread is in a line.
  StreamEntry* const entry = FindStream(serial);
  state->inner = entry == nullptr ? nullptr
                 : entry->ahead.load(std::memory_order_relaxed)
                     ? FirstInner(stream, entry)
                     : entry->inner.load(std::memory_order_acquire);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state->serial = serial;
  return *MakeRecent(*streams, state);
}

std::uint32_t NewStreamSerial() noexcept {
  for (;;) {
    const std::uint32_t serial =
        gNextSerial.fetch_add(1, std::memory_order_relaxed);
    if (serial != 0 && serial != kGoneSerial) return serial;
  }
}

void AddStream(QIMFLPTracesStream& stream, bool ahead) noexcept {
  LockStreams();
  StreamEntry* const entry = TakeEntry(QIMFLPStreamInternals::Serial(stream));
  if (entry != nullptr) {
    entry->inner.store(nullptr, std::memory_order_relaxed);
    entry->ahead.store(ahead, std::memory_order_relaxed);
    entry->serial.store(QIMFLPStreamInternals::Serial(stream),
                        std::memory_order_release);
    ++gLiveStreams;
  }
  UnlockStreams();
}

QIMTrace* InnerChannelAt(QIMFLPTracesStream& stream, StreamState& state,
                         std::uint32_t depth) {
  InnerChannel* inner = state.inner;
  if (inner == nullptr) {
    const StreamReader reading;
    inner =
        FirstInner(stream, FindStream(QIMFLPStreamInternals::Serial(stream)));
    state.inner = inner;
    if (inner == nullptr) return nullptr;
  }
  for (std::uint32_t at = 1; at < depth; ++at) {
    InnerChannel* deeper = inner->deeper.load(std::memory_order_acquire);
    if (deeper == nullptr) {
      if (!TryLockStreams()) return nullptr;
      deeper = inner->deeper.load(std::memory_order_relaxed);
      if (deeper == nullptr) {
        deeper = MakeInner(stream);
        inner->deeper.store(deeper, std::memory_order_release);
      }
      UnlockStreams();
      if (deeper == nullptr) return nullptr;
    }
    inner = deeper;
  }
  return inner->channel;
}

QIMTrace* BeginInnerLine(QIMFLPTracesStream& stream, StreamState& state,
                         bool shown, const void* place) {
  if (state.open >= kLinesBeforeFollowing) {
    const void* const last = LineAt(state, state.open - 1).place;
    // On a stack that grows down, deeper is lower.
    if (place == nullptr || last == nullptr ||
        !(std::less<const void*>()(place, last))) {
      CloseFrom(stream, state, 0);
      OpenFirstLine(state, shown, state.level, place);
      return shown ? &stream : nullptr;
    }
  }
  if (!RoomAt(state, state.open)) {
    // No memory for one more record: the lines open end here, each on its
    // own, and this one takes the stream.
    CloseFrom(stream, state, 0);
    OpenFirstLine(state, shown, state.level, place);
    return shown ? &stream : nullptr;
  }
  QIMTrace* const channel =
      shown ? ChannelAt(stream, state, state.open) : nullptr;
  // With no channel for it, as memory ran out, the line is dropped whole
  // and the ones open go on.
  Open(state, channel != nullptr, place);
  return channel;
}

void OpenDarkLine(const QIMFLPTracesStream& stream) noexcept {
  StreamState& state = ObtainState(stream);
  if (state.open == 0) {
    OpenFirstLine(state, false, state.level, nullptr);
  }
}

void PutFirstOrInner(QIMFLPTracesStream& stream, StreamState* state,
                     const char* text) {
  if (state == nullptr) state = &ObtainState(stream);
  // With none open, the piece opens a line (InsertionInto found the
  // channel active); else it goes to the one opened last, which shows.
  if (state->open == 0) OpenFirstLine(*state, true, state->level, nullptr);
  if (QIMTrace* const channel = ChannelAt(stream, *state, state->open - 1)) {
    channel->TraPut(LastLineLevel(*state), text);
  }
}

QIMFLPTracesStream& EndShownLine(QIMFLPTracesStream& stream,
                                 StreamState& state) {
  stream.TraPutLN(state.lines[0].level, "");
  CloseFirstLine(state);
  return stream;
}

QIMFLPTracesStream& EndOtherLine(QIMFLPTracesStream& stream) {
  StreamState* const state =
      tThreadStreams != nullptr && tThreadStreams->open != 0 ? StateOf(stream)
                                                             : nullptr;
  if (state != nullptr && state->open != 0) {
    CloseLast(stream, *state);
  } else if (QIMFLPStreamInternals::IsActive(stream)) {
    stream.TraPutLN(Level(stream), "");
  }
  return stream;
}

int OpenLines(const QIMFLPTracesStream& stream) noexcept {
  const StreamState* const state = StateOf(stream);
  return state != nullptr ? static_cast<int>(state->open) : 0;
}

void EndLinesAbove(QIMFLPTracesStream& stream, int open) {
  StreamState* const state = StateOf(stream);
  if (state == nullptr || open < 0) return;
  CloseFrom(stream, *state, static_cast<std::uint32_t>(open));
}

void ForgetStream(QIMFLPTracesStream& stream) {
  const std::uint32_t serial = QIMFLPStreamInternals::Serial(stream);
  if (StreamState* const state = StateOf(stream)) {
    if (ProcessEnds()) {
      tThreadStreams->open -= state->open;
      state->open = 0;
    } else {
      CloseFrom(stream, *state, 0);
    }
    state->serial = 0;
  }
  // No other thread may use the stream while it is destroyed: nothing
  // reads its inner channels any more. As a Windows process ends, a thread
  // gone may hold the lock: the channels stay then.
  if (ProcessEnds()) {
    if (!TryLockStreams()) return;
  } else {
    LockStreams();
  }
  InnerChannel* inner = nullptr;
  if (StreamEntry* const entry = FindStream(serial)) {
    inner = entry->inner.exchange(nullptr, std::memory_order_relaxed);
    entry->serial.store(kGoneSerial, std::memory_order_release);
    if (--gLiveStreams == 0) FreeStreamTables();
  }
  UnlockStreams();
  DestroyInner(inner);
}

void DarkenOpenLines() noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr) return;
  for (StatesPage* page = &streams->pages; page != nullptr; page = page->next) {
    for (std::uint32_t i = 0; i < page->used; ++i) {
      StreamState& state = page->states[i];
      for (std::uint32_t depth = 0; depth < state.open; ++depth) {
        LineAt(state, depth).hidden = true;
      }
      if (state.open != 0) state.lastHidden = true;
    }
  }
}

#if !defined(_WIN32)
// Here the module's objects are destroyed before the facility's at exit,
// so the module ends its lines itself then too.
bool ProcessEnds() noexcept { return false; }
#endif

}  // namespace qimflp
