// The crash report (`+crash=on`) as the facility writes it: the thread's
// open lines and the recent lines, after the crash and the stack that the
// platform's crash file writes (platform/QIMPlatformCrash.h); and the
// recent lines on request.
#ifndef HOST_INTERNAL_QIMCRASHREPORT_H
#define HOST_INTERNAL_QIMCRASHREPORT_H

#include "internal/QIMReportLine.h"

namespace qimhost {

/// Writes the recent lines between the two notice lines. Safe in a signal
/// handler. Returns the number of kept lines written.
int WriteRecentLines(const ReportSink& sink) noexcept;

/// Writes the recent lines between their notice lines where trace lines
/// go now: the trace file, else standard error. Returns the number of
/// kept lines written.
int WriteRecentLinesNow() noexcept;

/// Writes the calling thread's open lines, each on a line of the report,
/// or a line that says there are none. `inTraceCall`: the thread was
/// inside a trace call, its lines half changed, and they are not read.
void WriteOpenLines(const ReportSink& sink, bool inTraceCall) noexcept;

/// Installs the crash report's handlers (true) or puts back those that
/// were there before (false), when its own are still in place. Returns
/// false, warned, when they could not be installed.
bool SetCrashReport(bool on) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCRASHREPORT_H
