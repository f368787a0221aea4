// Where trace lines and the facility's own warnings go: the trace file that
// QIM_TRACE_FILE names, or else the output each channel asked for.
#ifndef HOST_INTERNAL_QIMTRACEOUTPUT_H
#define HOST_INTERNAL_QIMTRACEOUTPUT_H

#include <string>

#include "internal/QIMTraceWriter.h"

namespace qimhost {

/// The output a channel asked for, used when no trace file is set.
enum class Output { kStandardOutput, kStandardError };

/// Opens the trace file at `path` for every channel; null leaves the
/// outputs as they are. A file that cannot be opened is warned about.
/// Called once, before any line can be written.
void OpenTraceFile(const char* path);

/// Where a line of a channel with `output` goes now.
OutputHandle OutputFor(Output output) noexcept;

/// Writes `line` and a line end to standard error, as one line (on Windows,
/// to the debugger output when the process has no standard error).
void Warn(const std::string& line);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEOUTPUT_H
