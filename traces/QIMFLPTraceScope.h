// QIMFLPTraceScope: a function's entry and exit lines, written by one object
// on every way out of the function.
#ifndef TRACES_QIMFLPTRACESCOPE_H
#define TRACES_QIMFLPTRACESCOPE_H

#include <string>

#include "QIMFLPExport.h"
#include "QIMString.h"
#include "QIMUnicodeString.h"

/// Writes the entry line of a function when built and its exit line when
/// destroyed: after any return, and while an exception unwinds the stack.
/// Each is a whole line, as TraceEntryExit writes it with the label of
/// `level`, written at `level` itself: the entry line shows exactly when
/// the channel is active and its range holds `level` then, and the exit
/// line exactly when the entry line did. The calling thread's level is
/// the same after each line as before it, so the function's own traces are
/// not moved. The exit line carries the result when one was set and its
/// text is not empty:
///
///   int CountParts(const Tree& tree) {
///     QIMFLPTraceScope trace("CountParts");  // ... - INFO >>> CountParts
///     if (tree.empty()) return 0;  // ... - INFO <<< CountParts
///     trace.setResult(tree.size());
///     return tree.size();  // ... - INFO <<< CountParts returns [12]
///   }
///
/// A line of the thread left open inside the scope (by an exception, or a
/// missing endl) is ended, on its own, before the exit line. While the
/// entry line is not shown the object writes and formats nothing but the
/// results it is given.
class QIMFLP_API QIMFLPTraceScope {
 public:
  /// Writes the entry line of `function`, labelled as Trace labels `level`.
  /// A temporary (`QIMFLPTraceScope("f");`) would write its exit line at
  /// once: compilers warn of one, as they do of a result discarded.
  [[nodiscard]] explicit QIMFLPTraceScope(QIMUnicodeString function,
                                          int level = 100);
  /// Writes the exit line. A failure to write it (memory exhausted) drops
  /// the line rather than end the program during unwinding.
  ~QIMFLPTraceScope();

  QIMFLPTraceScope(const QIMFLPTraceScope&) = delete;
  QIMFLPTraceScope& operator=(const QIMFLPTraceScope&) = delete;

  /// The result the exit line reports, as the stream would write the value:
  /// texts as they are, "TRUE"/"FALSE" for `unsigned char`, "%d" for `int`,
  /// "%g" for `double`, decimal for the other integers, "0x..." for an
  /// address. The last one set holds; an empty text reports none.
  void setResult(const char* text);
  void setResult(const QIMString& text);
  void setResult(const QIMUnicodeString& text);
  void setResult(const std::string& text);
  void setResult(unsigned char value);
  void setResult(int value);
  void setResult(double value);
  void setResult(long value);
  void setResult(long long value);
  void setResult(unsigned value);
  void setResult(unsigned long value);
  void setResult(unsigned long long value);
  void setResult(const void* address);

 private:
  QIMUnicodeString _function;
  int _level;
  QIMString _result;
  /// Whether the entry line showed, and the lines the thread had open on the
  /// stream then.
  bool _shown;
  int _open;
};

#endif  // TRACES_QIMFLPTRACESCOPE_H
