// QIMString: the host's narrow string, with the operations the module may
// call.
#ifndef TESTS_CONTRACT_QIMSTRING_H
#define TESTS_CONTRACT_QIMSTRING_H

/// The host's narrow text. The module builds one empty and assigns text to
/// it; it never builds one from text, nor assigns one string to another.
class QIMString {
 public:
  /// An empty string.
  QIMString();
  /// A copy of `other`. The module returns the strings it builds by value,
  /// and a named string cannot be returned without it.
  QIMString(const QIMString& other);
  ~QIMString();

  QIMString& operator=(const QIMString& other) = delete;
  /// Replaces the content with `text`.
  QIMString& operator=(const char* text);

  /// A new string: this one followed by `text`.
  QIMString operator+(const char* text) const;

  /// Non-zero when the content differs from `text`; the module compares
  /// with "" only.
  int operator!=(const char* text) const;

  /// The text, valid while the string is alive and unchanged.
  operator const char*() const;
};

#endif  // TESTS_CONTRACT_QIMSTRING_H
