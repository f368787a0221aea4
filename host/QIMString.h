// QIMString: the host's narrow string.
#ifndef HOST_QIMSTRING_H
#define HOST_QIMSTRING_H

#include "QIMHostExport.h"
#include "internal/QIMInlineText.h"

/// Narrow text with value semantics; short texts are kept inline.
class QIMHOST_API QIMString {
 public:
  /// An empty string.
  QIMString() noexcept;
  /// A copy of `text`; a null text gives an empty string.
  QIMString(const char* text);  // NOLINT(google-explicit-constructor)
  QIMString(const QIMString& other);
  QIMString(QIMString&& other) noexcept;
  ~QIMString();

  QIMString& operator=(const QIMString& other);
  QIMString& operator=(QIMString&& other) noexcept;
  /// Replaces the content with `text`; a null text empties the string.
  QIMString& operator=(const char* text);

  /// This string followed by `text`.
  QIMString operator+(const char* text) const;

  /// Non-zero when the content differs from `text` (a null text counts as
  /// "").
  int operator!=(const char* text) const;

  /// The text, valid while this string is alive and unchanged.
  operator const char*() const;  // NOLINT(google-explicit-constructor)

 private:
  qimhost::InlineText text_;
};

#endif  // HOST_QIMSTRING_H
