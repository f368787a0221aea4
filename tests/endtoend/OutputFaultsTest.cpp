// Outputs that fail a child's lines: full, closed, cut, stalled, a FIFO
// without a reader. The child neither dies nor hangs, and no line is glued
// to or mixed with another.
#include "endtoend/EndToEnd.h"

namespace qimtest {
namespace {

TEST(OutputFaultsTest, OutputFaultsNeverReachTheProgram) {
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
        EXPECT_TRUE(WholeLinesInOrder(qimtest::ReadNamedFile(path),
                                      kWarningHead, counts));
        EXPECT_EQ((LineCounts{{"line", 200}}), counts);
      }
    }
  }
  std::remove(path.c_str());
}

// What a fault scenario of the child reports, and the bytes that reached
// the output it watched.
struct FaultRun {
  ChildResult result;
  int written = -1;    // trace lines the child wrote
  int longest = -1;    // the longest trace call, in ms
  std::string report;  // the rest of what it said
  std::string output;  // the lines to check
};

// What the lines of a fault scenario hold.
struct LineCheck {
  LineCounts counts;  // whole lines of each tag
  int whole = 0;
  int cut = 0;
  int notices = 0;
  int dropped = 0;           // as the notices count them
  int droppedForMemory = 0;  // as the notices of memory that ran out do
};

// The start of a line cut short: a head no longer than it should be, then
// the start of "TAG - INDEX".
bool IsCutLine(const std::string& line, const std::string& headShape) {
  const std::string head = headShape + " - ";
  if (line.size() <= head.size()) {
    return FollowsShape(line, head.substr(0, line.size()));
  }
  static const std::regex kTail("[a-z0-9]*( (-( [0-9]*)?)?)?");
  return FollowsShape(line, head) &&
         std::regex_match(line.substr(head.size()), kTail);
}

// Reads `text` as trace lines in each tag's order: whole lines, and with
// `cutsAllowed` lines cut short (each on its own, or last), lines left out
// and notices of lines dropped. Anything else, a line glued to or mixed with
// another, fails.
testing::AssertionResult ReadLines(const std::string& text,
                                   const std::string& headShape,
                                   bool cutsAllowed, LineCheck& check) {
  static const std::regex kNotice(
      "QIMTrace: ([0-9]+) lines dropped while the output took nothing");
  static const std::regex kMemoryNotice(
      "QIMTrace: ([0-9]+) lines dropped: memory ran out while they were "
      "written");
  const std::string head = headShape + " - ";
  std::map<std::string, int> next;
  const Strings lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool last = i + 1 == lines.size() && text.back() != '\n';
    const std::size_t dash = line.rfind(" - ");
    std::smatch notice;
    if (!last && FollowsShape(line, head) && dash != std::string::npos &&
        dash >= head.size() && dash + 3 < line.size() &&
        line.find_first_not_of("0123456789", dash + 3) == std::string::npos) {
      const std::string tag = line.substr(head.size(), dash - head.size());
      const int index = std::stoi(line.substr(dash + 3));
      int& expected = next[tag];
      if (cutsAllowed && index < expected) {
        // Cut in its index, which reads as a line already seen.
        ++check.cut;
        continue;
      }
      if (index < expected || (!cutsAllowed && index != expected)) {
        return testing::AssertionFailure()
               << "expected " << tag.substr(0, 40) << " - " << expected
               << ", read: " << line.substr(0, 200);
      }
      expected = index + 1;
      ++check.counts[tag];
      ++check.whole;
    } else if (std::regex_match(line, notice, kMemoryNotice)) {
      check.droppedForMemory += std::stoi(notice[1]);
    } else if (cutsAllowed && std::regex_match(line, notice, kNotice)) {
      ++check.notices;
      check.dropped += std::stoi(notice[1]);
    } else if (cutsAllowed && IsCutLine(line, headShape)) {
      ++check.cut;
    } else {
      return testing::AssertionFailure()
             << "glued, mixed or cut line: " << line.substr(0, 200);
    }
  }
  return testing::AssertionSuccess();
}

// Runs the child, killed after a minute at most where timeout(1) is at
// hand, and reads its report.
FaultRun RunFaultChild(const Strings& args, const Strings& environment,
                       const std::string& traceFile, const Strings& wrapper) {
  Strings command = wrapper;
#if !defined(_WIN32)
  command.insert(command.end(), {"/usr/bin/timeout", "-s", "KILL", "60"});
#endif
  command.push_back(TraceChildPath());
  command.insert(command.end(), args.begin(), args.end());
  Strings env = {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE"};
  env.insert(env.end(), environment.begin(), environment.end());
  FaultRun run;
  run.result = RunChild(command[0], Strings(command.begin() + 1, command.end()),
                        env, ErrorOutput::kCaptured);
  const std::string kMarker = "--- output ---\n";
  const std::size_t marker = run.result.out.find(kMarker);
  run.report = run.result.out.substr(0, marker);
  if (marker != std::string::npos) {
    run.output = run.result.out.substr(marker + kMarker.size());
  } else if (!traceFile.empty()) {
    run.output = qimtest::ReadNamedFile(traceFile);
  } else {
    run.output = run.result.err;
  }
  std::smatch match;
  static const std::regex kWritten("written ([0-9]+)\nlongest ([0-9]+) ms\n");
  if (std::regex_search(run.report, match, kWritten)) {
    run.written = std::stoi(match[1]);
    run.longest = std::stoi(match[2]);
  }
  return run;
}

#if defined(_WIN32)
// A non-blocking pipe (PIPE_NOWAIT) as standard error, which takes only a
// part of a long line: the child lives on, no trace call waits long, and
// no line is glued to the cut one. A reader that stalls has the lines
// written meanwhile dropped and counted, once, when it reads again; a
// reader that closes the pipe mid-line leaves that line cut.
TEST(OutputFaultsTest, NoWaitPipeNeitherStallsNorGluesLines) {
  for (const char* mode : {"stalled", "closed"}) {
    SCOPED_TRACE(mode);
    const FaultRun run = RunFaultChild({"nowait-pipe", mode}, {}, "", {});
    EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
    if (run.written < 0) {
      ADD_FAILURE() << "no report: " << run.report;
      continue;
    }
    EXPECT_GE(2500, run.longest);
    LineCheck check;
    EXPECT_TRUE(ReadLines(run.output, kWarningHead, true, check));
    EXPECT_EQ(1, check.cut);
    std::printf(
        "[   ROW    ] %s: %d lines written, %d whole, %d cut, %d dropped, "
        "longest trace call %d ms\n",
        mode, run.written, check.whole, check.cut, check.dropped, run.longest);
    if (std::string(mode) == "stalled") {
      EXPECT_NE(std::string::npos,
                run.report.find("writers done before the reader read again"))
          << run.report;
      // The long line, cut, then on lines of their own the notice and the
      // line written once the reader read again.
      EXPECT_EQ(1, check.notices);
      EXPECT_EQ(run.written - 1, check.dropped);
      EXPECT_EQ((LineCounts{{"after", 1}}), check.counts);
    } else {
      EXPECT_EQ(0, check.whole);
      EXPECT_EQ(0, check.notices);
    }
  }
}
#else
// The environment that preloads the shim `name`, its `variable` set to make
// `faults`. LD_PRELOAD takes a blank or a colon between two names, with no
// escape: the shim goes
// by its file name alone, found through LD_LIBRARY_PATH, where only colons
// and semicolons part folders, so that a build folder whose path holds a
// blank still preloads it.
Strings PreloadedShim(const char* name, const char* variable,
                      const char* faults) {
  std::string folders = QIMFLP_WRITE_FAULT_SHIM_FOLDER;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs here.
  if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
    folders += std::string(":") + inherited;
  }
  return {std::string("LD_PRELOAD=") + name, "LD_LIBRARY_PATH=" + folders,
          std::string(variable) + "=" + faults};
}

// The write fault shim, set to make `faults`.
Strings PreloadedShim(const char* faults) {
  return PreloadedShim(QIMFLP_WRITE_FAULT_SHIM_NAME, "WRITE_FAULTS", faults);
}

// The allocation fault shim, beside it, set to make `faults`.
Strings PreloadedAllocationShim(const char* faults) {
  return PreloadedShim(QIMFLP_ALLOCATION_FAULT_SHIM_NAME, "ALLOCATION_FAULTS",
                       faults);
}

// Mounts a small tmpfs of its own at `folder` for the child, when this
// process may (root, and unshare(1) at hand).
Strings OwnTmpfs(const std::string& folder) {
  return {"/usr/bin/unshare",
          "-m",
          "/bin/sh",
          "-c",
          "mount -t tmpfs -o size=1m none \"$0\" && exec \"$@\"",
          folder};
}

bool CanMountTmpfs(const std::string& folder) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return false;
  const ChildResult probe = RunChild(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=1m none \"$0\"", folder},
      {}, ErrorOutput::kCaptured);
  return probe.exitCode == 0;
}

// Each fault, the way a program meets it: the child lives on, every trace
// call returns within a bound, and every line is whole, or (where the
// output lost lines) cut on a line of its own or absent, never glued to or
// mixed with another.
TEST(OutputFaultsTest, OutputFaultsNeitherKillNorHangNorMixLines) {
  const std::string file = TempPath("fault.log");
  const std::string folder = TempPath("tmpfs");
  mkdir(folder.c_str(), 0700);
  const bool tmpfs = CanMountTmpfs(folder);
  enum class Expect {
    kAll,      // every line written, whole
    kDropped,  // lines may be cut or left out
  };
  const struct Row {
    const char* what;
    Strings args;
    Strings environment;
    bool toFile;  // QIM_TRACE_FILE, read back when the child has ended
    Expect expect;
    int longestMs;     // the bound of one trace call
    const char* said;  // what the child must report, if not empty
    bool needsTmpfs = false;
  } kRows[] = {
      {"cancel a tracing thread",
       {"cancel", "200"},
       {},
       false,
       Expect::kAll,
       1000,
       "ready\ncancelled\n"},
      {"cancel a thread blocked on a full pipe",
       {"cancel-blocked"},
       {},
       false,
       Expect::kAll,
       1000,
       "ready\ncancelled\n"},
      {"file size limit of 100 KiB",
       {"file-size-limit", "102400", "4000"},
       {},
       true,
       Expect::kDropped,
       1000,
       "changed signals: none\n"},
      {"tmpfs that fills and frees",
       {"fill-and-free", folder, folder + "/traces.log"},
       {"QIM_TRACE_FILE=" + folder + "/traces.log"},
       false,
       Expect::kDropped,
       1000,
       "",
       true},
      {"non-blocking pipe, fast reader",
       {"nonblocking-pipe", "fast"},
       {},
       false,
       Expect::kAll,
       5000,
       ""},
      {"non-blocking pipe, slow reader",
       {"nonblocking-pipe", "slow"},
       {},
       false,
       Expect::kAll,
       5000,
       ""},
      // The writers are done before the reader reads again, 3 s later.
      {"non-blocking pipe, stalled reader",
       {"nonblocking-pipe", "stalled"},
       {},
       false,
       Expect::kDropped,
       2500,
       "writers done before the reader read again\n"},
      {"non-blocking terminal, 8 threads",
       {"pty", "8", "300"},
       {},
       false,
       Expect::kAll,
       5000,
       ""},
      {"fork while a thread is blocked writing",
       {"fork-blocked"},
       {},
       false,
       Expect::kAll,
       5000,
       "blocked\n"},
      {"fork with an unfinished line, exit in the child",
       {"fork-mid-line"},
       {},
       false,
       Expect::kAll,
       1000,
       "child status 0\n"},
      {"shim: short writes, EINTR, EAGAIN on a file, 8 threads",
       {"timed-threads", "8", "2000"},
       PreloadedShim("short,eintr,eagain"),
       true,
       Expect::kAll,
       1000,
       ""},
      {"shim: short writes, EINTR, EAGAIN on a pipe, 8 threads",
       {"timed-threads", "8", "2000"},
       PreloadedShim("short,eintr,eagain"),
       false,
       Expect::kAll,
       1000,
       ""},
      {"shim: short writes and ENOSPC on a file, 8 threads",
       {"timed-threads", "8", "2000"},
       PreloadedShim("short,enospc"),
       true,
       Expect::kDropped,
       1000,
       ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    if (row.needsTmpfs && !tmpfs) {
      std::printf("[ SKIPPED  ] %s: no tmpfs of its own can be mounted\n",
                  row.what);
      continue;
    }
    std::remove(file.c_str());
    Strings environment = row.environment;
    if (row.toFile) environment.push_back("QIM_TRACE_FILE=" + file);
    const FaultRun run =
        RunFaultChild(row.args, environment, row.toFile ? file : "",
                      row.needsTmpfs ? OwnTmpfs(folder) : Strings{});
    EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
    EXPECT_EQ(0, run.result.termSignal);
    EXPECT_NE(std::string::npos, run.report.find(row.said)) << run.report;
    if (run.written < 0) {
      ADD_FAILURE() << "no report: " << run.report
                    << run.result.err.substr(0, 2000);
      continue;
    }
    EXPECT_LE(run.longest, row.longestMs);
    LineCheck check;
    EXPECT_TRUE(ReadLines(run.output, kWarningHead,
                          row.expect == Expect::kDropped, check));
    if (row.expect == Expect::kAll) {
      EXPECT_EQ(run.written, check.whole);
    } else {
      EXPECT_LE(check.whole, run.written);
    }
    std::printf(
        "[   ROW    ] %s: %d lines written, %d whole, %d cut, "
        "longest trace call %d ms\n",
        row.what, run.written, check.whole, check.cut, run.longest);
    const std::string what = row.what;
    if (what == "non-blocking pipe, stalled reader") {
      // Said once, when writing worked again, before the line after it.
      EXPECT_EQ(1, check.notices);
      EXPECT_EQ(run.written, check.whole + check.dropped);
      EXPECT_EQ(1, check.counts["after"]);
    }
    if (what == "tmpfs that fills and frees") {
      // Every line before the disk filled up and after it had room again.
      for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(100, check.counts["t" + std::to_string(t)]);
        EXPECT_EQ(50, check.counts["aftert" + std::to_string(t)]);
      }
      EXPECT_GT(200, check.whole - 600);
    }
    if (what == "file size limit of 100 KiB") {
      struct stat info {};
      EXPECT_EQ(0, stat(file.c_str(), &info));
      EXPECT_LE(info.st_size, 102400);
      EXPECT_LT(1000, check.whole);
    }
    if (what == "fork while a thread is blocked writing") {
      std::smatch took;
      const bool timed = std::regex_search(run.report, took,
                                           std::regex("fork took ([0-9]+) ms"));
      EXPECT_TRUE(timed) << run.report;
      if (timed) {
        EXPECT_GT(1000, std::stoi(took[1]));
      }
      EXPECT_NE(std::string::npos, run.report.find("child status 0\n"));
      EXPECT_EQ(1, check.counts["child"]);
    }
    if (what == "fork with an unfinished line, exit in the child") {
      EXPECT_EQ((LineCounts{{"child", 1}, {"parent", 1}}), check.counts);
    }
  }
  std::remove(file.c_str());
  rmdir(folder.c_str());
}

// Memory runs out while lines are built and written: for lines of 1 MiB
// alone, or for every allocation while 32 threads trace, half of them
// tracing for the first time. No exception leaves a trace call, the child
// ends well, every line that memory allowed is whole and in order, and
// notices count the lines dropped.
TEST(OutputFaultsTest, MemoryThatRunsOutDropsLinesButNothingElse) {
  const struct {
    const char* what;
    const char* scenario;
    const char* faults;
    LineCounts whole;
    int dropped;
  } kRows[] = {
      {"allocations of 1 MiB or more fail", "large-allocations", "large",
       [] {
         LineCounts counts = EachThread({""}, 4, 200);
         counts["after"] = 1;
         return counts;
       }(),
       80},
      {"every allocation fails for a while", "memory-runs-out", "switched",
       [] {
         LineCounts counts;
         for (int t = 0; t < 32; ++t) {
           if (t < 16) counts["o" + std::to_string(t)] = 51;
           counts["a" + std::to_string(t)] = 1;
         }
         return counts;
       }(),
       16 * 50},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const FaultRun run = RunFaultChild(
        {row.scenario}, PreloadedAllocationShim(row.faults), "", {});
    if (run.report.find("allocation faults not in effect") !=
        std::string::npos) {
      std::printf("[ SKIPPED  ] %s: the allocator of a sanitizer comes first\n",
                  row.what);
      continue;
    }
    EXPECT_EQ(0, run.result.termSignal);
    EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
    LineCheck check;
    EXPECT_TRUE(ReadLines(run.output, kWarningHead, false, check));
    EXPECT_EQ(row.whole, check.counts);
    EXPECT_EQ(row.dropped, check.droppedForMemory);
    if (std::string(row.scenario) == "memory-runs-out") {
      EXPECT_NE(std::string::npos, run.report.find("caught 0\n")) << run.report;
    }
    std::printf(
        "[   ROW    ] %s: %d lines whole, %d dropped and counted, longest "
        "trace call %d ms\n",
        row.what, check.whole, check.droppedForMemory, run.longest);
  }
}

// A process is stopped (SIGSTOP, as a debugger or Ctrl-Z stops one) in the
// middle of a line to a size-limited trace file, which it writes holding
// the lock that the processes writing it share. Another process's lines
// wait for it about 100 ms once, then go into the file without rotating
// it, with one warning; its fork() waits for nothing. Once the stopped
// process goes on, it writes its lines too, every line of both whole.
TEST(OutputFaultsTest, StoppedLockHolderHoldsUpNoOneForLong) {
  const std::string path = TempPath("stopped.log");
  std::remove(path.c_str());
  // ThreadSanitizer takes the threads that a forked child leaves behind
  // for leaks.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs here.
  const char* const sanitizer = std::getenv("TSAN_OPTIONS");
  const Strings files = {"QIM_TRACE_FILE=" + path, "QIM_TRACE_FILE_LIMIT=1M",
                         std::string("TSAN_OPTIONS=") +
                             (sanitizer != nullptr ? sanitizer : "") +
                             ":report_thread_leaks=0"};
  Strings holderEnvironment = PreloadedShim("stop");
  holderEnvironment.insert(holderEnvironment.end(), files.begin(), files.end());
  holderEnvironment.push_back("QIM_TRACE=FLPTRACES");
  const RunningChild holder =
      StartChild(TraceChildPath(), {"paced", "20", "1", "holder"},
                 holderEnvironment, ErrorOutput::kCaptured);
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(holder.pid, &status, WUNTRACED | WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFSTOPPED(status)) << "the holder never stopped";
  const FaultRun run =
      RunFaultChild({"fork-while-tracing", "4", "200", "5"}, files, path, {});
  kill(holder.pid, SIGCONT);
  const ChildResult held = FinishChild(holder);
  EXPECT_EQ(0, held.exitCode);
  EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
  EXPECT_EQ("QIM_TRACE_FILE_LIMIT: another process has held the lock of \"" +
                path +
                "\" for over 100 ms; lines go into the file without rotating "
                "it until it lets go\n",
            run.result.err);
  std::smatch fork;
  ASSERT_TRUE(std::regex_search(run.report, fork,
                                std::regex("longest fork ([0-9]+) ms")))
      << run.report;
  // Generous bounds, which only a wait for the stopped process breaks.
  EXPECT_GE(1000, run.longest);
  EXPECT_GE(1000, std::stoi(fork[1]));
  LineCheck check;
  EXPECT_TRUE(
      ReadLines(qimtest::ReadNamedFile(path), kWarningHead, false, check));
  LineCounts expected = EachThread({""}, 4, 200);
  expected["holder"] = 20;
  EXPECT_EQ(expected, check.counts);
  std::printf(
      "[   ROW    ] holder stopped mid-line: longest trace call of another "
      "process %d ms, its longest fork %s ms\n",
      run.longest, fork[1].str().c_str());
  std::remove(path.c_str());
}

// A signal handler traces while its thread is in the middle of a line to
// the same output, 2000 times, SIGALRM coming every 100 us: it never waits
// for a lock its thread holds. Its line is written when the thread was
// between trace calls, dropped whole when it was inside one; every line of
// both is whole. A hang is ended by timeout(1), and fails.
TEST(OutputFaultsTest, SignalHandlerThatTracesNeverHangs) {
  const std::string file = TempPath("handler.log");
  const struct {
    const char* name;
    Strings environment;
    std::string output;  // the trace file, or standard error
  } kOutputs[] = {
      {"standard error", {}, ""},
      {"trace file", {"QIM_TRACE_FILE=" + file}, file},
      {"limited trace file",
       {"QIM_TRACE_FILE=" + file, "QIM_TRACE_FILE_LIMIT=1G"},
       file},
  };
  for (const auto& row : kOutputs) {
    SCOPED_TRACE(row.name);
    std::remove(file.c_str());
    const FaultRun run = RunFaultChild({"handler-traces", "2000"},
                                       row.environment, row.output, {});
    EXPECT_EQ(0, run.result.termSignal);
    EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
    std::smatch said;
    if (!std::regex_search(
            run.report, said,
            std::regex("signals ([0-9]+)\nhandler lines ([0-9]+)\n"))) {
      ADD_FAILURE() << "no counts: " << run.report;
      continue;
    }
    const int handlerLines = std::stoi(said[2]);
    EXPECT_LE(2000, std::stoi(said[1]));
    LineCheck check;
    EXPECT_TRUE(ReadLines(run.output, kWarningHead, false, check));
    // The handler's first line came before the signals.
    EXPECT_LT(1, handlerLines);
    EXPECT_EQ((LineCounts{{"t0", run.written}, {"handler", handlerLines}}),
              check.counts);
    std::printf(
        "[   ROW    ] %s: %d lines of the thread, %s signals, %d lines of "
        "the handler written\n",
        row.name, run.written, said[1].str().c_str(), handlerLines);
  }
  std::remove(file.c_str());
}

// A disk that keeps failing and working again, here one write in about 33
// refused with ENOSPC, on the trace file of 8 threads: one warning for a
// run of a few seconds, rather than one each time writing failed after
// it had worked; every line whole, or dropped, or cut on its own.
TEST(OutputFaultsTest, WarningsOfAFlappingDiskAreCapped) {
  const std::string file = TempPath("flapping.log");
  std::remove(file.c_str());
  Strings environment = PreloadedShim("enospc");
  environment.push_back("QIM_TRACE_FILE=" + file);
  const auto start = std::chrono::steady_clock::now();
  const FaultRun run =
      RunFaultChild({"timed-threads", "8", "2000"}, environment, file, {});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(0, run.result.exitCode);
  LineCheck check;
  EXPECT_TRUE(ReadLines(run.output, kWarningHead, true, check));
  const std::string warning = "QIM_TRACE_FILE: cannot write to \"" + file +
                              "\": No space left on device; lines are "
                              "dropped until writing succeeds again\n";
  // A run slower than the interval, as under a sanitizer, has one more
  // warning for each interval, after the count of those held back.
  const Strings lines = SplitLines(run.result.err);
  const std::regex kHeldBack(
      "QIM_TRACE_FILE: [0-9]+ warnings? like the next one held back");
  const std::string line = warning.substr(0, warning.size() - 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(line, lines[0]);
  EXPECT_EQ(1U, lines.size() % 2);
  EXPECT_LE(static_cast<long long>(lines.size() / 2), took.count() / 5000);
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
    EXPECT_TRUE(std::regex_match(lines[i], kHeldBack)) << lines[i];
    EXPECT_EQ(line, lines[i + 1]);
  }
  std::printf(
      "[   ROW    ] flapping disk: %d lines written, %d whole, %d cut, "
      "%zu warning lines in %lld ms\n",
      run.written, check.whole, check.cut, SplitLines(run.result.err).size(),
      static_cast<long long>(took.count()));
  std::remove(file.c_str());
}

// A FIFO as the trace file: with no reader it is not waited for, but
// warned about, and traces stay on standard error; with a reader, lines
// reach it whole.
TEST(OutputFaultsTest, FifoAsTraceFileIsNeverWaitedFor) {
  const std::string fifo = TempPath("traces.fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const FaultRun alone = RunFaultChild({"timed-threads", "2", "100"},
                                       {"QIM_TRACE_FILE=" + fifo}, "", {});
  EXPECT_EQ(0, alone.result.exitCode);
  const std::string warning = "QIM_TRACE_FILE: cannot open \"" + fifo +
                              "\": a FIFO that no process reads; traces stay "
                              "on their channels' outputs\n";
  ASSERT_EQ(0U, alone.output.compare(0, warning.size(), warning))
      << alone.output.substr(0, 400);
  LineCheck aloneCheck;
  EXPECT_TRUE(ReadLines(alone.output.substr(warning.size()), kWarningHead,
                        false, aloneCheck));
  EXPECT_EQ(200, aloneCheck.whole);
  std::printf(
      "[   ROW    ] FIFO without a reader: %d lines written, %d whole "
      "(on standard error), longest trace call %d ms\n",
      alone.written, aloneCheck.whole, alone.longest);

  // The reader opens first, never blocking, and reads until the child has
  // ended and nothing is left.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_LE(0, reader);
  std::string read;
  std::atomic<bool> ended{false};
  std::thread reading([&] {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(reader, buffer, sizeof buffer);
      if (got > 0) {
        read.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (ended.load()) break;
      struct pollfd wanted = {reader, POLLIN, 0};
      poll(&wanted, 1, 10);
    }
  });
  const FaultRun withReader = RunFaultChild({"timed-threads", "8", "2000"},
                                            {"QIM_TRACE_FILE=" + fifo}, "", {});
  ended = true;
  reading.join();
  close(reader);
  EXPECT_EQ(0, withReader.result.exitCode);
  EXPECT_EQ("", withReader.result.err);
  LineCheck check;
  EXPECT_TRUE(ReadLines(read, kWarningHead, false, check));
  EXPECT_EQ(EachThread({""}, 8, 2000), check.counts);
  std::printf(
      "[   ROW    ] FIFO with a reader: %d lines written, %d whole, "
      "longest trace call %d ms\n",
      withReader.written, check.whole, withReader.longest);
  std::remove(fifo.c_str());
}
#endif

}  // namespace
}  // namespace qimtest
