// Where trace lines go: the trace file in force (QIMTraceFile.h), or else
// the output each channel asked for.
#ifndef HOST_INTERNAL_QIMTRACEOUTPUT_H
#define HOST_INTERNAL_QIMTRACEOUTPUT_H

#include <cstddef>

namespace qimhost {

/// The output a channel asked for, used when no trace file is set.
enum class Output { kStandardOutput, kStandardError };

/// Writes one whole line of a channel with `output` where it goes now.
/// Returns 1, the line handed on: a line the output did not take is
/// dropped, and the failure warned about where it is found.
int WriteToOutput(Output output, const char* data, std::size_t size);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEOUTPUT_H
