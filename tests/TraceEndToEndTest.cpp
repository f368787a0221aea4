// What reaches a real output: a child process traces, and the test reads
// its standard streams or its trace file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using qimtest::ChildResult;
using qimtest::ErrorOutput;
using qimtest::RunChild;
using qimtest::SplitLines;
using qimtest::TraceChildPath;
using Strings = std::vector<std::string>;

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
  Strings lines;  // of the trace file
};

// Runs the child with `setting` and a trace file of its own, named `name`,
// and reads the file's lines.
FileRun RunIntoFile(const char* name, const Strings& args,
                    const std::string& setting) {
  const std::string path = TempPath(name);
  std::remove(path.c_str());
  FileRun run{RunTraceChild(args, {setting, "QIM_TRACE_FILE=" + path}), {}};
  run.lines = SplitLines(ReadFile(path));
  std::remove(path.c_str());
  return run;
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
    struct tm local {};
    localtime_r(&moment, &local);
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
    std::ofstream existing(path);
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
  const ChildResult result = RunTraceChild(
      {"stream"},
      {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=/nonexistent-dir/\x7ftrace.log"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(
      "QIM_TRACE_FILE: cannot open \"/nonexistent-dir/\\x7ftrace.log\": No "
      "such file or directory; traces stay on their channels' outputs\n"
      "alpha 42\nbeta\n",
      result.err);
}

// A set-user-ID program must not let the user who runs it choose what it
// traces or where it writes.
TEST(TraceEndToEndTest, SetUserIdProgramIgnoresTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID copy needs root";
  const std::string copy = TempPath("suid-child");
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
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, chown(copy.c_str(), kNobody, static_cast<gid_t>(-1)));
  ASSERT_EQ(0, chmod(copy.c_str(), 04755));

  const std::string file = TempPath("suid.log");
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

TEST(TraceEndToEndTest, OutputFaultsNeverReachTheProgram) {
  const ErrorOutput kFaults[] = {ErrorOutput::kClosedPipe,
                                 ErrorOutput::kDevFull, ErrorOutput::kClosed};
  for (const ErrorOutput fault : kFaults) {
    SCOPED_TRACE(static_cast<int>(fault));
    const ChildResult result =
        RunTraceChild({"many", "200"}, {"QIM_TRACE=FLPTRACES"}, fault);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("SIGPIPE default\n", result.out);
  }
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

TEST(TraceEndToEndTest, ConcurrentLinesReachAFileWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  const FileRun run =
      RunIntoFile("threads.log",
                  {"threads", std::to_string(kThreads), std::to_string(kLines)},
                  "QIM_TRACE=FLPTRACES");
  ASSERT_EQ(0, run.result.exitCode);

  const Strings& written = run.lines;
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), written.size());
  static const std::regex kLine(
      R"(\[FLPTRACES\] - \d\d-\d\d-\d\d \d\d:\d\d:\d\d - WARNING - t(\d+) - (\d+))");
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : written) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    const auto thread = static_cast<std::size_t>(std::stoi(match[1]));
    ASSERT_LT(thread, next.size());
    ASSERT_EQ(next[thread]++, std::stoi(match[2])) << line;
  }
}

}  // namespace
