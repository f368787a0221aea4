// What reaches a real output: lines whole and as written, the local time
// of the services, unfinished lines at a thread's end and at exit, lines
// of many threads and processes, and lines written before an abort.
#include "endtoend/EndToEnd.h"

#include <set>

namespace qimtest {
namespace {

TEST(TraceLinesTest, StreamWritesExactlyWhatWasInserted) {
  const ChildResult on = RunTraceChild({"stream"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, on.exitCode);
  EXPECT_EQ("alpha 42\nbeta\n", on.err);

  const ChildResult off = RunTraceChild({"stream"}, {});
  EXPECT_EQ(0, off.exitCode);
  EXPECT_EQ("", off.err);

  const ChildResult activated = RunTraceChild({"stream-activated"}, {});
  EXPECT_EQ("alpha 42\nbeta\n", activated.err);
}

TEST(TraceLinesTest, ServiceLinesCarryTheLocalTime) {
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

TEST(TraceLinesTest, LinesShowThreadIdsAndMicrosecondsWhenTheSettingAsks) {
  // The program is not changed: QIM_TRACE asks for the details.
  const ChildResult result = RunTraceChild(
      {"threads", "3", "50"}, {"QIM_TRACE=FLPTRACES,+details=thread+us"});
  EXPECT_EQ(0, result.exitCode) << result.err;
  static const std::regex kLine(
      R"(\[FLPTRACES\] - (\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}) - (\d+) )"
      R"(- WARNING - (t\d) - (\d+))");
  std::map<std::string, std::string> threadOf;  // of each writer
  std::map<std::string, std::string> lastTime;
  int lines = 0;
  for (const std::string& line : SplitLines(result.err)) {
    std::smatch found;
    ASSERT_TRUE(std::regex_match(line, found, kLine)) << line;
    ++lines;
    const std::string writer = found[3];
    const std::string thread = found[2];
    EXPECT_EQ(thread, threadOf.emplace(writer, thread).first->second)
        << "one id for each thread's lines: " << line;
    // A thread's lines go out in order; their times, within one run of
    // a few milliseconds, never go back.
    EXPECT_LE(lastTime[writer], found[1].str()) << line;
    lastTime[writer] = found[1];
  }
  EXPECT_EQ(150, lines);
  std::set<std::string> ids;
  for (const auto& writer : threadOf) ids.insert(writer.second);
  EXPECT_EQ(3U, ids.size()) << "the threads' ids differ";
  EXPECT_EQ(0U, ids.count(std::to_string(result.pid)))
      << "a writer's id is not the main thread's";
}

TEST(TraceLinesTest, OrdinaryValuesAndScopesOfFunctions) {
  const ChildResult result =
      RunTraceChild({"ordinary-values"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(
      "[FLPTRACES] - TIME - DEBUG - values - 4 wheel 0x1f2e3d 5\n"
      "[FLPTRACES] - TIME - INFO >>> Measure \n"
      "[FLPTRACES] - TIME - INFO <<< Measure \n"
      "[FLPTRACES] - TIME - INFO >>> Measure \n"
      "[FLPTRACES] - TIME - INFO <<< Measure returns [4] \n"
      "[FLPTRACES] - TIME - ERROR >>> Fail \n"
      "[FLPTRACES] - TIME - ERROR <<< Fail \n"
      "[FLPTRACES] - TIME - ERROR - caught - no parts\n",
      MaskTime(result.err));

  const ChildResult off = RunTraceChild({"ordinary-values"}, {});
  EXPECT_EQ(0, off.exitCode);
  EXPECT_EQ("", off.err);
}

TEST(TraceLinesTest, UnfinishedLinesAreWrittenAtThreadEndAndExit) {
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

  // Only the exiting thread's: another thread still running may be adding
  // to its line.
  const ChildResult running =
      RunTraceChild({"unfinished-running"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, running.exitCode);
  EXPECT_EQ("[FLPTRACES] - TIME - WARNING - exiting - 2\n",
            MaskTime(running.err));
}

TEST(TraceLinesTest, ConcurrentLinesReachAFileWholeAndInOrder) {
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
    if (!qimtest::OpenPipe(gate)) {
      ADD_FAILURE() << "no pipe";
      continue;
    }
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
    EXPECT_TRUE(
        WholeLinesInOrder(qimtest::ReadNamedFile(path), c.head, counts));
    EXPECT_EQ(EachThread(labels, c.threads, c.lines), counts);
  }
}

TEST(TraceLinesTest, LinesWrittenBeforeAbortAreAllOut) {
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

TEST(TraceLinesTest, TracesFromDestructorsAtExitAndThreadEnd) {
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

#if defined(_WIN32)
// A console shows UTF-16: a line to it is written as its text in UTF-16, so
// that "café Ω 日本" reads as it was written, while a pipe gets the same line
// in UTF-8. The child makes a screen buffer of the console that it is given
// its standard error, and reads back what it shows.
TEST(TraceLinesTest, ConsoleShowsTextBeyondAsciiAsItWasWritten) {
  const ChildResult result = qimtest::RunConsoleChild(
      TraceChildPath(), {"console"},
      {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE", "QIM_TRACE_CONFIG"});
  EXPECT_EQ(0, result.exitCode);
  const std::string line = std::string("[FLPTRACES] - TIME - WARNING - ") +
                           qimtest::kScriptsText + " - ";
  // The row shows no blanks after the text.
  EXPECT_EQ("console: " + line.substr(0, line.size() - 1) + "\n",
            MaskTime(result.out));
  EXPECT_EQ(line + "\n", MaskTime(result.err));
}
#endif

TEST(TraceLinesTest, MessageOfOneMebibyteIsOneWholeLine) {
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

#if defined(__linux__)
// 20000 channels, each written to by 4 threads: what each thread keeps of
// them stays small, as a thread keeps the lines of the channels it used
// last only, rather than a buffer for each channel it ever wrote to.
// (Under a sanitizer, whose allocator keeps what is freed for a while, the
// resident memory tells nothing; the run still does.)
TEST(TraceLinesTest, ThreadsKeepLittleOfTheManyChannelsTheyWriteTo) {
  constexpr int kChannels = 20000;
  constexpr int kThreads = 4;
  const ChildResult result = RunTraceChild(
      {"many-channels", std::to_string(kChannels), std::to_string(kThreads)},
      {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=/dev/null"});
  EXPECT_EQ(0, result.exitCode) << result.err;
  std::smatch memory;
  ASSERT_TRUE(std::regex_search(
      result.out, memory,
      std::regex("made ([0-9]+), written ([0-9]+), destroyed ([0-9]+)")))
      << result.out;
  const long made = std::stol(memory[1]);
  const long written = std::stol(memory[2]);
  std::printf("[   ROW    ] %d channels, %d threads: %s", kChannels, kThreads,
              result.out.c_str());
#if defined(QIMFLP_SANITIZED)
  GTEST_SKIP() << "the resident memory of a sanitized build tells nothing";
#endif
  // A kibibyte kept per thread and channel would be 80 MiB.
  EXPECT_LT(written - made, 8 * 1024) << result.out;
}
#endif

}  // namespace
}  // namespace qimtest
