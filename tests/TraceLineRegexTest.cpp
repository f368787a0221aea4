// The regular expression of the rsyslog recipe (share/rsyslog), read from
// its configuration and run by the same POSIX engine that rsyslog uses,
// against every form of line the module writes.
#include <regex.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMListValQIMUnicodeString.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::TraceCaptureTest;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Strings = std::vector<std::string>;

// The path is a macro that the build must define. When the file cannot be opened, the result is an
// empty string, which shows up as the failed count of expressions in the first test.
std::string ReadRules() {
  std::ifstream in(QIMFLP_RSYSLOG_RULES);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every regular expression that the rules give re_extract().
Strings ExtractedExpressions(const std::string& rules) {
  // The search is for this exact text, including the single space and the opening quote, so a call
  // laid out differently in the rules is not found.
  static const std::string kOpen = "re_extract($msg, '";
  Strings found;
  // Each pass moves past the opening text and takes what precedes the next quote. For
  // "re_extract($msg, 'a(b)'" at position 0, the expression starts at 18, the quote is at 22, and
  // the 4 characters "a(b)" are kept. An expression with no closing quote ends the scan and is
  // dropped.
  for (std::size_t at = rules.find(kOpen); at != std::string::npos;
       at = rules.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t end = rules.find('\'', at);
    if (end == std::string::npos) break;
    found.push_back(rules.substr(at, end - at));
  }
  return found;
}

struct Fields {
  std::string channel, time, level, message;
};

// The expression compiled as rsyslog compiles it: POSIX extended syntax.
class LineExpression {
 public:
  explicit LineExpression(const std::string& pattern)
      : ok_(regcomp(&compiled_, pattern.c_str(), REG_EXTENDED) == 0) {}
  ~LineExpression() {
    // After a failed regcomp the contents of compiled_ are undefined, so there is nothing that may
    // be freed.
    if (ok_) regfree(&compiled_);
  }
  // A copy would share the memory behind compiled_, and both destructors would free it.
  LineExpression(const LineExpression&) = delete;
  LineExpression& operator=(const LineExpression&) = delete;

  bool ok() const { return ok_; }

  // Groups 1, 2, 3 and 5, as the rules extract them.
  bool split(const std::string& text, Fields& fields) const {
    // Slot 0 holds the whole match, so six slots are needed to reach group 5.
    regmatch_t groups[6];
    // Without REG_NEWLINE a newline is an ordinary character, which lets a message of several
    // joined lines match as one text. On failure the fields are left as they were.
    if (!ok_ || regexec(&compiled_, text.c_str(), 6, groups, 0) != 0) {
      return false;
    }
    // A group that took no part in the match has the offset -1 and becomes an empty string; cast
    // to size_t, it would make substr throw. Otherwise rm_eo is one past the end: offsets 1 and 10
    // in "[FLPTRACES]" give the 9 characters of the channel.
    const auto group = [&](int n) {
      const regmatch_t& g = groups[n];
      return g.rm_so < 0
                 ? std::string()
                 : text.substr(static_cast<std::size_t>(g.rm_so),
                               static_cast<std::size_t>(g.rm_eo - g.rm_so));
    };
    fields = Fields{group(1), group(2), group(3), group(5)};
    return true;
  }

 private:
  // Must stay declared before ok_: members are initialised in this order, and regcomp fills this
  // one while ok_ is being initialised. The other way round, the zeroing would wipe the compiled
  // expression.
  regex_t compiled_{};
  bool ok_;
};

// The rules' expression, and the lines the module writes through the
// capture, with the pinned clock.
class TraceLineRegexTest : public TraceCaptureTest {
 protected:
  TraceLineRegexTest()
      : used_(ExtractedExpressions(ReadRules())),
        expression_(used_.empty() ? "" : used_[0]) {}

  // What imfile makes one record of: the lines written, joined.
  std::string record() const {
    std::string joined;
    for (const std::string& line : lines()) {
      joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
  }

  // Must stay declared before expression_, which is built from its first element. The constructor
  // checks for an empty list because used_[0] would then be out of bounds.
  const Strings used_;
  const LineExpression expression_;
};

TEST_F(TraceLineRegexTest, RulesUseTheOneDocumentedExpression) {
  // Fatal, because the checks below read used_[0].
  ASSERT_EQ(4U, used_.size()) << "channel, time, level and message";
  for (const std::string& expression : used_) {
    EXPECT_EQ(used_[0], expression);
  }
  // The match takes in the "#", three spaces and the line end, so the comment must hold the whole
  // expression alone on its line.
  EXPECT_NE(std::string::npos, ReadRules().find("#   " + used_[0] + "\n"))
      << "the comment at the top shows another expression";
  EXPECT_TRUE(expression_.ok());
}

TEST_F(TraceLineRegexTest, SplitsEveryFormOfLineTheModuleWrites) {
  ASSERT_TRUE(expression_.ok());
  // The lambdas capture nothing, so that they convert to plain function pointers. An empty level
  // is expected for 150, which has no label, unlike 100 (INFO) and 500 (ERROR).
  const struct {
    const char* form;
    void (*write)();
    const char* level;
    const char* message;
  } kCases[] = {
      {"TraError", [] { Services::TraError("m") << 5 << endl; }, "ERROR",
       "m - 5"},
      {"TraWarning", [] { Services::TraWarning("m") << 3 << endl; }, "WARNING",
       "m - 3"},
      {"TraVerbose", [] { Services::TraVerbose("m") << endl; }, "VERBOSE",
       "m - "},
      {"TraDebug", [] { Services::TraDebug("m") << 2.5 << endl; }, "DEBUG",
       "m - 2.5"},
      {"TraInfo", [] { Services::TraInfo("m") << endl; }, "DEBUG", "m - "},
      {"TraEntryMessage", [] { Services::TraEntryMessage("m") << endl; },
       "DEBUG", "m - "},
      {"empty message", [] { Services::TraError("") << "x" << endl; }, "ERROR",
       "x"},
      {"TraError()", [] { Services::TraError() << endl; }, "ERROR", ""},
      {"TraWarning()", [] { Services::TraWarning() << "w" << endl; }, "WARNING",
       "w"},
      {"TraDebug()", [] { Services::TraDebug() << 1 << endl; }, "DEBUG", "1"},
      {"TraInfo()", [] { Services::TraInfo() << endl; }, "DEBUG", ""},
      {"Trace at 100", [] { Services::Trace(100, "m") << endl; }, "INFO",
       "m - "},
      {"Trace at 150", [] { Services::Trace(150, "m") << 7 << endl; }, "",
       "m - 7"},
      {"Trace at 150, no message", [] { Services::Trace(150, "") << endl; }, "",
       ""},
      {"entry", [] { Services::TraceEntryExit(1, 100, "f", "") << endl; },
       "INFO", ">>> f "},
      {"exit", [] { Services::TraceEntryExit(0, 100, "f", "") << endl; },
       "INFO", "<<< f "},
      {"exit with result",
       [] { Services::TraceEntryExit(0, 100, "f", "12") << endl; }, "INFO",
       "<<< f returns [12] "},
      {"entry at 500",
       [] { Services::TraceEntryExit(1, 500, "f", "") << endl; }, "ERROR",
       ">>> f "},
      {"entry, no label",
       [] { Services::TraceEntryExit(1, 150, "f", "") << endl; }, "", ">>> f "},
      {"separators in the text",
       [] { Services::TraWarning("a - b") << "- [c] >>> d" << endl; },
       "WARNING", "a - b - - [c] >>> d"},
      {"list",
       [] {
         // The list is written without endl, and its two elements must come out as one message
         // over two lines.
         QIMListValQIMUnicodeString parts;
         parts.Append("wheel");
         parts.Append("axle");
         Services::TraDebug("parts") << parts;
       },
       "DEBUG", "parts - wheel\naxle"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.form);
    // Without this, the lines of earlier cases would be joined into this record.
    capture_->clear();
    c.write();
    const std::string text = record();
    Fields fields;
    // Fatal, since the fields mean nothing without a match; it also ends the test, so later cases
    // do not run.
    ASSERT_TRUE(expression_.split(text, fields)) << text;
    EXPECT_EQ("FLPTRACES", fields.channel);
    EXPECT_EQ(kTime, fields.time);
    EXPECT_EQ(c.level, fields.level);
    EXPECT_EQ(c.message, fields.message);
  }
}

TEST_F(TraceLineRegexTest, OtherLinesDoNotMatch) {
  ASSERT_TRUE(expression_.ok());
  // "axle" is the second line of the list case above, which belongs to a record only once joined.
  // The last three each spoil a good line in one place: no seconds in the time, a space in the
  // channel, nothing after the level.
  const char* const kLines[] = {
      "axle",
      "QIM_TRACE: ignoring malformed entry \"A=5-1\": MIN is above MAX",
      "[FLPTRACES] - 24-01-31 09:05 - ERROR - m - ",
      "[FLP TRACES] - 24-01-31 09:05:07 - ERROR - m - ",
      "[FLPTRACES] - 24-01-31 09:05:07 - ERROR",
  };
  for (const char* line : kLines) {
    Fields fields;
    EXPECT_FALSE(expression_.split(line, fields)) << line;
  }
}

}  // namespace
