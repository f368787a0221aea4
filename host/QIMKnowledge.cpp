// Out-of-line members of the knowledge interfaces and their containers: the
// interfaces' destructors fix their vtables and type information here.
#include "QIMBRExtraParameters.h"
#include "QIMIAdpEnvironment.h"
#include "QIMILumParm.h"
#include "QIMIType.h"
#include "QIMIType_var.h"
#include "QIMListValQIMILumParm_var.h"
#include "internal/QIMListPosition.h"

#include <utility>

QIMILumParm::~QIMILumParm() = default;

QIMIType::~QIMIType() = default;

QIMIAdpEnvironment::~QIMIAdpEnvironment() = default;

namespace {

// The interface of `object` that a reference reaches, or null.
template <class Interface>
Interface* InterfaceOf(QIMBaseUnknown* object) {
  // A null `object` gives null. The cast must be dynamic because the interfaces inherit
  // QIMBaseUnknown virtually, and static_cast cannot go down from a virtual base.
  return dynamic_cast<Interface*>(object);
}

}  // namespace

// An object that is no parameter is still held, with `_pParm` null: operator! then returns 0 while
// operator-> raises the error.
QIMILumParm_var::QIMILumParm_var(QIMBaseUnknown* object)
    : QIMBaseUnknown_var(object), _pParm(InterfaceOf<QIMILumParm>(object)) {}

// Moving the base empties only `_pObject` of `other`; its `_pParm` must be cleared separately, or
// it would outlast the reference that kept the object alive. No cast is applied, so an object that
// is no parameter survives a move, though not a copy.
QIMILumParm_var::QIMILumParm_var(QIMILumParm_var&& other) noexcept
    : QIMBaseUnknown_var(std::move(other)),
      _pParm(std::exchange(other._pParm, nullptr)) {}

QIMILumParm_var& QIMILumParm_var::operator=(const QIMILumParm_var& other) {
  // Without this test, assigning a reference to itself would run the cast and drop a held object
  // that is no parameter.
  if (this != &other) {
    Reset(other._pObject);
    __CastTo(other._pObject);
  }
  return *this;
}

QIMILumParm_var& QIMILumParm_var::operator=(QIMILumParm_var&& other) noexcept {
  // Taken out before the base assignment and stored after it, so a self-move, which the base
  // ignores, gets its own pointer back.
  auto* const reached = std::exchange(other._pParm, nullptr);
  QIMBaseUnknown_var::operator=(std::move(other));
  _pParm = reached;
  return *this;
}

// Takes no reference of its own: `object` must already be the one held, as after the base
// constructor or Reset. It only sets the interface pointer, or lets the object go.
void QIMILumParm_var::__CastTo(QIMBaseUnknown* object) {
  _pParm = InterfaceOf<QIMILumParm>(object);
  if (_pParm == nullptr) Reset(nullptr);
}

QIMIType_var::QIMIType_var(QIMBaseUnknown* object)
    : QIMBaseUnknown_var(object), _pType(InterfaceOf<QIMIType>(object)) {}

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

// Follows the same order as the move assignment of QIMILumParm_var, so `_pType` and the held
// object change hands together and a self-move changes nothing.
QIMIType_var& QIMIType_var::operator=(QIMIType_var&& other) noexcept {
  auto* const reached = std::exchange(other._pType, nullptr);
  QIMBaseUnknown_var::operator=(std::move(other));
  _pType = reached;
  return *this;
}

void QIMIType_var::__CastTo(QIMBaseUnknown* object) {
  _pType = InterfaceOf<QIMIType>(object);
  if (_pType == nullptr) Reset(nullptr);
}

QIMListValQIMILumParm_var::QIMListValQIMILumParm_var() = default;

QIMListValQIMILumParm_var::~QIMListValQIMILumParm_var() = default;

void QIMListValQIMILumParm_var::Append(QIMBaseUnknown* object) {
  // Built in place from the pointer, so no cast drops an object that is no parameter. When the
  // vector grows it moves its elements, as their move constructor is noexcept; copying them would
  // turn such elements null.
  elements_.emplace_back(object);
}

int QIMListValQIMILumParm_var::Size() const {
  return static_cast<int>(elements_.size());
}

QIMILumParm_var& QIMListValQIMILumParm_var::operator[](int position) {
  return elements_[qimhost::IndexOf(position, elements_.size(),
                                    "QIMListValQIMILumParm_var")];
}

const QIMILumParm_var& QIMListValQIMILumParm_var::operator[](
    int position) const {
  return elements_[qimhost::IndexOf(position, elements_.size(),
                                    "QIMListValQIMILumParm_var")];
}

QIMBRExtraParameters::QIMBRExtraParameters(
    const QIMUnicodeString& brId, const QIMUnicodeString& operationDetail,
    const QIMUnicodeString& operationId)
    : brId_(brId),
      operationDetail_(operationDetail),
      operationId_(operationId) {}

QIMBRExtraParameters::~QIMBRExtraParameters() = default;

QIMUnicodeString QIMBRExtraParameters::GetBRId() const { return brId_; }

QIMUnicodeString QIMBRExtraParameters::GetOperationDetail() const {
  return operationDetail_;
}

QIMUnicodeString QIMBRExtraParameters::GetOperationID() const {
  return operationId_;
}

const QIMListValQIMILumParm_var* QIMBRExtraParameters::ListOfAttributesValues()
    const {
  // Null until AttributesValues() is first called; after that a list, even one of size 0 if
  // nothing was appended.
  return attributes_.get();
}

QIMListValQIMILumParm_var& QIMBRExtraParameters::AttributesValues() {
  // Created once and not replaced later, so the reference returned stays valid as long as these
  // parameters live.
  if (!attributes_) attributes_ = std::make_unique<QIMListValQIMILumParm_var>();
  return *attributes_;
}
