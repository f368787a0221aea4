// Loads the module, traces through it and unloads it, over and over: the
// module must build its default stream at each load, destroy it at each
// unload, and really leave the process. Each cycle leaves a line open at
// the unload, which must go out then on its own, not glued to the next
// cycle's line. Exits 0 when every cycle did.
// dlopen and dlclose on POSIX systems, LoadLibrary and FreeLibrary on
// Windows.
//
// usage: ModuleLoadCycle MODULE_PATH CYCLES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QIMUnicodeString.h"
#include "support/ModuleLoader.h"
#include "support/QIMTraceCapture.h"

class QIMFLPTracesStream;

namespace {

using Marker = int (*)();
using LevelService = QIMFLPTracesStream& (*)(QIMUnicodeString);
using Manipulator = QIMFLPTracesStream& (*)(QIMFLPTracesStream&);
// Member functions, called the way the platform's C++ ABI passes `this`.
using GetLevel = int (*)(QIMFLPTracesStream*);

int gFailures = 0;

void Expect(bool ok, int cycle, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "cycle %d: %s\n", cycle, what.c_str());
  ++gFailures;
}

using qimtest::FindAs;

void Cycle(const char* path, int cycle) {
  const int channelsBefore = QIMTraceCapture::OpenChannels();
  QIMTraceCapture capture;
  capture.setFlag("FLPTRACES", 1);
  capture.pinClock(QIMTraceCapture::LocalTime(2024, 1, 31, 9, 5, 7));
  std::string error;
  void* module = qimtest::LoadModule(path, error);
  if (module == nullptr) {
    Expect(false, cycle, "loading: " + error);
    return;
  }
  Expect(QIMTraceCapture::OpenChannels() == channelsBefore + 1, cycle,
         "the default stream was not built at load");

  const auto marker =
      FindAs<Marker>(module, "ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces");
  Expect(marker != nullptr && marker() == 1, cycle, "marker");

  const auto warning = FindAs<LevelService>(
      module,
      "_ZN28QIMFLPAbstractTracesServicesI20QIMFLPTracesServicesE10TraWarningE16"
      "QIMUnicodeString");
  const auto endLine =
      FindAs<Manipulator>(module, "_Z4endlR18QIMFLPTracesStream");
  const auto getLevel =
      FindAs<GetLevel>(module, "_ZN18QIMFLPTracesStream8getLevelEv");
  auto* const stream = FindAs<QIMFLPTracesStream**>(
      module,
      "_ZN28QIMFLPAbstractTracesServicesI20QIMFLPTracesServicesE8_pStreamE");
  if (warning == nullptr || endLine == nullptr || getLevel == nullptr ||
      stream == nullptr) {
    Expect(false, cycle, "an exported symbol is missing");
  } else {
    Expect(getLevel(*stream) == 300, cycle, "the default stream is not at 300");
    QIMFLPTracesStream& written = warning("cycle");
    Expect(&written == *stream, cycle, "services write to another stream");
    endLine(written);
    Expect(getLevel(*stream) == 400, cycle, "TraWarning left another level");
    warning("left open");
  }

  Expect(qimtest::UnloadModule(module), cycle, "unloading");
  const std::vector<std::string> expected = {
      "[FLPTRACES] - 24-01-31 09:05:07 - WARNING - cycle - ",
      "[FLPTRACES] - 24-01-31 09:05:07 - WARNING - left open - "};
  Expect(capture.lines() == expected, cycle, "the lines differ");
  Expect(!qimtest::IsModuleLoaded(path), cycle,
         "the module is still loaded after unloading");
  Expect(QIMTraceCapture::OpenChannels() == channelsBefore, cycle,
         "the default stream was not destroyed at unload");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ModuleLoadCycle MODULE_PATH CYCLES\n");
    return 2;
  }
  const int cycles = std::atoi(argv[2]);
  for (int cycle = 1; cycle <= cycles && gFailures == 0; ++cycle) {
    Cycle(argv[1], cycle);
  }
  if (gFailures == 0) std::printf("%d load cycles passed\n", cycles);
  return gFailures == 0 ? 0 : 1;
}
