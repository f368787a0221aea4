// QIMBRExtraParameters: the extra parameters of a business rule, as the
// module reads them.
#ifndef TESTS_CONTRACT_QIMBREXTRAPARAMETERS_H
#define TESTS_CONTRACT_QIMBREXTRAPARAMETERS_H

#include "QIMListValQIMILumParm_var.h"
#include "QIMUnicodeString.h"

/// What a business rule is run with, handed to the module by pointer.
class QIMBRExtraParameters {
 public:
  QIMBRExtraParameters(const QIMBRExtraParameters&) = delete;
  QIMBRExtraParameters& operator=(const QIMBRExtraParameters&) = delete;
  ~QIMBRExtraParameters() = delete;

  QIMUnicodeString GetBRId() const;
  QIMUnicodeString GetOperationDetail() const;
  QIMUnicodeString GetOperationID() const;

  /// The attribute values, or null. Owned by the parameters: the module
  /// never releases it.
  const QIMListValQIMILumParm_var* ListOfAttributesValues() const;
};

#endif  // TESTS_CONTRACT_QIMBREXTRAPARAMETERS_H
