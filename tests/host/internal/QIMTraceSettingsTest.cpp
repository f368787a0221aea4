// The two syntaxes of the trace settings: the entries of QIM_TRACE, and the
// settings file that holds them a line at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SettingsSyntax.h"

namespace {

using Strings = std::vector<std::string>;

// DescribeSettings gives back what it understood in one fixed form: blanks and plus signs of
// numbers gone, level names turned into numbers, an open end filled with the limit of int. So "A =
// 400 - " comes back as "A=400-2147483647", and "A=-DEBUG" as "A=-2147483648-300". A change to
// that form shows up in these rows even when the meaning stays the same.
TEST(QIMTraceSettingsTest, WellFormedEntries) {
  const struct {
    const char* text;
    // Channel entries keep the order of the text and are not merged, so "A,A=1-2" yields both. The
    // line details differ: only their last entry is listed, after the channels, with its details
    // in a fixed order and without repeats. Empty pieces between commas yield nothing and are no
    // error.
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
      // Open ranges: MIN- and -MAX. A leading '-' is MIN's sign only when
      // digits follow it at once and the range's '-' comes after them.
      {"A=400-", {"A=400-2147483647"}},
      {"A = 400 - ", {"A=400-2147483647"}},
      {"A=+5-", {"A=5-2147483647"}},
      {"A=-300", {"A=-2147483648-300"}},
      {"A=- 300", {"A=-2147483648-300"}},
      {"A=-0", {"A=-2147483648-0"}},
      {"A=--5", {"A=-2147483648--5"}},
      {"A=-5-", {"A=-5-2147483647"}},
      {"A=-5 -", {"A=-5-2147483647"}},
      {"A=-5-300", {"A=-5-300"}},
      {"A=-5 - 300", {"A=-5-300"}},
      // Level names wherever a level goes, in any case.
      {"A=WARNING-ERROR", {"A=400-500"}},
      {"A=warning-", {"A=400-2147483647"}},
      {"A=-DEBUG", {"A=-2147483648-300"}},
      {"A = - Warning", {"A=-2147483648-400"}},
      {"A=Info-Verbose", {"A=100-200"}},
      {"FLPTRACES=ERROR-500", {"FLPTRACES=500-500"}},
      {"A=100-Debug", {"A=100-300"}},
      {"A=-5-info", {"A=-5-100"}},
      {",, A ,,", {"A"}},
      {"", {}},
      {" , ", {}},
      {"a.b_c-9", {"a.b_c-9"}},
      {"A,A=1-2", {"A", "A=1-2"}},  // applied in order: the last one holds
      {"FLPTRACES=OFF", {"FLPTRACES=off"}},
      {"FLPTRACES=Off", {"FLPTRACES=off"}},
      {"A = oFF ", {"A=off"}},
      {"FLPTRACES,+details=thread+us", {"FLPTRACES", "+details=thread+us"}},
      {"+details=us+thread", {"+details=thread+us"}},
      {" +Details = ZONE + ms ", {"+details=ms+zone"}},
      {"+details=utc+thread+thread", {"+details=thread+utc"}},
      {"+details=off", {"+details=off"}},
      {"+details=OFF", {"+details=off"}},
      // The last one holds, wherever it stands among the channels' entries.
      {"+details=thread,A,+details=ms,B", {"A", "B", "+details=ms"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A new vector for each row, so that a warning of one row cannot fail the next.
    Strings warnings;
    EXPECT_EQ(c.entries, SettingsSyntax::DescribeSettings(c.text, warnings));
    // A well-formed entry has to be silent as well as read correctly; the right entries with a
    // warning beside them still fail the row.
    EXPECT_EQ(Strings{}, warnings);
  }
}

// These texts are macros and not constants because the tables join them to the quoted entry as
// adjacent string literals, which the compiler only does with literals. This one is for text that
// stands where a level belongs and is neither a number nor a level's name, such as "abc", or the
// second '-' of "1--".
#define kNoLevel                                                        \
  "levels are numbers or names: 100 INFO, 200 VERBOSE, 300 DEBUG, 400 " \
  "WARNING, 500 ERROR"
// Expected when nothing usable follows '=', as in "A=" or a lone "A=-", and also when a number
// runs straight into letters, as in "3OO-500" with letters O.
#define kNoRange "expected MIN-MAX, MIN-, -MAX or off after '='"
// Expected for one level without any '-', by number or by name. A negative number never gets here:
// "A=-300" is a valid range, everything up to 300.
#define kSingleLevel                                                    \
  "a single level is no range: LEVEL- shows it and every level above, " \
  "LEVEL-LEVEL it alone"

// Covers an empty list, an unknown detail, a '+' with nothing after it, and off next to another
// detail. Giving the same detail twice is accepted, while ms with us, or zone with utc, has a
// message of its own.
#define kOneDetailEach \
  "a detail is thread, ms or us, zone or utc, joined by '+', or off alone"

// Each text holds a single malformed entry, and reading from the left decides which complaint it
// gets. In "A=-WARNING-ERROR" the first '-' opens the range, since no digits follow it, WARNING is
// then MAX, and "-ERROR" is left over as unexpected text.
TEST(QIMTraceSettingsTest, MalformedEntriesAreWarnedAboutAndSkipped) {
  const struct {
    const char* text;
    // The warning after its common beginning. The entry is quoted as it was written, blanks
    // included, so "A= " keeps its last blank; control bytes, bytes such as 0xff, quotes and
    // backslashes appear escaped.
    const char* warning;
  } kCases[] = {
      {"A=abc", "\"A=abc\": " kNoLevel},
      {"A=", "\"A=\": " kNoRange},
      {"A= ", "\"A= \": " kNoRange},
      {"A=-", "\"A=-\": " kNoRange},
      {"A=- ", "\"A=- \": " kNoRange},
      {"A=1", "\"A=1\": " kSingleLevel},
      {"FLPTRACES=warning", "\"FLPTRACES=warning\": " kSingleLevel},
      {"A=3OO-500", "\"A=3OO-500\": " kNoRange},
      {"A=5-1", "\"A=5-1\": MIN is above MAX"},
      {"A=ERROR-WARNING", "\"A=ERROR-WARNING\": MIN is above MAX"},
      {"A=VERBOSE-info", "\"A=VERBOSE-info\": MIN is above MAX"},
      {"A=1-2147483648",
       "\"A=1-2147483648\": a level is outside the range of int"},
      {"A=-99999999999999999999-1",
       "\"A=-99999999999999999999-1\": a level is outside the range of int"},
      // Up to 2147483648, which no int reaches.
      {"A=-2147483648",
       "\"A=-2147483648\": a level is outside the range of int"},
      {"A=1-2x", "\"A=1-2x\": unexpected text after the setting"},
      {"A=-300 x", "\"A=-300 x\": unexpected text after the setting"},
      {"A=-WARNING-ERROR",
       "\"A=-WARNING-ERROR\": unexpected text after the setting"},
      {"A=off now", "\"A=off now\": unexpected text after the setting"},
      {"A=offline", "\"A=offline\": " kNoLevel},
      {"A=OFFline", "\"A=OFFline\": " kNoLevel},
      {"A=1--", "\"A=1--\": " kNoLevel},
      {"A=--", "\"A=--\": " kNoLevel},
      {"A=-warn", "\"A=-warn\": " kNoLevel},
      {"A=warn-", "\"A=warn-\": " kNoLevel},
      {"A=WARNINGS-", "\"A=WARNINGS-\": " kNoLevel},
      {"FLPTRACES:400-500",
       "\"FLPTRACES:400-500\": expected '=' after the channel name, not ':'"},
      {"FLPTRACES : off",
       "\"FLPTRACES : off\": expected '=' after the channel name, not ':'"},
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
      {"+detail=us",
       "\"+detail=us\": the entry that starts with '+' is +details="},
      {"+FLPTRACES",
       "\"+FLPTRACES\": the entry that starts with '+' is +details="},
      {"+details", "\"+details\": expected '=' after +details"},
      {"+details:us", "\"+details:us\": expected '=' after +details"},
      {"+details=", "\"+details=\": " kOneDetailEach},
      {"+details=ns", "\"+details=ns\": " kOneDetailEach},
      {"+details=thread+", "\"+details=thread+\": " kOneDetailEach},
      {"+details=off+thread", "\"+details=off+thread\": " kOneDetailEach},
      {"+details=thread+off", "\"+details=thread+off\": " kOneDetailEach},
      {"+details=thread us",
       "\"+details=thread us\": unexpected text after the setting"},
      {"+details=ms+us",
       "\"+details=ms+us\": ms and us both ask for the fraction of a "
       "second: give one"},
      {"+details=zone+thread+utc",
       "\"+details=zone+thread+utc\": zone and utc both ask for the zone: "
       "give one"},
      {"+details=thread\x1b[2J",
       "\"+details=thread\\x1b[2J\": unexpected text after the setting"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Strings warnings;
    // A malformed entry is dropped whole: "A=1-2x" does not leave "A=1-2" in force.
    EXPECT_EQ(Strings{}, SettingsSyntax::DescribeSettings(c.text, warnings));
    // Comparing the whole list also fixes the count, so a second complaint about the same entry
    // would fail. The std::string is needed to start the sum, because two character pointers
    // cannot be added.
    EXPECT_EQ(Strings{std::string("QIM_TRACE: ignoring malformed entry ") +
                      c.warning},
              warnings);
  }
}

TEST(QIMTraceSettingsTest, EntriesAroundAMalformedOneStillApply) {
  Strings warnings;
  // The extra parentheses keep the macro from taking the comma inside the braces as the end of its
  // argument; the preprocessor groups by parentheses only.
  EXPECT_EQ((Strings{"A", "C=1-2"}),
            SettingsSyntax::DescribeSettings("A,B=x,C=1-2,=", warnings));
  // One warning for "B=x" and one for the lone "=".
  EXPECT_EQ(2U, warnings.size());
}

// Builds the expected hint from the name in the setting and the name of the opened channel, in
// that order. Both go in unchanged, so a row whose channel has a control byte must pass it already
// escaped.
std::string Hint(const std::string& given, const std::string& opened) {
  return "QIM_TRACE names \"" + given + "\"; the channel \"" + opened +
         "\" was opened: is it the one you meant?";
}

// Names count as near when they differ in case alone or by up to two letters: "FLPTRCE" lacks two
// letters of "FLPTRACES" and is hinted at, "FLPTRC" lacks three and is not. What follows the name
// makes no difference, as the rows with a range and with off show.
TEST(QIMTraceSettingsTest, ChannelOpenedUnderANearNameIsHintedAt) {
  const struct {
    const char* text;
    // The order matters because a hint is decided when a channel opens. With "FLPTRACE" set,
    // opening "FLPTRACE" first leaves nothing to hint at, whereas opening "FLPTRACES" first gives
    // the hint, since the exact name has not been seen yet.
    Strings opened;  // in this order
    // Grouped by opened channel, and within one channel in the order of the names in the setting.
    // An opened channel that the setting names exactly gets no hint, even if another name in the
    // setting is near it.
    Strings hints;
  } kCases[] = {
      {"FLPTRACE", {"FLPTRACES"}, {Hint("FLPTRACE", "FLPTRACES")}},
      {"flptraces", {"FLPTRACES"}, {Hint("flptraces", "FLPTRACES")}},
      {"FLPTRACES=400-500", {"flptraces"}, {Hint("FLPTRACES", "flptraces")}},
      {"FLPTRCES", {"FLPTRACES"}, {Hint("FLPTRCES", "FLPTRACES")}},
      {"FLPTRCE", {"FLPTRACES"}, {Hint("FLPTRCE", "FLPTRACES")}},
      {"FLPTRAXYS=off", {"FLPTRACES"}, {Hint("FLPTRAXYS", "FLPTRACES")}},
      {"FLPTRC", {"FLPTRACES"}, {}},  // three letters apart
      {"FLPTRACES", {"FLPTRACES", "OTHER"}, {}},
      // The name given has its channel: nothing to hint at.
      {"FLPTRACE", {"FLPTRACE", "FLPTRACES"}, {}},
      {"FLPTRACE", {"FLPTRACES", "FLPTRACE"}, {Hint("FLPTRACE", "FLPTRACES")}},
      {"FLPTRACES,FLPTRACE", {"FLPTRACES"}, {}},
      // Once per pair of names.
      {"FLPTRACE,flptraces",
       {"FLPTRACES", "FLPTRACEX"},
       {Hint("FLPTRACE", "FLPTRACES"), Hint("flptraces", "FLPTRACES"),
        Hint("FLPTRACE", "FLPTRACEX"), Hint("flptraces", "FLPTRACEX")}},
      // Short names: within one letter from three letters on, else in case.
      {"AB", {"ab", "AC"}, {Hint("AB", "ab")}},
      {"ABC", {"ABD", "AXY"}, {Hint("ABC", "ABD")}},
      // Only well-formed entries give names; "*" gives none.
      {"FLPTRACE=x,*", {"FLPTRACES", "*"}, {}},
      {"", {"FLPTRACES"}, {}},
      // The opened name is shown escaped, as the warnings show entries.
      {"FLPTRACES", {"FLPTRACE\x1b"}, {Hint("FLPTRACES", "FLPTRACE\\x1b")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.hints, SettingsSyntax::NameHints(c.text, c.opened));
  }
}

// One setting of many malformed entries warns about the first twenty and
// counts the rest in one more line; the good entries among them still apply.
TEST(QIMTraceSettingsTest, WarningsOfOneSettingAreCapped) {
  // The counts sit on both sides of the limit: 20 warnings fit without a further line, 21 leave
  // one over and need the singular wording, and 350000 leave 350000 - 20 = 349980.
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
    // The bad entries stand between "A" and "C", so finding "C" in the result shows that reading
    // goes on after the warnings have stopped.
    for (int i = 0; i < c.malformed; ++i) text += ",B=x";
    text += ",C";
    Strings warnings;
    EXPECT_EQ((Strings{"A", "C"}),
              SettingsSyntax::DescribeSettings(text.c_str(), warnings));
    // Past the limit there are 21 lines, the twenty warnings and the one that counts the rest.
    EXPECT_EQ(c.malformed > 20 ? 21U : 20U, warnings.size());
    // An EXPECT lets the test go on after a failure, and taking the first or last element of an
    // empty vector is undefined.
    if (warnings.empty()) continue;
    EXPECT_EQ("QIM_TRACE: ignoring malformed entry \"B=x\": " kNoLevel,
              warnings[0]);
    if (c.last != nullptr) {
      EXPECT_EQ(c.last, warnings.back());
    }
  }
}

// The settings file: entries a line at a time, with comments.

TEST(QIMTraceSettingsFileTest, EntriesOfLinesCommentsAndBlankLines) {
  // A '#' starts a comment anywhere on a line, a line end separates entries just as a comma does,
  // and the carriage return of a CRLF is not part of the entry. Otherwise a file reads like the
  // setting, with repeated channels kept and only the last line details listed.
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
      {"the line details: the last ones hold",
       "+details=thread # which thread\nA\n+details=us+zone\n",
       {"A", "+details=us+zone"}},
  };
  for (const auto& c : kCases) {
    // The row's label is shown and not its text, which spans several lines.
    SCOPED_TRACE(c.what);
    Strings warnings;
    EXPECT_EQ(c.entries, SettingsSyntax::DescribeSettingsFile(
                             c.text, "flp.conf", warnings));
    EXPECT_EQ(Strings{}, warnings);
  }
}

TEST(QIMTraceSettingsFileTest, MalformedEntriesAreWarnedAboutWithTheirLine) {
  Strings warnings;
  EXPECT_EQ((Strings{"A", "C=1-2"}),
            SettingsSyntax::DescribeSettingsFile(
                "# comment\r\nA, B=x\r\n\r\nC=1-2 # fine\nD=2-1,\x1b[2J\n",
                "/etc/flp.conf", warnings));
  // Two bad entries on one line each get a warning with the same line number. The quoted " B=x"
  // keeps the blank after the comma. An entry that starts with a byte no name can have is reported
  // as lacking its name, not as having a wrong character in it.
  EXPECT_EQ(
      (Strings{"/etc/flp.conf:2: ignoring malformed entry \" B=x\": " kNoLevel,
               "/etc/flp.conf:5: ignoring malformed entry \"D=2-1\": MIN is "
               "above MAX",
               "/etc/flp.conf:5: ignoring malformed entry \"\\x1b[2J\": the "
               "channel name is missing"}),
      warnings);
}

// A file that holds secrets rather than settings (a password file where
// the settings file should be) has little of each line shown: the start of
// an entry, enough to find it on its line.
TEST(QIMTraceSettingsFileTest, WarningsQuoteOnlyTheStartOfAnEntry) {
  // One byte more than the twelve that are quoted. Parentheses are needed here: with braces the
  // string would hold just two characters, the one numbered 13 and the escape.
  const std::string kEscapes(13, '\x1b');
  const struct {
    const char* what;
    std::string line;
    // An entry of up to twelve bytes is quoted whole; a longer one is cut there and announced with
    // "beginning". The bytes are counted before escaping, so twelve escapes are shown as 48
    // characters. The reason still comes from the full entry. Entries of QIM_TRACE itself, in the
    // tests above, are quoted in full.
    std::string warning;
  } kCases[] = {
      {"twelve bytes, whole", "FLPTRACES=4O",
       "f.conf:1: ignoring malformed entry \"FLPTRACES=4O\": expected "
       "MIN-MAX, MIN-, -MAX or off after '='"},
      {"thirteen bytes, their start", "FLPTRACES=4OO",
       "f.conf:1: ignoring malformed entry beginning \"FLPTRACES=4O\": "
       "expected MIN-MAX, MIN-, -MAX or off after '='"},
      {"a line of a password file",
       "root:$6$Zy4s8fQe$9bU3kGxQhw0tV1Z2JpLmN5rT7cY8aE:19000:0:99999:7:::",
       "f.conf:1: ignoring malformed entry beginning \"root:$6$Zy4s\": "
       "expected '=' after the channel name, not ':'"},
      {"bytes shown escaped count once each", kEscapes,
       "f.conf:1: ignoring malformed entry beginning \"" +
           std::string("\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b"
                       "\\x1b\\x1b") +
           "\": the channel name is missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Strings warnings;
    // The entries returned are ignored here; only the wording of the warning is under test.
    SettingsSyntax::DescribeSettingsFile(c.line, "f.conf", warnings);
    EXPECT_EQ(Strings{c.warning}, warnings);
  }
}

TEST(QIMTraceSettingsFileTest, WarningsOfOneReadingAreCapped) {
  std::string text;
  // Twenty-five bad lines are five more than get a warning of their own, and the good entry after
  // them must still be found.
  for (int i = 0; i < 25; ++i) text += "bad entry\n";
  text += "A\n";
  Strings warnings;
  EXPECT_EQ(Strings{"A"},
            SettingsSyntax::DescribeSettingsFile(text, "flp.conf", warnings));
  // This has to be an ASSERT, because the checks below index elements 19 and 20.
  ASSERT_EQ(21U, warnings.size());
  EXPECT_EQ(
      "flp.conf:20: ignoring malformed entry \"bad entry\": the channel name "
      "has a character other than letters, digits, '_', '.' and '-'",
      warnings[19]);
  // The closing line gives the file's name without a line number, and is worded differently from
  // the one for QIM_TRACE.
  EXPECT_EQ("flp.conf: 5 more malformed entries ignored without a warning",
            warnings[20]);
}

}  // namespace
