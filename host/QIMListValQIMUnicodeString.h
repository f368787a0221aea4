// QIMListValQIMUnicodeString: the host's list of unicode strings.
#ifndef HOST_QIMLISTVALQIMUNICODESTRING_H
#define HOST_QIMLISTVALQIMUNICODESTRING_H

#include <vector>

#include "QIMHostExport.h"
#include "QIMUnicodeString.h"

/// An ordered list of strings with value semantics. Positions count from 1.
class QIMHOST_API QIMListValQIMUnicodeString {
 public:
  QIMListValQIMUnicodeString();
  QIMListValQIMUnicodeString(const QIMListValQIMUnicodeString& other);
  QIMListValQIMUnicodeString& operator=(
      const QIMListValQIMUnicodeString& other);
  ~QIMListValQIMUnicodeString();

  /// Adds `element` after the last position.
  void Append(const QIMUnicodeString& element);
  /// Number of elements.
  int Size() const;
  /// The element at `position`, from 1 to Size(); any other position throws
  /// std::out_of_range.
  const QIMUnicodeString& operator[](int position) const;
  QIMUnicodeString& operator[](int position);

 private:
  std::vector<QIMUnicodeString> elements_;
};

#endif  // HOST_QIMLISTVALQIMUNICODESTRING_H
