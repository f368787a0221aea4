// The program that end-to-end tests run as a child: each scenario writes
// traces in one way, and the test checks the bytes that reached the output.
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

#include "QIMFLPTraceMacros.h"
#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMTraApplySettings.h"
#include "QIMTraControle.h"
#include "QIMTrace.h"
#include "support/ChildTexts.h"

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

#if defined(_WIN32)
// Windows has no SIGPIPE; the C runtime's signals stand for the program's
// signal settings, which tracing must leave alone.
constexpr int kRuntimeSignals[] = {SIGINT,  SIGILL,   SIGFPE, SIGSEGV,
                                   SIGTERM, SIGBREAK, SIGABRT};
using Handler = void (*)(int);

// The handler of `number`, put back as it was.
Handler HandlerOf(int number) {
  const Handler handler = std::signal(number, SIG_DFL);
  std::signal(number, handler);
  return handler;
}

struct SignalSettings {
  Handler handlers[sizeof kRuntimeSignals / sizeof kRuntimeSignals[0]];
};

SignalSettings ReadSignalSettings() {
  SignalSettings settings{};
  std::size_t i = 0;
  for (const int number : kRuntimeSignals) {
    settings.handlers[i++] = HandlerOf(number);
  }
  return settings;
}

// The signals whose handler differs, or "none".
std::string ChangedSignals(const SignalSettings& before,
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
std::string HandlersInTraceLibraries() {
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
const char* PipeDisposition() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

volatile sig_atomic_t gPipeSignals = 0;
void CountPipeSignal(int /*signal*/) { gPipeSignals = gPipeSignals + 1; }

// How the program handles SIGPIPE itself: "default", "ignore" or "handle".
bool SetPipeHandling(const std::string& mode) {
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

SignalSettings ReadSignalSettings() {
  SignalSettings settings{};
  for (int signal = 1; signal < NSIG; ++signal) {
    sigaction(signal, nullptr, &settings.actions[signal]);
  }
  pthread_sigmask(SIG_BLOCK, nullptr, &settings.mask);
  return settings;
}

// The signals whose disposition or mask bit differ, or "none".
std::string ChangedSignals(const SignalSettings& before,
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
std::string HandlersInTraceLibraries() {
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
void RunWriters(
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

void WriteWarning(const QIMUnicodeString& tag, int index) {
  QIMFLPTracesServices::TraWarning(tag) << index << endl;
}

// Keeps changing the default stream's level and asking which levels are
// shown, as other callers of the module do, until `done`. At least one round;
// bounded in rounds and time in case `done` never comes.
void ChangeLevels(const std::atomic<bool>& done) {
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

int StreamLines(bool activate) {
  QIMFLPTracesStream stream(300);
  if (activate) stream.activate();
  stream << "alpha " << 42 << endl;
  stream << "beta" << endl;
  return 0;
}

// Traces `count` lines with SIGPIPE handled as `mode` says, then reports
// whether any signal setting changed. "handle" then writes to standard
// error itself: a closed pipe must still raise SIGPIPE for the program.
int ManyLines(int count, const std::string& mode) {
#if defined(_WIN32)
  if (mode != "default") return 2;
#else
  if (!SetPipeHandling(mode)) return 2;
#endif
  const SignalSettings before = ReadSignalSettings();
  for (int i = 0; i < count; ++i) WriteWarning("line", i);
#if !defined(_WIN32)
  std::printf("SIGPIPE %s\n", PipeDisposition());
#endif
  std::printf("changed signals:%s\n",
              ChangedSignals(before, ReadSignalSettings()).c_str());
  std::printf("handlers in trace libraries:%s\n",
              HandlersInTraceLibraries().c_str());
#if !defined(_WIN32)
  if (mode == "handle") {
    // Fails on every faulty output; only a closed pipe raises SIGPIPE.
    const char kOwn[] = "the program's own line\n";
    const ssize_t written = write(STDERR_FILENO, kOwn, sizeof kOwn - 1);
    static_cast<void>(written);
    std::printf("SIGPIPE handler calls %d\n", static_cast<int>(gPipeSignals));
  }
#endif
  return 0;
}

// Lines at 200, 300 and 500 on FLPTRACES (through the level-setting
// services), OTHER (standard output) and NOISY (standard error).
int Channels() {
  QIMTrace other("OTHER", nullptr, QIMTraModeStandard, "STDOUT", 64);
  QIMTrace noisy("NOISY", nullptr, QIMTraModeStandard, "STDERR", 64);
  using Service = QIMFLPTracesStream& (*)(QIMUnicodeString);
  const struct {
    int level;
    Service service;
  } kLevels[] = {{200, &QIMFLPTracesServices::TraVerbose},
                 {300, &QIMFLPTracesServices::TraDebug},
                 {500, &QIMFLPTracesServices::TraError}};
  for (const auto& line : kLevels) {
    const std::string level = std::to_string(line.level);
    line.service("flp") << endl;
    other.TraPut(line.level, ("other " + level).c_str());
    other.TraPutLN(line.level, "");
    noisy.TraPut(line.level, ("noisy " + level).c_str());
    noisy.TraPutLN(line.level, "");
  }
  return 0;
}

// Applies each setting in turn, printing how many entries were malformed,
// then writes the lines of Channels(). "@activate" instead switches the
// three channels on through the streams' activate(). `source` "-" names no
// source.
int ApplyInTurn(const char* source, char** settings, int count) {
  const char* const named = std::strcmp(source, "-") == 0 ? nullptr : source;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(settings[i], "@activate") == 0) {
      for (const char* name : {"FLPTRACES", "OTHER", "NOISY"}) {
        QIMFLPTracesStream(QIMUnicodeString(name), nullptr, 300).activate();
      }
      std::printf("activated\n");
    } else {
      std::printf("malformed %d\n", QIMTraApplySettings(settings[i], named));
    }
    // Before the lines that OTHER writes to the same descriptor.
    std::fflush(stdout);
    Channels();
  }
  return 0;
}

// Tracing threads and one thread changing the range of channel LIVE, in
// lockstep: generation g shows only 300 (g even) or only 500 (g odd). Once it
// sees g, every thread asks a new trace control whether 300 and 500 are
// shown and writes a line at each level, saying what the control answered:
// "t3 g5 500 in". While they wait for the next generation, the threads go on
// asking and writing at 200, which no generation shows, so that settings
// change under readers. Exits 3 when the run outlasts its deadline.
int LiveSettings(int threads, int generations) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::atomic<int> generation{0};
  std::atomic<int> written{0};
  std::atomic<bool> late{false};
  const auto overdue = [&] {
    if (std::chrono::steady_clock::now() > deadline) late = true;
    return late.load();
  };
  const auto write = [](QIMTrace& channel, const std::string& text, int level) {
    QIMTraControle control("LIVE");
    const bool shown =
        level >= control.TraGetLevelMin() && level <= control.TraGetLevelMax();
    channel.TraPut(level, text.c_str());
    channel.TraPut(level, shown ? " in" : " out");
    channel.TraPutLN(level, "");
  };
  std::vector<std::thread> tracers;
  tracers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    tracers.emplace_back([&, t] {
      QIMTrace channel("LIVE", nullptr, QIMTraModeStandard, "STDERR", 64);
      const std::string tag = "t" + std::to_string(t) + " g";
      for (int g = 1; g <= generations; ++g) {
        while (generation.load(std::memory_order_acquire) < g) {
          if (overdue()) return;
          write(channel, tag + std::to_string(g) + " 200", 200);
          std::this_thread::yield();
        }
        for (const int level : {300, 500}) {
          write(channel, tag + std::to_string(g) + " " + std::to_string(level),
                level);
        }
        written.fetch_add(1, std::memory_order_release);
      }
    });
  }
  std::thread setter([&] {
    for (int g = 1; g <= generations; ++g) {
      QIMTraApplySettings(g % 2 == 0 ? "LIVE=300-300" : "LIVE=500-500", "live");
      generation.store(g, std::memory_order_release);
      while (written.load(std::memory_order_acquire) < threads * g) {
        if (overdue()) return;
        std::this_thread::yield();
      }
    }
  });
  setter.join();
  for (std::thread& tracer : tracers) tracer.join();
  return late ? 3 : 0;
}

// With FLPTRACES=400-500: threads that write lines of shown and of hidden
// levels at once, each at its own level. "values": t0's warnings are shown,
// t1's verbose and t2's debug lines (with values) hidden. "reverse": t0's
// debug lines hidden, t1's and t2's warnings shown. "header-only": t0
// writes header-only warnings at its level 400, t1 the same at 200, which
// it sets with TraVerbose between them, and t2 hidden debug lines.
int MixedLevels(const std::string& mode, int lines) {
  using Services = QIMFLPTracesServices;
  using Writer = std::function<void(int)>;
  std::vector<Writer> writers;
  if (mode == "values") {
    writers = {
        [](int i) { Services::TraWarning("t0") << i << endl; },
        [](int /*i*/) { Services::TraVerbose("t1") << endl; },
        [](int i) { Services::TraDebug("t2") << -i - 1 << endl; },
    };
  } else if (mode == "reverse") {
    writers = {
        [](int i) { Services::TraDebug("t0") << -i - 1 << endl; },
        [](int i) { Services::TraWarning("t1") << i << endl; },
        [](int i) { Services::TraWarning("t2") << i << endl; },
    };
  } else if (mode == "header-only") {
    writers = {
        [](int i) { Services::TraWarning() << "t0 - " << i << endl; },
        [](int i) {
          Services::TraVerbose("t1") << endl;
          Services::TraWarning() << "t1 - " << -i - 1 << endl;
        },
        [](int i) { Services::TraDebug("t2") << -i - 1 << endl; },
    };
  } else {
    return 2;
  }
  std::vector<std::thread> threads;
  threads.reserve(writers.size());
  for (std::size_t t = 0; t < writers.size(); ++t) {
    threads.emplace_back([&writers, t, lines] {
      // Header-only lines go at the level the thread set last.
      DefaultStream::Get().setLevel(t == 0 ? 400 : 200);
      for (int i = 0; i < lines; ++i) writers[t](i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// A settings change while a line is under way, in one thread. "off": a
// shown line whose line end the switched-off stream drops; "widen": a line
// begun hidden whose values come after the range widened; "narrow": a line
// begun shown whose value comes after the range narrowed. Each writes a
// line before and one after.
int MidLine(const std::string& change) {
  using Services = QIMFLPTracesServices;
  QIMFLPTracesStream& stream = DefaultStream::Get();
  Services::TraWarning("before") << 0 << endl;
  if (change == "off") {
    Services::TraWarning("cut") << 1;
    QIMTraApplySettings("FLPTRACES=off", "midline");
    stream << endl;
    QIMTraApplySettings("FLPTRACES", "midline");
  } else if (change == "widen") {
    QIMTraApplySettings("FLPTRACES=500-500", "midline");
    Services::TraWarning("hidden");
    QIMTraApplySettings("FLPTRACES", "midline");
    stream << "value " << 42 << endl;
  } else if (change == "narrow") {
    Services::TraWarning("begun");
    QIMTraApplySettings("FLPTRACES=500-500", "midline");
    stream << 1 << endl;
    QIMTraApplySettings("FLPTRACES", "midline");
  } else {
    return 2;
  }
  Services::TraWarning("after") << 2 << endl;
  return 0;
}

// `threads` threads write lines at levels 200 to 500 by turns of thread, in
// bursts, while another thread changes the range every millisecond, until
// it has made `changes` changes. A line whose level every setting in force
// during the line showed must be out: each thread prints its index on
// standard output as "tN must I".
int Soak(int threads, int changes) {
  using Services = QIMFLPTracesServices;
  static const char* const kRanges[] = {
      "FLPTRACES=100-500", "FLPTRACES=400-500", "FLPTRACES=200-300",
      "FLPTRACES=500-500", "FLPTRACES=300-400", "FLPTRACES"};
  constexpr int kRangeCount = sizeof kRanges / sizeof kRanges[0];
  constexpr int kBurst = 10;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The range in force is kRanges[finished % kRangeCount] while started
  // equals finished.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> done{false};
  std::atomic<bool> late{false};
  std::thread changer([&] {
    for (int next = 1; next <= changes; ++next) {
      if (std::chrono::steady_clock::now() > deadline) {
        late = true;
        break;
      }
      started.store(next);
      QIMTraApplySettings(kRanges[next % kRangeCount], "soak");
      finished.store(next);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  // Whether a range shows a level, as the settings above give them.
  const auto shows = [](int range, int level) {
    static const int kBounds[][2] = {{100, 500}, {400, 500}, {200, 300},
                                     {500, 500}, {300, 400}, {0, 1000}};
    return level >= kBounds[range][0] && level <= kBounds[range][1];
  };
  std::vector<std::string> musts(static_cast<std::size_t>(threads));
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      const QIMUnicodeString tag(("t" + std::to_string(t)).c_str());
      const int level = 200 + 100 * (t % 4);
      std::string& must = musts[static_cast<std::size_t>(t)];
      for (int i = 0; !done; ++i) {
        const int before = finished.load();
        const bool settled = started.load() == before;
        switch (level) {
          case 200:
            Services::TraVerbose(tag) << i << endl;
            break;
          case 300:
            Services::TraDebug(tag) << i << endl;
            break;
          case 400:
            Services::TraWarning(tag) << i << endl;
            break;
          default:
            Services::TraError(tag) << i << endl;
            break;
        }
        if (settled && started.load() == before &&
            shows(before % kRangeCount, level)) {
          must += "t" + std::to_string(t) + " must " + std::to_string(i) + "\n";
        }
        if (i % kBurst == kBurst - 1) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      }
    });
  }
  changer.join();
  for (std::thread& writer : writers) writer.join();
  for (const std::string& must : musts) std::fputs(must.c_str(), stdout);
  return late ? 3 : 0;
}

// A line left unfinished by the main thread is written at exit.
int UnfinishedAtExit() {
  QIMFLPTracesServices::TraWarning("no end") << 1;
  return 0;
}

// At exit, the exiting thread's unfinished line is written; that of a
// thread still running is not, as that thread may still add to it.
int UnfinishedInRunningThread() {
  std::mutex mutex;
  std::condition_variable changed;
  bool begun = false;
  std::thread([&] {
    QIMFLPTracesServices::TraError("running") << 1;
    {
      const std::lock_guard<std::mutex> hold(mutex);
      begun = true;
      changed.notify_all();
    }
    // Still running when the process ends.
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  std::unique_lock<std::mutex> hold(mutex);
  changed.wait(hold, [&] { return begun; });
  QIMFLPTracesServices::TraWarning("exiting") << 2;
  return 0;
}

// A line left unfinished by a thread is written when the thread ends.
int UnfinishedInThread() {
  std::thread([] { QIMFLPTracesServices::TraError("thread") << 2; }).join();
  QIMFLPTracesServices::TraWarning("after join") << endl;
  return 0;
}

// Several threads writing whole lines at once through the services, while
// another one keeps changing the default stream's level.
int Threads(int threads, int lines, const std::string& label) {
  std::atomic<bool> done{false};
  std::thread levels(ChangeLevels, std::cref(done));
  RunWriters(threads, lines, label, WriteWarning);
  done.store(true, std::memory_order_relaxed);
  levels.join();
  return 0;
}

// Several threads writing whole lines at once to one stream of a channel of
// its own.
int StreamThreads(int threads, int lines, const std::string& label) {
  char description[] = "shared by several threads";
  QIMFLPTracesStream stream(QIMUnicodeString("OWNSTREAM"), description, 300);
  RunWriters(threads, lines, label,
             [&stream](const QIMUnicodeString& tag, int index) {
               stream << "[" << stream.getPrefix() << "] - WARNING - " << tag
                      << " - " << index << endl;
             });
  return 0;
}

// Lines written before a crash are out: no line waits in a buffer. The
// unfinished one is lost with the process.
int AbortAfter(int lines) {
  for (int i = 0; i < lines; ++i) WriteWarning("before abort", i);
  QIMFLPTracesServices::TraError("unfinished") << lines;
#if defined(_WIN32)
  // The abrupt end of a Windows process: no exit handler, no thread's end
  // and no message box run.
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), qimtest::kTerminatedCode);
  return 1;
#else
  const struct rlimit noCore {};
  setrlimit(RLIMIT_CORE, &noCore);
  std::abort();
#endif
}

// A whole line, and with `leaveUnfinished` one without its end, which the
// facility must end and write on its own.
void TraceFromDestructor(const char* what, bool leaveUnfinished) {
  WriteWarning(what, 1);
  if (leaveUnfinished) QIMFLPTracesServices::TraWarning(what) << 2;
}

// Traces from its destructor once armed.
struct TracesWhenDestroyed {
  const char* what = nullptr;
  bool leaveUnfinished = false;

  TracesWhenDestroyed() = default;
  TracesWhenDestroyed(const TracesWhenDestroyed&) = delete;
  TracesWhenDestroyed& operator=(const TracesWhenDestroyed&) = delete;
  ~TracesWhenDestroyed() {
    if (what != nullptr) TraceFromDestructor(what, leaveUnfinished);
  }
};
TracesWhenDestroyed gStatic;
thread_local TracesWhenDestroyed tlsObject;

// At exit: the main thread's thread_local objects go first, then the
// program's static objects, each tracing from its destructor.
int ExitDestructors() {
  tlsObject.what = "thread_local destructor";
  gStatic.what = "static destructor";
  gStatic.leaveUnfinished = true;
  return 0;
}

// A thread that ends traces from a thread_local destructor, and then from
// the destructor of a key that the program created after the facility's
// own: by then the facility has already let go of the thread's lines.
int ThreadDestructors() {
  pthread_key_t key;
  if (pthread_key_create(&key, [](void* what) {
        TraceFromDestructor(static_cast<const char*>(what), true);
      }) != 0) {
    return 1;
  }
  static char kKeyDestructor[] = "key destructor";
#if defined(_WIN32)
  // MinGW's emulated thread_local storage is freed by a key destructor of
  // its own, which may run before the object's destructor: the object is
  // then a new one. One thread for each destructor.
  std::thread([] { tlsObject.what = "thread_local destructor"; }).join();
  std::thread([key] { pthread_setspecific(key, kKeyDestructor); }).join();
#else
  std::thread([key] {
    tlsObject.what = "thread_local destructor";
    pthread_setspecific(key, kKeyDestructor);
  }).join();
#endif
  QIMFLPTracesServices::TraWarning("after join") << endl;
  return 0;
}

#if !defined(_WIN32)
// Threads keep tracing while the main thread forks `children` times; each
// child traces `lines` lines and an unfinished one, then exits. Reports on
// standard error how many lines each thread wrote and how the children
// ended.
int ForkWhileTracing(int children, int lines) {
  constexpr int kWriters = 4;
  constexpr int kMostLines = 200000;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool forked = false;
  std::atomic<bool> stop{false};
  int written[kWriters] = {};
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      const QIMUnicodeString tag(("t" + std::to_string(t)).c_str());
      int i = 0;
      for (; i < kMostLines && !stop.load(std::memory_order_relaxed); ++i) {
        WriteWarning(tag, i);
        if (i == 0) {
          const std::lock_guard<std::mutex> hold(mutex);
          ++started;
          changed.notify_all();
        }
      }
      written[t] = i;
      // Still alive at every fork, even when the bound came first.
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return forked; });
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return started == kWriters; });
  }
  int failed = 0;
  for (int child = 0; child < children; ++child) {
    std::fflush(nullptr);  // a child must not write our buffers again
    const pid_t pid = fork();
    if (pid == 0) {
      // A child stuck on a lock that fork() left taken ends here.
      alarm(30);
      const QIMUnicodeString tag(("c" + std::to_string(child)).c_str());
      for (int i = 0; i < lines; ++i) WriteWarning(tag, i);
      QIMFLPTracesServices::TraWarning(tag) << lines;
      // The child has one thread; its exit writes the unfinished line.
      std::exit(0);  // NOLINT(concurrency-mt-unsafe)
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "child %d: status %d\n", child, status);
      ++failed;
    }
  }
  stop.store(true, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> hold(mutex);
    forked = true;
    changed.notify_all();
  }
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < kWriters; ++t) {
    std::fprintf(stderr, "t%d wrote %d\n", t, written[t]);
  }
  std::fprintf(stderr, "%d children exited with 0\n", children - failed);
  return 0;
}
#endif

// Writes `lines` lines tagged `label`, one every `pause` milliseconds, so
// that a test can rename, remove or truncate the trace file meanwhile.
int Paced(int lines, int pause, const std::string& label) {
  const QIMUnicodeString tag(label.c_str());
  for (int i = 0; i < lines; ++i) {
    WriteWarning(tag, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  return 0;
}

// The longest that one trace call of the fault scenarios took.
std::atomic<long> gLongestMicros{0};

// A warning line, timed.
void TimedWarning(const QIMUnicodeString& tag, int index) {
  const auto start = std::chrono::steady_clock::now();
  WriteWarning(tag, index);
  const long took =
      static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
  long longest = gLongestMicros.load();
  while (took > longest &&
         !gLongestMicros.compare_exchange_weak(longest, took)) {
  }
}

// What the fault scenarios report on standard output, before the bytes that
// reached an output of their own, if any.
void Report(int written) {
  std::printf("written %d\nlongest %ld ms\n", written,
              (gLongestMicros.load() + 999) / 1000);
}

// Threads writing timed lines.
int TimedThreads(int threads, int lines) {
  RunWriters(threads, lines, "", TimedWarning);
  Report(threads * lines);
  return 0;
}

// Waits, a few seconds at most, until `done`.
bool AwaitCondition(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#if !defined(_WIN32)
// Makes the trace file refuse lines and take them again, twice: its size
// limit (RLIMIT_FSIZE) set to its current size, then lifted. Lines tagged
// "before", "full", "free", "full again", "end"; those of the "full" ones
// are refused whole, as each starts at the limit. The program ignores
// SIGXFSZ, as a program that wants EFBIG does.
int RefusedLines() {
  const char* path =
      std::getenv("QIM_TRACE_FILE");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr) return 2;
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lifted {};
  if (getrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  const auto limitToCurrentSize = [&] {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    struct rlimit limited = lifted;
    limited.rlim_cur = static_cast<rlim_t>(info.st_size);
    return setrlimit(RLIMIT_FSIZE, &limited) == 0;
  };
  const auto write = [](const char* tag, int lines) {
    for (int i = 0; i < lines; ++i) WriteWarning(tag, i);
  };
  write("before", 5);
  if (!limitToCurrentSize()) return 2;
  write("full", 5);
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  write("free", 5);
  if (!limitToCurrentSize()) return 2;
  write("full again", 5);
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  write("end", 1);
  return 0;
}

// Standard error replaced by a pipe or a terminal that this process reads
// itself, in one of several ways, until Finish(). Set up before the first
// trace line, as the writer learns the kind of descriptor 2 then.
class OwnOutput {
 public:
  enum class Reader { kFast, kSlow, kStalled, kGated };

  // A pipe; `nonBlocking` makes its writing end non-blocking, `small` makes
  // it hold a page only.
  static bool MakePipe(int (&ends)[2], bool nonBlocking, bool small) {
    if (pipe(ends) != 0) return false;
    if (small) fcntl(ends[1], F_SETPIPE_SZ, 4096);
    if (nonBlocking) {
      fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    }
    return true;
  }

  // A terminal in raw mode, its side of the program non-blocking.
  static bool MakeTerminal(int (&ends)[2]) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    struct termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    ends[0] = master;
    ends[1] = slave;
    return true;
  }

  OwnOutput(const int (&ends)[2], Reader reader)
      : readEnd_(ends[0]), reader_(reader) {
    saved_ = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    thread_ = std::thread([this] { readAll(); });
  }
  OwnOutput(const OwnOutput&) = delete;
  OwnOutput& operator=(const OwnOutput&) = delete;

  // A gated reader starts reading.
  void startReading() {
    const std::lock_guard<std::mutex> hold(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }

  // True once a stalled reader reads again and has read all there was.
  bool drained() const { return drained_.load(); }

  // Bytes waiting in the pipe.
  int waiting() const {
    int bytes = 0;
    ioctl(readEnd_, FIONREAD, &bytes);
    return bytes;
  }

  // Gives standard error back, reads what is left and prints all that was
  // read after the report.
  void finish() {
    startReading();
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    thread_.join();
    close(readEnd_);
    std::printf("--- output ---\n");
    std::fwrite(read_.data(), 1, read_.size(), stdout);
  }

  ~OwnOutput() = default;

 private:
  void readAll() {
    if (reader_ == Reader::kGated) {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return gateOpen_; });
    }
    if (reader_ == Reader::kStalled) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    char buffer[16384];
    while (true) {
      if (reader_ == Reader::kStalled && waiting() == 0) drained_ = true;
      const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
      if (got > 0) {
        read_.append(buffer, static_cast<std::size_t>(got));
        if (reader_ == Reader::kSlow) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } else if (got == 0 || errno != EINTR) {
        break;  // no writer left; EIO for a terminal
      }
    }
  }

  int readEnd_;
  int saved_ = -1;
  Reader reader_;
  std::string read_;
  std::atomic<bool> drained_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = false;
  std::thread thread_;
};

// A thread of its own, which pthread_cancel() may end, writing lines until
// cancelled. Between the pieces of every 16th line it passes a cancellation
// point of its own; every other one is the writer's. The line it was
// cancelled in is written when it ends.
struct Canceller {
  std::atomic<int> begun{0};
  pthread_t thread{};

  static void* Run(void* self) {
    auto& canceller = *static_cast<Canceller*>(self);
    const QIMUnicodeString tag("cancelled");
    for (int i = 0; i < 1000000; ++i) {
      canceller.begun.fetch_add(1);
      QIMFLPTracesServices::TraWarning(tag) << i;
      if (i % 16 == 15) pthread_testcancel();
      DefaultStream::Get() << endl;
    }
    return nullptr;
  }
};

// A thread that traces is cancelled: after `lines` lines, or, with
// `blocked`, while its write waits on a full pipe. The process lives on
// and the main thread writes a line after it.
int CancelTracing(int lines, bool blocked) {
  int ends[2];
  if (blocked && !OwnOutput::MakePipe(ends, false, false)) return 1;
  std::unique_ptr<OwnOutput> own;
  if (blocked) own.reset(new OwnOutput(ends, OwnOutput::Reader::kGated));
  Canceller canceller;
  if (pthread_create(&canceller.thread, nullptr, Canceller::Run, &canceller) !=
      0) {
    return 1;
  }
  int lastCount = -1;
  const bool ready = AwaitCondition([&] {
    if (!blocked) return canceller.begun.load() >= lines;
    // Full, and no line more for a while: the write waits.
    const int count = canceller.begun.load();
    const bool still = count == lastCount && own->waiting() > 60000;
    lastCount = count;
    if (still) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return still && canceller.begun.load() == count;
  });
  pthread_cancel(canceller.thread);
  if (blocked) own->startReading();
  void* result = nullptr;
  pthread_join(canceller.thread, &result);
  const int written = canceller.begun.load();
  TimedWarning("main", 0);
  if (blocked) {
    // Before the report, which goes to standard output too.
    std::fflush(stdout);
  }
  Report(written + 1);
  std::printf("%s\n%s\n", ready ? "ready" : "never ready",
              result == PTHREAD_CANCELED ? "cancelled" : "not cancelled");
  if (blocked) own->finish();
  return 0;
}

// Four threads write short lines (and with `big`, a thread lines of 1 MiB)
// to a non-blocking pipe that this process reads as `reader` says. After a
// stalled reader read all, one more line.
int NonBlockingPipe(const std::string& mode) {
  const OwnOutput::Reader reader = mode == "fast" ? OwnOutput::Reader::kFast
                                   : mode == "slow"
                                       ? OwnOutput::Reader::kSlow
                                       : OwnOutput::Reader::kStalled;
  const bool stalled = reader == OwnOutput::Reader::kStalled;
  int ends[2];
  if (!OwnOutput::MakePipe(ends, true, stalled)) return 1;
  OwnOutput own(ends, reader);
  const std::string large = "big" + std::string(std::size_t{1} << 20, 'x');
  const int bigLines = stalled                              ? 0
                       : reader == OwnOutput::Reader::kSlow ? 8
                                                            : 20;
  std::thread big([&] {
    for (int i = 0; i < bigLines; ++i) TimedWarning(large.c_str(), i);
  });
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  RunWriters(kThreads, kLines, "", TimedWarning);
  big.join();
  int written = bigLines + kThreads * kLines;
  if (stalled) {
    std::printf("writers done %s the reader read again\n",
                own.drained() ? "after" : "before");
    if (!AwaitCondition([&] { return own.drained(); })) return 3;
    TimedWarning("after", 0);
    ++written;
  }
  Report(written);
  own.finish();
  return 0;
}

// Eight threads write to a non-blocking terminal that this process reads.
int NonBlockingTerminal(int threads, int lines) {
  int ends[2];
  if (!OwnOutput::MakeTerminal(ends)) return 1;
  OwnOutput own(ends, OwnOutput::Reader::kFast);
  RunWriters(threads, lines, "", TimedWarning);
  Report(threads * lines);
  own.finish();
  return 0;
}

// fork() while another thread's write waits on a full pipe: fork must not
// wait for it. The child writes a line of its own and exits.
int ForkWhileBlocked() {
  int ends[2];
  if (!OwnOutput::MakePipe(ends, false, false)) return 1;
  OwnOutput own(ends, OwnOutput::Reader::kGated);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load() && i < 1000000; ++i) {
      TimedWarning("t0", i);
      written.fetch_add(1);
    }
  });
  int lastCount = -1;
  const bool blocked = AwaitCondition([&] {
    const int count = written.load();
    const bool still = count == lastCount && own.waiting() > 60000;
    lastCount = count;
    return still;
  });
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    TimedWarning("child", 0);
    // Without exit's handlers: a sanitizer's report of the threads that
    // did not follow would go to the same pipe.
    _exit(0);
  }
  const long took =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
  own.startReading();
  int status = -1;
  waitpid(pid, &status, 0);
  stop = true;
  writer.join();
  Report(written.load() + 1);
  std::printf("%s\nfork took %ld ms\nchild status %d\n",
              blocked ? "blocked" : "never blocked", took, status);
  own.finish();
  return 0;
}

// fork() in the middle of a line: the child writes a line of its own and
// exits, the parent then ends its line. Each line is written once.
int ForkMidLine() {
  QIMFLPTracesServices::TraWarning("parent") << 0;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    QIMFLPTracesServices::TraWarning("child") << 0;
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  }
  int status = -1;
  waitpid(pid, &status, 0);
  DefaultStream::Get() << endl;
  Report(2);
  std::printf("child status %d\n", status);
  return 0;
}

// Lines to the trace file under a file size limit of `bytes`.
int FileSizeLimit(int bytes, int lines) {
  struct rlimit limit {};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  const SignalSettings before = ReadSignalSettings();
  for (int i = 0; i < lines; ++i) TimedWarning("t0", i);
  Report(lines);
  std::printf("changed signals:%s\n",
              ChangedSignals(before, ReadSignalSettings()).c_str());
  return 0;
}

// Lines to a trace file on a file system of its own, before, while and
// after a filler file takes its last free byte; then the file, on standard
// output.
int FillAndFree(const char* folder, const char* traceFile) {
  constexpr int kThreads = 4;
  RunWriters(kThreads, 100, "", TimedWarning);
  const std::string filler = std::string(folder) + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 1;
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  RunWriters(kThreads, 100, "full", TimedWarning);
  close(fd);
  unlink(filler.c_str());
  RunWriters(kThreads, 50, "after", TimedWarning);
  Report(kThreads * 250);
  std::printf("--- output ---\n");
  std::fflush(stdout);
  const int trace = ::open(traceFile, O_RDONLY);
  char buffer[65536];
  ssize_t got;
  while (trace >= 0 && (got = read(trace, buffer, sizeof buffer)) > 0) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
  }
  return 0;
}
#endif

#if defined(_WIN32)
// Standard error replaced by a non-blocking pipe (PIPE_NOWAIT) of 4 KiB
// that this process reads itself. First a line of 64 KiB, which the pipe
// takes only in part. "stalled": the reader starts 4 s late and then reads
// all; meanwhile four threads write short lines, and once the reader read
// all, one more line. "closed": the reader reads what the pipe holds of the
// long line and closes it; two threads' lines after it fail.
int NoWaitPipe(const std::string& mode) {
  const bool stalled = mode == "stalled";
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&readEnd, &writeEnd, nullptr, 4096) == 0) return 1;
  DWORD noWait = PIPE_NOWAIT;
  if (SetNamedPipeHandleState(writeEnd, &noWait, nullptr, nullptr) == 0) {
    return 1;
  }
  const HANDLE savedError = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  std::string read;
  std::atomic<bool> drained{false};
  const auto waiting = [&] {
    DWORD bytes = 0;
    PeekNamedPipe(readEnd, nullptr, 0, nullptr, &bytes, nullptr);
    return bytes;
  };
  std::thread reader([&] {
    char buffer[16384];
    DWORD got = 0;
    if (!stalled) {
      AwaitCondition([&] { return waiting() >= 1000; });
      const DWORD there = waiting();
      const DWORD wanted = there < sizeof buffer ? there : DWORD{sizeof buffer};
      if (ReadFile(readEnd, buffer, wanted, &got, nullptr) != 0) {
        read.append(buffer, got);
      }
      CloseHandle(readEnd);
      return;
    }
    Sleep(4000);
    while (true) {
      if (waiting() == 0) drained = true;
      if (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != 0) {
        read.append(buffer, got);
      } else if (GetLastError() == ERROR_NO_DATA) {
        Sleep(5);  // the read end may share the pipe's non-blocking mode
      } else {
        break;  // no writer left
      }
    }
    CloseHandle(readEnd);
  });
  const std::string large = "big" + std::string(std::size_t{1} << 16, 'x');
  TimedWarning(large.c_str(), 0);
  const int threads = stalled ? 4 : 2;
  const int lines = stalled ? 100 : 50;
  RunWriters(threads, lines, "", TimedWarning);
  int written = 1 + threads * lines;
  if (stalled) {
    std::printf("writers done %s the reader read again\n",
                drained ? "after" : "before");
    if (!AwaitCondition([&] { return drained.load(); })) return 3;
    TimedWarning("after", 0);
    ++written;
  }
  Report(written);
  std::fflush(stdout);
  SetStdHandle(STD_ERROR_HANDLE, savedError);
  CloseHandle(writeEnd);
  reader.join();
  std::printf("--- output ---\n");
  std::fwrite(read.data(), 1, read.size(), stdout);
  return 0;
}
#endif

// A message of 1 MiB, made of every byte but NUL and the line end, goes out
// as one line while another thread writes short lines.
int LargeMessage(int shortLines) {
  const std::string message = qimtest::LargeMessage();
  std::thread other(
      [shortLines] { RunWriters(1, shortLines, "", WriteWarning); });
  QIMFLPTracesServices::TraWarning(message.c_str()) << endl;
  other.join();
  return 0;
}

// The two lines that a module's developer checks first.
int ServiceLines() {
  QIMFLPTracesServices::TraWarning("m") << 3 << endl;
  QIMFLPTracesServices::TraError("m") << 5 << endl;
  // The level stays set, shown or not.
  std::printf("level %d\n", QIMFLPTracesServices::TraWarning().getLevel());
  return 0;
}

// A module's function that may return early, as QIMFLPTraceScope sees it.
std::size_t Measure(bool early) {
  QIMFLPTraceScope trace("Measure");
  if (early) return 0;
  trace.setResult(sizeof(std::uint32_t));
  return sizeof(std::uint32_t);
}

// One that leaves by an exception.
void Fail() {
  QIMFLPTraceScope trace("Fail", 500);
  throw std::runtime_error("no parts");
}

// The values a module inserts as they come, without a cast, and the entry
// and exit lines of functions left in every way.
int OrdinaryValues() {
  const std::string name = "wheel";
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const void* const address = reinterpret_cast<const void*>(0x1f2e3dULL);
  QIMFLPTracesServices::TraDebug("values")
      << sizeof(std::uint32_t) << " " << name << " " << address << " " << 5L
      << endl;
  Measure(true);
  Measure(false);
  try {
    Fail();
  } catch (const std::runtime_error& error) {
    QIMFLPTracesServices::TraError("caught")
        << std::string(error.what()) << endl;
  }
  return 0;
}

// A line in several scripts, as a module writes the names of its objects.
int Texts() {
  QIMFLPTracesServices::TraWarning(qimtest::kScriptsText) << endl;
  return 0;
}

// Lines of the trace macros with their source places, of each form, as
// builds that ask for them write them: file and line, then the function
// too.
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 1
void PlacedLines() {
  QIMFLP_WARNING("part count") << 3 << endl;
  QIMFLP_ERROR("") << "no message" << endl;
  QIMFLP_DEBUG_HEADER() << "header only" << endl;
  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  QIMFLP_DEBUG("parts") << parts;
  QIMFLP_TRACE_SCOPE(scope, "BuildTree");
  scope.setResult(12);
}
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 2
void PlacedLinesWithFunction() {
  QIMFLP_VERBOSE("visiting") << "node 7" << endl;
  QIMFLP_TRACE_ENTRY_EXIT(1, 500, "Load", "") << endl;
}
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0

int Places() {
  PlacedLines();
  PlacedLinesWithFunction();
  return 0;
}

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
      "  header-only N|midline off|widen|narrow|soak T CHANGES|places|\n"
      "  nowait-pipe stalled|closed (Windows)\n"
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

// Returns once standard input has no more to read, so that several
// children can be started and then let go at the same moment.
void WaitForEndOfInput() {
  char byte;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &byte, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
}

// The threads of this process that watch a settings file, by the name the
// facility gives its watcher; -1 where threads cannot be listed by name.
int SettingsFileWatchers() {
#if defined(__linux__)
  DIR* const tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int watchers = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread reads the listing.
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name +
                       "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "qim-trace-cfg") ++watchers;
  }
  closedir(tasks);
  return watchers;
#else
  return -1;
#endif
}

// Opens the default stream's channel through a service, then reports the
// watcher threads.
int Watchers() {
  QIMFLPTracesServices::TraWarning("m") << endl;
  std::printf("watchers %d\n", SettingsFileWatchers());
  return 0;
}

// One line at each level, VERBOSE to ERROR: "MESSAGE - ROUND".
void LineAtEachLevel(const char* message, int round) {
  QIMFLPTracesServices::TraVerbose(message) << round << endl;
  QIMFLPTracesServices::TraDebug(message) << round << endl;
  QIMFLPTracesServices::TraWarning(message) << round << endl;
  QIMFLPTracesServices::TraError(message) << round << endl;
}

// Traces in rounds until standard input ends, then returns at once. Each
// round the main thread writes "tick - ROUND" at each level on FLPTRACES,
// then "beat ROUND" on BEAT, a channel it switched on itself, so that a
// reader knows which rounds are complete. `threads` - 1 more threads write
// "busy tT LEVEL N" lines at each level, more slowly, each through a stream
// of its own on FLPTRACES: the default stream's level is shared by all its
// callers, so threads writing at other levels through it would cut each
// other's lines. Then reports the watcher threads on standard output.
int TraceInRounds(int threads) {
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    WaitForEndOfInput();
    stop.store(true, std::memory_order_relaxed);
  });
  std::vector<std::thread> busy;
  for (int t = 1; t < threads; ++t) {
    busy.emplace_back([&stop, t] {
      QIMFLPTracesStream stream(QIMUnicodeString("FLPTRACES"), nullptr, 300);
      const std::string tag = "busy t" + std::to_string(t) + " ";
      for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        for (const int level : {200, 300, 400, 500}) {
          stream.setLevel(level);
          QIMTraControle control("FLPTRACES");
          if (level >= control.TraGetLevelMin() &&
              level <= control.TraGetLevelMax()) {
            stream << (tag + std::to_string(level) + " ").c_str() << n << endl;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  QIMFLPTracesStream beat(QIMUnicodeString("BEAT"), nullptr, 300);
  beat.activate();
  for (int round = 0; !stop.load(std::memory_order_relaxed); ++round) {
    LineAtEachLevel("tick", round);
    beat << "beat " << round << endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& thread : busy) thread.join();
  reader.join();
  std::printf("watchers %d\n", SettingsFileWatchers());
  return 0;
}

#if !defined(_WIN32)
// TraceInRounds in a child that fork() makes once the facility runs; this
// process waits for it and says how it ended.
int TraceInRoundsForked(int threads) {
  QIMFLPTracesServices::IsActive(300);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int code = TraceInRounds(threads);
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
  std::printf("forked child exited with %d\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
#endif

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
  const std::string scenario = argv[1];
  const int first = argc > 2 ? std::atoi(argv[2]) : 0;
  const int second = argc > 3 ? std::atoi(argv[3]) : 0;
  if (scenario == "stream") return StreamLines(false);
  if (scenario == "stream-activated") return StreamLines(true);
  if (scenario == "many" && (argc == 3 || argc == 4)) {
    return ManyLines(first, argc == 4 ? argv[3] : "default");
  }
  if (scenario == "channels") return Channels();
  if (scenario == "unfinished") return UnfinishedAtExit();
  if (scenario == "services") return ServiceLines();
  if (scenario == "ordinary-values") return OrdinaryValues();
  if (scenario == "unfinished-thread") return UnfinishedInThread();
  if (scenario == "unfinished-running") return UnfinishedInRunningThread();
  if (scenario == "threads" && (argc == 4 || argc == 5)) {
    return Threads(first, second, argc == 5 ? argv[4] : "");
  }
  if (scenario == "apply" && argc >= 3) {
    return ApplyInTurn(argv[2], argv + 3, argc - 3);
  }
  if (scenario == "live" && argc == 4) return LiveSettings(first, second);
  if (scenario == "stream-threads" && (argc == 4 || argc == 5)) {
    return StreamThreads(first, second, argc == 5 ? argv[4] : "");
  }
  if (scenario == "abort" && argc == 3) return AbortAfter(first);
  if (scenario == "exit-destructors") return ExitDestructors();
  if (scenario == "thread-destructors") return ThreadDestructors();
#if !defined(_WIN32)
  if (scenario == "fork" && argc == 4) return ForkWhileTracing(first, second);
#endif
  if (scenario == "large" && argc == 3) return LargeMessage(first);
  if (scenario == "paced" && argc == 5) return Paced(first, second, argv[4]);
#if !defined(_WIN32)
  if (scenario == "refused-lines") return RefusedLines();
#endif
  if (scenario == "texts") return Texts();
  if (scenario == "places") return Places();
  if (scenario == "timed-threads" && argc == 4) {
    return TimedThreads(first, second);
  }
#if !defined(_WIN32)
  if (scenario == "cancel" && argc == 3) return CancelTracing(first, false);
  if (scenario == "cancel-blocked") return CancelTracing(0, true);
  if (scenario == "nonblocking-pipe" && argc == 3) {
    return NonBlockingPipe(argv[2]);
  }
  if (scenario == "pty" && argc == 4) return NonBlockingTerminal(first, second);
  if (scenario == "fork-blocked") return ForkWhileBlocked();
  if (scenario == "fork-mid-line") return ForkMidLine();
  if (scenario == "file-size-limit" && argc == 4) {
    return FileSizeLimit(first, second);
  }
  if (scenario == "fill-and-free" && argc == 4) {
    return FillAndFree(argv[2], argv[3]);
  }
#endif
  if (scenario == "watchers") return Watchers();
  if (scenario == "rounds" && argc == 3) return TraceInRounds(first);
#if defined(_WIN32)
  if (scenario == "nowait-pipe" && argc == 3) return NoWaitPipe(argv[2]);
#endif
#if !defined(_WIN32)
  if (scenario == "rounds-forked" && argc == 3) {
    return TraceInRoundsForked(first);
  }
#endif
  if (scenario == "mixed-levels" && argc == 4) {
    return MixedLevels(argv[2], second);
  }
  if (scenario == "midline" && argc == 3) return MidLine(argv[2]);
  if (scenario == "soak" && argc == 4) return Soak(first, second);
  return Usage();
}
