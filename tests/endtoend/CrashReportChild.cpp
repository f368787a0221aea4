// The child of the crash report tests: it writes lines that the range
// hides or shows, leaves one open, then crashes in a function of its own
// that the report must name, or writes the recent lines on request.
//
// usage: CrashReportChild fault|overflow|abort|earlier-handler|installed|
//                         taken-away HIDDEN
//        CrashReportChild thread-fault|thread-overflow HIDDEN
//                         (the crash on a second thread)
//        CrashReportChild threads THREADS HIDDEN
//        CrashReportChild concurrent THREADS HIDDEN
//        CrashReportChild apply-write HIDDEN
//        CrashReportChild long LENGTH
//        CrashReportChild active LEVEL
//        CrashReportChild round-trip 0 (POSIX)
//        CrashReportChild thread-stacks 0 (POSIX)
// The settings come from QIM_TRACE; HIDDEN is the number of DEBUG lines
// written first, numbered, which the range is meant to hide.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMTraApplySettings.h"
#include "QIMTraCrashReport.h"
#include "QIMTraWriteRecent.h"

// Outside any namespace and exported (the program is linked with
// -rdynamic), as backtrace_symbols_fd names only the dynamic symbols, and
// the report on Windows only the functions a module exports.
#if defined(_WIN32)
#define CRASH_CHILD_NAMED \
  extern "C" __declspec(dllexport) __attribute__((noinline))
#else
#define CRASH_CHILD_NAMED \
  extern "C" __attribute__((visibility("default"), noinline))
#endif

CRASH_CHILD_NAMED void CrashChildFaultHere() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash
}

// Recurses until the stack runs out, long before `depth` would; the array,
// indexed by the depth, keeps each frame a KiB large and the addition
// after the call keeps the call from becoming a loop. So the thread's stack
// runs out after some 8000 frames, well before ThreadSanitizer's record of
// the calls would (some 170000), which no handler could report: the
// handler's own calls would fault on it again.
CRASH_CHILD_NAMED int CrashChildRecurse(long long depth) {
  constexpr long long kFrameBytes = 1024;
  volatile char frame[kFrameBytes];
  const long long at = depth % kFrameBytes;
  frame[at] = static_cast<char>(depth);
  if (depth == 1LL << 40) return frame[at];
  return CrashChildRecurse(depth + 1) + frame[at];
}

namespace {

void WriteHidden(const char* tag, int count) {
  for (int i = 0; i < count; ++i) {
    QIMFLPTracesServices::TraDebug(tag) << i << endl;
  }
}

constexpr char kEarlierRan[] = "earlier handler ran\n";

#if defined(_WIN32)
LONG WINAPI EarlierFilter(EXCEPTION_POINTERS* /*pointers*/) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kEarlierRan, sizeof kEarlierRan - 1,
            &wrote, nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallEarlierHandler() { SetUnhandledExceptionFilter(EarlierFilter); }
#else
void EarlierHandler(int number) {
  const ssize_t wrote =
      write(STDERR_FILENO, kEarlierRan, sizeof kEarlierRan - 1);
  static_cast<void>(wrote);
  signal(number, SIG_DFL);
}

void InstallEarlierHandler() { signal(SIGSEGV, EarlierHandler); }
#endif

#if !defined(_WIN32)
// The handlers of the fatal signals, with the flags that the report sets,
// and the alternate stack, as text. (The C library adds a flag of its own
// to every action it sets, a default one put back included.)
std::string SignalSettings() {
  std::string text;
  for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    text += std::to_string(number) + ":" +
            std::to_string(reinterpret_cast<std::uintptr_t>(
                reinterpret_cast<void*>(action.sa_handler))) +
            "/" + std::to_string(action.sa_flags & (SA_SIGINFO | SA_ONSTACK)) +
            " ";
  }
  stack_t alternate{};
  sigaltstack(nullptr, &alternate);
  return text + "stack:" + std::to_string(alternate.ss_flags);
}

// Whether an address lies in a mapping of the process.
bool Mapped(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    char* rest = nullptr;
    const std::uintptr_t start = std::strtoull(line.c_str(), &rest, 16);
    const std::uintptr_t end = std::strtoull(rest + 1, nullptr, 16);
    if (at >= start && at < end) return true;
  }
  return false;
}

// The alternate stacks of two threads that trace: one set by the thread
// itself, which it keeps ("kept"), and one the thread had none of: the
// report's ("given", then "released" once the thread ended), or none.
void ThreadStacks() {
  std::thread own([] {
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    QIMFLPTracesServices::TraWarning("own stack") << endl;
    sigaltstack(nullptr, &alternate);
    std::printf("%s\n", alternate.ss_sp == stack ? "kept" : "replaced");
    // Taken away before the thread ends: AddressSanitizer unmaps the
    // alternate stack that a thread ends with, this static array too.
    alternate = stack_t{};
    alternate.ss_flags = SS_DISABLE;
    sigaltstack(&alternate, nullptr);
  });
  own.join();
  void* given = nullptr;
  std::thread without([&given] {
    // A sanitizer's runtime may have given the thread one of its own.
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    QIMFLPTracesServices::TraWarning("no stack") << endl;
    stack_t alternate{};
    sigaltstack(nullptr, &alternate);
    if ((alternate.ss_flags & SS_DISABLE) == 0) given = alternate.ss_sp;
  });
  without.join();
  std::printf("%s\n", given == nullptr ? "none" : "given");
  if (given != nullptr) {
    std::printf("%s\n", Mapped(given) ? "still mapped" : "released");
  }
}
#endif

int Crash(const std::string& how) {
  if (how == "earlier-handler") {
    InstallEarlierHandler();
    QIMTraApplySettings("+crash=on", "CrashReportChild");
  } else if (how == "installed") {
    if (!QIMTraCrashReport()) return 3;
  } else if (how == "taken-away") {
    if (!QIMTraCrashReport(false)) return 3;
  }
  // The crash on a second thread. The main thread's first trace reads
  // QIM_TRACE, so the report is installed on it; the second thread has no
  // alternate stack of its own.
  const std::string onSecondThread = "thread-";
  if (how.compare(0, onSecondThread.size(), onSecondThread) == 0) {
    QIMFLPTracesServices::TraWarning("main thread") << endl;
    std::thread second(
        [&how, &onSecondThread] { Crash(how.substr(onSecondThread.size())); });
    second.join();
    return 0;
  }
  QIMFLPTracesServices::TraWarning("about to fault") << "in "
                                                     << "CrashChildFaultHere";
  if (how == "overflow") return CrashChildRecurse(0);
  if (how == "abort") std::abort();
  CrashChildFaultHere();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // No error dialog, nor a debugger started, for the tests' crashes.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#else
  // No core file of the tests' crashes.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  if (argc < 3) return 2;
  const std::string scenario = argv[1];
  if (scenario == "threads" && argc == 4) {
    const int threads = std::atoi(argv[2]);
    const int hidden = std::atoi(argv[3]);
    std::vector<std::thread> writers;
    writers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t, hidden] {
        WriteHidden(("t" + std::to_string(t)).c_str(), hidden);
      });
    }
    for (std::thread& writer : writers) writer.join();
    QIMFLPTracesServices::TraWarning("before the recent lines") << endl;
    std::printf("%d\n", QIMTraWriteRecent());
    return 0;
  }
  if (scenario == "long") {
    const std::string text(std::strtoul(argv[2], nullptr, 10), 'x');
    QIMFLPTracesServices::TraDebug("long") << text.c_str() << endl;
    return QIMTraWriteRecent() == 1 ? 0 : 4;
  }
#if !defined(_WIN32)
  // The crash report put in place and taken away leaves the program's
  // signal settings as they were.
  if (scenario == "thread-stacks") {
    ThreadStacks();
    return 0;
  }
  if (scenario == "round-trip") {
    const std::string before = SignalSettings();
    QIMTraApplySettings("+crash=on", "CrashReportChild");
    const std::string during = SignalSettings();
    QIMTraApplySettings("+crash=off", "CrashReportChild");
    std::printf("%s\n%s\n", during == before ? "same" : "changed",
                SignalSettings() == before ? "same" : "changed");
    return 0;
  }
#endif
  if (scenario == "active") {
    std::printf("%d\n", QIMFLPTracesServices::IsActive(std::atoi(argv[2])));
    return 0;
  }
  // The recent lines asked for again and again while the threads keep
  // lines: each writing must still be whole lines, in order.
  if (scenario == "concurrent" && argc == 4) {
    const int threads = std::atoi(argv[2]);
    const int hidden = std::atoi(argv[3]);
    std::atomic<int> running{threads};
    std::vector<std::thread> writers;
    writers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t, hidden, &running] {
        WriteHidden(("t" + std::to_string(t)).c_str(), hidden);
        running.fetch_sub(1);
      });
    }
    int requests = 0;
    do {
      QIMTraWriteRecent();
      ++requests;
    } while (running.load() > 0);
    for (std::thread& writer : writers) writer.join();
    std::printf("%d\n", requests);
    return 0;
  }
  const int hidden = std::atoi(argv[2]);
  WriteHidden("hidden", hidden);
  if (scenario == "apply-write") {
    return QIMTraApplySettings("+recent=write", "CrashReportChild");
  }
  return Crash(scenario);
}
