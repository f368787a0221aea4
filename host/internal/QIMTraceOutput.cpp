#include "internal/QIMTraceOutput.h"

#include "internal/QIMPlatformOutput.h"
#include "internal/QIMTraceFile.h"

namespace qimhost {
namespace {

// Set once, before any line can be written.
bool gToTraceFile = false;

}  // namespace

void OpenTraceFile(const char* path, const char* limit) {
  gToTraceFile = StartTraceFile(path, limit);
}

int WriteToOutput(Output output, const char* data, std::size_t size) {
  if (gToTraceFile) return WriteToTraceFile(data, size);
  WriteToHandle(output == Output::kStandardOutput ? StandardOutputHandle()
                                                  : StandardErrorHandle(),
                data, size);
  return 1;
}

}  // namespace qimhost
