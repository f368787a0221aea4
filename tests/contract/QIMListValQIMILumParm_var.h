// QIMListValQIMILumParm_var: the host's list of references to knowledge
// parameters, as the module reads it.
#ifndef TESTS_CONTRACT_QIMLISTVALQIMILUMPARM_VAR_H
#define TESTS_CONTRACT_QIMLISTVALQIMILUMPARM_VAR_H

#include "QIMILumParm_var.h"

/// A list that a caller hands the module, positions counting from 1. The
/// module reads it; it neither makes, copies, changes nor destroys one.
class QIMListValQIMILumParm_var {
 public:
  QIMListValQIMILumParm_var(const QIMListValQIMILumParm_var&) = delete;
  QIMListValQIMILumParm_var& operator=(const QIMListValQIMILumParm_var&) =
      delete;
  ~QIMListValQIMILumParm_var() = delete;

  /// The number of elements.
  int Size() const;
  /// The element at `position`, from 1 to Size().
  QIMILumParm_var& operator[](int position);
  const QIMILumParm_var& operator[](int position) const;
};

#endif  // TESTS_CONTRACT_QIMLISTVALQIMILUMPARM_VAR_H
