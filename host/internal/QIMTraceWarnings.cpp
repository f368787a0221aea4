#include "internal/QIMTraceWarnings.h"

#include "internal/QIMPlatformOutput.h"

namespace qimhost {

void Warn(const std::string& line) {
  const std::string text = line + "\n";
  WriteToHandle(StandardErrorHandle(), text.data(), text.size());
}

std::string EscapeForDisplay(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace qimhost
