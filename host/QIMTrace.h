// QIMTrace: a named trace channel of the host's trace facility.
#ifndef HOST_QIMTRACE_H
#define HOST_QIMTRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "QIMHostExport.h"
#include "QIMTraMode.h"

namespace qimhost {
struct ChannelEntry;
}

/// A named trace channel. Every channel of one name shares that name's
/// activation flag and level range, which the facility takes from QIM_TRACE
/// and which `QIMTraControle` reports. Text is gathered per thread into
/// lines; each line reaches the output in one write, exactly as written.
class QIMHOST_API QIMTrace {
 public:
  /// Opens the channel `name` (copied; a null name is the empty name).
  /// `output` "STDOUT" sends its lines to standard output and any other
  /// value to standard error, unless QIM_TRACE_FILE names a file for all
  /// channels. `lineLength` is the room reserved up front for a line;
  /// longer lines still go out whole. `description` and `mode` are not kept.
  QIMTrace(const char* name, char* description, QIMTraMode mode,
           const char* output, int lineLength);
  ~QIMTrace();

  QIMTrace(const QIMTrace&) = delete;
  QIMTrace& operator=(const QIMTrace&) = delete;

  /// Adds `text` to the calling thread's current line when the channel is
  /// active and shows `level`, by the settings the line started with;
  /// otherwise drops it. A null text writes nothing. Returns 1 when the
  /// text was shown, else 0.
  int TraPut(int level, const char* text);
  /// TraPut(level, text) for a text whose length the caller knows:
  /// `text[length]` is the NUL that ends it, and it holds no other.
  int TraPut(int level, const char* text, std::size_t length);

  /// Ends the calling thread's current line and writes it, when the channel
  /// shows `level` by the settings the line started with (then `text`, null
  /// or not, ends the line first) or when the line has already begun to be
  /// shown. Returns 1 when a line was written, else 0.
  int TraPutLN(int level, const char* text);

  /// The channel's name, as kept by the facility for the life of the
  /// process: a trace control built from this very text finds its channel
  /// without comparing names.
  const char* TraGetName() const noexcept;

  /// Sets the channel's activation flag to 1, as a change of its settings:
  /// a line already started keeps the settings it started with.
  void TraActivate();

  // A channel's level is each thread's own: another thread's level never
  // cuts a line. The stream keeps the level that every thread starts at.

  /// The calling thread's level on this channel, or `initial` while the
  /// thread has set none on it.
  int TraGetThreadLevel(int initial) const noexcept;
  /// Makes `level` the calling thread's level on this channel.
  void TraSetThreadLevel(int level);
  /// TraPut(TraGetThreadLevel(initial), text, length), in one call.
  int TraPutAtThreadLevel(int initial, const char* text, std::size_t length);
  /// TraPutLN(TraGetThreadLevel(initial), ""), in one call.
  int TraEndLineAtThreadLevel(int initial);

  /// Starts the calling thread's next line, which is judged by the
  /// settings in force now to its end: a change of the settings takes
  /// effect between lines. A line begun before the channel went off, whose
  /// end may have been lost, is first written on its own; a line begun
  /// otherwise and not yet ended goes on. Returns the calling thread's
  /// level (`initial` while it has set none).
  int TraBeginLine(int initial);
  /// Makes `level` the calling thread's level and starts its next line, as
  /// TraBeginLine does. Returns 1 when that line shows `level`: the channel
  /// is active and its range holds the level (what a trace control built
  /// now would report), else 0; the line is then hidden to its end.
  unsigned char TraBeginLineAt(int level);

  /// The channel's activation flag, never null on this host: the channel is
  /// active while the int is non-zero. Shared by every channel of the name.
  std::atomic<int>* _pActivationFlag;

 private:
  qimhost::ChannelEntry* entry_;
  std::uint64_t serial_;  // this channel's alone, never reused
  int output_;
  int lineLength_;
};

#endif  // HOST_QIMTRACE_H
