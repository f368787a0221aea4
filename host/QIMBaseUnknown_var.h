// QIMBaseUnknown_var: the host's smart reference to a QIMBaseUnknown.
#ifndef HOST_QIMBASEUNKNOWN_VAR_H
#define HOST_QIMBASEUNKNOWN_VAR_H

#include "QIMBaseUnknown.h"
#include "QIMHostExport.h"

/// Holds a reference to an object, or is null. Copies hold the object too;
/// destruction releases it.
class QIMHOST_API QIMBaseUnknown_var {
 public:
  /// A reference to `object`, or a null reference when it is null.
  QIMBaseUnknown_var(QIMBaseUnknown* object = nullptr);  // NOLINT
  QIMBaseUnknown_var(const QIMBaseUnknown_var& other);
  QIMBaseUnknown_var(QIMBaseUnknown_var&& other) noexcept;
  QIMBaseUnknown_var& operator=(const QIMBaseUnknown_var& other);
  QIMBaseUnknown_var& operator=(QIMBaseUnknown_var&& other) noexcept;
  ~QIMBaseUnknown_var();

  /// Non-zero when the reference is null.
  int operator!() const;
  /// The referenced object; raises QIMNullVarError on a null reference.
  QIMBaseUnknown* operator->() const;

  /// Raises QIMNullVarError; never returns.
  [[noreturn]] void ThrowErrorNullVar() const;

 protected:
  /// Holds `object` in place of what was held.
  void Reset(QIMBaseUnknown* object);

  /// The object held, or null: a reference built from another is built
  /// from this pointer.
  QIMBaseUnknown* _pObject;
};

#endif  // HOST_QIMBASEUNKNOWN_VAR_H
