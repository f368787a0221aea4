// QIMUnicodeString: the host's UTF-8 string with value semantics.
#ifndef HOST_QIMUNICODESTRING_H
#define HOST_QIMUNICODESTRING_H

#include "QIMHostExport.h"
#include "internal/QIMInlineText.h"

/// UTF-8 text with value semantics. Texts of up to 47 bytes are kept inline,
/// so the strings of a usual trace line cost no heap allocation. The text is
/// never validated or filtered: bytes pass through as they were given.
class QIMHOST_API QIMUnicodeString {
 public:
  /// An empty string.
  QIMUnicodeString() noexcept;
  /// A copy of `text`; a null text gives an empty string.
  QIMUnicodeString(const char* text);  // NOLINT(google-explicit-constructor)
  QIMUnicodeString(const QIMUnicodeString& other);
  QIMUnicodeString(QIMUnicodeString&& other) noexcept;
  ~QIMUnicodeString();

  QIMUnicodeString& operator=(const QIMUnicodeString& other);
  /// Takes over the content of `other`, typically a temporary.
  QIMUnicodeString& operator=(QIMUnicodeString&& other) noexcept;
  /// Replaces the content with `text`; a null text empties the string.
  QIMUnicodeString& operator=(const char* text);

  /// Appends `other` in place.
  QIMUnicodeString& operator+=(const QIMUnicodeString& other);
  /// This string followed by `text`.
  QIMUnicodeString operator+(const char* text) const;

  /// Non-zero when the content equals `text` (a null text counts as "").
  int operator==(const char* text) const;

  /// The UTF-8 text, valid while this string is alive and unchanged.
  const char* ConvertToChar() const;
  operator const char*() const;  // NOLINT(google-explicit-constructor)

  /// Replaces the content with `value` printed by `format`, which must hold
  /// exactly one int conversion (d, i, o, u, x, X, c) besides "%%". Returns
  /// the number of bytes written, or -1 with the content left unchanged when
  /// the format is null or unfit for an int.
  int BuildFromNum(int value, const char* format);
  /// The same for a double, with one of the conversions e, E, f, F, g, G,
  /// a or A.
  int BuildFromNum(double value, const char* format);

 private:
  qimhost::InlineText text_;
};

/// `text` followed by `string`.
QIMHOST_API QIMUnicodeString operator+(const char* text,
                                       const QIMUnicodeString& string);

#endif  // HOST_QIMUNICODESTRING_H
