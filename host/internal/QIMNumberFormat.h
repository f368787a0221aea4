// Checked printf-style formatting of one number, for the host's strings.
#ifndef HOST_INTERNAL_QIMNUMBERFORMAT_H
#define HOST_INTERNAL_QIMNUMBERFORMAT_H

#include "QIMInlineText.h"

namespace qimhost {

/// Replaces `out` with `value` printed by `format`. The format must hold
/// exactly one conversion that takes an int (d, i, o, u, x, X, c, with
/// flags, width, precision and the h or hh modifiers), besides any "%%".
/// Returns the bytes written, or -1 with `out` unchanged when it does not.
int FormatNumber(InlineText& out, int value, const char* format);

/// The same for a double (e, E, f, F, g, G, a, A; no length modifier).
int FormatNumber(InlineText& out, double value, const char* format);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMNUMBERFORMAT_H
