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

/// Reads `SIZE[,KEEP]`: SIZE a decimal number of bytes of at least 1 with an
/// optional K, M or G (times 1024, 1024² or 1024³), KEEP a decimal number
/// from 1 to kMostKeptFiles, 3 when left out; blanks around each allowed.
/// On a malformed text returns false and says why in `reason`.
bool ParseTraceFileLimit(const char* text, TraceFileLimit& limit,
                         std::string& reason);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILELIMIT_H
