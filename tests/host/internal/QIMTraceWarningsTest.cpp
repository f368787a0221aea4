// The facility's warnings: how they show a path or a name (as the text it
// is, with only what could make a terminal show something else escaped),
// and, for conditions that keep coming back, at most one every few seconds
// for each cause, the next one counting those held back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "internal/QIMTraceWarnings.h"

namespace {

using qimhost::kWarningIntervalMilliseconds;
using qimhost::WarningGates;
using qimhost::WarningKind;

// The time is an argument of admit, so the steps cover many intervals without waiting.
TEST(QIMTraceWarningsTest, OneWarningOfACauseInAWhile) {
  constexpr std::int64_t kStart = 1000000;
  constexpr std::int64_t kInterval = kWarningIntervalMilliseconds;
  // The steps depend on each other and on their order. A cause is the kind together with the code,
  // so code 5, or kLockHeld with 28, passes while kCannotWrite with 28 is held back. The interval
  // runs from the last warning admitted, not from the last attempt: the one at kInterval - 1 does
  // not delay the one at kInterval. That one reports 3, for the attempts at 1, 2 and kInterval -
  // 1, and the count then starts again from zero.
  const struct {
    const char* what;
    std::int64_t at;  // after kStart
    WarningKind kind;
    int code;
    bool admitted;
    unsigned long heldBack;  // said by the one admitted
  } kSteps[] = {
      {"the first of a cause", 0, WarningKind::kCannotWrite, 28, true, 0},
      {"the same again at once", 1, WarningKind::kCannotWrite, 28, false, 0},
      {"and again", 2, WarningKind::kCannotWrite, 28, false, 0},
      {"another code", 3, WarningKind::kCannotWrite, 5, true, 0},
      {"another kind, same code", 4, WarningKind::kLockHeld, 28, true, 0},
      {"just before the interval", kInterval - 1, WarningKind::kCannotWrite, 28,
       false, 0},
      {"once the interval has passed", kInterval, WarningKind::kCannotWrite, 28,
       true, 3},
      {"then held back again", kInterval + 1, WarningKind::kCannotWrite, 28,
       false, 0},
      {"long after, none held back since", 10 * kInterval,
       WarningKind::kCannotWrite, 5, true, 0},
      {"the third of the first cause", 10 * kInterval + 1,
       WarningKind::kCannotWrite, 28, true, 1},
  };
  // Shared by all the steps; a new one for each step would admit everything.
  WarningGates gates;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    // No step expects 99, so an admitted warning that left the count unset would be noticed.
    unsigned long heldBack = 99;
    EXPECT_EQ(step.admitted,
              gates.admit(step.kind, step.code, kStart + step.at, heldBack));
    // The count is only checked for an admitted warning; the zeros in the other rows are
    // placeholders.
    if (step.admitted) {
      EXPECT_EQ(step.heldBack, heldBack);
    }
  }
}

// The line announces the warning that follows it, hence "the next one", and has a singular form
// for a count of 1.
TEST(QIMTraceWarningsTest, HeldBackLineCountsTheWarnings) {
  EXPECT_EQ("QIM_TRACE_FILE: 1 warning like the next one held back",
            qimhost::HeldBackLine("QIM_TRACE_FILE", 1));
  EXPECT_EQ("QIM_TRACE_FILE: 65253 warnings like the next one held back",
            qimhost::HeldBackLine("QIM_TRACE_FILE", 65253));
}

TEST(QIMTraceWarningsTest, TextIsShownAsItIsButForControls) {
  const struct {
    const char* what;
    // A std::string and not a character pointer, because one row contains a NUL and gives its
    // length, 10. Some literals are split in two since a hex escape takes in every hex digit after
    // it: "\x9b" followed directly by "2J" would be read as "\x9b2".
    std::string text;
    // Escapes are written byte by byte with two lower-case digits. A well-formed character is
    // shown or escaped as a whole: U+0080 to U+009F become two escapes each, U+00A0 passes. In
    // malformed UTF-8 each offending byte is escaped, and the ASCII after it stays readable.
    std::string shown;
  } kCases[] = {
      {"plain", "/var/log/qimflp/t.log", "/var/log/qimflp/t.log"},
      {"a Windows path", "C:\\Traces\\x\\t.log", "C:\\Traces\\x\\t.log"},
      {"quotes", "say \"hi\"", "say \"hi\""},
      {"UTF-8 of two, three and four bytes",
       "r\xc3\xa9glages \xe6\x97\xa5\xe6\x9c\xac \xce\xa9 \xf0\x9f\x93\x81",
       "r\xc3\xa9glages \xe6\x97\xa5\xe6\x9c\xac \xce\xa9 \xf0\x9f\x93\x81"},
      {"C0 controls and DEL", std::string("a\x1b[2J\t\n\x7f\0b", 10),
       "a\\x1b[2J\\x09\\x0a\\x7f\\x00b"},
      {"C1 controls",
       "a\xc2\x9b"
       "2J\xc2\x85",
       "a\\xc2\\x9b2J\\xc2\\x85"},
      {"the first and last beyond C1", "\xc2\xa0\xc2\x80\xc2\x9f",
       "\xc2\xa0\\xc2\\x80\\xc2\\x9f"},
      {"bidirectional controls and separators",
       // NOLINTNEXTLINE(misc-misleading-bidirectional): what is tested.
       "a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xe2\x80\x8f"
       "d\xe2\x80\xa8"
       "e\xd8\x9c",
       "a\\xe2\\x80\\xaeb\\xe2\\x81\\xa6c\\xe2\\x80\\x8fd\\xe2\\x80\\xa8e\\xd8"
       "\\x9c"},
      {"Latin-1", "caf\xe9.log", "caf\\xe9.log"},
      {"a stray continuation byte", "a\x80z", "a\\x80z"},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80\xf5", "\\xf4\\x90\\x80\\x80\\xf5"},
      {"cut short at the end", "t\xe6\x97", "t\\xe6\\x97"},
      {"cut short by ASCII", "\xe6\x97.log", "\\xe6\\x97.log"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.shown, qimhost::TextForDisplay(c.text));
  }
}

// For text that a message puts between double quotes. Where backslashes are doubled, that has to
// cover the text's own: otherwise one standing before a quote would pair with the backslash added
// for the quote and leave the quote free to close. So a\b\" becomes a\\b\\\".
TEST(QIMTraceWarningsTest, QuotedTextCannotEndItsQuote) {
  const struct {
    const char* what;
    std::string text;
    // Backslashes depend on the platform: on Windows they stay single, so paths read normally, and
    // elsewhere they are doubled. The backslash that begins the escape of a control byte is not
    // doubled again.
    std::string shown;
  } kCases[] = {
    {"plain", "/var/log/qimflp/t.log", "/var/log/qimflp/t.log"},
    {"a quote that would end the quoted path",
     "/tmp/x\": cannot open; traces stay in \"/etc",
     "/tmp/x\\\": cannot open; traces stay in \\\"/etc"},
#if defined(_WIN32)
    {"a Windows path", "C:\\Traces\\t.log", "C:\\Traces\\t.log"},
#else
    {"a backslash", "a\\b\\\"", "a\\\\b\\\\\\\""},
    {"controls still escaped once", "a\x1b\\", "a\\x1b\\\\"},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.shown, qimhost::QuotedForDisplay(c.text));
  }
}

}  // namespace
