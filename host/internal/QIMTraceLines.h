// The lines of the trace facility, gathered per thread and per channel, and
// written out whole at their line end, at thread end and at exit.
#ifndef HOST_INTERNAL_QIMTRACELINES_H
#define HOST_INTERNAL_QIMTRACELINES_H

#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceOutput.h"

namespace qimhost {

/// Adds `text` to this thread's line of the channel when the channel shows
/// `level`. A null text adds nothing. Returns 1 when the text was shown.
int PutPiece(ChannelEntry& entry, Output output, int lineLength, int level,
             const char* text);

/// Ends this thread's line of the channel and writes it: when `level` is
/// shown (`text` then ends the line), or when the line has already begun to
/// be shown. Returns 1 when a line was written.
int EndLine(ChannelEntry& entry, Output output, int lineLength, int level,
            const char* text);

/// Starts the per-thread lines; once, before the first line.
void InitThreadLines();

/// Keep the list of every thread's lines consistent across fork(). In the
/// child, the unfinished lines of the thread that forked are its parent's
/// to write: they are dropped there, and the child's lines start afresh.
void LinesPrepareFork() noexcept;
void LinesAfterForkInParent() noexcept;
void LinesAfterForkInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACELINES_H
