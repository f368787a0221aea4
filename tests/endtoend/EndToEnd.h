// What the end-to-end tests share: they run the TraceChild program
// (TraceChild.cpp), whose scenarios live beside the tests that run them,
// and read its standard streams or its trace file.
#ifndef TESTS_ENDTOEND_ENDTOEND_H
#define TESTS_ENDTOEND_ENDTOEND_H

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

namespace qimtest {

using Strings = std::vector<std::string>;
using LineCounts = std::map<std::string, int>;

// The head of a WARNING line of the services; '#' stands for a digit.
inline constexpr const char* kWarningHead =
    "[FLPTRACES] - ##-##-## ##:##:## - WARNING";

inline ChildResult RunTraceChild(
    const Strings& args, const Strings& environment,
    ErrorOutput errorOutput = ErrorOutput::kCaptured) {
  // Unset unless given.
  Strings env = {"QIM_TRACE", "QIM_TRACE_FILE", "QIM_TRACE_FILE_LIMIT",
                 "QIM_TRACE_CONFIG"};
  env.insert(env.end(), environment.begin(), environment.end());
  return RunChild(TraceChildPath(), args, env, errorOutput);
}

// Trace lines carry the real time: replace it by a fixed mark.
inline std::string MaskTime(const std::string& text) {
  static const std::regex kTime(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(text, kTime, "TIME");
}

inline std::tm LocalTime(std::time_t moment) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &moment);
#else
  localtime_r(&moment, &local);
#endif
  return local;
}

inline std::string TempPath(const char* name) {
  return testing::TempDir() + "qimflp-" + std::to_string(getpid()) + "-" + name;
}

struct FileRun {
  ChildResult result;
  std::string text;  // of the trace file
  Strings lines;     // of the trace file
};

// Runs the child with `setting` and a trace file of its own, named `name`,
// and reads the file's lines.
inline FileRun RunIntoFile(const char* name, const Strings& args,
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

inline bool FollowsShape(const std::string& text, const std::string& shape) {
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
inline testing::AssertionResult WholeLinesInOrder(const std::string& text,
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
struct TraceOutput {
  const char* what;
  bool toFile;
};
inline constexpr TraceOutput kTraceOutputs[] = {{"standard error", false},
                                                {"trace file", true}};

// Runs the child with FLPTRACES on, its lines sent to a trace file when
// `toFile`, and gives those lines in `traces`.
inline ChildResult RunTracing(const Strings& args, bool toFile,
                              std::string& traces) {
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
inline LineCounts EachThread(const Strings& labels, int threads, int lines) {
  LineCounts counts;
  for (const std::string& label : labels) {
    for (int t = 0; t < threads; ++t) {
      counts[label + "t" + std::to_string(t)] = lines;
    }
  }
  return counts;
}

}  // namespace qimtest

#endif  // TESTS_ENDTOEND_ENDTOEND_H
