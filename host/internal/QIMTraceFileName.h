// The name of the trace file: QIM_TRACE_FILE with its %p and %%.
#ifndef HOST_INTERNAL_QIMTRACEFILENAME_H
#define HOST_INTERNAL_QIMTRACEFILENAME_H

#include <string>

namespace qimhost {

/// A QIM_TRACE_FILE value with its sequences replaced for one process.
struct TraceFileName {
  std::string path;
  bool perProcess = false;       // holds %p: a forked child gets its own file
  bool unknownSequence = false;  // holds a '%' sequence used as written
};

/// `pattern` with `%p` replaced by `processId` and `%%` by '%'. Any other
/// '%', with what follows it, stays as written and sets unknownSequence.
TraceFileName ExpandTraceFileName(const std::string& pattern,
                                  unsigned long processId);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILENAME_H
