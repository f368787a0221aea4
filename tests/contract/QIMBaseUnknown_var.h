// QIMBaseUnknown_var: the host's smart reference, the base of the references
// to its interfaces, with the operations the module may call.
#ifndef TESTS_CONTRACT_QIMBASEUNKNOWN_VAR_H
#define TESTS_CONTRACT_QIMBASEUNKNOWN_VAR_H

#include "QIMBaseUnknown.h"

/// Holds a reference to an object, or is null; releases what it holds when
/// destroyed. The references to interfaces derived from it reach their
/// interface through `->`, which raises ThrowErrorNullVar's error on a null
/// reference.
class QIMBaseUnknown_var {
 public:
  /// A reference to `object`, or a null reference when it is null.
  explicit QIMBaseUnknown_var(QIMBaseUnknown* object);
  /// Releases whatever the reference holds.
  ~QIMBaseUnknown_var();

  QIMBaseUnknown_var(const QIMBaseUnknown_var&) = delete;
  QIMBaseUnknown_var& operator=(const QIMBaseUnknown_var&) = delete;

  /// Non-zero when the reference is null.
  int operator!() const;

  /// Raises the host's error for the use of a null reference.
  [[noreturn]] void ThrowErrorNullVar() const;

 protected:
  /// The object held, or null: a reference built from another is built
  /// from this pointer.
  QIMBaseUnknown* _pObject;
};

#endif  // TESTS_CONTRACT_QIMBASEUNKNOWN_VAR_H
