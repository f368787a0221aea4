// QIMIAdpEnvironment: the host's interface of an environment.
#ifndef HOST_QIMIADPENVIRONMENT_H
#define HOST_QIMIADPENVIRONMENT_H

#include "QIMBaseUnknown.h"
#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// An environment of the knowledge model.
class QIMHOST_API QIMIAdpEnvironment : public virtual QIMBaseUnknown {
 public:
  /// Writes a text describing the environment into `text`. Returns 0 on
  /// success.
  virtual int GetEnvironmentText(QIMUnicodeString& text) = 0;

 protected:
  ~QIMIAdpEnvironment() override;
};

#endif  // HOST_QIMIADPENVIRONMENT_H
