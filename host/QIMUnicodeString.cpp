#include "QIMUnicodeString.h"

#include <cstring>
#include <utility>

#include "internal/QIMNumberFormat.h"

QIMUnicodeString::QIMUnicodeString() noexcept = default;

QIMUnicodeString::QIMUnicodeString(const char* text) : text_(text) {}

QIMUnicodeString::QIMUnicodeString(const QIMUnicodeString& other) = default;

QIMUnicodeString::QIMUnicodeString(QIMUnicodeString&& other) noexcept = default;

QIMUnicodeString::~QIMUnicodeString() = default;

QIMUnicodeString& QIMUnicodeString::operator=(const QIMUnicodeString& other) =
    default;

QIMUnicodeString& QIMUnicodeString::operator=(
    QIMUnicodeString&& other) noexcept = default;

QIMUnicodeString& QIMUnicodeString::operator=(const char* text) {
  text_.assign(text);
  return *this;
}

QIMUnicodeString& QIMUnicodeString::operator+=(const QIMUnicodeString& other) {
  text_.append(other.text_.data(), other.text_.size());
  return *this;
}

QIMUnicodeString QIMUnicodeString::operator+(const char* text) const {
  QIMUnicodeString result(*this);
  if (text != nullptr) result.text_.append(text, std::strlen(text));
  return result;
}

int QIMUnicodeString::operator==(const char* text) const {
  return std::strcmp(text_.data(), text != nullptr ? text : "") == 0;
}

const char* QIMUnicodeString::ConvertToChar() const { return text_.data(); }

QIMUnicodeString::operator const char*() const { return text_.data(); }

int QIMUnicodeString::BuildFromNum(int value, const char* format) {
  return qimhost::FormatNumber(text_, value, format);
}

int QIMUnicodeString::BuildFromNum(double value, const char* format) {
  return qimhost::FormatNumber(text_, value, format);
}

QIMUnicodeString operator+(const char* text, const QIMUnicodeString& string) {
  QIMUnicodeString result(text);
  result += string;
  return result;
}
