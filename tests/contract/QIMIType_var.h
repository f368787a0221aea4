// QIMIType_var: the host's smart reference to a knowledge type.
#ifndef TESTS_CONTRACT_QIMITYPE_VAR_H
#define TESTS_CONTRACT_QIMITYPE_VAR_H

#include "QIMBaseUnknown_var.h"
#include "QIMIType.h"

/// A reference to a knowledge type, or null. The module is handed one by
/// value: it never makes, copies nor moves one.
class QIMIType_var : public QIMBaseUnknown_var {
 public:
  QIMIType_var(const QIMIType_var&) = delete;
  QIMIType_var& operator=(const QIMIType_var&) = delete;

  /// The type referred to.
  QIMIType* operator->() const {
    if (!*this) ThrowErrorNullVar();
    return _pType;
  }

 private:
  QIMIType* _pType;  // the interface the reference holds, or null
};

#endif  // TESTS_CONTRACT_QIMITYPE_VAR_H
