// Where each thread stands on each stream: its level, and the lines it has
// open there. Kept by the module, per thread, in memory mapped for the
// thread (QIMFLPThreadMemory.h) rather than taken from the allocator, so
// that a signal handler's trace allocates nothing, and in a table that
// needs no destructor, so that the module unloads whatever threads run.
//
// A line opens at a service's header (BeginLine) or at an insertion with no
// line open (Put), and closes at endl (EndLine). A line opened while
// another is open, as by a trace made while the value of an insertion is
// computed, goes to a channel of the stream's name kept for such lines, so
// that both lines are whole: the inner one goes out at its endl, and the
// outer one goes on with its own pieces. Each line is shown or hidden as a
// whole, as it was when it opened. Not installed.
//
// A signal handler that traces runs on the thread it interrupts, between
// any two of its instructions: every step of a line changes the state in
// an order that leaves it whole for a handler. A line is counted open
// before its record is written, so that a handler nests inside it, and it
// is written out before it is counted closed.
#ifndef TRACES_INTERNAL_QIMFLPTHREADLINES_H
#define TRACES_INTERNAL_QIMFLPTHREADLINES_H

#include <atomic>
#include <cstdint>

#include "QIMFLPTracesStream.h"
#include "QIMTrace.h"
#include "internal/QIMFLPStreamInternals.h"

// Where on the stack the caller of a service is. A line opened from deeper
// than the one open before it was opened inside it (by a function that
// computes an inserted value); one opened from as deep or less followed
// it, as after a forgotten endl. On x86-64 the frame address is the same,
// 16 bytes below the caller's stack pointer, in every function.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define QIMFLP_CALL_PLACE() \
  (static_cast<const void*>(_AddressOfReturnAddress()))
#else
#define QIMFLP_CALL_PLACE() \
  (static_cast<const void*>(__builtin_frame_address(0)))
#endif

namespace qimflp {

/// The lines of a stream whose records live in its state; those opened
/// inside them live on a page of their own, mapped when first needed.
constexpr int kInlineLines = 4;

/// Beyond this many lines open on one stream, a line opened from no deeper
/// than the last one ends them all first: they were left open (no endl)
/// rather than nested, as by a missing endl repeated in a loop.
constexpr int kLinesBeforeFollowing = 4;

/// One line open.
struct OpenLine {
  /// The level it goes at: the thread's when it opened, or the one the
  /// thread set since while it was the last one opened.
  int level;
  bool hidden;  // shows nothing, to its end
  /// Where the service that opened it was called from; null for a line
  /// begun by an insertion.
  const void* place;
};

struct InnerChannel;

/// One thread on one stream.
struct StreamState {
  std::uint32_t serial;  // the stream's; 0 for a free entry
  /// The thread's level: the one a line it opens goes at.
  int level;
  int initialLevel;    // the stream's own
  std::uint32_t open;  // lines open; the last one opened takes the pieces
  bool lastHidden;     // the last one opened shows nothing
  OpenLine lines[kInlineLines];
  /// The records of the lines opened from the kInlineLines-th on, and how
  /// many the page has room for.
  OpenLine* deeper;
  std::uint32_t deeperRoom;
  /// The stream's channels for lines begun inside others, found once.
  InnerChannel* inner;
  /// The thread's count of changes of the state used last when this one
  /// last stopped being it, or was found.
  std::uint32_t touched;
};

/// The record of the line opened `depth`-th.
inline OpenLine& LineAt(StreamState& state, std::uint32_t depth) noexcept {
  return depth < kInlineLines ? state.lines[depth]
                              : state.deeper[depth - kInlineLines];
}

/// The level of the line the thread opened last on the stream of `state`,
/// which has one open.
inline int LastLineLevel(StreamState& state) noexcept {
  return LineAt(state, state.open - 1).level;
}

/// Makes `level` the thread's level, and that of its line opened last.
inline void SetLevel(StreamState& state, int level) noexcept {
  state.level = level;
  if (state.open != 0) LineAt(state, state.open - 1).level = level;
}

/// A page of a thread's states. The first comes with the thread's table;
/// more are mapped as the thread uses more streams at once. States never
/// move.
struct StatesPage {
  StatesPage* next;
  std::uint32_t used;  // entries ever taken
  std::uint32_t room;
  StreamState* states;
};

/// A thread's streams, with where it stands on each. Only its thread (and
/// a signal handler on it) touches it.
struct ThreadStreams {
  /// The lines open on all of them: while there are none, an insertion
  /// needs to look up nothing.
  std::uint32_t open;
  StreamState* recent;    // the state used last
  std::uint32_t changes;  // of `recent`, off the path of every call
  StatesPage pages;
  bool mapped;  // false for the small table of a thread the system refused
};

// On ELF, the pointer that every trace call reads takes the initial-exec
// model: one instruction, where a table of the module's own, reached
// through a TLS descriptor or __tls_get_addr, costs a call (and, on the
// thread's first access, an allocation by the C library). Eight bytes of
// static TLS, which the C library keeps room for even when the module is
// loaded late with dlopen, and gives back when it is unloaded.
#if defined(__ELF__)
#define QIMFLP_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define QIMFLP_FAST_TLS
#endif

inline thread_local ThreadStreams* tThreadStreams QIMFLP_FAST_TLS = nullptr;

/// The calling thread's table, mapped the first time it needs it; null
/// when the system gives no memory for it.
ThreadStreams* BindThreadStreams() noexcept;

/// Gives back the calling thread's table: it ends.
void ReleaseThreadStreams() noexcept;

/// The calling thread's state on the stream of `serial` other than the
/// one used last, or null.
StreamState* FindOtherState(std::uint32_t serial) noexcept;

/// The calling thread's state on the stream of `serial` when it is the one
/// it used last; else null, with nothing looked up. No call: for the first
/// test of a trace call, whose other paths are out of line.
inline StreamState* RecentState(std::uint32_t serial) noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr) return nullptr;
  StreamState* const recent = streams->recent;
  return recent->serial == serial ? recent : nullptr;
}

/// The calling thread's state on the stream of `serial`, or null.
inline StreamState* FindState(std::uint32_t serial) noexcept {
  StreamState* const recent = RecentState(serial);
  return recent != nullptr ? recent : FindOtherState(serial);
}

/// ObtainState for a stream the calling thread has no state on.
StreamState& AddState(const QIMFLPTracesStream& stream) noexcept;

/// The calling thread's state on `stream`, found or made at the stream's
/// own level. States never move: a reference to one stays good while the
/// stream lives.
inline StreamState& ObtainState(const QIMFLPTracesStream& stream) noexcept {
  StreamState* const found = FindState(QIMFLPStreamInternals::Serial(stream));
  return found != nullptr ? *found : AddState(stream);
}

/// A serial that no stream had before.
std::uint32_t NewStreamSerial() noexcept;

/// Makes what the module keeps of a stream being built. With `ahead`, the
/// first thread that keeps a state on the stream makes its first channel
/// for lines begun inside others, so that a signal handler that traces
/// while its thread is in a line finds it made; else the first line begun
/// inside another does. A channel for each stream would double what a
/// program's many streams take.
void AddStream(QIMFLPTracesStream& stream, bool ahead) noexcept;

/// The calling thread's level on `stream`: the one it set last, or the
/// stream's own.
inline int Level(const QIMFLPTracesStream& stream) noexcept {
  const StreamState* const state =
      FindState(QIMFLPStreamInternals::Serial(stream));
  return state != nullptr ? state->level
                          : QIMFLPStreamInternals::InitialLevel(stream);
}

/// BeginLine with a line already open.
QIMTrace* BeginInnerLine(QIMFLPTracesStream& stream, StreamState& state,
                         bool shown, const void* place);

/// Counts the thread's first line open on the stream of `state` (it has
/// none) and writes its record: counted first, so that a handler that
/// comes between nests inside it.
inline void OpenFirstLine(StreamState& state, bool shown, int level,
                          const void* place) noexcept {
  ++tThreadStreams->open;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.open = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.lines[0] = OpenLine{level, !shown, place};
  state.lastHidden = !shown;
}

/// Opens the calling thread's next line on `stream` for a service that
/// writes its header, called from `place` (QIMFLP_CALL_PLACE); `shown`
/// says whether the line shows. Returns the channel that takes the line's
/// pieces, or null when the line is hidden.
inline QIMTrace* BeginLine(QIMFLPTracesStream& stream, StreamState& state,
                           bool shown, const void* place) {
  if (state.open != 0) return BeginInnerLine(stream, state, shown, place);
  OpenFirstLine(state, shown, state.level, place);
  return shown ? &stream : nullptr;
}

/// ChannelAt for a line opened inside another.
QIMTrace* InnerChannelAt(QIMFLPTracesStream& stream, StreamState& state,
                         std::uint32_t depth);

/// The channel of the line the calling thread opened `depth`-th on
/// `stream`: the stream itself for the first, else one kept for lines
/// opened inside others; null when none can be had.
inline QIMTrace* ChannelAt(QIMFLPTracesStream& stream, StreamState& state,
                           std::uint32_t depth) {
  return depth == 0 ? &stream : InnerChannelAt(stream, state, depth);
}

/// What an insertion into `stream` writes to, found once for the piece it
/// builds: the calling thread's state there (null when it needs none yet),
/// and whether it takes a piece at all. A line open takes its pieces unless
/// hidden, whatever the channel does meanwhile; with none open, a piece
/// opens one, shown while the channel is active and dark otherwise.
struct Insertion {
  StreamState* state;
  bool takes;
};

/// Opens a dark line on `stream`, whose thread has none open there: a piece
/// inserted while the channel is off. The rest of the line is dropped,
/// even if the channel comes on before its endl.
void OpenDarkLine(const QIMFLPTracesStream& stream) noexcept;

/// InsertionInto, when the piece would open a line: shown while the
/// channel is active, dark otherwise.
inline Insertion FirstPiece(const QIMFLPTracesStream& stream,
                            StreamState* state) noexcept {
  if (QIMFLPStreamInternals::IsActive(stream)) return Insertion{state, true};
  OpenDarkLine(stream);
  return Insertion{state, false};
}

inline Insertion InsertionInto(const QIMFLPTracesStream& stream) noexcept {
  if (tThreadStreams == nullptr || tThreadStreams->open == 0) {
    return FirstPiece(stream, nullptr);
  }
  StreamState* const state = FindState(QIMFLPStreamInternals::Serial(stream));
  if (state == nullptr || state->open == 0) return FirstPiece(stream, state);
  return Insertion{state, !state->lastHidden};
}

/// Put of a piece that InsertionInto said is taken, on a channel kept for
/// inner lines or with no line open.
void PutFirstOrInner(QIMFLPTracesStream& stream, StreamState* state,
                     const char* text);

/// Writes `text` onto the calling thread's current line of `stream`, given
/// an insertion that takes it.
inline void PutIn(QIMFLPTracesStream& stream, StreamState* state,
                  const char* text) {
  if (state == nullptr || state->open != 1) {
    PutFirstOrInner(stream, state, text);
    return;
  }
  stream.TraPut(state->lines[0].level, text);
}

/// Writes `text` onto the calling thread's current line of `stream`, at
/// its level: dropped when the line is hidden; with no line open, it opens
/// one, which shows when the channel is active.
inline void Put(QIMFLPTracesStream& stream, const char* text) {
  const Insertion insertion = InsertionInto(stream);
  if (insertion.takes) PutIn(stream, insertion.state, text);
}

/// InsertionInto found with no call, where it can: the first test of an
/// insertion, before it builds any text. For a piece of a line open on the
/// stream used last it says all; for any other (the first piece of a line,
/// another stream) it says that the piece may be taken, with a null state:
/// InsertionInto decides then, out of the insertion's inline path, so that
/// an insertion that takes nothing is the test and a return.
inline Insertion QuickInsertion(const QIMFLPTracesStream& stream) noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams != nullptr && streams->open != 0) {
    StreamState* const recent = streams->recent;
    if (recent->serial == QIMFLPStreamInternals::Serial(stream) &&
        recent->open != 0) {
      return Insertion{recent, !recent->lastHidden};
    }
  }
  return Insertion{nullptr, true};
}

/// Puts `text` for an insertion that QuickInsertion let through.
inline void PutQuick(QIMFLPTracesStream& stream, const Insertion& quick,
                     const char* text) {
  if (quick.state != nullptr) {
    PutIn(stream, quick.state, text);
  } else {
    Put(stream, text);
  }
}

/// EndLine with a line open inside another, or none open, or for a stream
/// other than the one used last.
QIMFLPTracesStream& EndOtherLine(QIMFLPTracesStream& stream);

/// Counts the only line open on the stream of `state` closed, once it is
/// out.
inline void CloseFirstLine(StreamState& state) noexcept {
  state.open = 0;
  state.lastHidden = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  --tThreadStreams->open;
}

/// EndLine of the only line open on the stream of `state`, shown.
QIMFLPTracesStream& EndShownLine(QIMFLPTracesStream& stream,
                                 StreamState& state);

/// Ends the calling thread's current line of `stream`; with no line open,
/// writes an empty line when the channel is active. Returns the stream. A
/// hidden line's end is the test and the count, with no call.
inline QIMFLPTracesStream& EndLine(QIMFLPTracesStream& stream) {
  StreamState* const state = RecentState(QIMFLPStreamInternals::Serial(stream));
  if (state == nullptr || state->open != 1) return EndOtherLine(stream);
  if (!state->lastHidden) return EndShownLine(stream, *state);
  CloseFirstLine(*state);
  return stream;
}

/// Opens a hidden line at `level` on the stream of `state`, which has none
/// open: a level-setting service's line while the channel is off.
inline void OpenHiddenLine(StreamState& state, int level,
                           const void* place) noexcept {
  state.level = level;
  OpenFirstLine(state, false, level, place);
}

/// The number of lines the calling thread has open on `stream`.
int OpenLines(const QIMFLPTracesStream& stream) noexcept;

/// Ends the lines that the calling thread opened on `stream` after its
/// first `open` ones, each on its own: they were left open by an
/// exception, or by a missing endl.
void EndLinesAbove(QIMFLPTracesStream& stream, int open);

/// Ends the calling thread's lines on `stream` and releases what the module
/// keeps for it: the stream is being destroyed.
void ForgetStream(QIMFLPTracesStream& stream);

/// In the child of a fork(): the lines the calling thread has open are the
/// parent's, and the rest of each is dropped, to its endl.
void DarkenOpenLines() noexcept;

/// True once the process ends on Windows, where the facility then writes
/// each thread's unfinished lines itself (QIMFLPDllMain.cpp).
bool ProcessEnds() noexcept;

}  // namespace qimflp

#endif  // TRACES_INTERNAL_QIMFLPTHREADLINES_H
