// QIMTrace: a named trace channel of the host's trace facility.
#ifndef HOST_QIMTRACE_H
#define HOST_QIMTRACE_H

#include "QIMHostExport.h"
#include "QIMTraMode.h"

/// A named trace channel. Every channel of one name shares that name's
/// activation flag and level range, which the facility takes from its
/// settings and which `QIMTraControle` reports. Text is gathered per thread
/// and per channel object into lines; each line reaches the output in one
/// write, exactly as written.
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

  /// Adds `text` to the calling thread's current line of this channel. A
  /// line begins at its first piece and is judged by the settings in force
  /// then, to its end: it is shown when the channel is active and its range
  /// holds that piece's level, and each later piece is kept when those
  /// settings show its level. A null text writes nothing. Returns 1 when
  /// the text was kept, else 0.
  int TraPut(int level, const char* text);

  /// Ends the calling thread's current line and writes it: a line that has
  /// begun to be shown, or, between lines, an empty line when the settings
  /// in force show `level`; `text`, null or not, is added first when those
  /// show `level`. Returns 1 when a line was written, else 0.
  int TraPutLN(int level, const char* text);

  /// The channel's activation flag, never null on this host: the channel is
  /// active while the int is non-zero. Shared by every channel of the name;
  /// a change to it is seen by the next line that begins.
  int* _pActivationFlag;

 private:
  // What the facility knows of the channel object, which this header
  // leaves opaque. Its room is fixed, so that a class derived from QIMTrace
  // keeps its layout whatever the facility keeps there.
  alignas(8) unsigned char channel_[24];
};

#endif  // HOST_QIMTRACE_H
