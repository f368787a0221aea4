// QIMIType: the host's interface of a knowledge type.
#ifndef TESTS_CONTRACT_QIMITYPE_H
#define TESTS_CONTRACT_QIMITYPE_H

#include "QIMUnicodeString.h"

/// A type of the knowledge model, reached through a QIMIType_var.
class QIMIType {
 public:
  QIMIType(const QIMIType&) = delete;
  QIMIType& operator=(const QIMIType&) = delete;
  ~QIMIType() = delete;

  /// A text describing the type.
  virtual QIMUnicodeString GetTypeText() = 0;
};

#endif  // TESTS_CONTRACT_QIMITYPE_H
