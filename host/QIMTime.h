// QIMTime: a moment of the host's clock.
#ifndef HOST_QIMTIME_H
#define HOST_QIMTIME_H

#include <ctime>

#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// A moment in whole seconds, taken when the object is built.
class QIMHOST_API QIMTime {
 public:
  /// The current moment.
  QIMTime();
  ~QIMTime() = default;

  /// The moment in the process's local time zone, as strftime prints it
  /// with `format`. The text of the current second is kept per thread and
  /// format, so repeating a conversion costs no time-zone work. The second
  /// argument is reserved; pass 0.
  QIMUnicodeString ConvertToString(const QIMUnicodeString& format,
                                   int reserved) const;

 private:
  std::time_t seconds_;
};

#endif  // HOST_QIMTIME_H
