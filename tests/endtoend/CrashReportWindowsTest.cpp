// The crash report on Windows, under wine in a cross build: the
// unhandled-exception filter writes the exception, the frames as module +
// offset, the open line and the recent lines, and the earlier filter runs
// after it.
#include "endtoend/EndToEnd.h"

namespace {

using qimtest::ChildResult;
using qimtest::MaskTime;
using qimtest::Strings;

ChildResult RunCrashChild(const Strings& args, const std::string& settings) {
  return qimtest::RunChild(QIMFLP_CRASH_REPORT_CHILD, args,
                           {"QIM_TRACE=" + settings, "QIM_TRACE_FILE",
                            "QIM_TRACE_FILE_LIMIT", "QIM_TRACE_CONFIG"});
}

Strings LinesStartingWith(const std::string& text, const std::string& head) {
  Strings found;
  for (std::string line : qimtest::SplitLines(MaskTime(text))) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, head.size(), head) == 0) found.push_back(line);
  }
  return found;
}

const char kReport[] = "[QIMTrace] - TIME - ERROR - crash: ";

TEST(CrashReportWindowsTest, TheFilterWritesTheExceptionTheFramesAndTheLines) {
  const struct {
    const char* scenario;
    const char* settings;
    bool earlier;  // the earlier filter runs after the report
  } kCases[] = {
      {"fault", "FLPTRACES=400-500,+crash=on,+recent=2", false},
      {"installed", "FLPTRACES=400-500,+recent=2", false},
      {"earlier-handler", "FLPTRACES=400-500,+recent=2", true},
      // On a thread other than the one that installed the report.
      {"thread-fault", "FLPTRACES=400-500,+crash=on,+recent=2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult result = RunCrashChild({c.scenario, "3"}, c.settings);
    EXPECT_NE(0, result.exitCode);
    const Strings head = LinesStartingWith(
        result.err, std::string(kReport) +
                        "exception 0xc0000005 (access violation) at address "
                        "0x");
    EXPECT_EQ(1U, head.size()) << result.err;
    const Strings top =
        LinesStartingWith(result.err, std::string(kReport) + "stack #0 ");
    ASSERT_EQ(1U, top.size()) << result.err;
    EXPECT_NE(std::string::npos,
              top[0].find("CrashReportChild.exe(CrashChildFaultHere+0x"))
        << top[0];
    EXPECT_EQ((Strings{std::string(kReport) +
                       "open line: [FLPTRACES] - TIME - WARNING - about to "
                       "fault - in CrashChildFaultHere"}),
              LinesStartingWith(result.err, std::string(kReport) + "open "));
    EXPECT_EQ((Strings{"[FLPTRACES] - TIME - DEBUG - hidden - 1",
                       "[FLPTRACES] - TIME - DEBUG - hidden - 2"}),
              LinesStartingWith(result.err, "[FLPTRACES] - TIME - DEBUG"));
    const std::string masked = MaskTime(result.err);
    const std::size_t end = masked.find(std::string(kReport) + "end ");
    ASSERT_NE(std::string::npos, end) << result.err;
    EXPECT_EQ(c.earlier,
              masked.find("earlier handler ran", end) != std::string::npos)
        << result.err;
  }
}

}  // namespace
