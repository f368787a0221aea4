#include "internal/QIMTraceOutput.h"

#include "internal/QIMTraceSettings.h"

namespace qimhost {
namespace {

// Set once, before any line can be written.
OutputHandle gTraceFile = kNoOutput;

}  // namespace

void OpenTraceFile(const char* path) {
  if (path == nullptr) return;
  std::string reason;
  const OutputHandle file = OpenForAppending(path, reason);
  if (file == kNoOutput) {
    Warn("QIM_TRACE_FILE: cannot open \"" + EscapeForDisplay(path) +
         "\": " + reason + "; traces stay on their channels' outputs");
    return;
  }
  gTraceFile = file;
}

OutputHandle OutputFor(Output output) noexcept {
  if (gTraceFile != kNoOutput) return gTraceFile;
  return output == Output::kStandardOutput ? StandardOutputHandle()
                                           : StandardErrorHandle();
}

void Warn(const std::string& line) {
  const std::string text = line + "\n";
  WriteLine(StandardErrorHandle(), text.data(), text.size());
}

}  // namespace qimhost
