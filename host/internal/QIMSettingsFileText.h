// The text of a settings file, as editors save it: UTF-8 with or without a
// byte-order mark, or UTF-16 with one (Notepad's "Unicode", PowerShell 5.1's
// `echo X > file`).
#ifndef HOST_INTERNAL_QIMSETTINGSFILETEXT_H
#define HOST_INTERNAL_QIMSETTINGSFILETEXT_H

#include <string>

namespace qimhost {

/// Whether the bytes of a settings file are text.
enum class SettingsText {
  kText,
  kHoldsNul,     // a NUL character, which no text holds
  kBrokenUtf16,  // begins with UTF-16's mark, but is no UTF-16
};

/// Makes `bytes`, a settings file's contents, its text in UTF-8: drops a
/// UTF-8 byte-order mark, and converts UTF-16 that begins with its mark,
/// little- or big-endian, dropping the mark. UTF-16 without a mark holds
/// NUL bytes, and is refused as they are. Returns kText, or why the file is
/// no text (an odd number of bytes or an unpaired surrogate after a UTF-16
/// mark); `bytes` is then left as it is.
SettingsText DecodeSettingsText(std::string& bytes);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMSETTINGSFILETEXT_H
