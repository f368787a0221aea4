/*
 * Passes the request to the facility and maps its outcome to the public result.
 */
#include "QIMTraSetTraceFile.h"

#include "internal/QIMTraceFacility.h"

QIMTraTraceFileResult QIMTraSetTraceFile(const char* path, const char* limit) {
  switch (qimhost::SetTraceFile(path, limit)) {
    case qimhost::TraceFileChange::kDone:
      return QIMTraTraceFileSet;
    case qimhost::TraceFileChange::kLimitMalformed:
      return QIMTraTraceFileLimitMalformed;
    case qimhost::TraceFileChange::kNotOpened:
      return QIMTraTraceFileNotOpened;
  }
  // An outcome outside the three cases counts as not opened.
  return QIMTraTraceFileNotOpened;
}
