// Lines of many threads in a process of their own, written to a trace
// file: under stable settings every shown line goes out, and under
// settings that change all the time every line that goes out is whole.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Folders.h"

namespace {

using qimtest::ChildResult;
using Strings = std::vector<std::string>;

// The trace file's lines once the child has run with `settings`.
Strings RunIntoFile(const char* name, const Strings& args,
                    const std::string& settings) {
  const std::string path = testing::TempDir() + "qimflp-lineends-" + name;
  qimtest::RemovePath(path);
  const ChildResult result =
      qimtest::RunChild(QIMFLP_LINE_ENDS_CHILD, args,
                        {settings, "QIM_TRACE_FILE=" + path,
                         "QIM_TRACE_FILE_LIMIT", "QIM_TRACE_CONFIG"});
  EXPECT_EQ(0, result.exitCode) << result.err;
  const std::string text = qimtest::ReadNamedFile(path);
  qimtest::RemovePath(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return qimtest::SplitLines(text);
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

}  // namespace
