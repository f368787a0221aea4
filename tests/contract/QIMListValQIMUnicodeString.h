// QIMListValQIMUnicodeString: the host's list of unicode strings, as the
// module reads it.
#ifndef TESTS_CONTRACT_QIMLISTVALQIMUNICODESTRING_H
#define TESTS_CONTRACT_QIMLISTVALQIMUNICODESTRING_H

#include "QIMUnicodeString.h"

/// A list that a caller hands the module, positions counting from 1. The
/// module reads it; it neither makes, copies, changes nor destroys one.
class QIMListValQIMUnicodeString {
 public:
  QIMListValQIMUnicodeString(const QIMListValQIMUnicodeString&) = delete;
  QIMListValQIMUnicodeString& operator=(const QIMListValQIMUnicodeString&) =
      delete;
  ~QIMListValQIMUnicodeString() = delete;

  /// The number of elements.
  int Size() const;
  /// The element at `position`, from 1 to Size().
  const QIMUnicodeString& operator[](int position) const;
};

#endif  // TESTS_CONTRACT_QIMLISTVALQIMUNICODESTRING_H
