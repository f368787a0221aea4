// What the platform does for the crash report: it catches a fatal signal
// (QIMCrashPosix.cpp) or an unhandled exception (QIMCrashWindows.cpp),
// writes the crash and the stack, then hands the report to the parts the
// facility gave it, and lets the earlier handler end the process.
#ifndef HOST_INTERNAL_PLATFORM_QIMPLATFORMCRASH_H
#define HOST_INTERNAL_PLATFORM_QIMPLATFORMCRASH_H

#include <cstdint>

#include "internal/QIMReportLine.h"
#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

/// What the facility writes of a report, each safe in a signal handler.
struct CrashReportParts {
  /// Where the report goes: the trace file in force, or kNoOutput for
  /// standard error.
  OutputHandle (*output)() noexcept;
  /// The report's lines after the crash and the stack.
  void (*writeLines)(const ReportSink& sink) noexcept;
};

/// Installs the handlers that write a report with `parts` (on), or puts
/// back those that were there before, where the program has not changed
/// them since (off). False, with errno saying why, when they could not be
/// installed.
bool InstallCrashHandlers(bool on, const CrashReportParts& parts) noexcept;

/// Gives the calling thread room for the report of its stack's overflow
/// while the handlers are in place, unless the thread has room of its own:
/// an alternate signal stack of the report's (POSIX), or a wider stack
/// guarantee (Windows). Called as a thread's lines start, which may be in a
/// signal handler: it takes no lock and no allocation.
void ThreadLinesStart() noexcept;

/// Takes away the calling thread's alternate stack, when the report gave
/// it one. Called as the thread ends.
void ThreadLinesEnd() noexcept;

/// The local time now, as ReportSink::localSeconds has it. Not for a
/// signal handler: it may look up the zone.
std::int64_t LocalSecondsNow() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMPLATFORMCRASH_H
