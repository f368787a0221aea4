// The trace lines that the benchmark programs run: ours and spdlog's, both
// writing the same bytes to the same kind of target, and glog's for a line
// below its verbosity.
#ifndef BENCH_BENCHLINES_H
#define BENCH_BENCHLINES_H

#include <glog/logging.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "QIMFLPTraceMacros.h"
#include "QIMFLPTracesServices.h"

namespace qimbench {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

/// The module's default stream, reached the way another module's derived
/// services class reaches it.
struct StreamAccess : Services {
  static QIMFLPTracesStream& DefaultStream() { return *_pStream; }
};

/// One trace line through the services:
/// "[FLPTRACES] - 24-01-31 09:05:07 - WARNING - message - 3".
inline void OurLine() { Services::TraWarning("message") << 3 << endl; }

/// The same line through the trace macro, tested at the call site.
inline void OurMacroLine() { QIMFLP_WARNING("message") << 3 << endl; }

/// The macro's line, rate-limited: its call site lets one call in 1000
/// through, which a channel that is off hides.
inline void OurEveryNLine() { QIMFLP_WARNING_EVERY_N(1000, "message") << 3; }

/// The macro's line for its first call alone: every later call skips it.
inline void OurFirstNLine() { QIMFLP_WARNING_FIRST_N(1, "message") << 3; }

/// The macro's line at most once an hour: every call after the first
/// skips it.
inline void OurEveryMsLine() {
  QIMFLP_WARNING_EVERY_MS(3600000, "message") << 3;
}

/// glog's line at verbosity 5, which the default verbosity (0) hides: its
/// test is inline at the call site too.
inline void GlogVerboseLine() { VLOG(5) << "WARNING - message - " << 3; }

/// The same line through spdlog, as a program of spdlog's writes it: the
/// message in the format string, the number its one argument; the logger's
/// pattern writes the header.
inline void SpdlogLine(spdlog::logger& logger) {
  logger.warn("WARNING - message - {}", 3);
}

/// Where our lines go: QIM_TRACE_FILE, or empty when it is not set.
std::string TraceTarget();

/// A target of its own beside `target`, for another writer's lines:
/// /dev/null itself, else `target` followed by `suffix`.
std::string BesideTarget(const std::string& target, const char* suffix);

/// A logger named FLPTRACES that appends to `path` through
/// basic_file_sink_mt and flushes every line, with the pattern that gives
/// our header.
std::shared_ptr<spdlog::logger> MakeSpdlogLogger(const std::string& path);

}  // namespace qimbench

#endif  // BENCH_BENCHLINES_H
