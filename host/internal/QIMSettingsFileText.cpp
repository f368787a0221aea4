/*
 * Turns the raw bytes of a settings file into UTF-8 in place, choosing the path by their first
 * bytes. After a UTF-16 mark, the units are decoded to code points and appended to a separate
 * string, which replaces the input only on success. Other bytes are searched for NUL and lose at
 * most a leading mark.
 */
#include "internal/QIMSettingsFileText.h"

#include <cstddef>
#include <cstdint>

namespace qimhost {
namespace {

void AppendUtf8(std::string& text, std::uint32_t point) {
  if (point < 0x80) {
    text += static_cast<char>(point);
    return;
  }
  // The lead byte takes the top bits, each later byte six more: 0x20ac has length 3 and gives e2
  // 82 ac.
  const int length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  const std::uint32_t lead[] = {0, 0, 0xc0, 0xe0, 0xf0};
  text += static_cast<char>(lead[length] | point >> (6 * (length - 1)));
  for (int shift = 6 * (length - 2); shift >= 0; shift -= 6) {
    text += static_cast<char>(0x80 | ((point >> shift) & 0x3f));
  }
}

// The UTF-16 of `bytes` after its two bytes of mark, as UTF-8 in `text`.
SettingsText FromUtf16(const std::string& bytes, bool bigEndian,
                       std::string& text) {
  if (bytes.size() % 2 != 0) return SettingsText::kBrokenUtf16;
  const auto unit = [&bytes, bigEndian](std::size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint32_t>(bigEndian ? first << 8 | second
                                                : second << 8 | first);
  };
  text.reserve(bytes.size());
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    std::uint32_t point = unit(at);
    if (point == 0) return SettingsText::kHoldsNul;
    if (point >= 0xdc00 && point <= 0xdfff) return SettingsText::kBrokenUtf16;
    if (point >= 0xd800 && point <= 0xdbff) {
      // A high surrogate in the last unit gets 0, which fails the check below.
      const std::uint32_t low = at + 2 < bytes.size() ? unit(at + 2) : 0;
      if (low < 0xdc00 || low > 0xdfff) return SettingsText::kBrokenUtf16;
      // Each half carries ten bits: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
      point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
      at += 2;
    }
    AppendUtf8(text, point);
  }
  return SettingsText::kText;
}

bool StartsWith(const std::string& bytes, const char* mark, std::size_t size) {
  // Bytes shorter than the mark compare unequal, so an empty file matches none.
  return bytes.compare(0, size, mark, size) == 0;
}

}  // namespace

SettingsText DecodeSettingsText(std::string& bytes) {
  const bool littleEndian = StartsWith(bytes, "\xff\xfe", 2);
  if (littleEndian || StartsWith(bytes, "\xfe\xff", 2)) {
    std::string text;
    const SettingsText decoded = FromUtf16(bytes, !littleEndian, text);
    if (decoded == SettingsText::kText) bytes.swap(text);
    return decoded;
  }
  // Must follow the UTF-16 branch, where ASCII characters hold zero bytes.
  if (bytes.find('\0') != std::string::npos) return SettingsText::kHoldsNul;
  if (StartsWith(bytes, "\xef\xbb\xbf", 3)) bytes.erase(0, 3);
  return SettingsText::kText;
}

}  // namespace qimhost
