#include "QIMBRExtraParameters.h"

#include <memory>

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
