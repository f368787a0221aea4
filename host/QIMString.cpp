/*
 * Forwards the narrow string's operations to its InlineText member, which handles storage and the
 * terminating NUL.
 */
#include "QIMString.h"

#include <cstring>

QIMString::QIMString() noexcept = default;

QIMString::QIMString(const char* text) : text_(text) {}

QIMString::QIMString(const QIMString& other) = default;

QIMString::QIMString(QIMString&& other) noexcept = default;

QIMString::~QIMString() = default;

QIMString& QIMString::operator=(const QIMString& other) = default;

QIMString& QIMString::operator=(QIMString&& other) noexcept = default;

QIMString& QIMString::operator=(const char* text) {
  text_.assign(text);
  return *this;
}

QIMString QIMString::operator+(const char* text) const {
  QIMString result(*this);
  // The check keeps strlen from a null pointer; a null `text` leaves a plain copy of this string.
  if (text != nullptr) result.text_.append(text, std::strlen(text));
  return result;
}

int QIMString::operator!=(const char* text) const {
  // Compares up to the first NUL.
  return std::strcmp(text_.data(), text != nullptr ? text : "") != 0;
}

QIMString::operator const char*() const { return text_.data(); }
