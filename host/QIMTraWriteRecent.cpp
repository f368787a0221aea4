#include "QIMTraWriteRecent.h"

#include "internal/QIMCrashReport.h"
#include "internal/QIMTraceFacility.h"

int QIMTraWriteRecent() {
  // The settings of QIM_TRACE and the trace file come first.
  static_cast<void>(qimhost::StartedRegistry());
  return qimhost::WriteRecentLinesNow();
}
