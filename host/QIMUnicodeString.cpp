/*
 * Both overloads let FormatNumber write straight into the string's own text and pass its result
 * back unchanged.
 */
#include "QIMUnicodeString.h"

#include "internal/QIMNumberFormat.h"

int QIMUnicodeString::BuildFromNum(int value, const char* format) {
  return qimhost::FormatNumber(text_, value, format);
}

int QIMUnicodeString::BuildFromNum(double value, const char* format) {
  return qimhost::FormatNumber(text_, value, format);
}
