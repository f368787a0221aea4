// QIMIType_var: the host's smart reference to a knowledge type.
#ifndef HOST_QIMITYPE_VAR_H
#define HOST_QIMITYPE_VAR_H

#include "QIMIType.h"
#include "QIMInterface_var.h"

/// A reference to a QIMIType; see QIMInterface_var.
class QIMIType_var : public QIMInterface_var<QIMIType> {
 public:
  using QIMInterface_var<QIMIType>::QIMInterface_var;
};

#endif  // HOST_QIMITYPE_VAR_H
