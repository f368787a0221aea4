// QIMNullVarError: the host's error for the use of a null reference.
#ifndef HOST_QIMNULLVARERROR_H
#define HOST_QIMNULLVARERROR_H

#include <stdexcept>

#include "QIMHostExport.h"

/// Raised when code reaches through a smart reference that holds no object
/// (or none that offers the reference's interface).
class QIMHOST_API QIMNullVarError : public std::logic_error {
 public:
  QIMNullVarError();
  ~QIMNullVarError() override;
};

#endif  // HOST_QIMNULLVARERROR_H
