// The lines of the trace facility, gathered per thread and per channel, and
// written out whole at their line end, at thread end and at exit.
#ifndef HOST_INTERNAL_QIMTRACELINES_H
#define HOST_INTERNAL_QIMTRACELINES_H

#include <cstddef>
#include <cstdint>

#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceOutput.h"

namespace qimhost {

/// Adds `text`, of `length` bytes and NUL-terminated, to this thread's line
/// of the channel when the line's settings show `level`. Returns 1 when the
/// text was shown.
int PutPiece(ChannelEntry& entry, Output output, int lineLength, int level,
             const char* text, std::size_t length);

/// PutPiece at this thread's level for the channel object `serial`, or at
/// `initial` while it has set none: one call, where ThreadLevel and
/// PutPiece would be two.
int PutPieceAtThreadLevel(ChannelEntry& entry, Output output, int lineLength,
                          std::uint64_t serial, int initial, const char* text,
                          std::size_t length);

/// Ends this thread's line of the channel and writes it: when `level` is
/// shown (`text` then ends the line), or when the line has already begun to
/// be shown. Returns 1 when a line was written.
int EndLine(ChannelEntry& entry, Output output, int lineLength, int level,
            const char* text);
/// EndLine at this thread's level, as PutPieceAtThreadLevel, with "".
int EndLineAtThreadLevel(ChannelEntry& entry, Output output, int lineLength,
                         std::uint64_t serial, int initial);

/// Starts this thread's next line of the channel, which is judged by the
/// settings in force now to its end. A line begun before the channel went
/// off (whose end the stream may have dropped) is first written on its
/// own; a line begun otherwise and not yet ended goes on. Returns this
/// thread's level for the channel object `serial`, or `initial`.
int BeginLine(ChannelEntry& entry, Output output, int lineLength,
              std::uint64_t serial, int initial);
/// Sets this thread's level for the channel object `serial` to `level` and
/// starts its next line as BeginLine does. Returns whether the line shows
/// `level`: the channel is active and its range, as a trace control reports
/// it, holds the level. Known with the settings the line started with, the
/// answer and the line cannot disagree, whatever changes meanwhile.
bool BeginLineAt(ChannelEntry& entry, Output output, int lineLength,
                 std::uint64_t serial, int level);

/// The level this thread set for the channel object `serial`, or `initial`.
int ThreadLevel(std::uint64_t serial, int initial) noexcept;
/// Sets this thread's level for the channel object `serial`.
void SetThreadLevel(std::uint64_t serial, int level);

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
