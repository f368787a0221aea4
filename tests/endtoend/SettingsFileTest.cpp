// The settings file that QIM_TRACE_CONFIG names, changed while a child
// traces: switched on and off, replaced, removed, malformed or unreadable,
// with threads tracing, and after fork().
#include "endtoend/EndToEnd.h"

namespace qimtest {
namespace {

// The levels of the lines of one round of the "rounds" scenario, one bit
// each.
constexpr unsigned kNone = 0;
constexpr unsigned kVerbose = 1;
constexpr unsigned kDebug = 2;
constexpr unsigned kWarning = 4;
constexpr unsigned kError = 8;
constexpr unsigned kAll = 15;

std::string LevelNames(unsigned levels) {
  std::string text;
  const char* const kNames[] = {"VERBOSE", "DEBUG", "WARNING", "ERROR"};
  for (unsigned bit = 0; bit < 4; ++bit) {
    if ((levels & (1U << bit)) != 0) text += std::string(" ") + kNames[bit];
  }
  return text.empty() ? " none" : text;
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
  // A link to `target` put in the file's place, as a user who can write to
  // its folder may plant one.
  void plantLink(const std::string& target, bool symbolic) {
    checkPhase();
    const std::string next = config_ + ".next";
    if (symbolic) {
      std::filesystem::create_symlink(target, next);
    } else {
      std::filesystem::create_hard_link(target, next);
    }
    std::filesystem::rename(next, config_);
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
           << LevelNames(levels) << " after round " << changedAt_
           << "; the latest:"
           << (rounds_.empty() ? " none"
                               : LevelNames(rounds_.rbegin()->second));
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
        EXPECT_EQ(LevelNames(phaseLevels_), LevelNames(it->second))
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
  return "QIM_TRACE_CONFIG: cannot read \"" + path + "\": " + reason +
         "; the settings in force stay";
}

TEST(SettingsFileTest, SettingsFileSwitchesTracesOnAndOffWhileRunning) {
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
  // The file that was not there at first is no fault.
  EXPECT_EQ(Strings{}, child.others());
#if defined(__linux__)
  EXPECT_EQ("watchers 1\n", result.out);
#endif
}

// A file there at start is read before the first line, after QIM_TRACE,
// whose entries it overrides. Replaced by a rename, it is read again;
// removed, it changes nothing and says nothing; created again, it is read
// again.
TEST(SettingsFileTest, SettingsFileReplacedRemovedAndCreatedAgain) {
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
  child.keepReading(std::chrono::milliseconds(1200));
  child.write("FLPTRACES=300-300\n");
  ASSERT_TRUE(child.reaches(kDebug));
  child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 3));
  EXPECT_EQ(Strings{}, child.others());
}

// Comments, blank lines, CRLF line ends and commas; a malformed entry is
// warned about once, with its line, and the rest applies.
TEST(SettingsFileTest, MalformedLineOfTheSettingsFileIsWarnedAboutOnce) {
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
  EXPECT_EQ((Strings{child.config() +
                     ":3: ignoring malformed entry \"OTHER=1\": a single "
                     "level is no range: LEVEL- shows it and every level "
                     "above, LEVEL-LEVEL it alone"}),
            child.others());
}

// A folder, a file too large and a file that is no text are each warned
// about once, while the settings in force stay.
TEST(SettingsFileTest, UnreadableSettingsFileIsWarnedAboutOncePerCause) {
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
    EXPECT_TRUE(child.writes(expected.back()));
    child.keepReading(std::chrono::milliseconds(1200));
    EXPECT_TRUE(child.reaches(kError));
  }
  child.write("FLPTRACES=400-500");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.finish();
  EXPECT_TRUE(child.fewCutLines(1, 3));
  EXPECT_EQ(expected, child.others());
}

#if !defined(_WIN32)
// QIM_TRACE_CONFIG's path is made a link to a file of secrets, in a folder
// that other users can write to (here the folder of temporary files): it
// is neither read nor quoted, whether the link is there at start or put in
// place later, and one warning says why. Where the process does read a
// file that holds no settings, its warnings show the start of each line
// only.
TEST(SettingsFileTest, PlantedLinksAreNotReadNorSecretsQuoted) {
  const std::string secrets = TempPath("secrets");
  const std::string kHash = "9bU3kGxQhw0tV1Z2JpLmN5rT7cY8aE";
  std::ofstream(secrets, std::ios::binary)
      << "root:$6$Zy4s8fQe$" + kHash + ":19000:0:99999:7:::\n"
      << "FLPTRACES=100-500\n";
  RoundsChild child("planted.conf", {"rounds", "1"},
                    {"QIM_TRACE=FLPTRACES=500-500"},
                    [&](const std::string& path) {
                      std::filesystem::create_symlink(secrets, path);
                    });
  ASSERT_TRUE(child.reaches(kError));
  EXPECT_EQ(0, child.phaseStart());
  child.keepReading(std::chrono::milliseconds(1200));
  child.plantLink(secrets, false);
  ASSERT_TRUE(child.writes(CannotRead(
      child.config(),
      "a file with more than one hard link in a folder that other users can "
      "write to")));
  child.keepReading(std::chrono::milliseconds(1200));
  ASSERT_TRUE(child.reaches(kError));
  std::filesystem::remove(child.config());
  child.write("root:$6$Zy4s8fQe$" + kHash + ":19000:0:99999:7:::\n" +
              "FLPTRACES=400-500\n");
  ASSERT_TRUE(child.reaches(kWarning | kError));
  child.finish();
  std::remove(secrets.c_str());
  EXPECT_TRUE(child.fewCutLines(1, 2));
  EXPECT_EQ(
      (Strings{CannotRead(child.config(),
                          "a symbolic link in a folder that other users can "
                          "write to"),
               CannotRead(child.config(),
                          "a file with more than one hard link in a folder "
                          "that other users can write to"),
               child.config() +
                   ":1: ignoring malformed entry beginning \"root:$6$Zy4s\": "
                   "expected '=' after the channel name, not ':'"}),
      child.others());
}
#endif

// A file that is there at start is read before the first line, as editors
// save it: with UTF-8's byte-order mark, or in UTF-16 with its own mark
// (PowerShell 5.1's `echo FLPTRACES > flp.conf`). A missing file is no
// fault, and says nothing; a file that is no text still warns.
TEST(SettingsFileTest, SettingsFileAsEditorsSaveItIsReadAtStart) {
  const std::string path = TempPath("saved.conf");
  const struct {
    const char* what;
    std::string contents;  // nothing at the path when empty
    const char* err;
    const char* out;
  } kCases[] = {
      {"UTF-8 with its byte-order mark",
       "\xef\xbb\xbf"
       "FLPTRACES=300-500\r\n",
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n",
       ""},
      {"UTF-16LE, as PowerShell 5.1 echoes into a file",
       std::string("\xff\xfe"
                   "F\0L\0P\0T\0R\0A\0C\0E\0S\0\r\0\n\0",
                   24),
       "[FLPTRACES] - TIME - VERBOSE - flp - \n"
       "[FLPTRACES] - TIME - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - ERROR - flp - \n",
       ""},
      {"UTF-16BE with a comment beyond ASCII",
       std::string("\xfe\xff\0#\0 \0r\0\xe9\0\n\0O\0T\0H\0E\0R\0=\0-\0"
                   "3\0"
                   "0\0"
                   "0",
                   32),
       "", "other 200\nother 300\n"},
      {"the line details, as QIM_TRACE takes them",
       "FLPTRACES=300-500\n+details=thread\n",
       "[FLPTRACES] - TIME - TID - DEBUG - flp - \n"
       "[FLPTRACES] - TIME - TID - ERROR - flp - \n",
       ""},
      {"missing", "", "", ""},
      {"UTF-16 without its mark",
       std::string("F\0L\0P\0T\0R\0A\0C\0E\0S\0", 18),
       "QIM_TRACE_CONFIG: cannot read \"#\": not a text file (it holds a NUL "
       "byte); the settings in force stay\n",
       ""},
      {"UTF-16 cut short",
       std::string("\xff\xfe"
                   "A\0B",
                   5),
       "QIM_TRACE_CONFIG: cannot read \"#\": not a text file (it starts with "
       "the byte-order mark of UTF-16, but is no UTF-16); the settings in "
       "force stay\n",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (!c.contents.empty()) {
      std::ofstream(path, std::ios::binary) << c.contents;
    }
    const ChildResult result =
        RunTraceChild({"channels"}, {"QIM_TRACE_CONFIG=" + path});
    EXPECT_EQ(0, result.exitCode);
    // A thread's id, where the details show it, is TID.
    static const std::regex kThreadId("TIME - [0-9]+ - ");
    EXPECT_EQ(
        std::regex_replace(c.err, std::regex("#"), path),
        std::regex_replace(MaskTime(result.err), kThreadId, "TIME - TID - "));
    EXPECT_EQ(c.out, result.out);
  }
  std::remove(path.c_str());
}

// Eight threads trace while the file changes again and again. Under
// ThreadSanitizer this is also the check that the watcher's changes and
// the threads' reads of the settings do not race.
TEST(SettingsFileTest, SettingsFileChangesWhileEightThreadsTrace) {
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
    EXPECT_TRUE(child.reaches(change.levels));
  }
  child.finish();
  EXPECT_TRUE(child.fewCutLines(8, 6));
  EXPECT_EQ(Strings{}, child.others());
}

#if defined(__linux__)
// Without QIM_TRACE_CONFIG, nothing is started.
TEST(SettingsFileTest, NoWatcherThreadWithoutASettingsFile) {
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
TEST(SettingsFileTest, ForkedChildWatchesTheSettingsFileAgain) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
  constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
  constexpr bool kAddressSanitizer = false;
#endif
  if (kAddressSanitizer) {
    // Its allocator is not locked across fork(): a child forked while the
    // watcher thread allocates finds the allocator's lock taken for good,
    // and its first thread hangs in calloc. The default and ThreadSanitizer
    // builds run the test.
    GTEST_SKIP() << "AddressSanitizer's allocator is not safe across fork() "
                    "with other threads allocating";
  }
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
  EXPECT_EQ(Strings{}, child.others());
#if defined(__linux__)
  EXPECT_EQ("watchers 1\nforked child exited with 0\n", result.out);
#else
  EXPECT_EQ("watchers -1\nforked child exited with 0\n", result.out);
#endif
}
#endif

}  // namespace
}  // namespace qimtest
