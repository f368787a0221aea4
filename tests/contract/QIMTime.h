// QIMTime: the host's time, with the operations the module may call.
#ifndef TESTS_CONTRACT_QIMTIME_H
#define TESTS_CONTRACT_QIMTIME_H

#include "QIMUnicodeString.h"

/// A moment of the host's clock.
class QIMTime {
 public:
  /// The current date and time.
  QIMTime();
  ~QIMTime();

  QIMTime(const QIMTime&) = delete;
  QIMTime& operator=(const QIMTime&) = delete;

  /// The time as text in the strftime-style `format`. The module passes 0
  /// as the second argument.
  QIMUnicodeString ConvertToString(const QIMUnicodeString& format, int) const;
};

#endif  // TESTS_CONTRACT_QIMTIME_H
