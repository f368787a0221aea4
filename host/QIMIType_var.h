// QIMIType_var: the host's smart reference to a knowledge type.
#ifndef HOST_QIMITYPE_VAR_H
#define HOST_QIMITYPE_VAR_H

#include "QIMBaseUnknown_var.h"
#include "QIMHostExport.h"
#include "QIMIType.h"

/// A reference to a QIMIType, as QIMILumParm_var is to a parameter: built
/// from an object pointer it holds the object as given; built or assigned
/// from another reference it keeps the object only when the object is a
/// type. Member access raises QIMNullVarError when there is no type to
/// reach.
class QIMHOST_API QIMIType_var : public QIMBaseUnknown_var {
 public:
  QIMIType_var(QIMBaseUnknown* object = nullptr);  // NOLINT
  QIMIType_var(const QIMIType_var& other);
  QIMIType_var(QIMIType_var&& other) noexcept;
  QIMIType_var& operator=(const QIMIType_var& other);
  QIMIType_var& operator=(QIMIType_var&& other) noexcept;
  ~QIMIType_var() = default;

  /// Keeps the reference when `object` is a type; makes it null otherwise.
  void __CastTo(QIMBaseUnknown* object);

  /// The type referred to.
  QIMIType* operator->() const {
    if (!*this || _pType == nullptr) ThrowErrorNullVar();
    return _pType;
  }

 private:
  QIMIType* _pType;  // the object's type interface, or null
};

#endif  // HOST_QIMITYPE_VAR_H
