#include "QIMIType_var.h"

#include <utility>

QIMIType_var::QIMIType_var(QIMBaseUnknown* object)
    : QIMBaseUnknown_var(object), _pType(dynamic_cast<QIMIType*>(object)) {}

// The base is built from the other's object, which the cast then keeps or
// drops.
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
QIMIType_var::QIMIType_var(const QIMIType_var& other)
    : QIMBaseUnknown_var(other._pObject), _pType(nullptr) {
  __CastTo(other._pObject);
}

QIMIType_var::QIMIType_var(QIMIType_var&& other) noexcept
    : QIMBaseUnknown_var(std::move(other)),
      _pType(std::exchange(other._pType, nullptr)) {}

QIMIType_var& QIMIType_var::operator=(const QIMIType_var& other) {
  if (this != &other) {
    Reset(other._pObject);
    __CastTo(other._pObject);
  }
  return *this;
}

QIMIType_var& QIMIType_var::operator=(QIMIType_var&& other) noexcept {
  auto* const reached = std::exchange(other._pType, nullptr);
  QIMBaseUnknown_var::operator=(std::move(other));
  _pType = reached;
  return *this;
}

void QIMIType_var::__CastTo(QIMBaseUnknown* object) {
  _pType = dynamic_cast<QIMIType*>(object);
  if (_pType == nullptr) Reset(nullptr);
}
