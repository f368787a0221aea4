// The trace line's regular expression (share/trace-line.regex), run by the
// POSIX engine that rsyslog uses against every form of line the module
// writes, under every setting of the line details; and the copies that the
// tools need in their own files (the rsyslog recipe, the lnav format,
// docs/operations.md), checked against it.
#include <regex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QIMFLPTraceMacros.h"
#include "QIMFLPTracesServices.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMTraApplySettings.h"
#include "support/LineDetailsCaptureTest.h"

namespace {

using qimtest::LineDetailsCaptureTest;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Strings = std::vector<std::string>;

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ReadRules() { return ReadFile(QIMFLP_RSYSLOG_RULES); }

// The one source: the first line of its file.
std::string TraceLineExpression() {
  const std::string content = ReadFile(QIMFLP_TRACE_LINE_REGEX);
  return content.substr(0, content.find('\n'));
}

// Every regular expression that the rules give re_extract().
Strings ExtractedExpressions(const std::string& rules) {
  static const std::string kOpen = "re_extract($msg, '";
  Strings found;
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
  std::string channel, time, level, message, source, function, thread;
};

// The expression compiled as rsyslog compiles it: POSIX extended syntax.
class LineExpression {
 public:
  explicit LineExpression(const std::string& pattern)
      : ok_(regcomp(&compiled_, pattern.c_str(), REG_EXTENDED) == 0) {}
  ~LineExpression() {
    if (ok_) regfree(&compiled_);
  }
  LineExpression(const LineExpression&) = delete;
  LineExpression& operator=(const LineExpression&) = delete;

  bool ok() const { return ok_; }

  // As the rules extract them: groups 1, 2 and 7, the message from groups
  // 9 and 13 (an entry or exit line's arrow, and the text after the source
  // place), the place's groups 11 and 12, and the thread's, 6.
  bool split(const std::string& text, Fields& fields) const {
    regmatch_t groups[14];
    if (!ok_ || regexec(&compiled_, text.c_str(), 14, groups, 0) != 0) {
      return false;
    }
    const auto group = [&](int n) {
      const regmatch_t& g = groups[n];
      return g.rm_so < 0
                 ? std::string()
                 : text.substr(static_cast<std::size_t>(g.rm_so),
                               static_cast<std::size_t>(g.rm_eo - g.rm_so));
    };
    fields = Fields{group(1),  group(2),  group(7), group(9) + group(13),
                    group(11), group(12), group(6)};
    return true;
  }

 private:
  regex_t compiled_{};
  bool ok_;
};

// An lnav pattern: PCRE with named groups, run here as ECMAScript, which
// reads these patterns alike once the names are taken out.
class LnavPattern {
 public:
  explicit LnavPattern(const std::string& pattern) {
    std::string plain;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
      const char c = pattern[at];
      if (c == '\\' && at + 1 < pattern.size()) {
        plain += pattern.substr(at++, 2);
      } else if (pattern.compare(at, 3, "(?<") == 0) {
        const std::size_t close = pattern.find('>', at);
        names_.push_back(pattern.substr(at + 3, close - at - 3));
        plain += '(';
        at = close;
      } else {
        if (c == '(' && pattern.compare(at, 2, "(?") != 0) names_.push_back("");
        plain += c;
      }
    }
    regex_ = std::regex(plain);
  }

  // The named groups of a match, "" for those that took part in none.
  bool match(const std::string& text,
             std::map<std::string, std::string>& groups) const {
    std::smatch found;
    if (!std::regex_match(text, found, regex_)) return false;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!names_[i].empty()) groups[names_[i]] = found[i + 1].str();
    }
    return true;
  }

 private:
  std::vector<std::string> names_;  // of each capturing group, in order
  std::regex regex_;
};

// The patterns of the lnav format, by name ("call", "line"), unescaped from
// their JSON strings.
std::map<std::string, std::string> LnavPatterns() {
  const std::string format = ReadFile(QIMFLP_LNAV_FORMAT);
  std::map<std::string, std::string> patterns;
  static const std::string kPattern = "\"pattern\": \"";
  for (std::size_t at = format.find(kPattern); at != std::string::npos;
       at = format.find(kPattern, at)) {
    const std::size_t nameEnd = format.rfind("\": {", at);
    const std::size_t nameStart = format.rfind('"', nameEnd - 1) + 1;
    std::string pattern;
    for (at += kPattern.size(); at < format.size() && format[at] != '"'; ++at) {
      if (format[at] == '\\') ++at;  // \\ and \" alone occur
      pattern += format[at];
    }
    patterns[format.substr(nameStart, nameEnd - nameStart)] = pattern;
  }
  return patterns;
}

// The shared expression, and the lines the module writes through the
// capture, with the pinned clock.
class TraceLineRegexTest : public LineDetailsCaptureTest {
 protected:
  TraceLineRegexTest()
      : used_(ExtractedExpressions(ReadRules())),
        expression_(TraceLineExpression()) {}

  // What imfile makes one record of: the lines written, joined.
  std::string record() const {
    std::string joined;
    for (const std::string& line : lines()) {
      joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
  }

  const Strings used_;
  const LineExpression expression_;
};

TEST_F(TraceLineRegexTest, RsyslogAndOperationsDocCopiesAreTheOneExpression) {
  const std::string expression = TraceLineExpression();
  ASSERT_TRUE(expression_.ok()) << expression;
  ASSERT_EQ(8U, used_.size()) << "channel, time, level, message (two "
                                 "groups), thread, source and function";
  for (const std::string& copy : used_) EXPECT_EQ(expression, copy);
  const std::string rules = ReadRules();
  EXPECT_NE(std::string::npos, rules.find("\n#   " + expression + "\n"))
      << "the comment at the top of the rules shows another expression";
  // Each line is a record: imfile holds a record of several lines until
  // the next one starts, and drops it when the file is renamed.
  EXPECT_EQ(std::string::npos, rules.find("startmsg.regex=\""))
      << "the rules join lines into records";
  EXPECT_NE(std::string::npos,
            ReadFile(QIMFLP_OPERATIONS_DOC).find("\n" + expression + "\n"))
      << "docs/operations.md shows another expression";
}

// Lines that carry the source place, as builds that ask for it write
// them; named functions, so that the place names them.
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 1
void PlacedWarning() { QIMFLP_WARNING("m") << 3 << endl; }
void PlacedEmptyMessage() { QIMFLP_ERROR("") << "x" << endl; }
void PlacedHeaderOnly() { QIMFLP_WARNING_HEADER() << "w" << endl; }
void PlacedExit() { QIMFLP_TRACE_ENTRY_EXIT(0, 100, "f", "12") << endl; }
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 2
void PlacedInFunction() { QIMFLP_TRACE(150, "a - b") << "[c]" << endl; }
void PlacedEntryInFunction() {
  QIMFLP_TRACE_ENTRY_EXIT(1, 500, "f", "") << endl;
}
void PlacedListInFunction() {
  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  QIMFLP_DEBUG("parts") << parts;
}
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0

// Every form of line the module writes, and the level and message that
// the expression reads from it; for a line with a source place, the file
// the place names (followed by the line's number) and its function.
struct Form {
  const char* name;
  void (*write)();
  const char* level;
  const char* message;
  const char* file = "";
  const char* function = "";
};

const Form kForms[] = {
    {"TraError", [] { Services::TraError("m") << 5 << endl; }, "ERROR",
     "m - 5"},
    {"TraWarning", [] { Services::TraWarning("m") << 3 << endl; }, "WARNING",
     "m - 3"},
    {"TraVerbose", [] { Services::TraVerbose("m") << endl; }, "VERBOSE",
     "m - "},
    {"TraDebug", [] { Services::TraDebug("m") << 2.5 << endl; }, "DEBUG",
     "m - 2.5"},
    {"TraInfo", [] { Services::TraInfo("m") << endl; }, "DEBUG", "m - "},
    {"TraEntryMessage", [] { Services::TraEntryMessage("m") << endl; }, "DEBUG",
     "m - "},
    {"empty message", [] { Services::TraError("") << "x" << endl; }, "ERROR",
     "x"},
    {"TraError()", [] { Services::TraError() << endl; }, "ERROR", ""},
    {"TraWarning()", [] { Services::TraWarning() << "w" << endl; }, "WARNING",
     "w"},
    {"TraDebug()", [] { Services::TraDebug() << 1 << endl; }, "DEBUG", "1"},
    {"TraInfo()", [] { Services::TraInfo() << endl; }, "DEBUG", ""},
    {"Trace at 100", [] { Services::Trace(100, "m") << endl; }, "INFO", "m - "},
    {"Trace at 150", [] { Services::Trace(150, "m") << 7 << endl; }, "",
     "m - 7"},
    {"Trace at 150, no message", [] { Services::Trace(150, "") << endl; }, "",
     ""},
    {"entry", [] { Services::TraceEntryExit(1, 100, "f", "") << endl; }, "INFO",
     ">>> f "},
    {"exit", [] { Services::TraceEntryExit(0, 100, "f", "") << endl; }, "INFO",
     "<<< f "},
    {"exit with result",
     [] { Services::TraceEntryExit(0, 100, "f", "12") << endl; }, "INFO",
     "<<< f returns [12] "},
    {"entry at 500", [] { Services::TraceEntryExit(1, 500, "f", "") << endl; },
     "ERROR", ">>> f "},
    {"entry, no label",
     [] { Services::TraceEntryExit(1, 150, "f", "") << endl; }, "", ">>> f "},
    {"separators in the text",
     [] { Services::TraWarning("a - b") << "- [c] >>> d" << endl; }, "WARNING",
     "a - b - - [c] >>> d"},
    {"list",
     [] {
       QIMListValQIMUnicodeString parts;
       parts.Append("wheel");
       parts.Append("axle");
       Services::TraDebug("parts") << parts;
     },
     "DEBUG", "parts - wheel\naxle"},
    {"brackets that are no source place",
     [] { Services::TraWarning("[draft] - y") << endl; }, "WARNING",
     "[draft] - y - "},
    {"source place", PlacedWarning, "WARNING", "m - 3",
     "TraceLineRegexTest.cpp"},
    {"source place, empty message", PlacedEmptyMessage, "ERROR", "x",
     "TraceLineRegexTest.cpp"},
    {"source place, header only", PlacedHeaderOnly, "WARNING", "w",
     "TraceLineRegexTest.cpp"},
    {"source place, exit", PlacedExit, "INFO", "<<< f returns [12] ",
     "TraceLineRegexTest.cpp"},
    {"source place and function", PlacedInFunction, "", "a - b - [c]",
     "TraceLineRegexTest.cpp", "PlacedInFunction"},
    {"source place and function, entry", PlacedEntryInFunction, "ERROR",
     ">>> f ", "TraceLineRegexTest.cpp", "PlacedEntryInFunction"},
    {"source place and function, list", PlacedListInFunction, "DEBUG",
     "parts - wheel\naxle", "TraceLineRegexTest.cpp", "PlacedListInFunction"},
};

// The source place read from a line: empty when `form` writes none, else
// its file, a colon and a line number.
void ExpectSource(const Form& form, const std::string& source) {
  const std::string file = form.file;
  if (file.empty()) {
    EXPECT_EQ("", source);
    return;
  }
  const std::string number =
      source.substr(std::min(source.size(), file.size() + 1));
  EXPECT_EQ(file + ":" + number, source);
  EXPECT_FALSE(number.empty()) << source;
  EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789"))
      << source;
}

// Every setting of the line details, and the time that the lines then
// show, and whether they show the thread's id.
struct Details {
  const char* setting;
  std::string time;
  bool thread;
};

constexpr const char* kLocalTime = LineDetailsCaptureTest::kLocalTime;
constexpr const char* kUniversalTime = LineDetailsCaptureTest::kUniversalTime;

const Details kDetails[] = {
    {"+details=off", kLocalTime, false},
    {"+details=thread", kLocalTime, true},
    {"+details=ms", kLocalTime + std::string(".012"), false},
    {"+details=us", kLocalTime + std::string(".012345"), false},
    {"+details=zone", kLocalTime + std::string(" -0330"), false},
    {"+details=utc", kUniversalTime + std::string(" +0000"), false},
    {"+details=thread+ms+zone", kLocalTime + std::string(".012 -0330"), true},
    {"+details=thread+us+utc", kUniversalTime + std::string(".012345 +0000"),
     true},
};

// Lines that are no trace lines.
const char* const kOtherLines[] = {
    "axle",
    "QIM_TRACE: ignoring malformed entry \"A=5-1\": MIN is above MAX",
    "[FLPTRACES] - 24-01-31 09:05 - ERROR - m - ",
    "[FLP TRACES] - 24-01-31 09:05:07 - ERROR - m - ",
    "[FLPTRACES] - 24-01-31 09:05:07 - ERROR",
    "[FLPTRACES] - 24-01-31 09:05:07.1234 - ERROR - m - ",
    "[FLPTRACES] - 24-01-31 09:05:07 +01 - ERROR - m - ",
    "[FLPTRACES] - 24-01-31 09:05:07 +0100 -0100 - ERROR - m - ",
    "[FLPTRACES] - 24-01-31 09:05:07 - 42a - ERROR - m - ",
    "[FLPTRACES] - 24-01-31 09:05:07 - 42 - 43 - ERROR - m - ",
};

// Writes every form of line under every setting of the line details into
// `capture`, and checks each with `check`.
template <typename Check>
void ForEachLine(QIMTraceCapture& capture, Check check) {
  for (const Details& details : kDetails) {
    SCOPED_TRACE(details.setting);
    EXPECT_EQ(0, QIMTraApplySettings(details.setting));
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      capture.clear();
      form.write();
      check(details, form);
    }
  }
}

TEST_F(TraceLineRegexTest, SplitsEveryFormOfLineTheModuleWrites) {
  ASSERT_TRUE(expression_.ok());
  ForEachLine(*capture_, [this](const Details& details, const Form& c) {
    const std::string text = record();
    Fields fields;
    ASSERT_TRUE(expression_.split(text, fields)) << text;
    EXPECT_EQ("FLPTRACES", fields.channel);
    EXPECT_EQ(details.time, fields.time);
    EXPECT_EQ(details.thread ? qimtest::ThisThreadId() : "", fields.thread);
    EXPECT_EQ(c.level, fields.level);
    EXPECT_EQ(c.message, fields.message);
    ExpectSource(c, fields.source);
    EXPECT_EQ(c.function, fields.function);
  });
}

TEST_F(TraceLineRegexTest, LnavPatternsReadWhatTheExpressionReads) {
  ASSERT_TRUE(expression_.ok());
  const std::map<std::string, std::string> patterns = LnavPatterns();
  ASSERT_EQ(2U, patterns.size());
  const LnavPattern call(patterns.at("call"));
  const LnavPattern line(patterns.at("line"));
  ForEachLine(*capture_, [&](const Details& /*details*/, const Form& /*form*/) {
    const std::string first = lines().at(0);  // lnav's log line
    Fields fields;
    ASSERT_TRUE(expression_.split(first, fields)) << first;
    std::map<std::string, std::string> asCall;
    std::map<std::string, std::string> asLine;
    const bool isCall = call.match(first, asCall);
    ASSERT_NE(isCall, line.match(first, asLine)) << "one pattern, not two";
    const auto& read = isCall ? asCall : asLine;
    EXPECT_EQ(fields.channel, read.at("channel"));
    EXPECT_EQ(fields.time, read.at("timestamp"));
    EXPECT_EQ(fields.thread, read.at("thread"));
    EXPECT_EQ(fields.level, read.at("label"));
    EXPECT_EQ(fields.message.substr(0, fields.message.find('\n')),
              isCall ? read.at("call") + " " + read.at("body") + " "
                     : read.at("body"));
    EXPECT_EQ(fields.source, read.at("source"));
    EXPECT_EQ(fields.function, read.at("source_function"));
  });
  for (const char* other : kOtherLines) {
    std::map<std::string, std::string> read;
    EXPECT_FALSE(call.match(other, read) || line.match(other, read)) << other;
  }
}

TEST_F(TraceLineRegexTest, OtherLinesDoNotMatch) {
  ASSERT_TRUE(expression_.ok());
  for (const char* line : kOtherLines) {
    Fields fields;
    EXPECT_FALSE(expression_.split(line, fields)) << line;
  }
}

}  // namespace
