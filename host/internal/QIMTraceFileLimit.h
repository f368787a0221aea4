// The size limit of the trace file: QIM_TRACE_FILE_LIMIT=SIZE[,KEEP].
#ifndef HOST_INTERNAL_QIMTRACEFILELIMIT_H
#define HOST_INTERNAL_QIMTRACEFILELIMIT_H

#include <cstdint>
#include <string>

namespace qimhost {

/// How large the trace file may grow, and how many older files it keeps.
struct TraceFileLimit {
  std::uint64_t size = 0;  // in bytes; 0: no limit
  int keep = 3;            // FILE.1 ... FILE.keep
};

/// The most older files a limit keeps.
constexpr int kMostKeptFiles = 1000;

/// Reads `SIZE[,KEEP]`: SIZE a decimal number of bytes of at least 1, with
/// an optional unit after it in any case, blanks between allowed: K, KB or
/// KiB for 1024 bytes, M, MB or MiB for 1024 KiB, G, GB or GiB for 1024 MiB;
/// KEEP a decimal number from 1 to kMostKeptFiles, 3 when left out; blanks
/// around each allowed. Returns false on a malformed text, says why in
/// `reason` and leaves in `limit` what holds of it: no limit when SIZE is
/// malformed, SIZE with 3 older files kept when KEEP is.
bool ParseTraceFileLimit(const char* text, TraceFileLimit& limit,
                         std::string& reason);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILELIMIT_H
