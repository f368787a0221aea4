// QIMILumParm_var: the host's smart reference to a knowledge parameter.
#ifndef TESTS_CONTRACT_QIMILUMPARM_VAR_H
#define TESTS_CONTRACT_QIMILUMPARM_VAR_H

#include "QIMBaseUnknown_var.h"
#include "QIMILumParm.h"

/// A reference to a knowledge parameter, or null.
class QIMILumParm_var : public QIMBaseUnknown_var {
 public:
  /// A reference built from a list element: to the element's object when
  /// it offers the parameter interface, else null.
  QIMILumParm_var(const QIMILumParm_var& element)
      : QIMBaseUnknown_var(element._pObject), _pParm(nullptr) {
    __CastTo(element._pObject);
  }

  QIMILumParm_var& operator=(const QIMILumParm_var&) = delete;

  /// Keeps the reference, built from `object`, when the object offers the
  /// parameter interface; makes it null otherwise.
  void __CastTo(QIMBaseUnknown* object);

  /// The parameter referred to.
  QIMILumParm* operator->() const {
    if (!*this) ThrowErrorNullVar();
    return _pParm;
  }

 private:
  QIMILumParm* _pParm;  // the interface that __CastTo found, or null
};

#endif  // TESTS_CONTRACT_QIMILUMPARM_VAR_H
