// What reaches a real output: a child process traces, and the test reads
// its standard streams or its trace file.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ChildTexts.h"

namespace {

using qimtest::ChildResult;
using qimtest::ErrorOutput;
using qimtest::RunChild;
using qimtest::SplitLines;
using qimtest::TraceChildPath;
using Strings = std::vector<std::string>;
using LineCounts = std::map<std::string, int>;

// The head of a WARNING line of the services; '#' stands for a digit.
constexpr const char* kWarningHead =
    "[FLPTRACES] - ##-##-## ##:##:## - WARNING";

ChildResult RunTraceChild(const Strings& args, const Strings& environment,
                          ErrorOutput errorOutput = ErrorOutput::kCaptured) {
  Strings env = {"QIM_TRACE", "QIM_TRACE_FILE"};  // unset unless given
  env.insert(env.end(), environment.begin(), environment.end());
  return RunChild(TraceChildPath(), args, env, errorOutput);
}

// Trace lines carry the real time: replace it by a fixed mark.
std::string MaskTime(const std::string& text) {
  static const std::regex kTime(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(text, kTime, "TIME");
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &moment);
#else
  localtime_r(&moment, &local);
#endif
  return local;
}

std::string TempPath(const char* name) {
  return testing::TempDir() + "qimflp-" + std::to_string(getpid()) + "-" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct FileRun {
  ChildResult result;
  std::string text;  // of the trace file
  Strings lines;     // of the trace file
};

// Runs the child with `setting` and a trace file of its own, named `name`,
// and reads the file's lines.
FileRun RunIntoFile(const char* name, const Strings& args,
                    const std::string& setting) {
  const std::string path = TempPath(name);
  std::remove(path.c_str());
  // Braced initialisers run in order: the child ends before the file is read.
  FileRun run{RunTraceChild(args, {setting, "QIM_TRACE_FILE=" + path}),
              ReadFile(path),
              {}};
  run.lines = SplitLines(run.text);
  std::remove(path.c_str());
  return run;
}

bool FollowsShape(const std::string& text, const std::string& shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Reads `text` as lines "HEAD - TAG - INDEX", each ended by '\n', where HEAD
// follows `headShape` ('#' a digit). Fails on the first line that is torn or
// out of place: each tag's indices must run 0, 1, 2... Counts each tag's
// lines in `counts`.
testing::AssertionResult WholeLinesInOrder(const std::string& text,
                                           const std::string& headShape,
                                           LineCounts& counts) {
  if (!text.empty() && text.back() != '\n') {
    return testing::AssertionFailure() << "the last line has no end";
  }
  const std::string head = headShape + " - ";
  for (const std::string& line : SplitLines(text)) {
    const std::size_t last = line.rfind(" - ");
    const std::size_t digits = line.size() - last - 3;
    if (!FollowsShape(line, head) || last == std::string::npos ||
        last <= head.size() || digits == 0 || digits > 9 ||
        line.find_first_not_of("0123456789", last + 3) != std::string::npos) {
      return testing::AssertionFailure() << "torn line: " << line;
    }
    const std::string tag = line.substr(head.size(), last - head.size());
    const int index = std::stoi(line.substr(last + 3));
    int& next = counts[tag];
    if (index != next) {
      return testing::AssertionFailure()
             << "expected " << tag << " - " << next << ", read: " << line;
    }
    ++next;
  }
  return testing::AssertionSuccess();
}

// Where a child sends its lines: standard error, or a trace file.
const struct {
  const char* what;
  bool toFile;
} kTraceOutputs[] = {{"standard error", false}, {"trace file", true}};

// Runs the child with FLPTRACES on, its lines sent to a trace file when
// `toFile`, and gives those lines in `traces`.
ChildResult RunTracing(const Strings& args, bool toFile, std::string& traces) {
  if (toFile) {
    FileRun run = RunIntoFile("traces.log", args, "QIM_TRACE=FLPTRACES");
    traces = run.text;
    return run.result;
  }
  ChildResult result = RunTraceChild(args, {"QIM_TRACE=FLPTRACES"});
  traces = result.err;
  return result;
}

// `lines` lines for each tag LABEL + "t" + thread.
LineCounts EachThread(const Strings& labels, int threads, int lines) {
  LineCounts counts;
  for (const std::string& label : labels) {
    for (int t = 0; t < threads; ++t) {
      counts[label + "t" + std::to_string(t)] = lines;
    }
  }
  return counts;
}

TEST(TraceEndToEndTest, StreamWritesExactlyWhatWasInserted) {
  const ChildResult on = RunTraceChild({"stream"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, on.exitCode);
  EXPECT_EQ("alpha 42\nbeta\n", on.err);

  const ChildResult off = RunTraceChild({"stream"}, {});
  EXPECT_EQ(0, off.exitCode);
  EXPECT_EQ("", off.err);

  const ChildResult activated = RunTraceChild({"stream-activated"}, {});
  EXPECT_EQ("alpha 42\nbeta\n", activated.err);
}

TEST(TraceEndToEndTest, ServiceLinesCarryTheLocalTime) {
  const ChildResult shown =
      RunTraceChild({"services"}, {"QIM_TRACE=FLPTRACES=100-500"});
  EXPECT_EQ(0, shown.exitCode);
  const Strings lines = SplitLines(shown.err);
  ASSERT_EQ(3U, lines.size()) << shown.err;
  // The time is the local time of the moment the line was written.
  const std::time_t now = std::time(nullptr);
  char expected[64];
  bool matched = false;
  for (std::time_t moment = now - 5; moment <= now && !matched; ++moment) {
    const std::tm local = LocalTime(moment);
    std::strftime(expected, sizeof expected,
                  "[FLPTRACES] - %y-%m-%d %H:%M:%S - WARNING - m - 3", &local);
    matched = lines[0] == expected;
  }
  EXPECT_TRUE(matched) << lines[0];
  EXPECT_EQ("[FLPTRACES] - TIME - ERROR - m - 5", MaskTime(lines[1]));
  EXPECT_EQ("[FLPTRACES] - TIME - WARNING - ", MaskTime(lines[2]));
  EXPECT_EQ("level 500\n", shown.out);

  // Errors hidden: nothing of their line, not even the value after it.
  const ChildResult hidden =
      RunTraceChild({"services"}, {"QIM_TRACE=FLPTRACES=300-400"});
  EXPECT_EQ("[FLPTRACES] - TIME - WARNING - m - 3\n", MaskTime(hidden.err));
  EXPECT_EQ("level 500\n", hidden.out);
}

TEST(TraceEndToEndTest, TraceSettingsPickChannelsAndLevels) {
  const struct {
    const char* setting;
    const char* err;  // FLPTRACES and NOISY, on standard error
    const char* out;  // OTHER, on standard output
  } kCases[] = {
      {"QIM_TRACE=FLPTRACES=300-500, OTHER",
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n",
       "other 200\nother 300\nother 500\n"},
      {"QIM_TRACE=*,NOISY=off",
       "[FLPTRACES] - TIME - VERBOSE - flp - \n"
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n",
       "other 200\nother 300\nother 500\n"},
      {"QIM_TRACE=NOISY=-1000-200,FLPTRACES=200-200,FLPTRACES=500-500",
       "noisy 200\n[FLPTRACES] - TIME - ERROR - flp - \n", ""},
      {"QIM_TRACE=", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    const ChildResult result = RunTraceChild({"channels"}, {c.setting});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.err, MaskTime(result.err));
    EXPECT_EQ(c.out, result.out);
  }
}

TEST(TraceEndToEndTest, MalformedEntryIsWarnedAboutAndTheRestApplies) {
  const ChildResult result = RunTraceChild(
      {"channels"}, {"QIM_TRACE=FLPTRACES=3OO-500,\x1b[2J,OTHER=200-200"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(
      "QIM_TRACE: ignoring malformed entry \"FLPTRACES=3OO-500\": expected "
      "MIN-MAX or off after '='\n"
      "QIM_TRACE: ignoring malformed entry \"\\x1b[2J\": the channel name is "
      "missing\n",
      result.err);
  EXPECT_EQ("other 200\n", result.out);
}

TEST(TraceEndToEndTest, SettingsChangedWhileRunningApplyAtOnce) {
  const struct {
    const char* environment;
    Strings args;  // the source, then the settings applied in turn
    const char* err;
    const char* out;
  } kCases[] = {
      // A range, then off, which holds when the streams are activated; the
      // channel nobody configured shows everything once activated.
      {"QIM_TRACE",
       {"ops", "FLPTRACES=400-500", "OTHER=300-500,FLPTRACES=off", "@activate"},
       "[FLPTRACES] - TIME - ERROR - flp - \n"
       "noisy 200\nnoisy 300\nnoisy 500\n",
       "malformed 0\n"
       "malformed 0\nother 300\nother 500\n"
       "activated\nother 300\nother 500\n"},
      // "*" reaches the channels opened after it and never FLPTRACES, which
      // QIM_TRACE named.
      {"QIM_TRACE=FLPTRACES",
       {"ops", "*=500-500", "NOISY=off,*", "*=off"},
       "[FLPTRACES] - TIME - VERBOSE - flp - \n"
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \nnoisy 500\n"
       "[FLPTRACES] - TIME - VERBOSE - flp - \n"
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n"
       "[FLPTRACES] - TIME - VERBOSE - flp - \n"
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n",
       "malformed 0\nother 500\n"
       "malformed 0\nother 200\nother 300\nother 500\n"
       "malformed 0\n"},
      // Malformed entries are warned about under the source given, or the
      // function's name, and the other entries still apply.
      {"QIM_TRACE",
       {"-", "FLPTRACES=3OO-500, OTHER=200-200,\x1b[2J"},
       "QIMTraApplySettings: ignoring malformed entry \"FLPTRACES=3OO-500\": "
       "expected MIN-MAX or off after '='\n"
       "QIMTraApplySettings: ignoring malformed entry \"\\x1b[2J\": the "
       "channel name is missing\n",
       "malformed 2\nother 200\n"},
      {"QIM_TRACE=OTHER",
       {"/etc/ops\x07.conf", "NOISY=1", "OTHER=off"},
       "/etc/ops\\x07.conf: ignoring malformed entry \"NOISY=1\": expected "
       "MIN-MAX or off after '='\n",
       "malformed 1\nother 200\nother 300\nother 500\nmalformed 0\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    Strings args = {"apply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult result = RunTraceChild(args, {c.environment});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.err, MaskTime(result.err));
    EXPECT_EQ(c.out, result.out);
  }
}

// Eight threads trace while another changes the range: in each generation,
// every thread's trace control and channel show exactly that generation's
// range, whole lines only, and nothing at the level no generation shows.
// Under ThreadSanitizer this is also the check that the readers of settings
// and their writer do not race.
TEST(TraceEndToEndTest, EveryThreadSeesAChangeOnItsNextCall) {
  constexpr int kThreads = 8;
  constexpr int kGenerations = 100;
  const FileRun run = RunIntoFile(
      "live.log",
      {"live", std::to_string(kThreads), std::to_string(kGenerations)},
      "QIM_TRACE=LIVE=300-500");
  ASSERT_EQ(0, run.result.exitCode) << run.result.err;
  EXPECT_EQ("", run.result.err);

  const Strings& written = run.lines;
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kGenerations), written.size());
  static const std::regex kLine(R"(t(\d+) g(\d+) (\d+) in)");
  std::vector<std::vector<int>> seen(kThreads,
                                     std::vector<int>(kGenerations + 1, 0));
  for (const std::string& line : written) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    const int thread = std::stoi(match[1]);
    const int generation = std::stoi(match[2]);
    ASSERT_TRUE(thread < kThreads && generation >= 1 &&
                generation <= kGenerations)
        << line;
    EXPECT_EQ(generation % 2 == 0 ? 300 : 500, std::stoi(match[3])) << line;
    EXPECT_EQ(1, ++seen[static_cast<std::size_t>(thread)]
                       [static_cast<std::size_t>(generation)])
        << line;
  }
}

TEST(TraceEndToEndTest, TraceFileIsAppendedTo) {
  const std::string path = TempPath("append.log");
  {
    std::ofstream existing(path, std::ios::binary);
    existing << "existing line\n";
  }
  const ChildResult result = RunTraceChild(
      {"stream"}, {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + path});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ("existing line\nalpha 42\nbeta\n", ReadFile(path));
  std::remove(path.c_str());
}

TEST(TraceEndToEndTest, UnopenableTraceFileIsWarnedAboutAndIgnored) {
  const std::string directory = testing::TempDir();
  // The warning escapes a backslash, which a Windows path holds.
  std::string shownDirectory;
  for (const char c : directory) {
    shownDirectory += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  const struct {
    std::string path;
    std::string shown;  // the path as the warning quotes it
    const char* reason;
  } kCases[] = {
      {"/nonexistent-dir/\x7ftrace.log", "/nonexistent-dir/\\x7ftrace.log",
       "No such file or directory"},
      {directory, shownDirectory, "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const ChildResult result = RunTraceChild(
        {"stream"}, {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + c.path});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("QIM_TRACE_FILE: cannot open \"" + c.shown + "\": " + c.reason +
                  "; traces stay on their channels' outputs\n"
                  "alpha 42\nbeta\n",
              result.err);
  }
}

#if !defined(_WIN32)
// A set-user-ID or set-group-ID program must not let the user who runs it
// choose what it traces or where it writes. Windows has no such programs.
// The copy is set-group-ID to another group: the process then runs in the
// C library's secure mode, yet can still read the build tree, whatever its
// folders' permissions.
TEST(TraceEndToEndTest, SetIdProgramIgnoresTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-group-ID copy needs root";
  const std::string copy = TempPath("setid-child");
  {
    std::ifstream in(TraceChildPath(), std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  struct statvfs volume {};
  ASSERT_EQ(0, statvfs(copy.c_str(), &volume));
  if ((volume.f_flag & ST_NOSUID) != 0) {
    std::remove(copy.c_str());
    GTEST_SKIP() << "the temporary folder is mounted nosuid";
  }
  constexpr gid_t kNoGroup = 65534;
  ASSERT_NE(kNoGroup, getgid());
  ASSERT_EQ(0, chown(copy.c_str(), static_cast<uid_t>(-1), kNoGroup));
  ASSERT_EQ(0, chmod(copy.c_str(), 02755));

  const std::string file = TempPath("setid.log");
  const Strings environment = {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + file};
  const ChildResult plain =
      RunChild(copy, {"stream"}, environment, ErrorOutput::kCaptured);
  EXPECT_EQ(0, plain.exitCode);
  EXPECT_EQ("", plain.err);
  const ChildResult activated =
      RunChild(copy, {"stream-activated"}, environment, ErrorOutput::kCaptured);
  EXPECT_EQ("alpha 42\nbeta\n", activated.err);
  EXPECT_NE(0, access(file.c_str(), F_OK));
  std::remove(copy.c_str());
}
#endif

TEST(TraceEndToEndTest, OutputFaultsNeverReachTheProgram) {
  const std::string directory = testing::TempDir();
  const std::string path = TempPath("faults.log");
  const struct {
    const char* what;
    ErrorOutput err;
    std::string traceFile;  // QIM_TRACE_FILE, when not empty
    bool readBack;          // the trace file must hold the lines, only them
  } kFaults[] = {
    {"closed pipe", ErrorOutput::kClosedPipe, "", false},
    {"/dev/full", ErrorOutput::kDevFull, "", false},
    {"descriptor 2 closed", ErrorOutput::kClosed, "", false},
#if !defined(_WIN32)
    {"trace file /dev/full", ErrorOutput::kCaptured, "/dev/full", false},
#endif
    // Its warning cannot be written either.
    {"trace file a directory, closed pipe", ErrorOutput::kClosedPipe, directory,
     false},
    // The trace file must not take the place of standard error.
    {"descriptor 2 closed, trace file", ErrorOutput::kClosed, path, true},
  };
  const struct {
    const char* mode;
    const char* disposition;
  } kPipeHandling[] = {
#if defined(_WIN32)
    // No SIGPIPE to handle: the child reports the C runtime's signals.
    {"default", nullptr},
#else
    {"default", "default"},
    {"ignore", "ignored"},
    {"handle", "handled"},
#endif
  };
  for (const auto& fault : kFaults) {
    for (const auto& handling : kPipeHandling) {
      SCOPED_TRACE(testing::Message()
                   << fault.what << ", SIGPIPE " << handling.mode);
      std::remove(path.c_str());
      Strings env = {"QIM_TRACE=FLPTRACES"};
      if (!fault.traceFile.empty()) {
        env.push_back("QIM_TRACE_FILE=" + fault.traceFile);
      }
      const ChildResult result =
          RunTraceChild({"many", "200", handling.mode}, env, fault.err);
      EXPECT_EQ(0, result.termSignal);
      EXPECT_EQ(0, result.exitCode);
      std::string expected =
          (handling.disposition != nullptr
               ? std::string("SIGPIPE ") + handling.disposition + "\n"
               : std::string()) +
          "changed signals: none\n"
          "handlers in trace libraries: none\n";
      if (std::string(handling.mode) == "handle") {
        // The program's own write to a closed pipe still raises SIGPIPE:
        // tracing left it neither blocked nor pending.
        expected += fault.err == ErrorOutput::kClosedPipe
                        ? "SIGPIPE handler calls 1\n"
                        : "SIGPIPE handler calls 0\n";
      }
      EXPECT_EQ(expected, result.out);
      if (fault.readBack) {
        LineCounts counts;
        EXPECT_TRUE(WholeLinesInOrder(ReadFile(path), kWarningHead, counts));
        EXPECT_EQ((LineCounts{{"line", 200}}), counts);
      }
    }
  }
  std::remove(path.c_str());
}

TEST(TraceEndToEndTest, UnfinishedLinesAreWrittenAtThreadEndAndExit) {
  const ChildResult atExit =
      RunTraceChild({"unfinished"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ("[FLPTRACES] - TIME - WARNING - no end - 1\n",
            MaskTime(atExit.err));

  const ChildResult inThread =
      RunTraceChild({"unfinished-thread"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(
      "[FLPTRACES] - TIME - ERROR - thread - 2\n"
      "[FLPTRACES] - TIME - WARNING - after join - \n",
      MaskTime(inThread.err));
}

TEST(TraceEndToEndTest, ConcurrentLinesReachAFileWholeAndInOrder) {
  const struct {
    const char* what;
    const char* scenario;
    int processes;
    int threads;
    int lines;
    const char* head;
  } kCases[] = {
      // Another thread keeps calling setLevel and IsActive meanwhile.
      {"threads on the default stream", "threads", 1, 8, 20000, kWarningHead},
      {"threads on one stream of its own channel", "stream-threads", 1, 4,
       20000, "[OWNSTREAM] - WARNING"},
      {"processes appending to one file", "threads", 4, 2, 10000, kWarningHead},
  };
  const std::string path = TempPath("concurrent.log");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    // Every child waits for the end of its input: the processes start
    // writing together once the last of them is running.
    int gate[2];
    ASSERT_TRUE(qimtest::OpenPipe(gate));
    std::vector<qimtest::RunningChild> children;
    Strings labels;
    for (int p = 0; p < c.processes; ++p) {
      labels.push_back("p" + std::to_string(p));
      children.push_back(qimtest::StartChild(
          TraceChildPath(),
          {"gated", c.scenario, std::to_string(c.threads),
           std::to_string(c.lines), labels.back()},
          {"QIM_TRACE=FLPTRACES,OWNSTREAM", "QIM_TRACE_FILE=" + path},
          ErrorOutput::kCaptured, gate[0]));
    }
    close(gate[0]);
    close(gate[1]);
    for (const qimtest::RunningChild& child : children) {
      const ChildResult result = qimtest::FinishChild(child);
      EXPECT_EQ(0, result.exitCode) << result.err;
    }

    LineCounts counts;
    EXPECT_TRUE(WholeLinesInOrder(ReadFile(path), c.head, counts));
    EXPECT_EQ(EachThread(labels, c.threads, c.lines), counts);
  }
}

TEST(TraceEndToEndTest, LinesWrittenBeforeAbortAreAllOut) {
  for (const auto& output : kTraceOutputs) {
    SCOPED_TRACE(output.what);
    std::string traces;
    const ChildResult result =
        RunTracing({"abort", "1000"}, output.toFile, traces);
#if defined(_WIN32)
    EXPECT_EQ(qimtest::kTerminatedCode, result.exitCode);
#else
    EXPECT_EQ(SIGABRT, result.termSignal);
#endif
    // All 1000 lines, and nothing of the unfinished one.
    LineCounts counts;
    EXPECT_TRUE(WholeLinesInOrder(traces, kWarningHead, counts));
    EXPECT_EQ((LineCounts{{"before abort", 1000}}), counts);
  }
}

TEST(TraceEndToEndTest, TracesFromDestructorsAtExitAndThreadEnd) {
  const struct {
    const char* scenario;
    const char* err;
  } kCases[] = {
#if defined(_WIN32)
    // MinGW destroys the main thread's thread_local objects after the
    // static ones.
    {"exit-destructors",
     "[FLPTRACES] - TIME - WARNING - static destructor - 1\n"
     "[FLPTRACES] - TIME - WARNING - static destructor - 2\n"
     "[FLPTRACES] - TIME - WARNING - thread_local destructor - 1\n"},
#else
    {"exit-destructors",
     "[FLPTRACES] - TIME - WARNING - thread_local destructor - 1\n"
     "[FLPTRACES] - TIME - WARNING - static destructor - 1\n"
     "[FLPTRACES] - TIME - WARNING - static destructor - 2\n"},
#endif
    // The key's destructor runs after the facility's own has flushed and
    // freed the thread's lines.
    {"thread-destructors",
     "[FLPTRACES] - TIME - WARNING - thread_local destructor - 1\n"
     "[FLPTRACES] - TIME - WARNING - key destructor - 1\n"
     "[FLPTRACES] - TIME - WARNING - key destructor - 2\n"
     "[FLPTRACES] - TIME - WARNING - after join - \n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult result =
        RunTraceChild({c.scenario}, {"QIM_TRACE=FLPTRACES"});
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.err, MaskTime(result.err));
  }
}

#if !defined(_WIN32)
TEST(TraceEndToEndTest, ForkedChildKeepsTracing) {
  // Four threads keep writing while the main thread forks eight children,
  // one after the other; each child writes 100 lines and one left
  // unfinished, which its exit writes. The lines go to a pipe, standard
  // output, so that standard error is free for the child's report (and for
  // what a sanitizer has to say about a forked child).
  const ChildResult result =
      RunTraceChild({"fork", "8", "100"},
                    {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=/dev/stdout"});
  EXPECT_EQ(0, result.exitCode);
  LineCounts expected;
  for (int child = 0; child < 8; ++child) {
    expected["c" + std::to_string(child)] = 101;
  }
  // "tN wrote COUNT" for each thread, then how the children ended.
  bool childrenExited = false;
  for (const std::string& line : SplitLines(result.err)) {
    const std::size_t wrote = line.find(" wrote ");
    if (line[0] == 't' && wrote != std::string::npos) {
      expected[line.substr(0, wrote)] = std::stoi(line.substr(wrote + 7));
    }
    childrenExited = childrenExited || line == "8 children exited with 0";
  }
  EXPECT_TRUE(childrenExited) << result.err;
  LineCounts counts;
  EXPECT_TRUE(WholeLinesInOrder(result.out, kWarningHead, counts));
  EXPECT_EQ(expected, counts);
  EXPECT_EQ(12U, counts.size());
}
#endif

TEST(TraceEndToEndTest, MessageOfOneMebibyteIsOneWholeLine) {
  const std::string message = qimtest::LargeMessage();
  for (const auto& output : kTraceOutputs) {
    SCOPED_TRACE(output.what);
    // Another thread writes 2000 short lines meanwhile.
    std::string traces;
    const ChildResult result =
        RunTracing({"large", "2000"}, output.toFile, traces);
    EXPECT_EQ(0, result.exitCode);

    std::string shortLines;
    int large = 0;
    for (const std::string& line : SplitLines(traces)) {
      if (line.size() < message.size()) {
        shortLines += line + "\n";
        continue;
      }
      ++large;
      const std::string head = std::string(kWarningHead) + " - ";
      EXPECT_TRUE(FollowsShape(line, head));
      // Every byte as it was given, control bytes and non-UTF-8 included.
      EXPECT_TRUE(
          line.compare(head.size(), std::string::npos, message + " - ") == 0);
    }
    EXPECT_EQ(1, large);
    LineCounts counts;
    EXPECT_TRUE(WholeLinesInOrder(shortLines, kWarningHead, counts));
    EXPECT_EQ(EachThread({""}, 1, 2000), counts);
  }
}

TEST(TraceEndToEndTest, EachThreadWritesAtItsOwnLevel) {
  // With warnings and errors shown: one thread's shown lines with values
  // while other threads write hidden ones, the reverse, and header-only
  // lines at each thread's level. Only the shown lines are out, whole, in
  // order, with no empty line and nothing of the hidden ones.
  constexpr int kLines = 20000;
  const struct {
    const char* mode;
    Strings shownTags;
  } kCases[] = {
      {"values", {"t0"}},
      {"reverse", {"t1", "t2"}},
      {"header-only", {"t0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const FileRun run = RunIntoFile(
        "mixed-levels.log", {"mixed-levels", c.mode, std::to_string(kLines)},
        "QIM_TRACE=FLPTRACES=400-500");
    EXPECT_EQ(0, run.result.exitCode) << run.result.err;
    LineCounts counts;
    EXPECT_TRUE(WholeLinesInOrder(run.text, kWarningHead, counts));
    LineCounts expected;
    for (const std::string& tag : c.shownTags) expected[tag] = kLines;
    EXPECT_EQ(expected, counts);
  }
}

TEST(TraceEndToEndTest, SettingsChangedMidLineTakeEffectAtTheNextLine) {
  const struct {
    const char* change;
    const char* middle;  // what the line under way leaves, if anything
  } kCases[] = {
      // Switched off before its line end: written on its own.
      {"off", "[FLPTRACES] - TIME - WARNING - cut - 1\n"},
      // Begun hidden: nothing of it, though the range widened.
      {"widen", ""},
      // Begun shown: whole, though the range narrowed.
      {"narrow", "[FLPTRACES] - TIME - WARNING - begun - 1\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.change);
    const ChildResult result =
        RunTraceChild({"midline", c.change}, {"QIM_TRACE=FLPTRACES"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::string("[FLPTRACES] - TIME - WARNING - before - 0\n") +
                  c.middle + "[FLPTRACES] - TIME - WARNING - after - 2\n",
              MaskTime(result.err));
  }
}

TEST(TraceEndToEndTest, LinesAreWholeOrAbsentWhileTheRangeKeepsChanging) {
  // 8 threads at levels 200 to 500 while the range changes every
  // millisecond, 300 times. Every line out is whole, at its thread's level
  // and in order; every line whose level was shown throughout is out.
  constexpr int kThreads = 8;
  const FileRun run = RunIntoFile("soak.log", {"soak", "8", "300"},
                                  "QIM_TRACE=FLPTRACES=100-500");
  ASSERT_EQ(0, run.result.exitCode) << run.result.err;
  static const std::regex kLine(
      R"(\[FLPTRACES\] - \d\d-\d\d-\d\d \d\d:\d\d:\d\d - )"
      R"((VERBOSE|DEBUG|WARNING|ERROR) - t(\d) - (\d+))");
  static const char* const kLabels[] = {"VERBOSE", "DEBUG", "WARNING", "ERROR"};
  std::vector<std::vector<int>> written(kThreads);
  for (const std::string& line : run.lines) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, kLine)) << "torn: " << line;
    const int thread = std::stoi(parts[2]);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(kLabels[thread % 4], parts[1].str()) << line;
    std::vector<int>& indices = written[static_cast<std::size_t>(thread)];
    const int index = std::stoi(parts[3]);
    ASSERT_TRUE(indices.empty() || indices.back() < index) << line;
    indices.push_back(index);
  }
  std::size_t musts = 0;
  for (const std::string& must : SplitLines(run.result.out)) {
    int thread = 0;
    int index = 0;
    ASSERT_EQ(2, std::sscanf(must.c_str(), "t%d must %d", &thread, &index));
    const std::vector<int>& indices = written[static_cast<std::size_t>(thread)];
    EXPECT_TRUE(std::binary_search(indices.begin(), indices.end(), index))
        << "lost: " << must;
    ++musts;
  }
  std::size_t lines = 0;
  for (const std::vector<int>& indices : written) lines += indices.size();
  std::printf("soak: %zu lines written, %zu of them required\n", lines, musts);
  EXPECT_GT(musts, 0U);
  EXPECT_GE(lines, musts);
}

}  // namespace
