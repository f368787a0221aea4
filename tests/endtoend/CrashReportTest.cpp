// The crash report (`+crash=on`) and the recent lines (`+recent=N`), end
// to end: a child (CrashReportChild.cpp) crashes or asks for the recent
// lines, and the test reads what reached its standard error, and how it
// ended.
#include <regex.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "endtoend/EndToEnd.h"

namespace {

using qimtest::ChildResult;
using qimtest::MaskTime;
using qimtest::Strings;

// A sanitizer's options, those of the test's own environment with its
// handlers of the fatal signals left out: they would come first, and end
// the child by an exit of their own.
std::string WithoutSanitizerHandlers(const char* name) {
  const char* const given = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return std::string(name) + "=" + (given != nullptr ? given : "") +
         ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
         "handle_abort=0";
}

ChildResult RunCrashChild(const Strings& args, const std::string& settings,
                          const std::string& traceFile = "") {
  return qimtest::RunChild(
      QIMFLP_CRASH_REPORT_CHILD, args,
      {"QIM_TRACE=" + settings,
       traceFile.empty() ? "QIM_TRACE_FILE" : "QIM_TRACE_FILE=" + traceFile,
       "QIM_TRACE_FILE_LIMIT", "QIM_TRACE_CONFIG",
       WithoutSanitizerHandlers("ASAN_OPTIONS"),
       WithoutSanitizerHandlers("TSAN_OPTIONS")});
}

// The shipped trace line expression, in the POSIX engine that rsyslog
// runs it in.
class TraceLineExpression {
 public:
  TraceLineExpression() {
    std::ifstream in(QIMFLP_TRACE_LINE_REGEX);
    std::string first;
    std::getline(in, first);
    compiled_ = regcomp(&expression_, first.c_str(), REG_EXTENDED) == 0;
  }
  ~TraceLineExpression() {
    if (compiled_) regfree(&expression_);
  }
  TraceLineExpression(const TraceLineExpression&) = delete;
  TraceLineExpression& operator=(const TraceLineExpression&) = delete;

  bool reads(const std::string& line) const {
    return compiled_ && regexec(&expression_, line.c_str(), 0, nullptr, 0) == 0;
  }

 private:
  regex_t expression_{};
  bool compiled_ = false;
};

// The lines of `text` that start with `head`.
Strings LinesStartingWith(const std::string& text, const std::string& head) {
  Strings found;
  for (const std::string& line : qimtest::SplitLines(MaskTime(text))) {
    if (line.compare(0, head.size(), head) == 0) found.push_back(line);
  }
  return found;
}

// The lines between the recent lines' two notices, time masked.
Strings RecentLines(const std::string& text) {
  Strings lines;
  bool inside = false;
  for (const std::string& line : qimtest::SplitLines(MaskTime(text))) {
    if (line.find("[QIMTrace] - TIME - INFO - recent lines: the last ") == 0) {
      inside = true;
    } else if (line.find("[QIMTrace] - TIME - INFO - recent lines: end") == 0) {
      inside = false;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The DEBUG lines "TAG - FIRST" to "TAG - LAST" of the child, in order.
Strings HiddenLines(const std::string& tag, int first, int last) {
  Strings lines;
  for (int i = first; i <= last; ++i) {
    lines.push_back("[FLPTRACES] - TIME - DEBUG - " + tag + " - " +
                    std::to_string(i));
  }
  return lines;
}

const char kReport[] = "[QIMTrace] - TIME - ERROR - crash: ";

TEST(CrashReportTest, NamesTheSignalTheFunctionAndTheOpenLine) {
  struct Case {
    const char* scenario;
    const char* settings;
    int signal;
    const char* head;      // the report's first line, after kReport
    const char* function;  // named by the stack's first frame
  };
  const Case kCases[] = {
      {"fault", "FLPTRACES=400-500,+crash=on", SIGSEGV,
       "SIGSEGV (invalid memory reference) at address 0x0000000000000000; "
       "the stack, the open lines and the recent lines follow",
       "CrashChildFaultHere"},
      {"installed", "FLPTRACES=400-500", SIGSEGV,
       "SIGSEGV (invalid memory reference) at address 0x0000000000000000; "
       "the stack, the open lines and the recent lines follow",
       "CrashChildFaultHere"},
      {"overflow", "FLPTRACES=400-500,+crash=on", SIGSEGV,
       "SIGSEGV (invalid memory reference) at address ", "CrashChildRecurse"},
      // On a thread other than the one that installed the report.
      {"thread-fault", "FLPTRACES=400-500,+crash=on", SIGSEGV,
       "SIGSEGV (invalid memory reference) at address 0x0000000000000000; "
       "the stack, the open lines and the recent lines follow",
       "CrashChildFaultHere"},
      {"thread-overflow", "FLPTRACES=400-500,+crash=on", SIGSEGV,
       "SIGSEGV (invalid memory reference) at address ", "CrashChildRecurse"},
      {"abort", "FLPTRACES=400-500,+crash=on", SIGABRT,
       "SIGABRT (abort) sent by process ", "abort"},
  };
  const TraceLineExpression expression;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult result = RunCrashChild({c.scenario, "0"}, c.settings);
    EXPECT_EQ(c.signal, result.termSignal);
    const Strings report = LinesStartingWith(result.err, "[QIMTrace]");
    ASSERT_FALSE(report.empty()) << result.err;
    EXPECT_EQ(0U, report[0].find(std::string(kReport) + c.head)) << report[0];
    const Strings frames =
        LinesStartingWith(result.err, std::string(kReport) + "stack #");
    ASSERT_FALSE(frames.empty()) << result.err;
    // A fault's stack starts at the faulting function; abort() lies below
    // the call that sent the signal.
    if (c.signal == SIGSEGV) {
      EXPECT_NE(std::string::npos, frames[0].find(c.function)) << frames[0];
    }
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [&c](const std::string& frame) {
                              return frame.find(c.function) !=
                                     std::string::npos;
                            }))
        << result.err;
    EXPECT_EQ((Strings{std::string(kReport) +
                       "open line: [FLPTRACES] - TIME - WARNING - about to "
                       "fault - in CrashChildFaultHere"}),
              LinesStartingWith(result.err, std::string(kReport) + "open "));
    EXPECT_EQ((Strings{std::string(kReport) +
                       "end of the report; the process "
                       "ends by " +
                       (c.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT")}),
              LinesStartingWith(result.err, std::string(kReport) + "end "));
    for (const std::string& line : qimtest::SplitLines(result.err)) {
      EXPECT_TRUE(expression.reads(line)) << line;
    }
  }
}

TEST(CrashReportTest, TheEarlierHandlerRunsAfterTheReport) {
  const ChildResult result = RunCrashChild({"earlier-handler", "0"}, "");
  EXPECT_EQ(SIGSEGV, result.termSignal);
  const std::string masked = MaskTime(result.err);
  const std::size_t end =
      masked.find(std::string(kReport) +
                  "end of the report; the process ends by SIGSEGV\n");
  ASSERT_NE(std::string::npos, end) << result.err;
  EXPECT_NE(std::string::npos, masked.find("earlier handler ran\n", end))
      << result.err;
}

TEST(CrashReportTest, NoReportUnlessAskedFor) {
  const struct {
    const char* scenario;
    const char* settings;
  } kCases[] = {
      {"fault", "FLPTRACES=400-500"},
      {"fault", "FLPTRACES=400-500,+crash=on,+crash=off"},
      {"taken-away", "FLPTRACES=400-500,+crash=on"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings);
    const ChildResult result = RunCrashChild({c.scenario, "0"}, c.settings);
    EXPECT_EQ(SIGSEGV, result.termSignal);
    EXPECT_EQ(Strings{}, LinesStartingWith(result.err, "[QIMTrace]"));
  }
}

TEST(CrashReportTest, TakenAwayItLeavesTheSignalSettingsAsTheyWere) {
  const ChildResult result = RunCrashChild({"round-trip", "0"}, "FLPTRACES");
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("changed\nsame\n", result.out);
}

// Each thread that traces while the report is on has an alternate stack
// for it, unless it set one of its own, and gives the report's back as it
// ends.
TEST(CrashReportTest, ThreadsThatTraceGetAnAlternateStack) {
  const struct {
    const char* settings;
    const char* out;
  } kCases[] = {
      {"FLPTRACES,+crash=on", "kept\ngiven\nreleased\n"},
      {"FLPTRACES,+crash=on,+crash=off", "kept\nnone\n"},
      {"FLPTRACES", "kept\nnone\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings);
    const ChildResult result =
        RunCrashChild({"thread-stacks", "0"}, c.settings);
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(c.out, result.out);
  }
}

TEST(CrashReportTest, TheReportGoesToTheTraceFile) {
  const std::string path = qimtest::TempPath("crash-report.log");
  std::remove(path.c_str());
  const ChildResult result = RunCrashChild(
      {"fault", "3"}, "FLPTRACES=400-500,+crash=on,+recent=2", path);
  const std::string file = qimtest::ReadNamedFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(SIGSEGV, result.termSignal);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(HiddenLines("hidden", 1, 2), RecentLines(file));
  EXPECT_EQ(
      1U, LinesStartingWith(file, std::string(kReport) + "open line: ").size())
      << file;
  EXPECT_EQ(1U, LinesStartingWith(file, std::string(kReport) + "end ").size())
      << file;
}

// While the recorder keeps, every level of an active channel is active:
// the module makes the line for the host to keep.
TEST(CrashReportTest, TheRecorderMakesTheLevelsItKeepsActive) {
  const struct {
    const char* settings;
    int level;
    const char* active;
  } kCases[] = {
      {"FLPTRACES=400-500", 300, "0\n"},
      {"FLPTRACES=400-500,+recent=5", 300, "1\n"},
      {"FLPTRACES=400-500,+recent=5", 400, "1\n"},
      {"FLPTRACES=400-500,+recent=5,+recent=off", 300, "0\n"},
      {"FLPTRACES=off,+recent=5", 300, "0\n"},
      {"OTHER,+recent=5", 300, "0\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(c.level));
    const ChildResult result =
        RunCrashChild({"active", std::to_string(c.level)}, c.settings);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.active, result.out);
  }
}

TEST(CrashReportTest, AKeptLineIsCutAtOneKibibyteWithAMark) {
  const std::string head = "[FLPTRACES] - TIME - DEBUG - long - ";
  // As written, with its time: the bytes that count.
  const std::size_t written =
      std::string("[FLPTRACES] - 00-00-00 00:00:00 - DEBUG - long - ").size();
  const std::string cut = " [cut at 1 KiB]";
  // What is left of the text once the mark and the line end take their
  // bytes of the 1024.
  const std::string kept =
      head + std::string(1024 - cut.size() - 1 - written, 'x') + cut;
  const struct {
    std::size_t length;
    std::string kept;
  } kCases[] = {
      // The line end makes the 1024th byte.
      {1023 - written, head + std::string(1023 - written, 'x')},
      {1024 - written, kept},
      {5000, kept},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    const ChildResult result = RunCrashChild({"long", std::to_string(c.length)},
                                             "FLPTRACES=400-500,+recent=3");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(Strings{c.kept}, RecentLines(result.err));
  }
}

TEST(CrashReportTest, TheReportCarriesTheRecentLines) {
  const ChildResult result =
      RunCrashChild({"fault", "200"}, "FLPTRACES=400-500,+crash=on,+recent=50");
  EXPECT_EQ(SIGSEGV, result.termSignal);
  EXPECT_EQ(HiddenLines("hidden", 150, 199), RecentLines(result.err));
  EXPECT_EQ((Strings{"[QIMTrace] - TIME - INFO - recent lines: end, 50 lines "
                     "that the range hid"}),
            LinesStartingWith(result.err,
                              "[QIMTrace] - TIME - INFO - recent lines: end"));
  // Nothing hidden reached the output but through the report.
  EXPECT_EQ(50U,
            LinesStartingWith(result.err, "[FLPTRACES] - TIME - DEBUG").size());
}

TEST(CrashReportTest, RecentLinesOnRequestAreTheLastOnesWhole) {
  struct Case {
    const char* settings;
    int hidden;
    Strings recent;
  };
  const Case kCases[] = {
      {"FLPTRACES=400-500,+recent=50", 200, HiddenLines("hidden", 150, 199)},
      {"FLPTRACES=400-500,+recent=50", 20, HiddenLines("hidden", 0, 19)},
      {"FLPTRACES=WARNING-,+recent=1", 3, HiddenLines("hidden", 2, 2)},
      // A channel that is off keeps nothing, nor one nobody switched on.
      {"FLPTRACES=off,+recent=50", 20, {}},
      {"OTHER,+recent=50", 20, {}},
      // Shown lines are not kept.
      {"FLPTRACES,+recent=50", 20, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    const ChildResult result =
        RunCrashChild({"apply-write", std::to_string(c.hidden)}, c.settings);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.recent, RecentLines(result.err));
    EXPECT_EQ(
        1U, LinesStartingWith(result.err,
                              "[QIMTrace] - TIME - INFO - recent lines: end, " +
                                  std::to_string(c.recent.size()))
                .size())
        << result.err;
  }
}

// A kept line is the line as it would have been written: with the line
// details in force.
TEST(CrashReportTest, KeptLinesCarryTheLineDetails) {
  const ChildResult result = RunCrashChild(
      {"apply-write", "3"}, "FLPTRACES=400-500,+recent=2,+details=ms");
  EXPECT_EQ(0, result.exitCode);
  const std::regex kKept(
      R"(\[FLPTRACES\] - \d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - DEBUG - hidden - )");
  Strings kept;
  for (const std::string& line : qimtest::SplitLines(result.err)) {
    if (std::regex_search(line, kKept))
      kept.push_back(line.substr(line.size() - 1));
  }
  EXPECT_EQ((Strings{"1", "2"}), kept) << result.err;
}

TEST(CrashReportTest, FourThreadsHiddenLinesComeWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  const ChildResult result = RunCrashChild(
      {"threads", std::to_string(kThreads), std::to_string(kLines)},
      "FLPTRACES=400-500,+recent=1000");
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("400\n", result.out);
  const Strings recent = RecentLines(result.err);
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), recent.size());
  int next[kThreads] = {};
  for (const std::string& line : recent) {
    const std::string head = "[FLPTRACES] - TIME - DEBUG - t";
    ASSERT_EQ(0U, line.find(head)) << line;
    const int thread = line[head.size()] - '0';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    EXPECT_EQ(
        head + std::to_string(thread) + " - " + std::to_string(next[thread]),
        line);
    ++next[thread];
  }
  // The shown line went out at once, before the recent lines.
  EXPECT_EQ(0U, MaskTime(result.err)
                    .find("[FLPTRACES] - TIME - WARNING - before the recent "
                          "lines - \n"))
      << result.err;
}

// Asked for while 4 threads keep lines in a ring of 16, again and again:
// each writing holds only whole lines, each thread's in the order they
// were made.
TEST(CrashReportTest, RecentLinesAskedForWhileThreadsKeepThemAreWhole) {
  constexpr int kThreads = 4;
  const ChildResult result =
      RunCrashChild({"concurrent", std::to_string(kThreads), "20000"},
                    "FLPTRACES=400-500,+recent=16");
  EXPECT_EQ(0, result.exitCode);
  ASSERT_FALSE(result.out.empty());
  EXPECT_LT(0, std::stoi(result.out));
  const std::regex kLine(
      R"(\[FLPTRACES\] - TIME - DEBUG - t([0-9]) - ([0-9]+))");
  int writings = 0;
  int lines = 0;
  int last[kThreads] = {};
  bool inside = false;
  for (const std::string& line : qimtest::SplitLines(MaskTime(result.err))) {
    if (line.find("[QIMTrace] - TIME - INFO - recent lines: the last 16 ") ==
        0) {
      ASSERT_FALSE(inside) << "a notice inside a writing";
      inside = true;
      ++writings;
      std::fill(std::begin(last), std::end(last), -1);
      continue;
    }
    if (line.find("[QIMTrace] - TIME - INFO - recent lines: end, ") == 0) {
      ASSERT_TRUE(inside) << "an end without a start";
      inside = false;
      continue;
    }
    std::smatch parts;
    ASSERT_TRUE(inside && std::regex_match(line, parts, kLine)) << line;
    const int thread = std::stoi(parts[1]);
    const int index = std::stoi(parts[2]);
    ASSERT_LT(thread, kThreads) << line;
    EXPECT_LT(last[thread], index) << line;
    last[thread] = index;
    ++lines;
  }
  EXPECT_FALSE(inside);
  EXPECT_EQ(std::stoi(result.out), writings);
  EXPECT_LT(0, lines);
}

}  // namespace
