#include "QIMILumParm_var.h"

#include <utility>

QIMILumParm_var::QIMILumParm_var(QIMBaseUnknown* object)
    : QIMBaseUnknown_var(object), _pParm(dynamic_cast<QIMILumParm*>(object)) {}

QIMILumParm_var::QIMILumParm_var(QIMILumParm_var&& other) noexcept
    : QIMBaseUnknown_var(std::move(other)),
      _pParm(std::exchange(other._pParm, nullptr)) {}

QIMILumParm_var& QIMILumParm_var::operator=(const QIMILumParm_var& other) {
  if (this != &other) {
    Reset(other._pObject);
    __CastTo(other._pObject);
  }
  return *this;
}

QIMILumParm_var& QIMILumParm_var::operator=(QIMILumParm_var&& other) noexcept {
  auto* const reached = std::exchange(other._pParm, nullptr);
  QIMBaseUnknown_var::operator=(std::move(other));
  _pParm = reached;
  return *this;
}

void QIMILumParm_var::__CastTo(QIMBaseUnknown* object) {
  _pParm = dynamic_cast<QIMILumParm*>(object);
  if (_pParm == nullptr) Reset(nullptr);
}
