// The entries of the crash report and the recent lines, `+crash=` and
// `+recent=`, in QIM_TRACE and in the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/QIMTraceSettings.h"

namespace {

using Strings = std::vector<std::string>;

// What the entries of `parsed` ask of the crash report and the recorder.
std::string Described(const qimhost::ParsedSettings& parsed) {
  // Absent and off are told apart: an entry that was not given adds nothing, while off adds
  // "crash=off " or "recent=0 ". The words come in a fixed order, so "+recent=write,+recent=20"
  // reads "recent=20 write ". Each word ends with a space, which the expected texts must have too.
  std::string text;
  if (parsed.crash) text += *parsed.crash ? "crash=on " : "crash=off ";
  if (parsed.recent) text += "recent=" + std::to_string(*parsed.recent) + " ";
  if (parsed.writeRecent) text += "write ";
  return text;
}

// A later entry overrides an earlier one of the same kind, as in "+crash=on,+crash=off", but
// `write` and a count stand side by side. 1 and 100000 are the ends of the accepted range.
TEST(QIMCrashSettingsTest, WellFormedEntries) {
  const struct {
    const char* text;
    const char* described;
  } kCases[] = {
      {"+crash=on", "crash=on "},
      {" +crash = OFF ", "crash=off "},
      {"+crash=on,+crash=off", "crash=off "},
      {"+recent=50", "recent=50 "},
      {"+recent=1", "recent=1 "},
      {"+recent=100000", "recent=100000 "},
      {"+Recent=off", "recent=0 "},
      {"+recent=write", "write "},
      {"+recent=write,+recent=20", "recent=20 write "},
      {"FLPTRACES=400-500,+crash=on,+recent=50,+details=thread",
       "crash=on recent=50 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const qimhost::ParsedSettings parsed =
        qimhost::ParseTraceSettings(c.text, "QIM_TRACE");
    EXPECT_EQ(Strings{}, parsed.warnings);
    EXPECT_EQ(c.described, Described(parsed));
  }
}

TEST(QIMCrashSettingsTest, MalformedEntriesAreWarnedAboutAndChangeNothing) {
  // Shared by the values that are no accepted count: 0 and 100001 lie just outside the range, and
  // 99999999999 does not even fit in 32 bits. "5 lines" gets another warning, because its 5 is
  // valid and only the text after it is not.
  const char* const kCount =
      ": +recent= takes a count of lines from 1 to 100000, off or write";
  const struct {
    const char* text;
    std::string warning;
  } kCases[] = {
      {"+crash", "\"+crash\": expected '=' after +crash"},
      {"+crash=yes", "\"+crash=yes\": +crash= takes on or off"},
      {"+crash=", "\"+crash=\": +crash= takes on or off"},
      {"+crash=on off", "\"+crash=on off\": unexpected text after the setting"},
      {"+recent", "\"+recent\": expected '=' after +recent"},
      {"+recent=0", std::string("\"+recent=0\"") + kCount},
      {"+recent=100001", std::string("\"+recent=100001\"") + kCount},
      {"+recent=99999999999", std::string("\"+recent=99999999999\"") + kCount},
      {"+recent=-5", std::string("\"+recent=-5\"") + kCount},
      {"+recent=ten", std::string("\"+recent=ten\"") + kCount},
      {"+recent=5 lines",
       "\"+recent=5 lines\": unexpected text after the setting"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const qimhost::ParsedSettings parsed =
        qimhost::ParseTraceSettings(c.text, "QIM_TRACE");
    EXPECT_EQ(Strings{"QIM_TRACE: ignoring malformed entry " + c.warning},
              parsed.warnings);
    // A rejected entry leaves its field unset, not off or zero, which would show up here as
    // "crash=off " or "recent=0 ".
    EXPECT_EQ("", Described(parsed));
  }
}

TEST(QIMCrashSettingsTest, TheSettingsFileAsksOnLinesOfTheirOwn) {
  // Entries are separated by line ends here, and a `#` starts a comment both on a line of its own
  // and after an entry. Were either comment read as part of an entry, a warning would show it.
  const qimhost::ParsedSettings parsed = qimhost::ParseSettingsFile(
      "# keep the last lines\n+recent=200\nFLPTRACES=WARNING-\n"
      "+crash=on # and say why it crashed\n+recent=write\n",
      "flp.conf");
  EXPECT_EQ(Strings{}, parsed.warnings);
  EXPECT_EQ("crash=on recent=200 write ", Described(parsed));
}

}  // namespace
