// QIMBRExtraParameters: the extra parameters of a business rule.
#ifndef HOST_QIMBREXTRAPARAMETERS_H
#define HOST_QIMBREXTRAPARAMETERS_H

#include <memory>

#include "QIMHostExport.h"
#include "QIMListValQIMILumParm_var.h"
#include "QIMUnicodeString.h"

/// What a business rule is run with: its identifier, the operation's detail
/// and identifier, and optionally a list of attribute values it owns.
class QIMHOST_API QIMBRExtraParameters {
 public:
  QIMBRExtraParameters(const QIMUnicodeString& brId,
                       const QIMUnicodeString& operationDetail,
                       const QIMUnicodeString& operationId);
  ~QIMBRExtraParameters();
  QIMBRExtraParameters(const QIMBRExtraParameters&) = delete;
  QIMBRExtraParameters& operator=(const QIMBRExtraParameters&) = delete;

  QIMUnicodeString GetBRId() const;
  QIMUnicodeString GetOperationDetail() const;
  QIMUnicodeString GetOperationID() const;

  /// The attribute values, or null when the parameters have none. Owned by
  /// the parameters: the caller never releases it.
  const QIMListValQIMILumParm_var* ListOfAttributesValues() const;

  /// The attribute values for filling, created empty on first use.
  QIMListValQIMILumParm_var& AttributesValues();

 private:
  QIMUnicodeString brId_;
  QIMUnicodeString operationDetail_;
  QIMUnicodeString operationId_;
  std::unique_ptr<QIMListValQIMILumParm_var> attributes_;
};

#endif  // HOST_QIMBREXTRAPARAMETERS_H
