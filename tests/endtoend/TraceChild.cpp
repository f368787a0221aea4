// The main() of the TraceChild program (TraceChild.h): the options that
// come before the scenario, then the scenario, looked up in the tables of
// the scenario files.
#include "endtoend/TraceChild.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRACECHILD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRACECHILD_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(TRACECHILD_ADDRESS_SANITIZER)
// LeakSanitizer cannot stop the threads of a set-user-ID or set-group-ID
// process, which is not dumpable (nor can such a process read its options
// from the environment): the set-ID copy of this program runs without it.
extern "C" __attribute__((visibility("default"), used)) const char*
__asan_default_options() {
  return getuid() != geteuid() || getgid() != getegid() ? "detect_leaks=0" : "";
}
#endif

namespace {

using qimchild::Arguments;
using qimchild::Scenario;
using qimchild::WaitForEndOfInput;

int Usage() {
  std::fprintf(
      stderr,
      "usage: TraceChild [gated] [closed-handles] SCENARIO\n"
      "  stream|stream-activated|many N [default|ignore|handle]|channels|\n"
      "  unfinished|unfinished-thread|unfinished-running|threads T N [LABEL]|\n"
      "  stream-threads T N [LABEL]|services|apply SOURCE SETTING...|\n"
      "  live T G|abort N|exit-destructors|thread-destructors|fork C N|\n"
      "  large N|paced N MS LABEL|refused-lines|ordinary-values|texts|\n"
      "  timed-threads T N|cancel N|cancel-blocked|\n"
      "  nonblocking-pipe fast|slow|stalled|pty T N|fork-blocked|\n"
      "  fork-mid-line|file-size-limit BYTES N|fill-and-free FOLDER FILE|\n"
      "  watchers|rounds T|rounds-forked T|mixed-levels values|reverse|\n"
      "  header-only N|midline off|widen|narrow|soak T CHANGES|\n"
      "  across-folders FOLDER stay|fork|set-trace-files PATH LIMIT...|\n"
      "  switching T N FIRST SECOND|\n"
      "  nowait-pipe stalled|closed|console (Windows)\n"
      "gated: waits for the end of standard input before it starts\n"
      "closed-handles (Windows): closes its standard output and error\n"
      "  handles first\n");
  return 2;
}

#if defined(_WIN32)
// Leaves the program with standard output and error handles that it
// closed: values that are no handles any more.
void CloseStandardHandles() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      // A desktop program has none: it takes one of its own first.
      handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      SetStdHandle(which, handle);
    }
    CloseHandle(handle);
  }
}
#endif

const Scenario* const kTables[] = {
    qimchild::kTraceLinesScenarios,   qimchild::kTraceSettingsScenarios,
    qimchild::kSettingsFileScenarios, qimchild::kTraceFileScenarios,
    qimchild::kOutputFaultsScenarios, qimchild::kForkScenarios,
};

// The scenario of that name that takes `count` arguments, or null.
const Scenario* Find(const char* name, int count) {
  for (const Scenario* table : kTables) {
    for (const Scenario* scenario = table; scenario->name != nullptr;
         ++scenario) {
      if (std::strcmp(scenario->name, name) == 0 && count >= scenario->least &&
          count <= scenario->most) {
        return scenario;
      }
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // What the child prints itself reaches the test as it is, without the
  // carriage returns of text mode.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc >= 2 && std::strcmp(argv[1], "gated") == 0) {
    WaitForEndOfInput();
    --argc;
    ++argv;
  }
#if defined(_WIN32)
  if (argc >= 2 && std::strcmp(argv[1], "closed-handles") == 0) {
    CloseStandardHandles();
    --argc;
    ++argv;
  }
#endif
  if (argc < 2) return Usage();
  const Scenario* const scenario = Find(argv[1], argc - 2);
  if (scenario == nullptr) return Usage();
  return scenario->run(Arguments{argc - 2, argv + 2});
}
