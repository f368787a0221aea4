// Lines of many threads in a process of their own, written to a trace
// file: under stable settings every shown line goes out, and under
// settings that change all the time every line that goes out is whole.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Folders.h"

namespace {

using qimtest::ChildResult;
using Strings = std::vector<std::string>;

// A file name of this test process's own, so that test runs at once on one
// machine never share a file.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "qimflp-lineends-" + std::to_string(getpid()) +
         "-" + name;
}

// The trace file's lines once the child has run with `settings` and
// `environment`; what it said goes to `said`.
Strings RunIntoFile(const char* name, const Strings& args,
                    const std::string& settings, const Strings& environment,
                    std::string* said) {
  const std::string path = TempPath(name);
  qimtest::RemovePath(path);
  Strings variables = {settings, "QIM_TRACE_FILE=" + path,
                       "QIM_TRACE_FILE_LIMIT", "QIM_TRACE_CONFIG"};
  variables.insert(variables.end(), environment.begin(), environment.end());
  const ChildResult result =
      qimtest::RunChild(QIMFLP_LINE_ENDS_CHILD, args, variables);
  EXPECT_EQ(0, result.exitCode) << result.err;
  if (said != nullptr) *said = result.out;
  const std::string text = qimtest::ReadNamedFile(path);
  qimtest::RemovePath(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return qimtest::SplitLines(text);
}

Strings RunIntoFile(const char* name, const Strings& args,
                    const std::string& settings) {
  return RunIntoFile(name, args, settings, {}, nullptr);
}

const char kHead[] =
    "\\[FLPTRACES\\] - [0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
    "- ";

TEST(LineEndsEndToEndTest, EveryShownLineGoesOutUnderStableSettings) {
  constexpr int kThreads = 8;
  constexpr int kLines = 4000;
  const Strings lines = RunIntoFile(
      "soak.log", {"soak", std::to_string(kThreads), std::to_string(kLines)},
      "QIM_TRACE=FLPTRACES=300-500");
  const std::regex shown(std::string(kHead) +
                         "WARNING - shown - ([0-9]+ [0-9]+)");
  const std::regex bare("bare ([0-9]+ [0-9]+)");
  std::map<std::string, int> seen;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, shown)) {
      ++seen["shown " + match[1].str()];
    } else if (std::regex_match(line, match, bare)) {
      ++seen["bare " + match[1].str()];
    } else {
      ADD_FAILURE() << "not a whole line: " << line;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(2 * kThreads * kLines), seen.size());
  for (const auto& written : seen) {
    EXPECT_EQ(1, written.second) << written.first;
  }
}

TEST(LineEndsEndToEndTest, EveryLineIsWholeWhileTheSettingsChange) {
  const Strings lines = RunIntoFile(
      "changes.log", {"settings-changes", "8", "3000"}, "QIM_TRACE=FLPTRACES");
  const std::regex whole(std::string(kHead) +
                         "(WARNING - w|DEBUG - d) - [0-9] of [0-9]+ end");
  int shown = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "not a whole line: " << line;
    ++shown;
  }
  // The settings showed one level or both for most of the run.
  EXPECT_GT(shown, 0);
}

// Lines with and without a header, and lines inside others, while the
// channel goes off and on and its range changes: every line that goes out
// is whole, and no tail of a line begun while off goes out on its own.
TEST(LineEndsEndToEndTest, LinesBegunWhileOffStayDarkWhileTheSettingsChange) {
  const Strings lines = RunIntoFile("dark.log", {"dark-lines", "8", "20000"},
                                    "QIM_TRACE=FLPTRACES");
  const std::regex whole(std::string(kHead) +
                         "(WARNING - w - [0-7] of [0-9]+ end|"
                         "ERROR - e - [0-7] of [0-9]+ end|"
                         "WARNING - in - [0-7] inside)|"
                         "\\[BARE\\] [0-7] of [0-9]+ end");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, whole)) << "not a whole line: " << line;
  }
  EXPECT_GT(lines.size(), 0U);
}

// A handler that traces between two pieces of its thread's line gives its
// own line, whole, and the interrupted one goes on. In a child, which
// writes to a file: a test capture records in a handler by allocating.
TEST(LineEndsEndToEndTest, SignalHandlerBetweenTwoPiecesGivesTwoWholeLines) {
  const Strings lines =
      RunIntoFile("signal.log", {"signal"}, "QIM_TRACE=FLPTRACES");
  const std::string head(kHead);
  const char* const kExpected[] = {"VERBOSE - describe - part 1",
                                   "DEBUG - before - found",
                                   "ERROR - signal - ", "WARNING - main - ab"};
  ASSERT_EQ(std::size(kExpected), lines.size());
  for (std::size_t line = 0; line < lines.size(); ++line) {
    EXPECT_TRUE(
        std::regex_match(lines[line], std::regex(head + kExpected[line])))
        << lines[line];
  }
}

// A process whose main thread returns with a line open while four threads
// write lines never hangs at its end, with standard error to a pipe or the
// lines to a trace file: 20 runs, each given 10 s before it is ended.
TEST(LineEndsEndToEndTest, ExitWhileThreadsTraceNeverHangs) {
  const std::string path = TempPath("exit.log");
  int hung = 0;
  int leftOpenWritten = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const bool toFile = run % 2 == 1;
    qimtest::RemovePath(path);
    Strings environment = {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE_LIMIT",
                           "QIM_TRACE_CONFIG"};
    environment.push_back(toFile ? "QIM_TRACE_FILE=" + path
                                 : std::string("QIM_TRACE_FILE"));
    const qimtest::RunningChild child =
        qimtest::StartChild(QIMFLP_LINE_ENDS_CHILD, {"exit-busy"}, environment);
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool killed = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(mutex);
      if (changed.wait_for(hold, std::chrono::seconds(10),
                           [&] { return finished; })) {
        return;
      }
      killed = true;
#if defined(_WIN32)
      TerminateProcess(static_cast<HANDLE>(child.process), 99);
#else
      kill(child.pid, SIGKILL);
#endif
    });
    const ChildResult result = qimtest::FinishChild(child);
    {
      const std::lock_guard<std::mutex> hold(mutex);
      finished = true;
    }
    changed.notify_all();
    watchdog.join();
    if (killed) ++hung;
    EXPECT_FALSE(killed);
    EXPECT_EQ(0, result.exitCode);
    const std::string text = toFile ? qimtest::ReadNamedFile(path) : result.err;
    if (text.find("WARNING - main - left open") != std::string::npos) {
      ++leftOpenWritten;
    }
  }
  qimtest::RemovePath(path);
  std::printf(
      "[   ROW    ] 20 runs: %d hung, the line left open written in %d\n", hung,
      leftOpenWritten);
}

#if !defined(_WIN32)
// The number that `what` is followed by in the child's report, or -1.
long Reported(const std::string& said, const std::string& what) {
  std::smatch match;
  if (!std::regex_search(said, match, std::regex(what + " ([0-9]+)"))) {
    return -1;
  }
  return std::stol(match[1]);
}

// Handlers at a high rate, each tracing a line with a header on the stream
// its thread is often in the middle of a line on, or a line without one on
// a stream of its own, while the thread and others allocate: every line is
// whole, the thread's and the handler's, and the handler takes no memory
// (counted by the preloaded allocation shim), on threads that traced
// before and on threads whose first trace it is. A handler that interrupts
// its thread inside a trace call has its line dropped whole: some of them
// go out, not all.
TEST(LineEndsEndToEndTest, HandlersAtHighRateTakeNoMemoryAndGiveWholeLines) {
#if defined(QIMFLP_SANITIZED)
  GTEST_SKIP() << "a sanitizer's allocator comes before the shim";
#endif
  const struct {
    const char* what;
    Strings args;
  } kCases[] = {
      {"on threads that traced before", {"handlers", "1000"}},
      {"on threads whose first trace is the handler's",
       {"handlers", "1000", "fresh"}},
  };
  const std::string folders = QIMFLP_WRITE_FAULT_SHIM_FOLDER;
  const std::regex main(std::string(kHead) +
                        "WARNING - main - M([0-9]+) a b end");
  const std::regex own("\\[OWN\\] piece-1 ([0-9]+) piece-2");
  const std::regex header(std::string(kHead) + "ERROR - sig - H([0-9]+) end");
  const std::regex bare("\\[SIG\\] S([0-9]+) end");
  const std::regex before(std::string(kHead) + "DEBUG - allocating - [0-3]");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string said;
    const Strings lines = RunIntoFile(
        "handlers.log", c.args, "QIM_TRACE=FLPTRACES,OWN,SIG",
        {std::string("LD_PRELOAD=") + QIMFLP_ALLOCATION_FAULT_SHIM_NAME,
         "LD_LIBRARY_PATH=" + folders},
        &said);
    EXPECT_EQ(std::string::npos, said.find("not counted")) << said;
    const long written = Reported(said, "lines");
    const long signals = Reported(said, "signals");
    EXPECT_EQ(0, Reported(said, "handler allocations")) << said;
    EXPECT_GT(signals, 1000) << said;
    std::map<std::string, int> seen;
    long handlerLines = 0;
    for (const std::string& line : lines) {
      std::smatch match;
      if (std::regex_match(line, match, main)) {
        ++seen["M" + match[1].str()];
      } else if (std::regex_match(line, match, own)) {
        ++seen["O" + match[1].str()];
      } else if (std::regex_match(line, match, header) ||
                 std::regex_match(line, match, bare)) {
        ++seen["H" + match[1].str()];
        ++handlerLines;
      } else if (!std::regex_match(line, before)) {
        ADD_FAILURE() << "not a whole line: " << line;
      }
    }
    for (long line = 0; line < written; ++line) {
      EXPECT_EQ(1, seen["M" + std::to_string(line)]) << line;
      EXPECT_EQ(1, seen["O" + std::to_string(line)]) << line;
    }
    EXPECT_GT(handlerLines, signals / 100) << said;
    EXPECT_LE(handlerLines, signals) << said;
  }
}

// fork() between two pieces of a line: the parent's line goes out whole,
// once, and nothing of it in the child, whose own line is whole.
TEST(LineEndsEndToEndTest, ForkBetweenPiecesLeavesTheChildNothingOfTheLine) {
  const Strings lines =
      RunIntoFile("fork.log", {"fork"}, "QIM_TRACE=FLPTRACES");
  const std::regex parent(std::string(kHead) +
                          "DEBUG - spawn - forked, got [1-9][0-9]*");
  const std::regex child(std::string(kHead) + "DEBUG - child - own line");
  ASSERT_EQ(2U, lines.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ(1, std::regex_match(lines[0], parent) +
                   std::regex_match(lines[1], parent));
  EXPECT_EQ(
      1, std::regex_match(lines[0], child) + std::regex_match(lines[1], child));
}

// Memory runs out as a line is begun inside two others: it is dropped
// whole, and the two around it go out whole, with nothing thrown.
TEST(LineEndsEndToEndTest, NoMemoryForAnInnerLineDropsItAndKeepsTheOuters) {
#if defined(QIMFLP_SANITIZED)
  GTEST_SKIP() << "a sanitizer's allocator comes before the shim";
#endif
  std::string folders = QIMFLP_WRITE_FAULT_SHIM_FOLDER;
  std::string said;
  const Strings lines = RunIntoFile(
      "nested-memory.log", {"nested-without-memory"}, "QIM_TRACE=FLPTRACES",
      {std::string("LD_PRELOAD=") + QIMFLP_ALLOCATION_FAULT_SHIM_NAME,
       "LD_LIBRARY_PATH=" + folders, "ALLOCATION_FAULTS=switched"},
      &said);
  ASSERT_EQ(std::string::npos, said.find("not in effect")) << said;
  EXPECT_NE(std::string::npos, said.find("caught 0")) << said;
  const char* const kExpected[] = {
      "VERBOSE - describe - part 0",   "DEBUG - before - found",
      "VERBOSE - deeper - part found", "DEBUG - outer - part deeper found",
      "VERBOSE - describe - part 2",   "VERBOSE - deeper - part found",
      "DEBUG - after - deeper found"};
  ASSERT_EQ(std::size(kExpected), lines.size())
      << ::testing::PrintToString(lines);
  for (std::size_t line = 0; line < lines.size(); ++line) {
    EXPECT_TRUE(std::regex_match(
        lines[line], std::regex(std::string(kHead) + kExpected[line])))
        << lines[line];
  }
}
#endif

}  // namespace
