#include "QIMListValQIMILumParm_var.h"

#include "internal/QIMListPosition.h"

QIMListValQIMILumParm_var::QIMListValQIMILumParm_var() = default;

QIMListValQIMILumParm_var::~QIMListValQIMILumParm_var() = default;

void QIMListValQIMILumParm_var::Append(QIMBaseUnknown* object) {
  elements_.emplace_back(object);
}

int QIMListValQIMILumParm_var::Size() const {
  return static_cast<int>(elements_.size());
}

QIMILumParm_var& QIMListValQIMILumParm_var::operator[](int position) {
  return elements_[qimhost::IndexOf(position, elements_.size(),
                                    "QIMListValQIMILumParm_var")];
}

const QIMILumParm_var& QIMListValQIMILumParm_var::operator[](
    int position) const {
  return elements_[qimhost::IndexOf(position, elements_.size(),
                                    "QIMListValQIMILumParm_var")];
}
