// QIMILumParm_var: the host's smart reference to a knowledge parameter.
#ifndef HOST_QIMILUMPARM_VAR_H
#define HOST_QIMILUMPARM_VAR_H

#include "QIMILumParm.h"
#include "QIMInterface_var.h"

/// A reference to a QIMILumParm; see QIMInterface_var.
class QIMILumParm_var : public QIMInterface_var<QIMILumParm> {
 public:
  using QIMInterface_var<QIMILumParm>::QIMInterface_var;
};

#endif  // HOST_QIMILUMPARM_VAR_H
