// QIMILumParm: the host's interface of a knowledge parameter.
#ifndef HOST_QIMILUMPARM_H
#define HOST_QIMILUMPARM_H

#include "QIMBaseUnknown.h"
#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// A knowledge parameter: a label and a value, both as text.
class QIMHOST_API QIMILumParm : public virtual QIMBaseUnknown {
 public:
  /// The parameter's label.
  virtual QIMUnicodeString GetLabelText() = 0;
  /// The parameter's value as text.
  virtual QIMUnicodeString GetValueText() = 0;

 protected:
  ~QIMILumParm() override;
};

#endif  // HOST_QIMILUMPARM_H
