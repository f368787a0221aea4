// QIMString: the host's narrow string.
#ifndef HOST_QIMSTRING_H
#define HOST_QIMSTRING_H

#include <cstring>

#include "QIMHostExport.h"
#include "QIMInlineText.h"

/// Narrow text with value semantics; short texts are kept inline. Defined
/// here, as QIMUnicodeString is, so that a caller's short texts cost no
/// call into the host library.
class QIMHOST_API QIMString {
 public:
  /// An empty string.
  QIMString() noexcept = default;
  /// A copy of `text`; a null text gives an empty string.
  QIMString(const char* text)  // NOLINT(google-explicit-constructor)
      : text_(text) {}
  QIMString(const QIMString& other) = default;
  QIMString(QIMString&& other) noexcept = default;
  ~QIMString() = default;

  QIMString& operator=(const QIMString& other) = default;
  QIMString& operator=(QIMString&& other) noexcept = default;
  /// Replaces the content with `text`; a null text empties the string.
  QIMString& operator=(const char* text) {
    text_.assign(text);
    return *this;
  }

  /// This string followed by `text`.
  QIMString operator+(const char* text) const {
    QIMString result(*this);
    if (text != nullptr) result.text_.append(text, std::strlen(text));
    return result;
  }

  /// Non-zero when the content differs from `text` (a null text counts as
  /// "").
  int operator!=(const char* text) const {
    return std::strcmp(text_.data(), text != nullptr ? text : "") != 0;
  }

  /// The text, valid while this string is alive and unchanged.
  operator const char*() const {  // NOLINT(google-explicit-constructor)
    return text_.data();
  }
  /// The number of bytes of the text.
  std::size_t size() const noexcept { return text_.size(); }

 private:
  qimhost::InlineText text_;
};

#endif  // HOST_QIMSTRING_H
