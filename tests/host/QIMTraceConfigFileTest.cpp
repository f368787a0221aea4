/*
 * Passes the text of a settings file to QIMTraceCapture::DescribeSettingsFile and compares the
 * entries it returns, in file order, with the warnings it adds. Lines and commas separate entries,
 * '#' starts a comment, and a malformed entry costs a warning but not its neighbours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/QIMTraceCapture.h"

namespace {

using Strings = std::vector<std::string>;

TEST(QIMTraceConfigFileTest, EntriesOfLinesCommentsAndBlankLines) {
  const struct {
    const char* what;
    std::string text;
    Strings entries;
  } kCases[] = {
      {"one a line",
       "FLPTRACES=400-500\nOTHER\n",
       {"FLPTRACES=400-500", "OTHER"}},
      {"commas and line ends",
       "A,B=1-2\nC=off, D",
       {"A", "B=1-2", "C=off", "D"}},
      {"CRLF line ends", "A=1-2\r\nB\r\n", {"A=1-2", "B"}},
      {"comments",
       "# traces for the support case\nA # the rest\n  #B\n",
       {"A"}},
      {"a comment ends at the line's end", "A=1-2 # B\nB", {"A=1-2", "B"}},
      {"blank lines and blanks", "\n\n \t\r\n  A = 1 - 2  \n\n", {"A=1-2"}},
      {"no line end at the end", "A", {"A"}},
      {"empty", "", {}},
      {"in order: the last one holds",
       "A=1-2\nA=off\n*\n",
       {"A=1-2", "A=off", "*"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, since the call hands back its warnings through this argument and
    // well-formed text must leave it empty.
    Strings warnings;
    EXPECT_EQ(c.entries, QIMTraceCapture::DescribeSettingsFile(
                             c.text, "flp.conf", warnings));
    EXPECT_EQ(Strings{}, warnings);
  }
}

TEST(QIMTraceConfigFileTest, MalformedEntriesAreWarnedAboutWithTheirLine) {
  Strings warnings;
  EXPECT_EQ((Strings{"A", "C=1-2"}),
            QIMTraceCapture::DescribeSettingsFile(
                "# comment\r\nA, B=x\r\n\r\nC=1-2 # fine\nD=2-1,\x1b[2J\n",
                "/etc/flp.conf", warnings));
  EXPECT_EQ(
      (Strings{"/etc/flp.conf:2: ignoring malformed entry \" B=x\": a level "
               "is not a number",
               "/etc/flp.conf:5: ignoring malformed entry \"D=2-1\": MIN is "
               "above MAX",
               "/etc/flp.conf:5: ignoring malformed entry \"\\x1b[2J\": the "
               "channel name is missing"}),
      warnings);
}

TEST(QIMTraceConfigFileTest, WarningsOfOneReadingAreCapped) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "bad entry\n";
  text += "A\n";
  Strings warnings;
  EXPECT_EQ(Strings{"A"},
            QIMTraceCapture::DescribeSettingsFile(text, "flp.conf", warnings));
  ASSERT_EQ(21U, warnings.size());
  EXPECT_EQ(
      "flp.conf:20: ignoring malformed entry \"bad entry\": the channel name "
      "has a character other than letters, digits, '_', '.' and '-'",
      warnings[19]);
  EXPECT_EQ("flp.conf: 5 more malformed entries ignored without a warning",
            warnings[20]);
}

}  // namespace
