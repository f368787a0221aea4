// Which lines a child shows, by QIM_TRACE and by settings applied while it
// runs: channels and levels, malformed entries, each thread's level, and a
// change of the settings that lands in the middle of lines.
#include "endtoend/EndToEnd.h"

namespace qimtest {
namespace {

TEST(TraceSettingsTest, TraceSettingsPickChannelsAndLevels) {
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
      // Open ranges, and level names in any case.
      {"QIM_TRACE=FLPTRACES=debug-, OTHER=-VERBOSE, NOISY=Error-",
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \nnoisy 500\n",
       "other 200\n"},
      {"QIM_TRACE=FLPTRACES=WARNING-ERROR, OTHER=-5-300",
       "[FLPTRACES] - TIME - ERROR - flp - \n", "other 200\nother 300\n"},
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

TEST(TraceSettingsTest, MalformedEntryIsWarnedAboutAndTheRestApplies) {
  const ChildResult result = RunTraceChild(
      {"channels"}, {"QIM_TRACE=FLPTRACES=3OO-500,\x1b[2J,OTHER=200-200"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(
      "QIM_TRACE: ignoring malformed entry \"FLPTRACES=3OO-500\": expected "
      "MIN-MAX, MIN-, -MAX or off after '='\n"
      "QIM_TRACE: ignoring malformed entry \"\\x1b[2J\": the channel name is "
      "missing\n",
      result.err);
  EXPECT_EQ("other 200\n", result.out);
}

TEST(TraceSettingsTest, ChannelsOpenedUnderNearNamesAreHintedAtOnce) {
  const ChildResult result =
      RunTraceChild({"channels"}, {"QIM_TRACE=FLPTRACE, other,NOISY=off"});
  EXPECT_EQ(0, result.exitCode);
  // A trace control is built for FLPTRACES at every line: one hint still.
  EXPECT_EQ(
      "QIM_TRACE names \"FLPTRACE\"; the channel \"FLPTRACES\" was opened: "
      "is it the one you meant?\n"
      "QIM_TRACE names \"other\"; the channel \"OTHER\" was opened: is it "
      "the one you meant?\n",
      result.err);
  EXPECT_EQ("", result.out);

  // A program's own settings name channels it knows: no hint for them.
  const ChildResult applied =
      RunTraceChild({"apply", "console", "FLPTRACE,other"}, {});
  EXPECT_EQ(0, applied.exitCode);
  EXPECT_EQ("", applied.err);
  EXPECT_EQ("malformed 0\n", applied.out);
}

// One setting of many malformed entries (within what a Windows command
// line holds) warns about twenty and counts the rest in one line; the
// function still returns every malformed entry.
TEST(TraceSettingsTest, WarningsOfOneSettingAreCapped) {
  std::string setting = "OTHER=200-200";
  for (int i = 0; i < 5000; ++i) setting += ",x=1";
  const ChildResult result =
      RunTraceChild({"apply", "ops", setting}, {"QIM_TRACE"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("malformed 5000\nother 200\n", result.out);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    expected +=
        "ops: ignoring malformed entry \"x=1\": a single level is no range: "
        "LEVEL- shows it and every level above, LEVEL-LEVEL it alone\n";
  }
  expected += "ops: ignoring 4980 more malformed entries without a warning\n";
  EXPECT_EQ(expected, result.err);
}

TEST(TraceSettingsTest, SettingsChangedWhileRunningApplyAtOnce) {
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
       "expected MIN-MAX, MIN-, -MAX or off after '='\n"
       "QIMTraApplySettings: ignoring malformed entry \"\\x1b[2J\": the "
       "channel name is missing\n",
       "malformed 2\nother 200\n"},
      {"QIM_TRACE=OTHER",
       {"/etc/ops\x07.conf", "NOISY=1", "OTHER=off"},
       "/etc/ops\\x07.conf: ignoring malformed entry \"NOISY=1\": a single "
       "level is no range: LEVEL- shows it and every level above, LEVEL-LEVEL "
       "it alone\n",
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
TEST(TraceSettingsTest, EveryThreadSeesAChangeOnItsNextCall) {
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

// The way an operator switches a running program's traces on and off: the
// program starts with QIM_TRACE_CONFIG naming a file that does not exist
// yet, and traces nothing until the file says so.

#if !defined(_WIN32)
// A set-user-ID or set-group-ID program must not let the user who runs it
// choose what it traces or where it writes. Windows has no such programs.
// The copy is set-group-ID to another group: the process then runs in the
// C library's secure mode, yet can still read the build tree, whatever its
// folders' permissions.
TEST(TraceSettingsTest, SetIdProgramIgnoresTheEnvironment) {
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
  const std::string settings = TempPath("setid.conf");
  std::ofstream(settings, std::ios::binary) << "FLPTRACES\n";
  const Strings environment = {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + file,
                               "QIM_TRACE_CONFIG=" + settings};
  const ChildResult plain =
      RunChild(copy, {"stream"}, environment, ErrorOutput::kCaptured);
  EXPECT_EQ(0, plain.exitCode);
  EXPECT_EQ("", plain.err);
#if defined(__linux__)
  const ChildResult watchers =
      RunChild(copy, {"watchers"}, environment, ErrorOutput::kCaptured);
  EXPECT_EQ("watchers 0\n", watchers.out);
  EXPECT_EQ("", watchers.err);
#endif
  const ChildResult activated =
      RunChild(copy, {"stream-activated"}, environment, ErrorOutput::kCaptured);
  EXPECT_EQ("alpha 42\nbeta\n", activated.err);
  EXPECT_NE(0, access(file.c_str(), F_OK));
  std::remove(copy.c_str());
  std::remove(settings.c_str());
}
#endif

TEST(TraceSettingsTest, EachThreadWritesAtItsOwnLevel) {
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

TEST(TraceSettingsTest, SettingsChangedMidLineTakeEffectAtTheNextLine) {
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

TEST(TraceSettingsTest, LinesAreWholeOrAbsentWhileTheRangeKeepsChanging) {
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
}  // namespace qimtest
