// What the crash report writes, whatever the platform: the thread's open
// lines and the recent lines. The platform's crash file
// (platform/QIMCrashPosix.cpp, platform/QIMCrashWindows.cpp) catches the
// crash, writes the signal or exception and the stack, and calls these
// through the parts that SetCrashReport gives it.
#include "internal/QIMCrashReport.h"

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "internal/QIMRecentLines.h"
#include "internal/QIMTraceFile.h"
#include "internal/QIMTraceLines.h"
#include "internal/QIMTraceOutput.h"
#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMHeldLocks.h"
#include "internal/platform/QIMPlatformCrash.h"

namespace qimhost {
namespace {

void AddRecentLine(const char* data, std::size_t size, void* context) {
  const ReportSink& sink = *static_cast<const ReportSink*>(context);
  sink.write(sink.context, data, size);
}

struct OpenLines {
  const ReportSink& sink;
  int count;
};

void AddOpenLine(const char* data, std::size_t size, bool shown,
                 void* context) {
  auto& open = *static_cast<OpenLines*>(context);
  ++open.count;
  ReportLine(open.sink, "ERROR")
      .add(shown ? "crash: open line: " : "crash: open line (hidden): ")
      .add(data, size)
      .write();
}

// The report's lines after the platform's: the thread's open lines, unless
// it was inside a trace call, and the recent lines.
void WriteReportLines(const ReportSink& sink) noexcept {
  WriteOpenLines(sink, HoldsLock(kHeldLines));
  WriteRecentLines(sink);
}

constexpr CrashReportParts kParts{&TraceFileHandle, &WriteReportLines};

}  // namespace

int WriteRecentLines(const ReportSink& sink) noexcept {
  const int kept = RecentLinesCount();
  if (kept == 0) {
    ReportLine(sink, "INFO")
        .add("recent lines: none kept, as +recent is not set")
        .write();
    return 0;
  }
  ReportLine(sink, "INFO")
      .add("recent lines: the last ")
      .addNumber(static_cast<std::uint64_t>(kept))
      .add(" lines that the range hid, as they were made, oldest first:")
      .write();
  ReportSink copy = sink;
  const int written = VisitRecentLines(AddRecentLine, &copy);
  ReportLine(sink, "INFO")
      .add("recent lines: end, ")
      .addNumber(static_cast<std::uint64_t>(written))
      .add(written == 1 ? " line" : " lines")
      .add(" that the range hid")
      .write();
  return written;
}

int WriteRecentLinesNow() noexcept {
  // As a warning is: a handler that traces on this thread meanwhile must
  // not wait for the output's locks.
  const Holding noted(kHeldLines);
  const ReportSink sink{[](void*, const char* data, std::size_t size) {
                          WriteToOutput(Output::kStandardError, data, size);
                        },
                        nullptr, LocalSecondsNow()};
  return WriteRecentLines(sink);
}

void WriteOpenLines(const ReportSink& sink, bool inTraceCall) noexcept {
  if (inTraceCall) {
    ReportLine(sink, "ERROR")
        .add(
            "crash: the thread was inside a trace call: its open lines "
            "are left unread")
        .write();
    return;
  }
  OpenLines open{sink, 0};
  VisitOpenLines(AddOpenLine, &open);
  if (open.count == 0) {
    ReportLine(sink, "ERROR").add("crash: no line open on this thread").write();
  }
}

bool SetCrashReport(bool on) noexcept {
  if (InstallCrashHandlers(on, kParts)) return true;
  const int cause = errno;
  try {
    Warn("QIMTrace: +crash=on: the signal handlers could not be installed: " +
         std::generic_category().message(cause));
  } catch (const std::bad_alloc&) {
    Warn("QIMTrace: +crash=on: the signal handlers could not be installed");
  }
  return false;
}

}  // namespace qimhost
