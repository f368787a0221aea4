// QIMIType: the host's interface of a knowledge type.
#ifndef HOST_QIMITYPE_H
#define HOST_QIMITYPE_H

#include "QIMBaseUnknown.h"
#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// A type of the knowledge model.
class QIMHOST_API QIMIType : public virtual QIMBaseUnknown {
 public:
  /// A text describing the type.
  virtual QIMUnicodeString GetTypeText() = 0;

 protected:
  ~QIMIType() override;
};

#endif  // HOST_QIMITYPE_H
