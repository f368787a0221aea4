// Where each thread stands on each stream: its level, and the lines it has
// open there. Kept by the module, per thread, in a table that needs no
// destructor, so that the module unloads whatever threads are running.
//
// A line opens at a service's header (BeginLine) or at an insertion with no
// line open (Put), and closes at endl (EndLine). A line opened while
// another is open, as by a trace made while the value of an insertion is
// computed, goes to a channel of the stream's name kept for such lines, so
// that both lines are whole: the inner one goes out at its endl, and the
// outer one goes on with its own pieces. Each line is shown or hidden as a
// whole, as it was when it opened. Not installed.
#ifndef TRACES_INTERNAL_QIMFLPTHREADLINES_H
#define TRACES_INTERNAL_QIMFLPTHREADLINES_H

#include <cstdint>

#include "QIMFLPTracesStream.h"
#include "QIMTrace.h"
#include "internal/QIMFLPStreamInternals.h"

namespace qimflp {

/// The lines a thread can have open on one stream at a time: a line and
/// those begun inside it. A line begun beyond them first ends every open
/// line, each on its own.
constexpr int kMostOpenLines = 4;

/// One thread on one stream.
struct StreamState {
  std::uint32_t serial;  // the stream's; 0 for a free slot
  /// The thread's level: the one a line it opens goes at.
  int level;
  std::uint8_t open;    // lines open; the last one opened takes the pieces
  std::uint8_t hidden;  // bit i: the line opened i-th shows nothing
  /// The level each open line goes at: the thread's when it opened, or the
  /// one the thread set since while it was the last one opened. A line
  /// begun inside it, at another level, leaves it as it was.
  int lineLevels[kMostOpenLines];
};

/// The level of the line the thread opened last on the stream of `state`,
/// which has one open.
inline int LastLineLevel(const StreamState& state) noexcept {
  return state.lineLevels[state.open - 1];
}

/// Makes `level` the thread's level, and that of its line opened last.
inline void SetLevel(StreamState& state, int level) noexcept {
  state.level = level;
  if (state.open != 0) state.lineLevels[state.open - 1] = level;
}

/// The streams a thread used last, with where it stands on each. Only its
/// thread touches it.
struct ThreadStreams {
  static constexpr int kSlots = 16;
  StreamState slots[kSlots];
  /// The lines open on all of them: while there are none, an insertion
  /// needs to look up nothing.
  std::uint16_t open;
  std::uint8_t recent;  // the slot used last
  std::uint8_t evictNext;
};

// On ELF, the pointer that every trace call reads takes the initial-exec
// model: one instruction, where the thread's table itself, reached through
// a TLS descriptor or __tls_get_addr, costs a call. Eight bytes of static
// TLS, which the C library keeps room for even when the module is loaded
// late with dlopen, and gives back when it is unloaded.
#if defined(__ELF__)
#define QIMFLP_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define QIMFLP_FAST_TLS
#endif

inline thread_local ThreadStreams tThreadStreamsTable{};
inline thread_local ThreadStreams* tThreadStreams QIMFLP_FAST_TLS = nullptr;

/// The calling thread's table, the first time it needs it.
ThreadStreams& BindThreadStreams() noexcept;

/// The calling thread's table.
inline ThreadStreams& Streams() noexcept {
  ThreadStreams* const streams = tThreadStreams;
  return streams != nullptr ? *streams : BindThreadStreams();
}

/// The calling thread's state on the stream of `serial` in the slots other
/// than the one used last, or null.
StreamState* FindOtherState(std::uint32_t serial) noexcept;

/// The calling thread's state on the stream of `serial` when it is the one
/// it used last; else null, with nothing looked up. No call: for the first
/// test of a trace call, whose other paths are out of line.
inline StreamState* RecentState(std::uint32_t serial) noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr) return nullptr;
  StreamState& recent = streams->slots[streams->recent];
  return recent.serial == serial ? &recent : nullptr;
}

/// The calling thread's state on the stream of `serial`, or null.
inline StreamState* FindState(std::uint32_t serial) noexcept {
  ThreadStreams& streams = Streams();
  StreamState& recent = streams.slots[streams.recent];
  return recent.serial == serial ? &recent : FindOtherState(serial);
}

/// ObtainState for a stream the calling thread has no state on.
StreamState& AddState(const QIMFLPTracesStream& stream) noexcept;

/// The calling thread's state on `stream`, found or made at the stream's
/// own level. A thread that uses more streams than it has slots forgets
/// one that it used long ago, with no line open where it can.
inline StreamState& ObtainState(const QIMFLPTracesStream& stream) noexcept {
  StreamState* const found = FindState(QIMFLPStreamInternals::Serial(stream));
  return found != nullptr ? *found : AddState(stream);
}

/// A serial that no stream had before.
std::uint32_t NewStreamSerial() noexcept;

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
                         bool shown);

/// Opens the calling thread's next line on `stream` for a service that
/// writes its header; `shown` says whether the line shows. Returns the
/// channel that takes the line's pieces, or null when the line is hidden.
inline QIMTrace* BeginLine(QIMFLPTracesStream& stream, StreamState& state,
                           bool shown) {
  if (state.open != 0) return BeginInnerLine(stream, state, shown);
  state.open = 1;
  state.hidden = shown ? 0 : 1;
  state.lineLevels[0] = state.level;
  ++Streams().open;
  return shown ? &stream : nullptr;
}

/// ChannelAt for a line opened inside another.
QIMTrace* InnerChannel(QIMFLPTracesStream& stream, int depth);

/// The channel of the line the calling thread opened `depth`-th on
/// `stream`: the stream itself for the first, else one kept for lines
/// opened inside others; null when none can be had.
inline QIMTrace* ChannelAt(QIMFLPTracesStream& stream, int depth) {
  return depth == 0 ? &stream : InnerChannel(stream, depth);
}

/// What an insertion into `stream` writes to, found once for the piece it
/// builds: the calling thread's state there (null when it needs none yet),
/// and whether it takes a piece at all. A line open takes its pieces unless
/// hidden, whatever the channel does meanwhile; with none open, a piece
/// opens one only while the channel is active.
struct Insertion {
  StreamState* state;
  bool takes;
};

inline Insertion InsertionInto(const QIMFLPTracesStream& stream) noexcept {
  if (Streams().open == 0) {
    return Insertion{nullptr, QIMFLPStreamInternals::IsActive(stream)};
  }
  StreamState* const state = FindState(QIMFLPStreamInternals::Serial(stream));
  if (state == nullptr || state->open == 0) {
    return Insertion{state, QIMFLPStreamInternals::IsActive(stream)};
  }
  return Insertion{state, ((state->hidden >> (state->open - 1)) & 1) == 0};
}

/// Put of a piece that InsertionInto said is taken, on a channel kept for
/// inner lines or with no line open.
void PutOther(QIMFLPTracesStream& stream, StreamState* state, const char* text);

/// Writes `text` onto the calling thread's current line of `stream`, given
/// an insertion that takes it.
inline void PutIn(QIMFLPTracesStream& stream, StreamState* state,
                  const char* text) {
  if (state == nullptr || state->open != 1) {
    PutOther(stream, state, text);
    return;
  }
  stream.TraPut(LastLineLevel(*state), text);
}

/// Writes `text` onto the calling thread's current line of `stream`, at
/// its level: dropped when the line is hidden; with no line open, it opens
/// one when the channel is active, and is dropped otherwise.
inline void Put(QIMFLPTracesStream& stream, const char* text) {
  const Insertion insertion = InsertionInto(stream);
  if (insertion.takes) PutIn(stream, insertion.state, text);
}

/// InsertionInto found with no call, where it can: the first test of an
/// insertion, before it builds any text. With the state of a stream other
/// than the one used last to look up, it says that the piece may be
/// taken, with a null state: InsertionInto decides then.
inline Insertion QuickInsertion(const QIMFLPTracesStream& stream) noexcept {
  ThreadStreams* const streams = tThreadStreams;
  if (streams == nullptr || streams->open == 0) {
    return Insertion{nullptr, QIMFLPStreamInternals::IsActive(stream)};
  }
  StreamState& recent = streams->slots[streams->recent];
  if (recent.serial != QIMFLPStreamInternals::Serial(stream)) {
    return Insertion{nullptr, true};
  }
  if (recent.open == 0) {
    return Insertion{&recent, QIMFLPStreamInternals::IsActive(stream)};
  }
  return Insertion{&recent, ((recent.hidden >> (recent.open - 1)) & 1) == 0};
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

/// Ends the line on `stream`'s own channel at `level`; returns the stream.
QIMFLPTracesStream& EndShownLine(QIMFLPTracesStream& stream, int level);

/// Ends the calling thread's current line of `stream`; with no line open,
/// writes an empty line when the channel is active. Returns the stream.
inline QIMFLPTracesStream& EndLine(QIMFLPTracesStream& stream) {
  StreamState* const state = RecentState(QIMFLPStreamInternals::Serial(stream));
  if (state == nullptr || state->open != 1) return EndOtherLine(stream);
  const bool shown = state->hidden == 0;
  state->open = 0;
  state->hidden = 0;
  --tThreadStreams->open;
  if (!shown) return stream;
  return EndShownLine(stream, state->lineLevels[0]);
}

/// Opens a hidden line at `level` on the stream of `state`, which has none
/// open: a level-setting service's line while the channel is off.
inline void OpenHiddenLine(StreamState& state, int level) noexcept {
  state.level = level;
  state.open = 1;
  state.hidden = 1;
  state.lineLevels[0] = level;
  ++tThreadStreams->open;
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

}  // namespace qimflp

#endif  // TRACES_INTERNAL_QIMFLPTHREADLINES_H
