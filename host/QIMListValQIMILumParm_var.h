// QIMListValQIMILumParm_var: the host's list of parameter references.
#ifndef HOST_QIMLISTVALQIMILUMPARM_VAR_H
#define HOST_QIMLISTVALQIMILUMPARM_VAR_H

#include <vector>

#include "QIMBaseUnknown.h"
#include "QIMHostExport.h"
#include "QIMILumParm_var.h"

/// An ordered list of references, positions counting from 1. Elements hold
/// their objects as given, null or not, parameters or not; a reference
/// built from an element holds it only when it is a parameter.
class QIMHOST_API QIMListValQIMILumParm_var {
 public:
  QIMListValQIMILumParm_var();
  ~QIMListValQIMILumParm_var();
  QIMListValQIMILumParm_var(const QIMListValQIMILumParm_var&) = delete;
  QIMListValQIMILumParm_var& operator=(const QIMListValQIMILumParm_var&) =
      delete;

  /// Adds a reference to `object` (null allowed) after the last position.
  void Append(QIMBaseUnknown* object);
  /// Number of elements.
  int Size() const;
  /// The element at `position`, from 1 to Size(); any other position throws
  /// std::out_of_range.
  QIMILumParm_var& operator[](int position);
  const QIMILumParm_var& operator[](int position) const;

 private:
  std::vector<QIMILumParm_var> elements_;
};

#endif  // HOST_QIMLISTVALQIMILUMPARM_VAR_H
