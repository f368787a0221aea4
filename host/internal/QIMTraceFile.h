// The trace file that QIM_TRACE_FILE names: opened once, followed when
// another program renames or removes it, rotated by QIM_TRACE_FILE_LIMIT,
// reopened under its own name by a forked child, and warned about when
// writing to it fails.
#ifndef HOST_INTERNAL_QIMTRACEFILE_H
#define HOST_INTERNAL_QIMTRACEFILE_H

#include <cstddef>

namespace qimhost {

/// Opens the trace file that `pattern` names (%p the process id, %% a '%'),
/// limited by `limit` (SIZE[,KEEP]; null for no limit). Each problem with
/// either value is warned about once. Returns false when `pattern` is null
/// or the file cannot be opened (warned about too). Called once, before any
/// line can be written.
bool StartTraceFile(const char* pattern, const char* limit);

/// Writes `size` bytes, one whole line, to the trace file, in the file now
/// at its path (looked at no more than once a second), rotating it first
/// when the line would take it past its limit. Under a limit it waits for
/// another process that holds the file's lock about 100 ms at most; then,
/// and while that process does not let go, lines go in without rotating
/// the file. The first line that cannot be written after one that could is
/// warned about. Only after StartTraceFile returned true. Returns 1, the
/// line handed on, as WriteToOutput does.
int WriteToTraceFile(const char* data, std::size_t size);

/// In a forked child: the trace file's lock, which fork() does not take,
/// made afresh, and a file of the child's own opened on its next line.
void TraceFileAfterForkInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILE_H
