// The TraceChild program, which the end-to-end tests run as a child: each
// scenario writes traces in one way, and the test checks the bytes that
// reached the output. The scenarios live beside the tests that run them
// (TraceLinesChild.cpp beside TraceLinesTest.cpp, and so on), each file's
// in a table that main() (TraceChild.cpp) looks them up in; what several
// of them use is here.
#ifndef TESTS_ENDTOEND_TRACECHILD_H
#define TESTS_ENDTOEND_TRACECHILD_H

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMTraApplySettings.h"
#include "QIMTraControle.h"
#include "QIMTraSetTraceFile.h"
#include "QIMTrace.h"
#include "support/ChildTexts.h"

namespace qimchild {

/// The arguments that follow a scenario's name.
struct Arguments {
  int count;
  char** values;

  const char* text(int index) const { return values[index]; }
  int number(int index) const { return std::atoi(values[index]); }
};

/// A scenario run by its name, with from `least` to `most` arguments.
struct Scenario {
  const char* name;
  int least;
  int most;
  int (*run)(const Arguments& arguments);
};

/// `most` for a scenario that takes whatever follows it.
constexpr int kAnyCount = 1 << 20;

/// The tables of the scenario files, each ended by an entry with no name.
extern const Scenario kTraceLinesScenarios[];
extern const Scenario kTraceSettingsScenarios[];
extern const Scenario kSettingsFileScenarios[];
extern const Scenario kTraceFileScenarios[];
extern const Scenario kOutputFaultsScenarios[];
extern const Scenario kForkScenarios[];

#if defined(_WIN32)
// Windows has no SIGPIPE; the C runtime's signals stand for the program's
// signal settings, which tracing must leave alone.
inline constexpr int kRuntimeSignals[] = {SIGINT,  SIGILL,   SIGFPE, SIGSEGV,
                                          SIGTERM, SIGBREAK, SIGABRT};
using Handler = void (*)(int);

// The handler of `number`, put back as it was.
inline Handler HandlerOf(int number) {
  const Handler handler = std::signal(number, SIG_DFL);
  std::signal(number, handler);
  return handler;
}

struct SignalSettings {
  Handler handlers[sizeof kRuntimeSignals / sizeof kRuntimeSignals[0]];
};

inline SignalSettings ReadSignalSettings() {
  SignalSettings settings{};
  std::size_t i = 0;
  for (const int number : kRuntimeSignals) {
    settings.handlers[i++] = HandlerOf(number);
  }
  return settings;
}

// The signals whose handler differs, or "none".
inline std::string ChangedSignals(const SignalSettings& before,
                                  const SignalSettings& after) {
  std::string changed;
  for (std::size_t i = 0; i < sizeof kRuntimeSignals / sizeof(int); ++i) {
    if (before.handlers[i] != after.handlers[i]) {
      changed += " " + std::to_string(kRuntimeSignals[i]);
    }
  }
  return changed.empty() ? " none" : changed;
}

// The signals whose handler lies in a DLL of the trace facility or the
// module, which must install none, or "none".
inline std::string HandlersInTraceLibraries() {
  std::string found;
  for (const int number : kRuntimeSignals) {
    const Handler handler = HandlerOf(number);
    if (handler == SIG_DFL || handler == SIG_IGN) continue;
    HMODULE module = nullptr;
    char name[MAX_PATH] = "";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(handler), &module) != 0 &&
        GetModuleFileNameA(module, name, sizeof name) != 0 &&
        std::strstr(name, "QIM") != nullptr) {
      found += " " + std::to_string(number);
    }
  }
  return found.empty() ? " none" : found;
}
#else
// The calling program's SIGPIPE handling, to show that tracing left it
// alone.
inline const char* PipeDisposition() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

inline volatile sig_atomic_t gPipeSignals = 0;
inline void CountPipeSignal(int /*signal*/) { gPipeSignals = gPipeSignals + 1; }

// How the program handles SIGPIPE itself: "default", "ignore" or "handle".
inline bool SetPipeHandling(const std::string& mode) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (mode == "default") {
    action.sa_handler = SIG_DFL;
  } else if (mode == "ignore") {
    action.sa_handler = SIG_IGN;
  } else if (mode == "handle") {
    action.sa_handler = CountPipeSignal;
    action.sa_flags = SA_RESTART;
  } else {
    return false;
  }
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

// Every signal's disposition and this thread's signal mask.
struct SignalSettings {
  struct sigaction actions[NSIG];
  sigset_t mask;
};

inline SignalSettings ReadSignalSettings() {
  SignalSettings settings{};
  for (int signal = 1; signal < NSIG; ++signal) {
    sigaction(signal, nullptr, &settings.actions[signal]);
  }
  pthread_sigmask(SIG_BLOCK, nullptr, &settings.mask);
  return settings;
}

// The signals whose disposition or mask bit differ, or "none".
inline std::string ChangedSignals(const SignalSettings& before,
                                  const SignalSettings& after) {
  std::string changed;
  for (int signal = 1; signal < NSIG; ++signal) {
    const struct sigaction& a = before.actions[signal];
    const struct sigaction& b = after.actions[signal];
    bool same =
        a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags &&
        sigismember(&before.mask, signal) == sigismember(&after.mask, signal);
    for (int other = 1; same && other < NSIG; ++other) {
      same = sigismember(&a.sa_mask, other) == sigismember(&b.sa_mask, other);
    }
    if (!same) changed += " " + std::to_string(signal);
  }
  return changed.empty() ? " none" : changed;
}

// The signals whose handler lies in a library of the trace facility or the
// module, which must install none, or "none".
inline std::string HandlersInTraceLibraries() {
  std::string found;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 ||
        current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
      continue;
    }
    Dl_info where{};
    // POSIX guarantees that a function pointer survives this conversion.
    if (dladdr(reinterpret_cast<void*>(current.sa_handler), &where) != 0 &&
        where.dli_fname != nullptr &&
        std::strstr(where.dli_fname, "libQIM") != nullptr) {
      found += " " + std::to_string(signal);
    }
  }
  return found.empty() ? " none" : found;
}

#endif

// The default stream, reached the way a derived services class can.
struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

// Runs `threads` threads that each write `lines` lines through `writeLine`,
// tagged `label` + "t" + the thread's number, and waits for them.
inline void RunWriters(
    int threads, int lines, const std::string& label,
    const std::function<void(const QIMUnicodeString&, int)>& writeLine) {
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&writeLine, &label, t, lines] {
      const QIMUnicodeString tag((label + "t" + std::to_string(t)).c_str());
      for (int i = 0; i < lines; ++i) writeLine(tag, i);
    });
  }
  for (std::thread& writer : writers) writer.join();
}

inline void WriteWarning(const QIMUnicodeString& tag, int index) {
  QIMFLPTracesServices::TraWarning(tag) << index << endl;
}

// Keeps changing the default stream's level and asking which levels are
// shown, as other callers of the module do, until `done`. At least one round;
// bounded in rounds and time in case `done` never comes.
inline void ChangeLevels(const std::atomic<bool>& done) {
  constexpr long kMostRounds = 20000000;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const int kLevels[] = {0, 1, 200, 300, 400, 500, 998, 999, -5};
  constexpr long kCount = sizeof kLevels / sizeof kLevels[0];
  long round = 0;
  do {
    DefaultStream::Get().setLevel(kLevels[round % kCount]);
    QIMFLPTracesServices::IsActive(kLevels[(round + 4) % kCount]);
    QIMFLPTracesServices::IsActive();
    ++round;
  } while (!done.load(std::memory_order_relaxed) && round < kMostRounds &&
           (round % 1024 != 0 || std::chrono::steady_clock::now() < deadline));
}

// Returns once standard input has no more to read, so that several
// children can be started and then let go at the same moment.
inline void WaitForEndOfInput() {
  char byte;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &byte, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
}

}  // namespace qimchild

#endif  // TESTS_ENDTOEND_TRACECHILD_H
