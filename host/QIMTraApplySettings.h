// QIMTraApplySettings: changes the settings of trace channels while the
// program runs.
#ifndef HOST_QIMTRAAPPLYSETTINGS_H
#define HOST_QIMTRAAPPLYSETTINGS_H

#include "QIMHostExport.h"

/// Applies `entries`, written as in QIM_TRACE ("FLPTRACES=400-500",
/// "*,NOISY=off"), at once, as if they followed the entries already in force:
/// "*" reaches only the channels that no entry ever named, and channels opened
/// later get the settings in force. Trace controls and channels of every
/// thread see the change on their next call; "NAME=off" holds even after
/// `activate()`; "+details=thread+us" makes the lines that begin from now on
/// show the line details. Safe to call from any thread.
///
/// Each malformed entry is skipped with one warning on standard error that
/// starts with `source` (this function's name when null or empty); the other
/// entries still apply. Returns the number of malformed entries, or -1 when
/// memory ran out before every entry was applied (no exception leaves). A
/// null `entries` changes nothing.
QIMHOST_API int QIMTraApplySettings(const char* entries,
                                    const char* source = nullptr);

#endif  // HOST_QIMTRAAPPLYSETTINGS_H
