// The name of the trace file: QIM_TRACE_FILE's pattern with its process id
// and its '%', and what it tells of the name.
#include <gtest/gtest.h>

#include <string>

#include "internal/QIMTraceFileName.h"

namespace {

using qimhost::ExpandTraceFileName;
using qimhost::TraceFileName;

TEST(QIMTraceFileNameTest, ExpandsTheProcessIdAndThePercentSign) {
  const struct {
    const char* pattern;
    unsigned long processId;
    const char* path;
    bool perProcess;
    bool unknownSequence;
  } kCases[] = {
      {"trace.log", 42, "trace.log", false, false},
      {"", 42, "", false, false},
      {"trace-%p.log", 42, "trace-42.log", true, false},
      {"/var/log/app-%p/trace.log", 7, "/var/log/app-7/trace.log", true, false},
      {"%p", 0, "0", true, false},
      {"%p.%p", 4294967295UL, "4294967295.4294967295", true, false},
      {"100%%.log", 42, "100%.log", false, false},
      // "%%p" is a '%' and a 'p'; "%%%p" a '%' and the id.
      {"%%p.log", 42, "%p.log", false, false},
      {"%%%p.log", 42, "%42.log", true, false},
      // Any other sequence stays as written, and is told.
      {"trace-%d.log", 42, "trace-%d.log", false, true},
      {"trace-%P.log", 42, "trace-%P.log", false, true},
      {"trace.log%", 42, "trace.log%", false, true},
      {"%d-%p.log", 42, "%d-42.log", true, true},
      // Bytes pass as they are: the name is the system's, not ours.
      {"réglages %p.log", 42, "réglages 42.log", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const TraceFileName name = ExpandTraceFileName(c.pattern, c.processId);
    EXPECT_EQ(c.path, name.path);
    EXPECT_EQ(c.perProcess, name.perProcess);
    EXPECT_EQ(c.unknownSequence, name.unknownSequence);
  }
}

}  // namespace
