#include "internal/QIMTraceOutput.h"

#include "internal/QIMTraceFile.h"

namespace qimhost {
namespace {

// Set once, before any line can be written.
bool gToTraceFile = false;

}  // namespace

void OpenTraceFile(const char* path, const char* limit) {
  gToTraceFile = StartTraceFile(path, limit);
}

void WriteToOutput(Output output, const char* data, std::size_t size) {
  if (gToTraceFile) {
    WriteToTraceFile(data, size);
    return;
  }
  WriteLine(output == Output::kStandardOutput ? StandardOutputHandle()
                                              : StandardErrorHandle(),
            data, size);
}

void Warn(const std::string& line) {
  const std::string text = line + "\n";
  WriteLine(StandardErrorHandle(), text.data(), text.size());
}

}  // namespace qimhost
