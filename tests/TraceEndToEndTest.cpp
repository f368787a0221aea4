// What reaches a real output: a child process traces, and the test reads
// its standard streams or its trace file.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ChildTexts.h"
#include "support/Folders.h"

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
  // Unset unless given.
  Strings env = {"QIM_TRACE", "QIM_TRACE_FILE", "QIM_TRACE_FILE_LIMIT",
                 "QIM_TRACE_CONFIG"};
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
              qimtest::ReadNamedFile(path),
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

// The levels of the lines of one round of the "rounds" scenario, one bit
// each.
constexpr unsigned kNone = 0;
constexpr unsigned kVerbose = 1;
constexpr unsigned kDebug = 2;
constexpr unsigned kWarning = 4;
constexpr unsigned kError = 8;
constexpr unsigned kAll = 15;

std::string Describe(unsigned levels) {
  std::string text;
  const char* const kNames[] = {"VERBOSE", "DEBUG", "WARNING", "ERROR"};
  for (unsigned bit = 0; bit < 4; ++bit) {
    if ((levels & (1U << bit)) != 0) text += std::string(" ") + kNames[bit];
  }
  return text.empty() ? " none" : text;
}

// The escaped form in which warnings quote a path: a Windows path has
// backslashes.
std::string Shown(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return shown;
}

// The TraceChild scenario "rounds", running with a settings file of its own
// (QIM_TRACE_CONFIG), which the test changes while it reads the child's
// standard error: the levels that each complete round showed on FLPTRACES,
// and every line that is no trace line (the warnings). Each change of the
// file starts a phase whose levels must hold in every round from the first
// one that shows them to the next change.
class RoundsChild {
 public:
  // The deadline of each wait: a change is seen within about a second;
  // the rest is room for a loaded machine, and for wine.
  static constexpr std::chrono::seconds kDeadline{10};
  // Rounds in a row that show a phase's levels before the phase counts as
  // reached.
  static constexpr int kSteadyRounds = 5;

  // `prepare` makes what stands at the file's path before the child starts.
  RoundsChild(const char* name, const Strings& args,
              const Strings& environment = {},
              const std::function<void(const std::string&)>& prepare = nullptr)
      : config_(TempPath(name)) {
    removeAll();
    if (prepare) prepare(config_);
    EXPECT_TRUE(qimtest::OpenPipe(stop_));
    Strings env = {"QIM_TRACE", "QIM_TRACE_FILE",
                   "QIM_TRACE_CONFIG=" + config_};
    env.insert(env.end(), environment.begin(), environment.end());
    child_ = qimtest::StartChild(TraceChildPath(), args, env,
                                 ErrorOutput::kCaptured, stop_[0]);
    close(stop_[0]);
  }
  // A test that stopped early still ends its child and takes its files.
  ~RoundsChild() {
    if (stop_[1] >= 0) {
      close(stop_[1]);
      try {
        qimtest::FinishChild(child_);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }
    removeAll();
  }
  RoundsChild(const RoundsChild&) = delete;
  RoundsChild& operator=(const RoundsChild&) = delete;

  const std::string& config() const { return config_; }

  // The settings file's new contents: written in place, or written beside
  // it and renamed over it, as editors and deployment tools replace files.
  void write(const std::string& text) {
    checkPhase();
    std::ofstream(config_, std::ios::binary) << text;
  }
  void replace(const std::string& text) {
    checkPhase();
    const std::string next = config_ + ".next";
    std::ofstream(next, std::ios::binary) << text;
    std::filesystem::rename(next, config_);
  }
  void remove() {
    checkPhase();
    std::remove(config_.c_str());
  }

  // Waits until kSteadyRounds rounds in a row, begun after the latest
  // change of the file, show exactly `levels`; they then start a phase.
  testing::AssertionResult reaches(unsigned levels) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    do {
      read();
      int steady = 0;
      for (auto it = rounds_.upper_bound(changedAt_); it != rounds_.end();
           ++it) {
        steady = it->second == levels ? steady + 1 : 0;
        if (steady == kSteadyRounds) {
          phaseStart_ = it->first - kSteadyRounds + 1;
          phaseLevels_ = levels;
          return testing::AssertionSuccess();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return testing::AssertionFailure()
           << "no " << kSteadyRounds << " rounds in a row with"
           << Describe(levels) << " after round " << changedAt_
           << "; the latest:"
           << (rounds_.empty() ? " none" : Describe(rounds_.rbegin()->second));
  }

  // Waits until the child has written `line`, a line that is no trace line.
  testing::AssertionResult writes(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    do {
      read();
      for (const std::string& other : others_) {
        if (other == line) return testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return testing::AssertionFailure() << "never written: " << line;
  }

  // Lets `time` pass while the child traces, reading what it writes: long
  // enough for the watcher to look at the file several times.
  void keepReading(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      read();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Asks the child to end, checks that it ended at once and well, and gives
  // its result; `others` then holds every line that is no trace line.
  ChildResult finish() {
    read();
    checkPhase();
    close(stop_[1]);
    stop_[1] = -1;
    ChildResult result = qimtest::FinishChild(child_);
    err_ += result.err;
    result.err = err_;
    parse();
    // A watcher that kept the process from exiting, or a thread left to
    // std::terminate at exit, shows here.
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result;
  }

  const Strings& others() const { return others_; }

  // A change that lands inside a line cuts it: the facility drops the
  // pieces that follow at a level the new settings hide, and writes the
  // pieces that a level they show gets after a header that was not
  // written. Checks that such parts of lines are few: at most two per
  // tracing thread and change.
  testing::AssertionResult fewCutLines(int threads, int changes) const {
    if (fragments_.size() <=
        std::size_t{2} * static_cast<std::size_t>(threads * changes)) {
      return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << fragments_.size() << " cut lines:";
    for (const std::string& line : fragments_) failure << "\n" << line;
    return failure;
  }
  // The first round of the phase reached last.
  int phaseStart() const { return phaseStart_; }

 private:
  void removeAll() {
    std::error_code ignored;
    std::filesystem::remove_all(config_, ignored);
    std::filesystem::remove(config_ + ".next", ignored);
  }

  void read() {
    qimtest::ReadAvailable(child_.errFd, err_);
    parse();
  }

  // Some of the pieces of a FLPTRACES line: what is left of a line that a
  // change cut.
  static bool IsPartOfALine(const std::string& line) {
    static const std::regex kPieces(
        R"((\[)?(FLPTRACES)?(\] - )?(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)?( - )?)"
        R"(([A-Z]+)?( - tick - )?(busy t\d+ \d+ )?(\d+)?)");
    return std::regex_match(line, kPieces);
  }

  // Takes the complete lines not yet parsed.
  void parse() {
    static const std::regex kTick(
        R"(\[FLPTRACES\] - \d\d-\d\d-\d\d \d\d:\d\d:\d\d - ([A-Z]+) - tick - (\d+))");
    static const std::regex kBusy(R"(busy t\d+ \d+ \d+)");
    static const std::regex kBeat(R"(beat (\d+))");
    std::size_t end;
    while ((end = err_.find('\n', parsed_)) != std::string::npos) {
      const std::string line = err_.substr(parsed_, end - parsed_);
      parsed_ = end + 1;
      std::smatch match;
      if (std::regex_match(line, match, kTick)) {
        const std::string label = match[1];
        const unsigned bit = label == "VERBOSE"   ? kVerbose
                             : label == "DEBUG"   ? kDebug
                             : label == "WARNING" ? kWarning
                             : label == "ERROR"   ? kError
                                                  : kNone;
        pending_[std::stoi(match[2])] |= bit;
      } else if (std::regex_match(line, match, kBeat)) {
        const int round = std::stoi(match[1]);
        rounds_[round] = pending_[round];
        pending_.erase(round);
      } else if (std::regex_match(line, kBusy)) {
        continue;
      } else if (IsPartOfALine(line)) {
        fragments_.push_back(line);
      } else {
        others_.push_back(line);
      }
    }
  }

  // The lines from the round before `round` to its beat, for a failure.
  std::string around(int round) const {
    const std::string from = "beat " + std::to_string(round - 1) + "\n";
    const std::string to = "beat " + std::to_string(round) + "\n";
    const std::size_t start = err_.find(from);
    const std::size_t end = err_.find(to);
    if (start == std::string::npos || end == std::string::npos) return "";
    return err_.substr(start, end + to.size() - start);
  }

  // Every round of the phase that ends now showed its levels; the rounds
  // from here on belong to the next change.
  void checkPhase() {
    read();
    if (phaseStart_ >= 0) {
      for (auto it = rounds_.lower_bound(phaseStart_); it != rounds_.end();
           ++it) {
        EXPECT_EQ(Describe(phaseLevels_), Describe(it->second))
            << "round " << it->first << ":\n"
            << around(it->first);
      }
    }
    phaseStart_ = -1;
    changedAt_ = rounds_.empty() ? -1 : rounds_.rbegin()->first;
  }

  std::string config_;
  int stop_[2] = {-1, -1};
  qimtest::RunningChild child_;
  std::string err_;
  std::size_t parsed_ = 0;
  std::map<int, unsigned> pending_;  // levels of rounds still running
  std::map<int, unsigned> rounds_;   // levels of complete rounds
  Strings others_;
  Strings fragments_;   // parts of FLPTRACES lines that a change cut
  int changedAt_ = -1;  // the latest complete round before the change
  int phaseStart_ = -1;
  unsigned phaseLevels_ = kNone;
};

std::string CannotRead(const std::string& path, const std::string& reason) {
  return "QIM_TRACE_CONFIG: cannot read \"" + Shown(path) + "\": " + reason +
         "; the settings in force stay";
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

TEST(TraceEndToEndTest, OrdinaryValuesAndScopesOfFunctions) {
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

TEST(TraceEndToEndTest, ChannelsOpenedUnderNearNamesAreHintedAtOnce) {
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
TEST(TraceEndToEndTest, WarningsOfOneSettingAreCapped) {
  std::string setting = "OTHER=200-200";
  for (int i = 0; i < 5000; ++i) setting += ",x=1";
  const ChildResult result =
      RunTraceChild({"apply", "ops", setting}, {"QIM_TRACE"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("malformed 5000\nother 200\n", result.out);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    expected +=
        "ops: ignoring malformed entry \"x=1\": expected MIN-MAX or off "
        "after '='\n";
  }
  expected += "ops: ignoring 4980 more malformed entries without a warning\n";
  EXPECT_EQ(expected, result.err);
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

// The way an operator switches a running program's traces on and off: the
// program starts with QIM_TRACE_CONFIG naming a file that does not exist
// yet, and traces nothing until the file says so.
TEST(TraceEndToEndTest, SettingsFileSwitchesTracesOnAndOffWhileRunning) {
  RoundsChild child("switch.conf", {"rounds", "1"});
  ASSERT_TRUE(child.reaches(kNone));
  child.write("FLPTRACES=400-500\n");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.write("FLPTRACES=500-500\n");  // narrowed
  ASSERT_TRUE(child.reaches(kError));
  child.write("FLPTRACES=200-500\n");  // widened
  ASSERT_TRUE(child.reaches(kAll));
  child.write("FLPTRACES=off\n");
  ASSERT_TRUE(child.reaches(kNone));
  const ChildResult result = child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 4));
  EXPECT_EQ(Strings{CannotRead(child.config(), "No such file or directory")},
            child.others());
#if defined(__linux__)
  EXPECT_EQ("watchers 1\n", result.out);
#endif
}

// A file there at start is read before the first line, after QIM_TRACE,
// whose entries it overrides. Replaced by a rename, it is read again;
// removed, it changes nothing and is warned about once; created again, it
// is read again.
TEST(TraceEndToEndTest, SettingsFileReplacedRemovedAndCreatedAgain) {
  RoundsChild child(
      "replace.conf", {"rounds", "1"}, {"QIM_TRACE=FLPTRACES=100-500"},
      [](const std::string& path) {
        std::ofstream(path, std::ios::binary) << "FLPTRACES=500-500\n";
      });
  ASSERT_TRUE(child.reaches(kError));
  EXPECT_EQ(0, child.phaseStart());
  child.replace("FLPTRACES=400-500\n");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.remove();
  const std::string missing =
      CannotRead(child.config(), "No such file or directory");
  ASSERT_TRUE(child.writes(missing));
  child.keepReading(std::chrono::milliseconds(1200));
  child.write("FLPTRACES=300-300\n");
  ASSERT_TRUE(child.reaches(kDebug));
  child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 3));
  EXPECT_EQ(Strings{missing}, child.others());
}

// Comments, blank lines, CRLF line ends and commas; a malformed entry is
// warned about once, with its line, and the rest applies.
TEST(TraceEndToEndTest, MalformedLineOfTheSettingsFileIsWarnedAboutOnce) {
  RoundsChild child("malformed.conf", {"rounds", "1"});
  ASSERT_TRUE(child.reaches(kNone));
  child.write(
      "# warnings and errors, for the support case\r\n"
      "\r\n"
      "OTHER=1, NOISY=off\r\n"
      "  FLPTRACES = 400 - 500  # the rest still applies\r\n");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  // Long enough for several looks at the unchanged file.
  child.keepReading(std::chrono::milliseconds(1200));
  child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 1));
  EXPECT_EQ((Strings{CannotRead(child.config(), "No such file or directory"),
                     Shown(child.config()) +
                         ":3: ignoring malformed entry \"OTHER=1\": expected "
                         "MIN-MAX or off after '='"}),
            child.others());
}

// A folder, a file too large and a file that is no text are each warned
// about once, while the settings in force stay.
TEST(TraceEndToEndTest, UnreadableSettingsFileIsWarnedAboutOncePerCause) {
  RoundsChild child(
      "unreadable.conf", {"rounds", "1"}, {"QIM_TRACE=FLPTRACES=500-500"},
      [](const std::string& path) { std::filesystem::create_directory(path); });
  ASSERT_TRUE(child.reaches(kError));
  child.keepReading(std::chrono::milliseconds(1200));

  std::string large;
  while (large.size() <= std::size_t{64} * 1024) large += "FLPTRACES=off\n";
  const struct {
    std::string contents;
    const char* reason;
  } kCases[] = {
      {large, "larger than 65536 bytes"},
      {std::string("FLPTRACES=off\0\n", 15),
       "not a text file (it holds a NUL byte)"},
  };
  Strings expected = {CannotRead(child.config(), "Is a directory")};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    if (std::filesystem::is_directory(child.config())) {
      std::filesystem::remove(child.config());
    }
    child.write(c.contents);
    expected.push_back(CannotRead(child.config(), c.reason));
    ASSERT_TRUE(child.writes(expected.back()));
    child.keepReading(std::chrono::milliseconds(1200));
    ASSERT_TRUE(child.reaches(kError));
  }
  child.write("FLPTRACES=400-500");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 3));
  EXPECT_EQ(expected, child.others());
}

// Eight threads trace while the file changes again and again. Under
// ThreadSanitizer this is also the check that the watcher's changes and
// the threads' reads of the settings do not race.
TEST(TraceEndToEndTest, SettingsFileChangesWhileEightThreadsTrace) {
  RoundsChild child("threads.conf", {"rounds", "8"});
  ASSERT_TRUE(child.reaches(kNone));
  const struct {
    const char* contents;
    unsigned levels;
  } kChanges[] = {
      {"FLPTRACES=400-500", kWarning | kError},
      {"FLPTRACES=off", kNone},
      {"FLPTRACES=100-500", kAll},
      {"FLPTRACES=300-300", kDebug},
      {"FLPTRACES=off", kNone},
      {"FLPTRACES", kAll},
  };
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.contents);
    child.replace(change.contents);
    ASSERT_TRUE(child.reaches(change.levels));
  }
  child.finish();
  EXPECT_TRUE(child.fewCutLines(8, 6));
  EXPECT_EQ(Strings{CannotRead(child.config(), "No such file or directory")},
            child.others());
}

#if defined(__linux__)
// Without QIM_TRACE_CONFIG, nothing is started.
TEST(TraceEndToEndTest, NoWatcherThreadWithoutASettingsFile) {
  const std::string path = TempPath("watchers.conf");
  const struct {
    std::string variable;
    const char* out;
  } kCases[] = {
      {"QIM_TRACE_CONFIG", "watchers 0\n"},
      {"QIM_TRACE_CONFIG=", "watchers 0\n"},
      {"QIM_TRACE_CONFIG=" + path, "watchers 1\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variable);
    const ChildResult result = RunTraceChild({"watchers"}, {c.variable});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(c.out, result.out);
  }
}
#endif

#if !defined(_WIN32)
// The watcher thread does not survive fork(): a child that traces starts
// it again, once, and follows the file.
TEST(TraceEndToEndTest, ForkedChildWatchesTheSettingsFileAgain) {
  // ThreadSanitizer ends a child of a process with threads that starts a
  // thread, unless told otherwise.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs here.
  const char* const sanitizer = std::getenv("TSAN_OPTIONS");
  RoundsChild child(
      "fork.conf", {"rounds-forked", "2"},
      {std::string("TSAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
       ":die_after_fork=0"});
  ASSERT_TRUE(child.reaches(kNone));
  child.write("FLPTRACES=400-500\n");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.write("FLPTRACES=off\n");
  ASSERT_TRUE(child.reaches(kNone));
  const ChildResult result = child.finish();
  EXPECT_TRUE(child.fewCutLines(2, 2));
  EXPECT_EQ(Strings{CannotRead(child.config(), "No such file or directory")},
            child.others());
#if defined(__linux__)
  EXPECT_EQ("watchers 1\nforked child exited with 0\n", result.out);
#else
  EXPECT_EQ("watchers -1\nforked child exited with 0\n", result.out);
#endif
}
#endif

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
  EXPECT_EQ("existing line\nalpha 42\nbeta\n", qimtest::ReadNamedFile(path));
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

// Names in other scripts than ASCII's, in a folder named so too, reach
// exactly the file they name: set for the child by its parent, or by the
// program itself before it loads the module.
TEST(TraceEndToEndTest, TraceFileNamesInAnyScriptReachTheirFile) {
  const std::string folder = TempPath("dossier-\xc3\xa9t\xc3\xa9");
  ASSERT_TRUE(qimtest::MakeFolder(folder)) << folder;
  const struct {
    const char* name;
    bool setByTheProgram;
  } kCases[] = {
      {"trace-\xc3\xa9.log", false},                  // é
      {"trace-\xce\xa9.log", false},                  // Ω
      {"trace-\xe6\x97\xa5\xe6\x9c\xac.log", false},  // 日本
      {"trace-\xe6\x97\xa5\xe6\x9c\xac-\xce\xa9.log", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    const Strings unset = {"QIM_TRACE", "QIM_TRACE_FILE"};
    const ChildResult result =
        c.setByTheProgram
            ? RunChild(QIMFLP_ENVIRONMENT_BEFORE_LOAD,
                       {QIMFLP_MODULE, "QIM_TRACE", "FLPTRACES",
                        "QIM_TRACE_FILE", path},
                       unset, ErrorOutput::kCaptured)
            : RunTraceChild({"stream"},
                            {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + path});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(Strings{c.name}, qimtest::FolderEntries(folder));
    EXPECT_EQ(c.setByTheProgram ? "[FLPTRACES] - TIME - WARNING - \n"
                                : "alpha 42\nbeta\n",
              MaskTime(qimtest::ReadNamedFile(path)));
    qimtest::RemovePath(path);
  }
  qimtest::RemovePath(folder);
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
        EXPECT_TRUE(WholeLinesInOrder(qimtest::ReadNamedFile(path),
                                      kWarningHead, counts));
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

  // Only the exiting thread's: another thread still running may be adding
  // to its line.
  const ChildResult running =
      RunTraceChild({"unfinished-running"}, {"QIM_TRACE=FLPTRACES"});
  EXPECT_EQ(0, running.exitCode);
  EXPECT_EQ("[FLPTRACES] - TIME - WARNING - exiting - 2\n",
            MaskTime(running.err));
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
    EXPECT_TRUE(
        WholeLinesInOrder(qimtest::ReadNamedFile(path), c.head, counts));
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
  int dropped = 0;  // as the notices count them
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
TEST(TraceEndToEndTest, NoWaitPipeNeitherStallsNorGluesLines) {
  for (const char* mode : {"stalled", "closed"}) {
    SCOPED_TRACE(mode);
    const FaultRun run = RunFaultChild({"nowait-pipe", mode}, {}, "", {});
    EXPECT_EQ(0, run.result.exitCode) << run.result.err.substr(0, 2000);
    ASSERT_LE(0, run.written) << run.report;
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
// The environment that preloads the shim, set to make `faults`. LD_PRELOAD
// takes a blank or a colon between two names, with no escape: the shim goes
// by its file name alone, found through LD_LIBRARY_PATH, where only colons
// and semicolons part folders, so that a build folder whose path holds a
// blank still preloads it.
Strings PreloadedShim(const char* faults) {
  std::string folders = QIMFLP_WRITE_FAULT_SHIM_FOLDER;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs here.
  if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) {
    folders += std::string(":") + inherited;
  }
  return {std::string("LD_PRELOAD=") + QIMFLP_WRITE_FAULT_SHIM_NAME,
          "LD_LIBRARY_PATH=" + folders, std::string("WRITE_FAULTS=") + faults};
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
TEST(TraceEndToEndTest, OutputFaultsNeitherKillNorHangNorMixLines) {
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
      ASSERT_TRUE(std::regex_search(run.report, took,
                                    std::regex("fork took ([0-9]+) ms")));
      EXPECT_GT(1000, std::stoi(took[1]));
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

// A FIFO as the trace file: with no reader it is not waited for, but
// warned about, and traces stay on standard error; with a reader, lines
// reach it whole.
TEST(TraceEndToEndTest, FifoAsTraceFileIsNeverWaitedFor) {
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
