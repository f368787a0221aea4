/*
 * Wraps a vector of strings behind positions that count from 1, so position 1 is `elements_[0]`.
 * Both forms of element access share one position check.
 */
#include "QIMListValQIMUnicodeString.h"

#include "internal/QIMListPosition.h"

QIMListValQIMUnicodeString::QIMListValQIMUnicodeString() = default;

QIMListValQIMUnicodeString::QIMListValQIMUnicodeString(
    const QIMListValQIMUnicodeString& other) = default;

QIMListValQIMUnicodeString& QIMListValQIMUnicodeString::operator=(
    const QIMListValQIMUnicodeString& other) = default;

QIMListValQIMUnicodeString::~QIMListValQIMUnicodeString() = default;

void QIMListValQIMUnicodeString::Append(const QIMUnicodeString& element) {
  // Growth may move the elements, which invalidates references obtained earlier from operator[].
  elements_.push_back(element);
}

int QIMListValQIMUnicodeString::Size() const {
  return static_cast<int>(elements_.size());
}

const QIMUnicodeString& QIMListValQIMUnicodeString::operator[](
    int position) const {
  return elements_[qimhost::IndexOf(position, elements_.size(),
                                    "QIMListValQIMUnicodeString")];
}

QIMUnicodeString& QIMListValQIMUnicodeString::operator[](int position) {
  // The const view selects the const overload; `(*this)[position]` would call this one again
  // without end.
  const auto& self = *this;
  return const_cast<QIMUnicodeString&>(self[position]);
}
