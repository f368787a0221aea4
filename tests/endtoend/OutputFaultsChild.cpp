// The scenarios of OutputFaultsTest.cpp.
#include "endtoend/TraceChild.h"

#if !defined(_WIN32)
#include <sys/time.h>
#endif

namespace qimchild {
namespace {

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

#if !defined(_WIN32)
// Threads write timed lines while the main thread forks `forks` children,
// one every 20 ms, which end at once; says how long the longest fork()
// took.
int ForkWhileTracing(int threads, int lines, int forks) {
  std::thread writers([&] { RunWriters(threads, lines, "", TimedWarning); });
  long longest = 0;
  for (int i = 0; i < forks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    const long took =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
    longest = took > longest ? took : longest;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  writers.join();
  Report(threads * lines);
  std::printf("longest fork %ld ms\n", longest);
  return 0;
}

// The channel object that the handler below traces on, its lines counted.
QIMTrace* gHandlerChannel = nullptr;
volatile sig_atomic_t gSignals = 0;
volatile sig_atomic_t gHandlerLines = 0;

// Writes "[FLPTRACES] - 00-00-00 00:00:00 - WARNING - handler - N", N the
// number of its lines written before, with no allocation and no lock of
// its own, as a handler may.
void TraceFromHandler(int /*signal*/) {
  const int savedErrno = errno;
  gSignals = gSignals + 1;
  char number[16];
  char* digit = number + sizeof number;
  *--digit = '\0';
  int n = gHandlerLines;
  do {
    *--digit = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  gHandlerChannel->TraPut(
      400, "[FLPTRACES] - 00-00-00 00:00:00 - WARNING - handler - ");
  gHandlerChannel->TraPut(400, digit);
  if (gHandlerChannel->TraPutLN(400, "") == 1) {
    gHandlerLines = gHandlerLines + 1;
  }
  errno = savedErrno;
}

// The main thread writes lines while SIGALRM comes every 100 us, its
// handler tracing a line of its own to the same output, until `signals`
// came; says how many did and how many of their lines were written.
int HandlerTracesDuringLines(int signals) {
  QIMTrace channel("FLPTRACES", nullptr, QIMTraModeStandard, "STDERR", 256);
  gHandlerChannel = &channel;
  // The handler's line has its room before the first signal: it allocates
  // nothing.
  TraceFromHandler(0);
  gSignals = 0;
  struct sigaction action {};
  action.sa_handler = TraceFromHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  const struct itimerval every = {{0, 100}, {0, 100}};
  setitimer(ITIMER_REAL, &every, nullptr);
  const QIMUnicodeString tag("t0");
  constexpr int kMostLines = 2000000;
  int lines = 0;
  while (gSignals < signals && lines < kMostLines) WriteWarning(tag, lines++);
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  gHandlerChannel = nullptr;
  Report(lines);
  std::printf("signals %d\nhandler lines %d\n", static_cast<int>(gSignals),
              static_cast<int>(gHandlerLines));
  return 0;
}

// Allocation faults, from the preloaded shim (support/AllocationFaultShim):
// whether they are in effect, as they are not where a sanitizer's own
// allocator comes first, and its switch.
bool AllocationFails(std::size_t size) {
  void* volatile memory = std::malloc(size);
  if (memory == nullptr) return true;
  std::free(memory);
  return false;
}

void FailAllocations(bool on) {
  using Switch = void (*)(int);
  // POSIX guarantees that a function pointer survives this conversion.
  static const auto flip =
      reinterpret_cast<Switch>(dlsym(RTLD_DEFAULT, "QimTestFailAllocations"));
  if (flip != nullptr) flip(on ? 1 : 0);
}

// Four threads write short lines and, every tenth line, one with a piece of
// 1 MiB, which memory does not allow (the shim's "large" faults); then one
// more line. Nothing catches what a trace call might throw.
int LargeAllocations() {
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  if (!AllocationFails(kLarge)) {
    std::printf("allocation faults not in effect\n");
    return 0;
  }
  static char large[kLarge + 1];
  std::memset(large, 'x', kLarge);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  RunWriters(kThreads, kLines, "", [](const QIMUnicodeString& tag, int i) {
    TimedWarning(tag, i);
    if (i % 10 == 5) {
      QIMFLPTracesServices::TraWarning("large") << large << i << endl;
    }
  });
  TimedWarning("after", 0);
  Report(kThreads * kLines + 1);
  std::printf("large lines %d\n", kThreads * kLines / 10);
  return 0;
}

// Memory runs out for every allocation (the shim's "switched" faults), as
// under a memory limit, while 32 threads trace: 16 that have traced before,
// 16 that have not, and a channel made meanwhile. Then memory is there
// again and every thread writes one more line. The threads catch what a
// trace call throws, as a program that survives memory exhaustion does,
// and count it.
int MemoryRunsOut() {
  FailAllocations(true);
  const bool failing = AllocationFails(1);
  FailAllocations(false);
  if (!failing) {
    std::printf("allocation faults not in effect\n");
    return 0;
  }
  constexpr int kThreads = 16;
  constexpr int kLines = 50;
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  int done = 0;
  int phase = 0;  // 1: memory runs out, 2: it is there again
  std::atomic<int> caught{0};
  const auto await = [&](int wanted) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return phase >= wanted; });
  };
  const auto line = [&](const char* tag, int index) {
    try {
      QIMFLPTracesServices::TraWarning(tag) << index << endl;
    } catch (const std::bad_alloc&) {
      caught.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(std::size_t{2} * kThreads);
  for (int t = 0; t < 2 * kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool traced = t < kThreads;
      char tag[16];
      char after[16];
      std::snprintf(tag, sizeof tag, "%c%d", traced ? 'o' : 'n', t);
      std::snprintf(after, sizeof after, "a%d", t);
      if (traced) line(tag, 0);
      {
        const std::lock_guard<std::mutex> hold(mutex);
        ++ready;
        changed.notify_all();
      }
      await(1);
      for (int i = traced ? 1 : 0; i < (traced ? kLines + 1 : kLines); ++i) {
        line(tag, i);
      }
      {
        const std::lock_guard<std::mutex> hold(mutex);
        ++done;
        changed.notify_all();
      }
      await(2);
      line(after, 0);
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return ready == 2 * kThreads; });
    FailAllocations(true);
    phase = 1;
    changed.notify_all();
  }
  // A channel made while memory runs out stays silent.
  QIMFLPTracesStream other(QIMUnicodeString("OTHER"), nullptr, 300);
  other.activate();
  other << "while memory ran out" << endl;
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return done == 2 * kThreads; });
    FailAllocations(false);
    phase = 2;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  other << "once memory was there again" << endl;
  Report(kThreads * (kLines + 1) + 2 * kThreads);
  std::printf("caught %d\n", caught.load());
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

}  // namespace

const Scenario kOutputFaultsScenarios[] = {
    {"timed-threads", 2, 2,
     [](const Arguments& a) { return TimedThreads(a.number(0), a.number(1)); }},
#if !defined(_WIN32)
    {"cancel", 1, 1,
     [](const Arguments& a) { return CancelTracing(a.number(0), false); }},
    {"cancel-blocked", 0, kAnyCount,
     [](const Arguments&) { return CancelTracing(0, true); }},
    {"nonblocking-pipe", 1, 1,
     [](const Arguments& a) { return NonBlockingPipe(a.text(0)); }},
    {"pty", 2, 2,
     [](const Arguments& a) {
       return NonBlockingTerminal(a.number(0), a.number(1));
     }},
    {"fork-blocked", 0, kAnyCount,
     [](const Arguments&) { return ForkWhileBlocked(); }},
    {"fork-mid-line", 0, kAnyCount,
     [](const Arguments&) { return ForkMidLine(); }},
    {"file-size-limit", 2, 2,
     [](const Arguments& a) {
       return FileSizeLimit(a.number(0), a.number(1));
     }},
    {"fill-and-free", 2, 2,
     [](const Arguments& a) { return FillAndFree(a.text(0), a.text(1)); }},
    {"handler-traces", 1, 1,
     [](const Arguments& a) { return HandlerTracesDuringLines(a.number(0)); }},
    {"fork-while-tracing", 3, 3,
     [](const Arguments& a) {
       return ForkWhileTracing(a.number(0), a.number(1), a.number(2));
     }},
    {"large-allocations", 0, kAnyCount,
     [](const Arguments&) { return LargeAllocations(); }},
    {"memory-runs-out", 0, kAnyCount,
     [](const Arguments&) { return MemoryRunsOut(); }},
#endif
#if defined(_WIN32)
    {"nowait-pipe", 1, 1,
     [](const Arguments& a) { return NoWaitPipe(a.text(0)); }},
#endif
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
