// QIMTraWriteRecent: writes the recent lines that the range hid, which the
// recorder keeps while `+recent=N` is set.
#ifndef HOST_QIMTRAWRITERECENT_H
#define HOST_QIMTRAWRITERECENT_H

#include "QIMHostExport.h"

/// Writes the lines that the recorder keeps (`+recent=N` in QIM_TRACE, the
/// settings file or QIMTraApplySettings): the last N lines that the range
/// hid on an active channel, each as it would have been written when it
/// ended, oldest first across threads, between a notice line before and
/// one after. They go where trace lines go: the trace file when one is set,
/// else standard error. The recorder keeps them: a second call writes them
/// again, with any kept since. Safe to call from any thread. Returns the
/// number of kept lines written (0, with the notice lines, when the
/// recorder is not set).
QIMHOST_API int QIMTraWriteRecent();

#endif  // HOST_QIMTRAWRITERECENT_H
