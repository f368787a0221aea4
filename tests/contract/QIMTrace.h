// QIMTrace: the host's trace channel, the base of the module's stream, with
// the operations the module may call.
#ifndef TESTS_CONTRACT_QIMTRACE_H
#define TESTS_CONTRACT_QIMTRACE_H

#include "QIMTraMode.h"

/// A named channel of the host's trace facility. The module writes pieces
/// of a line with TraPut and ends the line with TraPutLN; whether a level
/// is shown, and how lines of threads are kept apart, is the facility's.
class QIMTrace {
 public:
  /// Opens the channel `name`, whose text the channel copies. The module
  /// passes mode 0, output "STDERR" and 1024.
  QIMTrace(const char* name, char* description, QIMTraMode mode,
           const char* output, int);
  /// Releases the channel.
  ~QIMTrace();

  QIMTrace(const QIMTrace&) = delete;
  QIMTrace& operator=(const QIMTrace&) = delete;

  /// Writes `text` at `level` onto the current line. The module ignores the
  /// result.
  int TraPut(int level, const char* text);
  /// Ends the current line at `level`; the module passes "" as `text`, and
  /// ignores the result.
  int TraPutLN(int level, const char* text);

  /// The activation flag, possibly null: the channel is active while the
  /// pointer is non-null and the int non-zero. The module reads and writes
  /// the int itself.
  int* _pActivationFlag;
};

#endif  // TESTS_CONTRACT_QIMTRACE_H
