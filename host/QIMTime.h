// QIMTime: a moment of the host's clock.
#ifndef HOST_QIMTIME_H
#define HOST_QIMTIME_H

#include <cstdint>

#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// A moment, taken when the object is built: to the second, or to the
/// microsecond while trace lines show fractions of a second.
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
  // The second since the epoch above the low 20 bits, the microseconds
  // within it in them: eight bytes, as modules that build the object on
  // their own stack reserve.
  std::int64_t moment_;
};

#endif  // HOST_QIMTIME_H
