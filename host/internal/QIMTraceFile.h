// The trace file: the one that QIM_TRACE_FILE names, or one that a program
// sets (QIMTraSetTraceFile.h), in place of the channels' outputs. Followed
// when another program renames or removes it, rotated by its limit,
// reopened under its own name by a forked child, and warned about when
// writing to it fails.
#ifndef HOST_INTERNAL_QIMTRACEFILE_H
#define HOST_INTERNAL_QIMTRACEFILE_H

#include <cstddef>

#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

/// What a change of the trace file did, its problems warned about.
enum class TraceFileChange {
  kDone,            // lines go where asked
  kLimitMalformed,  // lines go to the file, with what holds of the limit
  kNotOpened,       // lines go where they went before
};

/// Opens the trace file of QIM_TRACE_FILE, `pattern` (%p the process id,
/// %% a '%'; null: none), limited by QIM_TRACE_FILE_LIMIT, `limit`
/// (SIZE[,KEEP]; null for no limit). Each problem with either value is
/// warned about once, under the variable's name. Called once, when the
/// facility starts, before any line can be written.
void StartTraceFile(const char* pattern, const char* limit);

/// The same for the values that a program gives: the lines of every
/// channel go to that file from now on, or with a null `pattern` to the
/// channels' outputs again, and the file they went to before is closed
/// once no line is on its way there. When the file cannot be opened, lines
/// go on where they went. Warnings name QIMTraSetTraceFile.
TraceFileChange ChangeTraceFile(const char* pattern, const char* limit);

/// Writes `size` bytes, one whole line, to the trace file, in the file now
/// at its path (looked at no more than once a second), rotating it first
/// when the line would take it past its limit. Under a limit it waits for
/// another process that holds the file's lock about 100 ms at most, once;
/// then, and while that process does not let go, lines go in without
/// rotating the file, up to twice its limit, and beyond that are dropped
/// and counted in a notice (QIMTraceFileRotation.h). The first line that
/// cannot be written after one that could is warned about. Returns false,
/// writing nothing, when no trace file is set.
bool WriteToTraceFile(const char* data, std::size_t size);

/// The handle of the trace file in force, or kNoOutput when none is set:
/// for the crash report, which writes to it with no lock, from a signal
/// handler.
OutputHandle TraceFileHandle() noexcept;

/// In a forked child: the trace file's locks, which fork() does not take,
/// made afresh, and a file of the child's own opened on its next line.
void TraceFileAfterForkInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILE_H
