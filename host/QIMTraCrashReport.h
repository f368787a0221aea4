// QIMTraCrashReport: the crash report that `+crash=on` asks for, installed
// by a program itself.
#ifndef HOST_QIMTRACRASHREPORT_H
#define HOST_QIMTRACRASHREPORT_H

#include "QIMHostExport.h"

/// Installs the crash report, as `+crash=on` does (`on` true), or takes it
/// away (`on` false). On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
/// SIGABRT; on Windows an unhandled exception) the facility writes, in
/// trace lines of the channel `QIMTrace`: the signal and the faulting
/// address, the crashing thread's stack, its open lines and the recent
/// lines (QIMTraWriteRecent.h); then the handler that was there before,
/// or the default action, ends the process by the same signal. The report
/// goes to the trace file when one is set, else to standard error.
///
/// The handlers run on an alternate signal stack of the calling thread, so
/// that its stack overflow is reported too; other threads' overflows are
/// reported when they have an alternate stack of their own. Taking the
/// report away puts back the earlier handler of each signal whose handler
/// is still the report's. Returns false, with a warning on standard error,
/// when the handlers could not be installed.
QIMHOST_API bool QIMTraCrashReport(bool on = true);

#endif  // HOST_QIMTRACRASHREPORT_H
