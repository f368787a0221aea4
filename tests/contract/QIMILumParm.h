// QIMILumParm: the host's interface of a knowledge parameter.
#ifndef TESTS_CONTRACT_QIMILUMPARM_H
#define TESTS_CONTRACT_QIMILUMPARM_H

#include "QIMUnicodeString.h"

/// A knowledge parameter, reached through a QIMILumParm_var.
class QIMILumParm {
 public:
  QIMILumParm(const QIMILumParm&) = delete;
  QIMILumParm& operator=(const QIMILumParm&) = delete;
  ~QIMILumParm() = delete;

  /// The parameter's label.
  virtual QIMUnicodeString GetLabelText() = 0;
  /// The parameter's value, as text. It follows GetLabelText in the
  /// interface's table of virtual operations.
  virtual QIMUnicodeString GetValueText() = 0;
};

#endif  // TESTS_CONTRACT_QIMILUMPARM_H
