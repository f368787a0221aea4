#include "QIMListValQIMUnicodeString.h"

#include <stdexcept>
#include <string>

QIMListValQIMUnicodeString::QIMListValQIMUnicodeString() = default;

QIMListValQIMUnicodeString::QIMListValQIMUnicodeString(
    const QIMListValQIMUnicodeString& other) = default;

QIMListValQIMUnicodeString& QIMListValQIMUnicodeString::operator=(
    const QIMListValQIMUnicodeString& other) = default;

QIMListValQIMUnicodeString::~QIMListValQIMUnicodeString() = default;

void QIMListValQIMUnicodeString::Append(const QIMUnicodeString& element) {
  elements_.push_back(element);
}

int QIMListValQIMUnicodeString::Size() const {
  return static_cast<int>(elements_.size());
}

const QIMUnicodeString& QIMListValQIMUnicodeString::operator[](
    int position) const {
  if (position < 1 || position > Size()) {
    throw std::out_of_range("QIMListValQIMUnicodeString: position " +
                            std::to_string(position) + " outside 1.." +
                            std::to_string(Size()));
  }
  return elements_[static_cast<std::size_t>(position - 1)];
}

QIMUnicodeString& QIMListValQIMUnicodeString::operator[](int position) {
  const auto& self = *this;
  return const_cast<QIMUnicodeString&>(self[position]);
}
