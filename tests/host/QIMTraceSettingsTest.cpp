/*
 * Passes setting strings to QIMTraceCapture::DescribeSettings and compares the entries it returns
 * in normal form with the warnings it adds. An entry is a channel name, alone or with "=MIN-MAX"
 * or "=off", and commas separate entries. A malformed entry is left out with a warning and the
 * others keep their order. After twenty warnings the rest are only counted, so a long bad setting
 * can't flood the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/QIMTraceCapture.h"

namespace {

using Strings = std::vector<std::string>;

TEST(QIMTraceSettingsTest, WellFormedEntries) {
  // The returned form drops blanks and plus signs. The first '-' after a number separates the
  // levels and a further one is a sign: "-5--1" is MIN -5 and MAX -1. Equal levels and both ends
  // of int are allowed, and empty entries between commas vanish without a warning.
  const struct {
    const char* text;
    Strings entries;
  } kCases[] = {
      {"FLPTRACES", {"FLPTRACES"}},
      {"FLPTRACES=300-500", {"FLPTRACES=300-500"}},
      {" FLPTRACES = 300 - 500 ,\tOTHER ", {"FLPTRACES=300-500", "OTHER"}},
      {"*", {"*"}},
      {"*,NOISY=off", {"*", "NOISY=off"}},
      {"NOISY = off ", {"NOISY=off"}},
      {"A=-5--1", {"A=-5--1"}},
      {"A=-5 - -1", {"A=-5--1"}},
      {"A=+1-+2", {"A=1-2"}},
      {"A=7-7", {"A=7-7"}},
      {"A=-2147483648-2147483647", {"A=-2147483648-2147483647"}},
      {",, A ,,", {"A"}},
      {"", {}},
      {" , ", {}},
      {"a.b_c-9", {"a.b_c-9"}},
      {"A,A=1-2", {"A", "A=1-2"}},  // applied in order: the last one holds
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Strings warnings;
    EXPECT_EQ(c.entries, QIMTraceCapture::DescribeSettings(c.text, warnings));
    EXPECT_EQ(Strings{}, warnings);
  }
}

TEST(QIMTraceSettingsTest, MalformedEntriesAreWarnedAboutAndSkipped) {
  // The message depends on where reading stops. "A=1" has a level but no '-', while "A=1-" lacks
  // the number after it. 2147483648 is one above the largest int. "off" counts only as a whole
  // word, so "offline" is read as a level and fails.
  const struct {
    const char* text;
    const char* warning;
  } kCases[] = {
      {"A=abc", "\"A=abc\": a level is not a number"},
      {"A=", "\"A=\": a level is not a number"},
      {"A=1", "\"A=1\": expected MIN-MAX or off after '='"},
      {"A=1-", "\"A=1-\": a level is not a number"},
      {"A=5-1", "\"A=5-1\": MIN is above MAX"},
      {"A=1-2147483648",
       "\"A=1-2147483648\": a level is outside the range of int"},
      {"A=-99999999999999999999-1",
       "\"A=-99999999999999999999-1\": a level is outside the range of int"},
      {"A=1-2x", "\"A=1-2x\": unexpected text after the setting"},
      {"A=off now", "\"A=off now\": unexpected text after the setting"},
      {"A=offline", "\"A=offline\": a level is not a number"},
      {"A B",
       "\"A B\": the channel name has a character other than letters, "
       "digits, '_', '.' and '-'"},
      {"=1-2", "\"=1-2\": the channel name is missing"},
      {"A\x01\xff\x1b[0m=1-2",
       "\"A\\x01\\xff\\x1b[0m=1-2\": the channel name has a character other "
       "than letters, digits, '_', '.' and '-'"},
      {"say\"hi\\",
       "\"say\\\"hi\\\\\": the channel name has a character "
       "other than letters, digits, '_', '.' and '-'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Strings warnings;
    EXPECT_EQ(Strings{}, QIMTraceCapture::DescribeSettings(c.text, warnings));
    // The warning quotes the entry in printable form: bytes such as 0x01 and 0xff become \x01 and
    // \xff, and a quote or backslash gets a backslash before it.
    EXPECT_EQ(Strings{std::string("QIM_TRACE: ignoring malformed entry ") +
                      c.warning},
              warnings);
  }
}

TEST(QIMTraceSettingsTest, EntriesAroundAMalformedOneStillApply) {
  Strings warnings;
  // "B=x" and the lone "=" are bad, which gives the two warnings, while the entries before and
  // between them are kept.
  EXPECT_EQ((Strings{"A", "C=1-2"}),
            QIMTraceCapture::DescribeSettings("A,B=x,C=1-2,=", warnings));
  EXPECT_EQ(2U, warnings.size());
}

// One setting of many malformed entries warns about the first twenty and
// counts the rest in one more line; the good entries among them still apply.
TEST(QIMTraceSettingsTest, WarningsOfOneSettingAreCapped) {
  // The cases lie on both sides of the limit: 20 needs no extra line, 21 leaves one entry and the
  // singular wording, and 350000 - 20 leaves 349980.
  const struct {
    int malformed;
    const char* last;  // the line after the twenty warnings, if any
  } kCases[] = {
      {20, nullptr},
      {21, "QIM_TRACE: ignoring 1 more malformed entry without a warning"},
      {350000,
       "QIM_TRACE: ignoring 349980 more malformed entries without a warning"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.malformed);
    std::string text = "A";
    for (int i = 0; i < c.malformed; ++i) text += ",B=x";
    text += ",C";
    Strings warnings;
    // "C" stands after the bad entries, so finding it shows that reading goes on once the limit is
    // reached.
    EXPECT_EQ((Strings{"A", "C"}),
              QIMTraceCapture::DescribeSettings(text.c_str(), warnings));
    ASSERT_EQ(c.malformed > 20 ? 21U : 20U, warnings.size());
    EXPECT_EQ(
        "QIM_TRACE: ignoring malformed entry \"B=x\": a level is not a number",
        warnings[0]);
    if (c.last != nullptr) {
      EXPECT_EQ(c.last, warnings.back());
    }
  }
}

}  // namespace
