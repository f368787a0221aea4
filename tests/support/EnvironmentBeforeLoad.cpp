// Sets environment variables the way a program of its platform does
// (setenv; SetEnvironmentVariableW), then loads the module, whose default
// stream starts the trace facility, and writes one warning line through
// it. Exits 0 when it could.
//
// usage: EnvironmentBeforeLoad MODULE_PATH [NAME VALUE]...
// On Windows the arguments are read as UTF-16, so that any value arrives.
#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <cstdlib>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "support/ModuleLoader.h"

class QIMFLPTracesStream;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

#if defined(_WIN32)
std::vector<std::wstring> Arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(wide, wide + count);
  LocalFree(wide);
  return args;
}

bool SetVariable(const std::wstring& name, const std::wstring& value) {
  return SetEnvironmentVariableW(name.c_str(), value.c_str()) != 0;
}

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool SetVariable(const std::string& name, const std::string& value) {
  // One thread, and nothing reads the environment meanwhile.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string Narrow(const std::string& text) { return text; }
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto args = Arguments(argc, argv);
  if (args.size() < 2 || args.size() % 2 != 0) {
    return Fail("usage: EnvironmentBeforeLoad MODULE_PATH [NAME VALUE]...");
  }
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    if (!SetVariable(args[i], args[i + 1])) return Fail("setting a variable");
  }
  // The module's path is plain ASCII: the build tree's.
  std::string error;
  void* module = qimtest::LoadModule(Narrow(args[1]), error);
  if (module == nullptr) return Fail("loading: " + error);

  using HeaderService = QIMFLPTracesStream& (*)();
  using Manipulator = QIMFLPTracesStream& (*)(QIMFLPTracesStream&);
  const auto warning =
      qimtest::FindAs<HeaderService>(module,
                                     "_ZN28QIMFLPAbstractTracesServicesI20QIMFL"
                                     "PTracesServicesE10TraWarningEv");
  const auto endLine =
      qimtest::FindAs<Manipulator>(module, "_Z4endlR18QIMFLPTracesStream");
  if (warning == nullptr || endLine == nullptr) {
    return Fail("an exported symbol is missing");
  }
  endLine(warning());
  return 0;
}
