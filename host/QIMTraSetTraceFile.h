// QIMTraSetTraceFile: chooses the trace file while the program runs.
#ifndef HOST_QIMTRASETTRACEFILE_H
#define HOST_QIMTRASETTRACEFILE_H

#include "QIMHostExport.h"

/// What QIMTraSetTraceFile did. Every problem is also warned about on
/// standard error.
enum QIMTraTraceFileResult : int {
  /// Lines go where asked: to the file, limited as asked, or with a null
  /// path to each channel's own output.
  QIMTraTraceFileSet = 0,
  /// Lines go to the file, but the limit was malformed: the file has no
  /// limit when its SIZE was, and the SIZE given with 3 older files kept
  /// when its KEEP was.
  QIMTraTraceFileLimitMalformed = 1,
  /// The file could not be opened: lines go on where they went before.
  QIMTraTraceFileNotOpened = 2,
};

/// Sends the lines of every channel to the file that `path` names from now
/// on, limited by `limit`, by the rules of QIM_TRACE_FILE and
/// QIM_TRACE_FILE_LIMIT: `path` a UTF-8 path with %p the process id and %%
/// a '%', a relative one taken from the working folder of now; `limit`
/// SIZE[,KEEP], null for no limit. A null `path` stands for a variable
/// that is not set: lines go to each channel's own output again (a limit
/// given with it is warned about and ignored). Every problem is warned
/// about on standard error as for the variables, under this function's
/// name ("QIMTraSetTraceFile: cannot open ...").
///
/// Overrides QIM_TRACE_FILE, which is read first. Each line goes whole to
/// one file, the one in force when it ends; the file that lines went to
/// before is closed once no line is on its way there, before this function
/// returns. Safe to call from any thread, at any moment.
QIMHOST_API QIMTraTraceFileResult
QIMTraSetTraceFile(const char* path, const char* limit = nullptr);

#endif  // HOST_QIMTRASETTRACEFILE_H
