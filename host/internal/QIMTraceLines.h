// The lines of the trace facility, gathered per thread and per channel
// object, and written out whole at their line end, at thread end and at
// exit.
#ifndef HOST_INTERNAL_QIMTRACELINES_H
#define HOST_INTERNAL_QIMTRACELINES_H

#include <cstddef>
#include <cstdint>

#include "internal/QIMChannelObject.h"
#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceOutput.h"

namespace qimhost {

/// Adds `text` to this thread's line of the channel object. A line begins
/// at its first piece, judged by the settings in force then, and keeps
/// them to its end. A null text is no piece. Returns 1 when the text was
/// kept.
int PutPiece(const ChannelObject& channel, int level, const char* text);

/// Ends this thread's line of the channel object and writes it: a line that
/// has begun to be shown (`text` added when its settings show `level`), or,
/// with none under way, an empty line when the settings in force show
/// `level`. Returns 1 when a line was written.
int PutLineEnd(const ChannelObject& channel, int level, const char* text);

/// Finishes this thread's line of the channel object, if one is under way:
/// writes it with a line end added, as the channel is going away.
void FinishChannelLine(std::uint64_t serial);

/// Hands each line of the calling thread that is under way, with text, to
/// `visit`: its text so far, and whether it is shown (else the recorder
/// keeps it). For the crash report: no lock, no allocation; the thread
/// must not be inside one of these calls.
using OpenLineVisitor = void (*)(const char* data, std::size_t size, bool shown,
                                 void* context);
void VisitOpenLines(OpenLineVisitor visit, void* context) noexcept;

/// Starts the per-thread lines; once, before the first line.
void InitThreadLines();

/// Keep the list of every thread's lines consistent across fork()
/// (QIMTraceFacility.cpp). In the child, the unfinished lines of the thread
/// that forked are its parent's to write: they are dropped there, and the
/// child's lines start afresh.
void LinesPrepareFork() noexcept;
void LinesAfterForkInParent() noexcept;
void LinesAfterForkInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACELINES_H
