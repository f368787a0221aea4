// The bytes of a settings file as editors save them, made UTF-8 text: with
// or without UTF-8's byte-order mark, or UTF-16 with its mark.
#include <gtest/gtest.h>

#include <string>

#include "internal/QIMSettingsFileText.h"

namespace {

using qimhost::SettingsText;

// The size is passed because a string made from a literal alone stops at the first NUL, and UTF-16
// text is full of them: "A\0\n" with size 3 keeps its three bytes, without it only "A". A wrong
// size would cut the case short or read past the literal.
std::string Bytes(const char* text, std::size_t size) {
  return std::string(text, size);
}

TEST(QIMSettingsFileTextTest, MarksAndUtf16BecomeUtf8) {
  // Literals are split after some escapes because a hex escape takes in every hex digit that
  // follows, as the A after \xbf, and \0 would take in a 5. The surrogate pair d83d dcc1 stands
  // for 0x10000 + (0x3d << 10) + 0xc1 = U+1F4C1, which is f0 9f 93 81 in UTF-8.
  const struct {
    const char* what;
    std::string bytes;
    SettingsText result;
    std::string text;  // when kText
  } kCases[] = {
      {"UTF-8", "FLPTRACES=400-\n", SettingsText::kText, "FLPTRACES=400-\n"},
      {"UTF-8 with its mark",
       "\xef\xbb\xbf"
       "FLPTRACES\r\n",
       SettingsText::kText, "FLPTRACES\r\n"},
      {"only the mark", "\xef\xbb\xbf", SettingsText::kText, ""},
      {"the mark once only",
       "\xef\xbb\xbf\xef\xbb\xbf"
       "A",
       SettingsText::kText,
       "\xef\xbb\xbf"
       "A"},
      // PowerShell 5.1's echo FLPTRACES > flp.conf.
      {"UTF-16LE with its mark",
       Bytes("\xff\xfe"
             "F\0L\0P\0T\0R\0A\0C\0E\0S\0\r\0\n\0",
             24),
       SettingsText::kText, "FLPTRACES\r\n"},
      {"UTF-16BE with its mark",
       Bytes("\xfe\xff\0A\0=\0"
             "5\0-",
             10),
       SettingsText::kText, "A=5-"},
      {"UTF-16 beyond ASCII: \xc3\xa9, \xe6\x97\xa5 and a surrogate pair",
       Bytes("\xff\xfe\xe9\0\xe5\x65\x3d\xd8\xc1\xdc", 10), SettingsText::kText,
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x93\x81"},
      {"UTF-16 of the mark alone", "\xff\xfe", SettingsText::kText, ""},
      {"a NUL byte", Bytes("A\0\n", 3), SettingsText::kHoldsNul, ""},
      {"UTF-8's mark and a NUL byte",
       Bytes("\xef\xbb\xbf"
             "A\0",
             5),
       SettingsText::kHoldsNul, ""},
      {"UTF-16LE without a mark",
       Bytes("A\0=\0"
             "1\0-\0",
             8),
       SettingsText::kHoldsNul, ""},
      {"a NUL character in UTF-16",
       Bytes("\xff\xfe"
             "A\0\0\0",
             6),
       SettingsText::kHoldsNul, ""},
      {"UTF-32LE, whose mark starts as UTF-16's",
       Bytes("\xff\xfe\0\0"
             "A\0\0\0",
             8),
       SettingsText::kHoldsNul, ""},
      {"an odd number of bytes",
       Bytes("\xff\xfe"
             "A\0B",
             5),
       SettingsText::kBrokenUtf16, ""},
      {"a low surrogate alone",
       Bytes("\xff\xfe\x01\xdc"
             "A\0",
             6),
       SettingsText::kBrokenUtf16, ""},
      {"a high surrogate before ASCII",
       Bytes("\xff\xfe\x3d\xd8"
             "A\0",
             6),
       SettingsText::kBrokenUtf16, ""},
      {"a high surrogate at the end", Bytes("\xfe\xff\xd8\x3d", 4),
       SettingsText::kBrokenUtf16, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Decoding rewrites the string it is given, so it works on a copy and the row's own bytes stay
    // for the comparison.
    std::string bytes = c.bytes;
    EXPECT_EQ(c.result, qimhost::DecodeSettingsText(bytes));
    // Only kText may change the string; after kHoldsNul or kBrokenUtf16 it must still hold the
    // bytes it came with, mark included.
    EXPECT_EQ(c.result == SettingsText::kText ? c.text : c.bytes, bytes);
  }
}

}  // namespace
