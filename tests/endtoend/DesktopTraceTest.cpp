// A Windows desktop program started without a console has no standard
// handles: its traces go to the debugger output, which a listener reads
// here as DebugView would, unless a trace file is set.
#include <gtest/gtest.h>
#include <process.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ChildTexts.h"
#include "support/DebugOutputListener.h"
#include "support/Folders.h"

namespace {

using qimtest::ChildResult;
using qimtest::DebugOutputListener;
using Strings = std::vector<std::string>;

std::string MaskTime(const std::string& text) {
  static const std::regex kTime(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(text, kTime, "TIME");
}

Strings MaskTimes(const Strings& texts) {
  Strings masked;
  for (const std::string& text : texts) masked.push_back(MaskTime(text));
  return masked;
}

struct DesktopRun {
  ChildResult result;
  Strings messages;  // of the debugger output, from the child
};

// Runs the desktop child with `environment`, and collects what it wrote to
// the debugger output.
DesktopRun RunListened(const Strings& args, const Strings& environment) {
  Strings env = {"QIM_TRACE", "QIM_TRACE_FILE"};  // unset unless given
  env.insert(env.end(), environment.begin(), environment.end());
  DebugOutputListener listener;
  EXPECT_TRUE(listener.listening());
  DesktopRun run;
  run.result =
      qimtest::RunDesktopChild(qimtest::DesktopTraceChildPath(), args, env);
  run.messages = listener.stop(run.result.pid);
  return run;
}

// One warning, then the lines of the channels FLPTRACES (standard error),
// OTHER (standard output) and NOISY (standard error).
constexpr const char* kEntries =
    "FLPTRACES,\x1b[2J,OTHER=200-200,NOISY=500-500";
const std::string kSettings = std::string("QIM_TRACE=") + kEntries;
const char* const kWarning =
    "QIM_TRACE: ignoring malformed entry \"\\x1b[2J\": the channel name is "
    "missing\n";
const Strings kChannelLines = {
    "[FLPTRACES] - TIME - VERBOSE - flp - \n",
    "other 200\n",
    "[FLPTRACES] - TIME - DEBUG - flp - \n",
    "[FLPTRACES] - TIME - ERROR - flp - \n",
    "noisy 500\n",
};

TEST(DesktopTraceTest, LinesAndWarningsGoToTheDebuggerOutput) {
  const struct {
    const char* what;
    Strings args;
    Strings environment;
  } kStarts[] = {
      {"no standard handles", {"channels"}, {kSettings}},
      // Handles that the program closed: their first write finds so. The
      // settings come once they are closed.
      {"standard handles closed",
       {"closed-handles", "apply", "QIM_TRACE", kEntries},
       {}},
  };
  Strings expected = {kWarning};
  expected.insert(expected.end(), kChannelLines.begin(), kChannelLines.end());
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.what);
    const DesktopRun run = RunListened(start.args, start.environment);
    EXPECT_EQ(0, run.result.exitCode);
    // One message per line, each byte as written.
    EXPECT_EQ(expected, MaskTimes(run.messages));
  }
}

TEST(DesktopTraceTest, TraceFileTakesTheLinesAndTheWarningStays) {
  const std::string path = testing::TempDir() + "qimflp-" +
                           std::to_string(getpid()) + "-desktop.log";
  std::remove(path.c_str());
  const DesktopRun run =
      RunListened({"channels"}, {kSettings, "QIM_TRACE_FILE=" + path});
  EXPECT_EQ(0, run.result.exitCode);
  EXPECT_EQ(Strings{kWarning}, run.messages);
  std::string lines;
  for (const std::string& line : kChannelLines) lines += line;
  EXPECT_EQ(lines, MaskTime(qimtest::ReadNamedFile(path)));
  std::remove(path.c_str());
}

TEST(DesktopTraceTest, TextReachesTheDebuggerOutputAsUnicode) {
  const DesktopRun run = RunListened({"texts"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, run.result.exitCode);
  ASSERT_EQ(1U, run.messages.size());
  // The listener gets the text in the ANSI code page, the characters it
  // lacks replaced: UTF-8 bytes taken for that code page would show as
  // other characters ("cafÃ©").
  const std::string line = std::string("[FLPTRACES] - TIME - WARNING - ") +
                           qimtest::kScriptsText + " - \n";
  EXPECT_EQ(qimtest::AsDebugOutputShowsIt(line),
            MaskTime(qimtest::Utf8FromAnsi(run.messages[0])));
}

TEST(DesktopTraceTest, ThreadsLinesArriveOneMessageEach) {
  const DesktopRun run =
      RunListened({"threads", "4", "50"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, run.result.exitCode);
  ASSERT_EQ(200U, run.messages.size());
  int next[4] = {};
  static const std::regex kLine(
      R"(\[FLPTRACES\] - TIME - WARNING - t([0-3]) - ([0-9]+)\n)");
  for (const std::string& message : run.messages) {
    std::smatch match;
    const std::string masked = MaskTime(message);
    ASSERT_TRUE(std::regex_match(masked, match, kLine)) << message;
    const int thread = std::stoi(match[1]);
    EXPECT_EQ(next[thread]++, std::stoi(match[2])) << message;
  }
}

}  // namespace
