// Out-of-line members of the knowledge interfaces and their containers: the
// interfaces' destructors fix their vtables and type information here.
#include "QIMBRExtraParameters.h"
#include "QIMIAdpEnvironment.h"
#include "QIMILumParm.h"
#include "QIMIType.h"
#include "QIMListValQIMILumParm_var.h"
#include "internal/QIMListPosition.h"

QIMILumParm::~QIMILumParm() = default;

QIMIType::~QIMIType() = default;

QIMIAdpEnvironment::~QIMIAdpEnvironment() = default;

QIMListValQIMILumParm_var::QIMListValQIMILumParm_var() = default;

QIMListValQIMILumParm_var::~QIMListValQIMILumParm_var() = default;

void QIMListValQIMILumParm_var::Append(QIMBaseUnknown* object) {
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
  return attributes_.get();
}

QIMListValQIMILumParm_var& QIMBRExtraParameters::AttributesValues() {
  if (!attributes_) attributes_ = std::make_unique<QIMListValQIMILumParm_var>();
  return *attributes_;
}
