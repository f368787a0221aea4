// QIMInterface_var: a smart reference to one interface of a host object.
#ifndef HOST_QIMINTERFACE_VAR_H
#define HOST_QIMINTERFACE_VAR_H

#include "QIMBaseUnknown.h"
#include "QIMBaseUnknown_var.h"

/// A QIMBaseUnknown_var that reaches its object through `Interface`.
/// Built from an object pointer it holds the object as given, the way host
/// lists hold their elements; built or assigned from another reference it
/// keeps the object only when the object offers `Interface` (`__CastTo`),
/// and is null otherwise. Member access raises QIMNullVarError when there
/// is no such interface to reach.
template <class Interface>
class QIMInterface_var : public QIMBaseUnknown_var {
 public:
  QIMInterface_var(QIMBaseUnknown* object = nullptr)  // NOLINT
      : QIMBaseUnknown_var(object) {}
  QIMInterface_var(const QIMInterface_var& other)
      : QIMBaseUnknown_var(other.Object()) {
    __CastTo(other.Object());
  }
  QIMInterface_var(QIMInterface_var&& other) noexcept = default;
  QIMInterface_var& operator=(const QIMInterface_var& other) {
    if (this != &other) {
      Reset(other.Object());
      __CastTo(other.Object());
    }
    return *this;
  }
  QIMInterface_var& operator=(QIMInterface_var&& other) noexcept = default;
  ~QIMInterface_var() = default;

  /// Keeps the reference when `object` offers `Interface`; makes it null
  /// otherwise.
  void __CastTo(QIMBaseUnknown* object) {
    if (dynamic_cast<Interface*>(object) == nullptr) Reset(nullptr);
  }

  /// The referenced interface; raises QIMNullVarError when the reference is
  /// null or its object does not offer `Interface`.
  Interface* operator->() const {
    auto* const reached = dynamic_cast<Interface*>(Object());
    if (reached == nullptr) ThrowErrorNullVar();
    return reached;
  }
};

#endif  // HOST_QIMINTERFACE_VAR_H
