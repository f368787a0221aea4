// The crash report on POSIX systems: handlers of the fatal signals, on an
// alternate stack, which write the report with async-signal-safe calls and
// then let the handler that was there before, or the default action, end
// the process by the same signal.
//
// The stack comes from backtrace() and backtrace_symbols_fd() of the C
// library: they need no package beside it, and name each frame by the
// dynamic symbol table, with no memory taken and no file read. An
// unwinder that reads debug information would name static functions too,
// but parses files and allocates, which a handler may not. backtrace()
// loads the unwinder of libgcc on its first call, which allocates: it is
// called once when the handlers are installed, so that it never loads in
// a handler.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "internal/platform/QIMPlatformCrash.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

struct FatalSignal {
  int number;
  const char* name;
  const char* what;
};
constexpr FatalSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory reference"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "abort"},
};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The actions in place before the report's, put back when a signal
// arrives, under gInstallLock otherwise.
struct sigaction gEarlier[kSignalCount];
bool gInstalled = false;  // under gInstallLock
std::mutex gInstallLock;
// What the facility writes of a report: set before the handlers are.
CrashReportParts gParts{};

// The zone's offset from UTC when the handlers were installed: a handler
// cannot look up the zone.
std::atomic<long> gUtcOffset{0};

// Whether threads get an alternate stack as their lines start. Set before
// the handlers go in, so that a thread that starts meanwhile has one.
std::atomic<bool> gStacksWanted{false};

// Big enough for the report's frames, and for the unwinder it calls. Only
// the pages a report touches take memory.
constexpr std::size_t kAlternateStackBytes = std::size_t{64} * 1024;

// The page below each alternate stack, which no access may touch: a report
// that outgrew its stack ends at it rather than writing over a mapping
// that lies below. Known before the first thread asks for a stack, as
// sysconf() is not for a signal handler.
std::atomic<std::size_t> gGuardBytes{0};

// The calling thread's alternate stack with its guard page below it, when
// the report gave it one; null otherwise. A plain pointer in static TLS, so
// that nothing is registered, nor allocated, as a thread first reaches it,
// in a signal handler too.
thread_local void* tStackMapping QIMHOST_FAST_TLS = nullptr;

std::size_t StackMappingBytes() noexcept {
  return gGuardBytes.load(std::memory_order_relaxed) + kAlternateStackBytes;
}

void* StackOfMapping(void* mapping) noexcept {
  return static_cast<unsigned char*>(mapping) +
         gGuardBytes.load(std::memory_order_relaxed);
}

// Gives the calling thread an alternate stack, unless it has one, of its
// own or of the report's. Takes only calls a signal handler may make
// (mmap, mprotect and sigaltstack), as a thread's first lines may be a
// handler's. Returns false when the thread has none.
bool GiveAlternateStack() noexcept {
  if (tStackMapping != nullptr) return true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) return true;
  const std::size_t guard = gGuardBytes.load(std::memory_order_relaxed);
  if (guard == 0) return false;
  void* const mapping =
      mmap(nullptr, StackMappingBytes(), PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  stack_t alternate{};
  alternate.ss_sp = StackOfMapping(mapping);
  alternate.ss_size = kAlternateStackBytes;
  if (mprotect(mapping, guard, PROT_NONE) != 0 ||
      sigaltstack(&alternate, nullptr) != 0) {
    munmap(mapping, StackMappingBytes());
    return false;
  }
  tStackMapping = mapping;
  return true;
}

// Takes the calling thread's alternate stack away when the report gave it
// one, unless a handler runs on it now. One that the program set since
// stays as it is.
void TakeAlternateStack() noexcept {
  void* const mapping = tStackMapping;
  if (mapping == nullptr) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return;
  const bool ours = (current.ss_flags & SS_DISABLE) == 0 &&
                    current.ss_sp == StackOfMapping(mapping);
  if (ours) {
    if ((current.ss_flags & SS_ONSTACK) != 0) return;
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    if (sigaltstack(&none, nullptr) != 0) return;
  }
  tStackMapping = nullptr;
  munmap(mapping, StackMappingBytes());
}

constexpr int kMostFrames = 64;

// The first thread to crash writes the report; another one that crashes
// meanwhile waits for it, a while at most, before its signal ends the
// process.
std::atomic<int> gReporting{0};

long UtcOffsetNow() noexcept {
  const time_t now = time(nullptr);
  struct tm local {};
  return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

struct RawOutput {
  int fd;
};

// One write() of the whole line, retried where it went in part.
void WriteRaw(void* context, const char* data, std::size_t size) {
  const int fd = static_cast<RawOutput*>(context)->fd;
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// The instruction that faulted, to find its frame among the handler's.
std::uintptr_t FaultingInstruction(const void* context) noexcept {
  const auto* const machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  static_cast<void>(machine);
  return 0;
#endif
}

// Writes one frame as backtrace_symbols_fd() names it, read back through
// a pipe so that it goes out inside a line of the report.
void WriteFrame(const ReportSink& sink, int index, void* frame,
                const int (&pipe)[2]) noexcept {
  ReportLine line(sink, "ERROR");
  line.add("crash: stack #").addNumber(static_cast<std::uint64_t>(index));
  line.add(" ");
  char name[512];
  ssize_t got = -1;
  if (pipe[0] >= 0) {
    backtrace_symbols_fd(&frame, 1, pipe[1]);
    do {
      got = read(pipe[0], name, sizeof name);
    } while (got < 0 && errno == EINTR);
  }
  if (got > 0) {
    while (got > 0 && name[got - 1] == '\n') --got;
    line.add(name, static_cast<std::size_t>(got));
    // What did not fit is dropped, so that the next frame reads its own.
    char rest[256];
    while (read(pipe[0], rest, sizeof rest) > 0) {
    }
  } else {
    line.addHex(reinterpret_cast<std::uintptr_t>(frame));
  }
  line.write();
}

void WriteStack(const ReportSink& sink, const void* context) noexcept {
  void* frames[kMostFrames];
  const int count = backtrace(frames, kMostFrames);
  // The frames of the handler come first: the stack starts at the one that
  // faulted, when it is found among them.
  const std::uintptr_t faulted = FaultingInstruction(context);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == faulted) {
      first = i;
      break;
    }
  }
  int ends[2] = {-1, -1};
  if (pipe(ends) == 0) {
    for (const int end : ends) {
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
  }
  for (int i = first; i < count; ++i) {
    WriteFrame(sink, i - first, frames[i], ends);
  }
  if (ends[0] >= 0) {
    close(ends[0]);
    close(ends[1]);
  }
}

void WriteReport(const FatalSignal& signal, const siginfo_t& info,
                 const void* context) noexcept {
  const OutputHandle file = gParts.output();
  RawOutput output{file != kNoOutput ? static_cast<int>(file) : STDERR_FILENO};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const ReportSink sink{
      WriteRaw, &output,
      now.tv_sec + gUtcOffset.load(std::memory_order_relaxed)};
  ReportLine head(sink, "ERROR");
  head.add("crash: ").add(signal.name).add(" (").add(signal.what).add(")");
  // A signal that a process sent has no faulting address.
  if (info.si_code > 0) {
    head.add(" at address ")
        .addHex(reinterpret_cast<std::uintptr_t>(info.si_addr));
  } else {
    head.add(" sent by process ")
        .addNumber(static_cast<std::uint64_t>(info.si_pid));
  }
  head.add("; the stack, the open lines and the recent lines follow").write();
  WriteStack(sink, context);
  gParts.writeLines(sink);
  ReportLine(sink, "ERROR")
      .add("crash: end of the report; the process ends by ")
      .add(signal.name)
      .write();
}

void OnFatalSignal(int number, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  int index = 0;
  while (index < kSignalCount && kSignals[index].number != number) ++index;
  if (index == kSignalCount) return;
  if (gReporting.exchange(1) == 0) {
    WriteReport(kSignals[index], *info, context);
  } else {
    const timespec pause{0, 10L * 1000 * 1000};
    for (int waited = 0; waited < 300; ++waited) nanosleep(&pause, nullptr);
  }
  // The earlier action takes the signal: a fault returned from happens
  // again, at the same instruction; a signal that was sent is sent again,
  // and arrives once this handler returns.
  sigaction(number, &gEarlier[index], nullptr);
  if (info->si_code <= 0) raise(number);
  errno = savedErrno;
}

bool InstallLocked() noexcept {
  // Loads the unwinder now, not in a handler.
  void* frame = nullptr;
  backtrace(&frame, 1);
  gUtcOffset.store(UtcOffsetNow(), std::memory_order_relaxed);
  const long page = sysconf(_SC_PAGESIZE);
  gGuardBytes.store(page > 0 ? static_cast<std::size_t>(page) : 4096,
                    std::memory_order_relaxed);
  gStacksWanted.store(true, std::memory_order_relaxed);
  if (!GiveAlternateStack()) {
    gStacksWanted.store(false, std::memory_order_relaxed);
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& signal : kSignals) {
    sigaddset(&action.sa_mask, signal.number);
  }
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i].number, &action, &gEarlier[i]) != 0) {
      const int cause = errno;
      while (i-- > 0) sigaction(kSignals[i].number, &gEarlier[i], nullptr);
      gStacksWanted.store(false, std::memory_order_relaxed);
      TakeAlternateStack();
      errno = cause;
      return false;
    }
  }
  return true;
}

// Puts back the earlier action of each signal whose action is still the
// report's: one that the program changed since stays as it is. So with the
// calling thread's alternate stack, when it is the report's; other
// threads' go as they end, and threads that start get none.
void UninstallLocked() noexcept {
  gStacksWanted.store(false, std::memory_order_relaxed);
  TakeAlternateStack();
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i].number, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == OnFatalSignal) {
      sigaction(kSignals[i].number, &gEarlier[i], nullptr);
    }
  }
}

}  // namespace

void ThreadLinesStart() noexcept {
  if (gStacksWanted.load(std::memory_order_relaxed)) GiveAlternateStack();
}

void ThreadLinesEnd() noexcept { TakeAlternateStack(); }

std::int64_t LocalSecondsNow() noexcept {
  const long offset = UtcOffsetNow();
  // The zone may have changed since the handlers were installed.
  gUtcOffset.store(offset, std::memory_order_relaxed);
  return static_cast<std::int64_t>(time(nullptr)) + offset;
}

bool InstallCrashHandlers(bool on, const CrashReportParts& parts) noexcept {
  const std::lock_guard<std::mutex> hold(gInstallLock);
  if (on == gInstalled) return true;
  if (!on) {
    UninstallLocked();
    gInstalled = false;
    return true;
  }
  gParts = parts;
  if (!InstallLocked()) return false;
  gInstalled = true;
  return true;
}

}  // namespace qimhost
