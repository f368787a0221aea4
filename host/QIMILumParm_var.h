// QIMILumParm_var: the host's smart reference to a knowledge parameter.
#ifndef HOST_QIMILUMPARM_VAR_H
#define HOST_QIMILUMPARM_VAR_H

#include "QIMBaseUnknown_var.h"
#include "QIMHostExport.h"
#include "QIMILumParm.h"

/// A reference to a QIMILumParm. Built from an object pointer it holds the
/// object as given, the way host lists hold their elements; built or
/// assigned from another reference it keeps the object only when the object
/// offers the parameter interface (`__CastTo`), and is null otherwise.
/// Member access raises QIMNullVarError when there is no parameter to
/// reach.
class QIMHOST_API QIMILumParm_var : public QIMBaseUnknown_var {
 public:
  QIMILumParm_var(QIMBaseUnknown* object = nullptr);  // NOLINT
  // Defined here as the base reference built from the other's object and
  // the cast applied to it: nothing but those operations of the host.
  // NOLINTNEXTLINE(bugprone-copy-constructor-init)
  QIMILumParm_var(const QIMILumParm_var& other)
      : QIMBaseUnknown_var(other._pObject), _pParm(nullptr) {
    __CastTo(other._pObject);
  }
  QIMILumParm_var(QIMILumParm_var&& other) noexcept;
  QIMILumParm_var& operator=(const QIMILumParm_var& other);
  QIMILumParm_var& operator=(QIMILumParm_var&& other) noexcept;
  ~QIMILumParm_var() = default;

  /// Keeps the reference when `object` offers the parameter interface;
  /// makes it null otherwise.
  void __CastTo(QIMBaseUnknown* object);

  /// The parameter referred to.
  QIMILumParm* operator->() const {
    if (!*this || _pParm == nullptr) ThrowErrorNullVar();
    return _pParm;
  }

 private:
  QIMILumParm* _pParm;  // the object's parameter interface, or null
};

#endif  // HOST_QIMILUMPARM_VAR_H
