#include "QIMBaseUnknown_var.h"

#include <utility>

#include "QIMNullVarError.h"

QIMBaseUnknown_var::QIMBaseUnknown_var(QIMBaseUnknown* object)
    : _pObject(object) {
  if (_pObject != nullptr) _pObject->AddRef();
}

QIMBaseUnknown_var::QIMBaseUnknown_var(const QIMBaseUnknown_var& other)
    : QIMBaseUnknown_var(other._pObject) {}

QIMBaseUnknown_var::QIMBaseUnknown_var(QIMBaseUnknown_var&& other) noexcept
    : _pObject(std::exchange(other._pObject, nullptr)) {}

QIMBaseUnknown_var& QIMBaseUnknown_var::operator=(
    const QIMBaseUnknown_var& other) {
  if (this != &other) Reset(other._pObject);
  return *this;
}

QIMBaseUnknown_var& QIMBaseUnknown_var::operator=(
    QIMBaseUnknown_var&& other) noexcept {
  if (this != &other) {
    QIMBaseUnknown* const previous = std::exchange(_pObject, other._pObject);
    other._pObject = nullptr;
    if (previous != nullptr) previous->Release();
  }
  return *this;
}

QIMBaseUnknown_var::~QIMBaseUnknown_var() {
  if (_pObject != nullptr) _pObject->Release();
}

int QIMBaseUnknown_var::operator!() const { return _pObject == nullptr; }

QIMBaseUnknown* QIMBaseUnknown_var::operator->() const {
  if (_pObject == nullptr) ThrowErrorNullVar();
  return _pObject;
}

void QIMBaseUnknown_var::ThrowErrorNullVar() const { throw QIMNullVarError(); }

void QIMBaseUnknown_var::Reset(QIMBaseUnknown* object) {
  // Add before releasing: `object` may be the one held now.
  if (object != nullptr) object->AddRef();
  QIMBaseUnknown* const previous = std::exchange(_pObject, object);
  if (previous != nullptr) previous->Release();
}
