// QIMUnicodeString: the host's unicode string, with the operations the
// module may call.
#ifndef TESTS_CONTRACT_QIMUNICODESTRING_H
#define TESTS_CONTRACT_QIMUNICODESTRING_H

/// The host's UTF-8 text, with value semantics. Copy assignment is deleted:
/// the module takes content over from temporaries only.
class QIMUnicodeString {
 public:
  /// An empty string.
  QIMUnicodeString();
  /// A copy of `text`.
  QIMUnicodeString(const char* text);
  QIMUnicodeString(const QIMUnicodeString& other);
  ~QIMUnicodeString();

  QIMUnicodeString& operator=(const QIMUnicodeString& other) = delete;
  /// Takes over the content of `other`, a temporary that a host call
  /// returned.
  QIMUnicodeString& operator=(QIMUnicodeString&& other) noexcept;
  /// Replaces the content with `text`.
  QIMUnicodeString& operator=(const char* text);

  /// Appends `other` in place.
  QIMUnicodeString& operator+=(const QIMUnicodeString& other);
  /// A new string: this one followed by `text`.
  QIMUnicodeString operator+(const char* text) const;

  /// Non-zero when the content equals `text`; the module compares with ""
  /// only.
  int operator==(const char* text) const;

  /// The narrow text, valid while the string is alive and unchanged.
  const char* ConvertToChar() const;
  operator const char*() const;

  /// Replaces the content with `value` as the printf-style `format` prints
  /// it. The module ignores the result.
  int BuildFromNum(int value, const char* format);
  int BuildFromNum(double value, const char* format);
};

/// A new string: `text` followed by `string`.
QIMUnicodeString operator+(const char* text, const QIMUnicodeString& string);

#endif  // TESTS_CONTRACT_QIMUNICODESTRING_H
