/*
 * Starts the registry first, then installs or removes the crash report.
 */
#include "QIMTraCrashReport.h"

#include "internal/QIMCrashReport.h"
#include "internal/QIMTraceFacility.h"

bool QIMTraCrashReport(bool on) {
  static_cast<void>(qimhost::StartedRegistry());
  return qimhost::SetCrashReport(on);
}
