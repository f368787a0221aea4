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

/// A path or a name as the text it is, for a warning: valid UTF-8 stays as
/// it is, backslashes and quotes included ("C:\Traces\réglages.log"). Only
/// the bytes that could make a terminal show something else are escaped as
/// \xNN: each byte that is not part of valid UTF-8, and each byte of a
/// control character (C0, DEL, C1) or of one that reorders or breaks the
/// line on a terminal (the bidirectional controls, U+2028, U+2029).
std::string TextForDisplay(const std::string& text);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEWARNINGS_H
