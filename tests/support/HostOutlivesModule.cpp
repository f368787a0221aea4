// Loads the module into a program that does not link the host, begins a
// trace line and unloads the module, which ends the line on its own: the
// host that came in with the module must stay (linked with -z nodelete on
// Linux, pinned by itself on Windows), and its facility stay at work. Prints
// "the host stays loaded" on standard error when it did, then has the host
// warn about a malformed setting, and exits 0.
//
// usage: HostOutlivesModule MODULE_PATH HOST_PATH
#include <cstdio>
#include <string>

#include "support/ModuleLoader.h"

class QIMFLPTracesStream;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: HostOutlivesModule MODULE_PATH HOST_PATH");
  const std::string modulePath = argv[1];
  const std::string hostPath = argv[2];
  if (qimtest::IsModuleLoaded(hostPath)) {
    return Fail("the host is loaded before the module");
  }
  std::string error;
  void* module = qimtest::LoadModule(modulePath, error);
  if (module == nullptr) return Fail("loading: " + error);
  if (!qimtest::IsModuleLoaded(hostPath)) {
    return Fail("the host did not come in with the module");
  }

  using HeaderService = QIMFLPTracesStream& (*)();
  const auto warning =
      qimtest::FindAs<HeaderService>(module,
                                     "_ZN28QIMFLPAbstractTracesServicesI20QIMFL"
                                     "PTracesServicesE10TraWarningEv");
  if (warning == nullptr) return Fail("TraWarning() is not exported");
  // A header with no line end: the facility keeps it for this thread.
  warning();

  if (!qimtest::UnloadModule(module)) return Fail("unloading failed");
  if (qimtest::IsModuleLoaded(modulePath)) {
    return Fail("the module is still loaded after unloading");
  }
  if (!qimtest::IsModuleLoaded(hostPath)) {
    return Fail("the host left with the module");
  }
  std::fputs("the host stays loaded\n", stderr);
  // Out before the facility's warning, whatever buffering the C runtime
  // gives standard error.
  std::fflush(stderr);

  void* const host = qimtest::LoadModule(hostPath, error);
  if (host == nullptr) return Fail("reaching the host: " + error);
  using ApplySettings = int (*)(const char*, const char*);
  const auto apply =
      qimtest::FindAs<ApplySettings>(host, "_Z19QIMTraApplySettingsPKcS0_");
  if (apply == nullptr) return Fail("QIMTraApplySettings is not exported");
  if (apply("after unload!", "unloaded") != 1) {
    return Fail("the host did not take the setting");
  }
  qimtest::UnloadModule(host);
  return 0;
}
