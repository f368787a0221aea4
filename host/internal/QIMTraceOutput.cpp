/*
 * Sends a trace line to the trace file first, falling back to a standard stream.
 */
#include "internal/QIMTraceOutput.h"

#include "internal/QIMTraceFile.h"
#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

int WriteToOutput(Output output, const char* data, std::size_t size) {
  // Nonzero ends the call here, so the stream below gets the line only after a zero.
  if (WriteToTraceFile(data, size)) return 1;
  WriteToHandle(output == Output::kStandardOutput ? StandardOutputHandle()
                                                  : StandardErrorHandle(),
                data, size);
  return 1;
}

}  // namespace qimhost
