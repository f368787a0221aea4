// QIMUnicodeString: the host's UTF-8 string with value semantics.
#ifndef HOST_QIMUNICODESTRING_H
#define HOST_QIMUNICODESTRING_H

#include <cstddef>
#include <cstring>

#include "QIMHostExport.h"
#include "QIMInlineText.h"

/// UTF-8 text with value semantics. Texts of up to 47 bytes are kept inline,
/// so the strings of a usual trace line cost no heap allocation. The text is
/// never validated or filtered: bytes pass through as they were given.
///
/// The members a trace line calls are defined here: a caller builds, copies
/// and appends its short texts without a call into the host library, and
/// the length of a literal is known where it is compiled.
class QIMHOST_API QIMUnicodeString {
 public:
  /// An empty string.
  QIMUnicodeString() noexcept = default;
  /// A copy of `text`; a null text gives an empty string.
  QIMUnicodeString(const char* text)  // NOLINT(google-explicit-constructor)
      : text_(text) {}
  QIMUnicodeString(const QIMUnicodeString& other) = default;
  QIMUnicodeString(QIMUnicodeString&& other) noexcept = default;
  ~QIMUnicodeString() = default;

  QIMUnicodeString& operator=(const QIMUnicodeString& other) = default;
  /// Takes over the content of `other`, typically a temporary.
  QIMUnicodeString& operator=(QIMUnicodeString&& other) noexcept = default;
  /// Replaces the content with `text`; a null text empties the string.
  QIMUnicodeString& operator=(const char* text) {
    text_.assign(text);
    return *this;
  }

  /// Appends `other` in place.
  QIMUnicodeString& operator+=(const QIMUnicodeString& other) {
    text_.append(other.text_.data(), other.text_.size());
    return *this;
  }
  /// This string followed by `text`.
  QIMUnicodeString operator+(const char* text) const {
    QIMUnicodeString result(*this);
    if (text != nullptr) result.text_.append(text, std::strlen(text));
    return result;
  }

  /// Non-zero when the content equals `text` (a null text counts as "").
  int operator==(const char* text) const {
    return std::strcmp(text_.data(), text != nullptr ? text : "") == 0;
  }

  /// The UTF-8 text, valid while this string is alive and unchanged.
  const char* ConvertToChar() const { return text_.data(); }
  operator const char*() const {  // NOLINT(google-explicit-constructor)
    return text_.data();
  }

  /// Replaces the content with `value` printed by `format`, which must hold
  /// exactly one int conversion (d, i, o, u, x, X, c) besides "%%". Returns
  /// the number of bytes written, or -1 with the content left unchanged when
  /// the format is null or unfit for an int.
  int BuildFromNum(int value, const char* format);
  /// The same for a double, with one of the conversions e, E, f, F, g, G,
  /// a or A.
  int BuildFromNum(double value, const char* format);

  /// The number of bytes of the content; a NUL that "%c" printed counts.
  std::size_t size() const noexcept { return text_.size(); }

 private:
  // The time text comes from a cache that knows its length, and keeps it
  // in a buffer of kKeptTime readable bytes.
  friend class QIMTime;
  static constexpr std::size_t kKeptTime = 32;
  QIMUnicodeString(const char* text, std::size_t size) {
    text_.assignShort<kKeptTime>(text, size);
  }

  qimhost::InlineText text_;
};

/// `text` followed by `string`.
inline QIMUnicodeString operator+(const char* text,
                                  const QIMUnicodeString& string) {
  QIMUnicodeString result(text);
  result += string;
  return result;
}

#endif  // HOST_QIMUNICODESTRING_H
