// The facility's own warnings: one line each on standard error, through the
// same writer as the trace lines, with any text of the user's escaped.
#ifndef HOST_INTERNAL_QIMTRACEWARNINGS_H
#define HOST_INTERNAL_QIMTRACEWARNINGS_H

#include <string>

namespace qimhost {

/// Writes `line` and a line end to standard error, as one line (on Windows,
/// to the debugger output when the process has no standard error).
void Warn(const std::string& line);

/// `text` with every byte outside printable ASCII, and '\\' and '"', escaped
/// so that it can be shown safely on a terminal.
std::string EscapeForDisplay(const std::string& text);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEWARNINGS_H
