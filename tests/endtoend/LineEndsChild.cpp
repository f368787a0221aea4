// The child that the end-to-end line tests run: threads that write lines
// under settings that stay or change, to standard error or the trace file
// that the environment names.
//
// usage: LineEndsChild soak THREADS LINES
//        LineEndsChild settings-changes THREADS LINES
//        LineEndsChild dark-lines THREADS LINES
//        LineEndsChild signal
//        LineEndsChild handlers MILLISECONDS [fresh]
//        LineEndsChild fork
//        LineEndsChild nested-without-memory
//        LineEndsChild exit-busy
#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMTraApplySettings.h"

namespace {

using Services = QIMFLPTracesServices;

struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

template <typename Write>
void RunThreads(int threads, Write write) {
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int thread = 0; thread < threads; ++thread) {
    running.emplace_back(write, thread);
  }
  for (std::thread& thread : running) thread.join();
}

// Under settings that stay as the environment gave them (levels 300 to
// 500), each thread writes, again and again, a hidden line, a line without
// a header at a shown level, and a shown service line: the two shown lines
// must each go out, whatever the hidden one before them.
void Soak(int threads, int lines) {
  RunThreads(threads, [lines](int thread) {
    QIMFLPTracesStream& stream = DefaultStream::Get();
    for (int line = 0; line < lines; ++line) {
      Services::TraVerbose("hidden") << thread << " " << line << endl;
      stream.setLevel(300);
      stream << "bare " << thread << " " << line << endl;
      Services::TraWarning("shown") << thread << " " << line << endl;
    }
  });
}

// While one thread changes the channel's settings as fast as it can, the
// others write lines of several pieces: each line that goes out is whole.
void SettingsChanges(int threads, int lines) {
  std::atomic<bool> done{false};
  std::thread changer([&done] {
    const char* const kSettings[] = {"FLPTRACES", "FLPTRACES=off",
                                     "FLPTRACES=400-500", "FLPTRACES=100-300"};
    for (unsigned round = 0; !done.load(); ++round) {
      QIMTraApplySettings(kSettings[round % 4], "changes");
    }
  });
  RunThreads(threads, [lines](int thread) {
    for (int line = 0; line < lines; ++line) {
      Services::TraWarning("w") << thread << " of " << line << " end" << endl;
      Services::TraDebug("d") << thread << " of " << line << " end" << endl;
    }
  });
  done.store(true);
  changer.join();
}

// As SettingsChanges, the channel switched off and on among the changes,
// with lines without a header too, and lines begun inside others: a line
// begun while the channel is off stays dark to its end, so that no tail of
// it goes out as a line of its own.
void DarkLinesWhileTheSettingsChange(int threads, int lines) {
  std::atomic<bool> done{false};
  std::thread changer([&done] {
    const char* const kSettings[] = {"FLPTRACES", "FLPTRACES=off",
                                     "FLPTRACES=400-500", "FLPTRACES=off"};
    for (unsigned round = 0; !done.load(); ++round) {
      QIMTraApplySettings(kSettings[round % 4], "changes");
    }
  });
  RunThreads(threads, [lines](int thread) {
    QIMFLPTracesStream& stream = DefaultStream::Get();
    for (int line = 0; line < lines; ++line) {
      stream.setLevel(400);
      stream << "[BARE] " << thread << " of " << line << " end" << endl;
      Services::TraWarning("w") << thread << " of " << line << " end" << endl;
      Services::TraError("e") << thread << " of " << [thread, line] {
        Services::TraWarning("in") << thread << " inside" << endl;
        return line;
      }() << " end" << endl;
    }
  });
  done.store(true);
  changer.join();
}

// A value computed by a function that traces a line of its own.
const char* Describe(int part) {
  Services::TraVerbose("describe") << "part " << part << endl;
  return "found";
}

extern "C" void TraceFromHandler(int /*signal*/) {
  Services::TraError("signal") << endl;
}

// A signal handler that traces while its thread is between two pieces of a
// line. The thread has traced a line inside another before: the channels
// and line buffers that such lines need are there, and the handler's trace
// allocates nothing.
void SignalBetweenPieces() {
  Services::TraDebug("before") << Describe(1) << endl;
  std::signal(SIGTERM, TraceFromHandler);
  Services::TraWarning("main") << "a";
  std::raise(SIGTERM);
  DefaultStream::Get() << "b" << endl;
  std::signal(SIGTERM, SIG_DFL);
}

#if !defined(_WIN32)
// What the handlers of HandlersAtHighRate write to, made beforehand.
QIMFLPTracesStream* gSignalStream = nullptr;
volatile std::sig_atomic_t gSignals = 0;

// The allocation counter of the preloaded shim (support/AllocationFaultShim).
using CountSwitch = void (*)(int);
CountSwitch gCountAllocations = nullptr;

// In turn: a line with a header on the default stream, which the thread is
// often in the middle of a line on, and a line without a header on a
// stream of its own. The text is formatted by the stream's insertions of
// numbers, which need no memory.
extern "C" void TraceAtHighRate(int /*signal*/) {
  const int saved = errno;
  gCountAllocations(1);
  const int n = gSignals;
  gSignals = n + 1;
  if (n % 2 == 0) {
    Services::TraError("sig") << "H" << n << " end" << endl;
  } else {
    *gSignalStream << "[SIG] S" << n << " end" << endl;
  }
  gCountAllocations(0);
  errno = saved;
}

// SIGALRM every 100 us while the main thread writes lines of several
// pieces, with and without a header, and allocates between them, as other
// threads do all along: every line goes out whole, the handler's among
// them, and the handler's trace takes no memory. With `fresh`, the other
// threads never trace themselves: a handler's trace is the first of its
// thread.
int HandlersAtHighRate(int milliseconds, bool fresh) {
  gCountAllocations = reinterpret_cast<CountSwitch>(
      dlsym(RTLD_DEFAULT, "QimTestCountAllocations"));
  using Counted = unsigned long (*)();
  const auto counted = reinterpret_cast<Counted>(
      dlsym(RTLD_DEFAULT, "QimTestAllocationsCounted"));
  if (gCountAllocations == nullptr || counted == nullptr) {
    std::printf("allocations not counted\n");
    return 0;
  }
  QIMFLPTracesStream own(QIMUnicodeString("OWN"), nullptr, 300);
  QIMFLPTracesStream sig(QIMUnicodeString("SIG"), nullptr, 300);
  own.activate();
  sig.activate();
  gSignalStream = &sig;
  // The handlers run on any of the threads.
  std::atomic<bool> done{false};
  std::atomic<int> traced{0};
  std::vector<std::thread> allocating;
  allocating.reserve(3);
  for (int t = 0; t < 3; ++t) {
    allocating.emplace_back([&done, &traced, t, fresh] {
      if (!fresh) Services::TraDebug("allocating") << t << endl;
      traced.fetch_add(1);
      while (!done.load(std::memory_order_relaxed)) {
        std::vector<std::string> made(16, std::string(100, 'x'));
      }
    });
  }
  Services::TraDebug("allocating") << 3 << endl;
  while (traced.load() != 3) std::this_thread::yield();
  struct sigaction action {};
  action.sa_handler = TraceAtHighRate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  const struct itimerval every = {{0, 100}, {0, 100}};
  setitimer(ITIMER_REAL, &every, nullptr);
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(milliseconds);
  int lines = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text(200, 'y');
    Services::TraWarning("main") << "M" << lines << " a"
                                 << " b"
                                 << " end" << endl;
    own << "[OWN] piece-1 " << lines << " piece-2" << endl;
    ++lines;
  }
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  done.store(true);
  for (std::thread& thread : allocating) thread.join();
  gSignalStream = nullptr;
  std::printf("lines %d\nsignals %d\nhandler allocations %lu\n", lines,
              static_cast<int>(gSignals), counted());
  return 0;
}

// A fork() between two pieces of a line: the child writes nothing of its
// parent's line, and its own next line whole.
int ForkBetweenPieces() {
  Services::TraDebug("spawn") << "forked, got " << fork() << endl;
  int status = 0;
  // Only the parent has a child to wait for.
  if (wait(&status) < 0) {
    Services::TraDebug("child") << "own line" << endl;
    return 0;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// A value computed by a function that traces a line of its own, with a
// line inside it.
const char* DescribeDeeper(int part) {
  Services::TraVerbose("deeper") << "part " << Describe(part) << endl;
  return "deeper found";
}

// Memory runs out (the preloaded shim's "switched" faults) as a line is
// begun inside two others on the default stream, whose third channel for
// such lines is not made yet: that line is dropped whole, the two around
// it go out whole, and nothing throws.
int NestedWithoutMemory() {
  using Switch = void (*)(int);
  const auto fail =
      reinterpret_cast<Switch>(dlsym(RTLD_DEFAULT, "QimTestFailAllocations"));
  if (fail == nullptr) {
    std::printf("allocation faults not in effect\n");
    return 0;
  }
  // The lines at the first two depths have their channels and room.
  Services::TraDebug("before") << Describe(0) << endl;
  int caught = 0;
  fail(1);
  try {
    Services::TraDebug("outer") << "part " << DescribeDeeper(1) << endl;
  } catch (...) {
    ++caught;
  }
  fail(0);
  Services::TraDebug("after") << DescribeDeeper(2) << endl;
  std::printf("caught %d\n", caught);
  return 0;
}

#endif

// The main thread leaves a line open and returns from main while other
// threads write lines as fast as they can: the process ends, at once,
// whatever the threads held as it ended them.
int ExitWhileBusy() {
  Services::TraWarning("main") << "left open";
  std::atomic<int> started{0};
  for (int t = 0; t < 4; ++t) {
    std::thread([&started, t] {
      started.fetch_add(1);
      for (int line = 0;; ++line) {
        Services::TraDebug("busy") << t << " of " << line << " end" << endl;
      }
    }).detach();
  }
  while (started.load() != 4) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "exit-busy") == 0) {
    return ExitWhileBusy();
  }
  if (argc == 2 && std::strcmp(argv[1], "signal") == 0) {
    SignalBetweenPieces();
    return 0;
  }
#if !defined(_WIN32)
  if (argc == 2 && std::strcmp(argv[1], "nested-without-memory") == 0) {
    return NestedWithoutMemory();
  }
  if (argc == 3 && std::strcmp(argv[1], "handlers") == 0) {
    return HandlersAtHighRate(std::atoi(argv[2]), false);
  }
  if (argc == 4 && std::strcmp(argv[1], "handlers") == 0 &&
      std::strcmp(argv[3], "fresh") == 0) {
    return HandlersAtHighRate(std::atoi(argv[2]), true);
  }
  if (argc == 2 && std::strcmp(argv[1], "fork") == 0) {
    return ForkBetweenPieces();
  }
#endif
  if (argc != 4) {
    std::fprintf(
        stderr,
        "usage: LineEndsChild soak|settings-changes|dark-lines THREADS LINES\n"
        "       LineEndsChild signal|fork|nested-without-memory|exit-busy\n"
        "       LineEndsChild handlers MILLISECONDS [fresh]\n");
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const int lines = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "soak") == 0) {
    Soak(threads, lines);
  } else if (std::strcmp(argv[1], "settings-changes") == 0) {
    SettingsChanges(threads, lines);
  } else if (std::strcmp(argv[1], "dark-lines") == 0) {
    DarkLinesWhileTheSettingsChange(threads, lines);
  } else {
    return 2;
  }
  return 0;
}
