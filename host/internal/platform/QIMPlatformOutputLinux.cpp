// The writer of QIMPlatformOutput.h on Linux, where its lock is a futex.
// How a line reaches a descriptor:
//
//   WriteToHandle: under the lock of the output's file (DescriptorOf: every
//   descriptor of one file takes the same lock). Every write takes it, the
//   usual one too: a write that comes back short can only be continued with
//   no other line in between if no other line was on its way at the same
//   time.
//     -> the usual line: one write(), taken whole
//     -> SendRest otherwise, with cancellation off (its waits and writes
//        are cancellation points, and the writer must not unwind): what is
//        owed before the line (QIMOutputPolicy.h), then the line; SIGPIPE
//        and SIGXFSZ held back where the output may raise them; interrupted
//        and short writes retried; a non-blocking output waited for while
//        it takes more.
#include "internal/platform/QIMPlatformOutput.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>

#include "internal/platform/QIMOutputCalls.h"
#include "internal/platform/QIMOutputPolicy.h"
#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {
namespace {

// The errno of the calling thread's last line that could not be written.
thread_local int tlsWriteError = 0;

// What the writer knows of the output of a file, under its lock.
struct FileOutputState : OutputState {
  // The file it is about (0 for outputs that fstat() cannot describe).
  std::uint64_t file = 0;
};

// The lock of an output (Linux futex). It is held for a write or two: a
// thread that finds it taken spins for about as long before it sleeps, as
// sleeping and being woken cost more than the write.
class OutputLock {
 public:
  void lock() noexcept {
    int expected = kFree;
    if (state_.compare_exchange_strong(expected, kTaken,
                                       std::memory_order_acquire)) {
      return;
    }
    for (int spin = 0; spin < kSpins; ++spin) {
      Pause();
      expected = kFree;
      if (state_.load(std::memory_order_relaxed) == kFree &&
          state_.compare_exchange_weak(expected, kTaken,
                                       std::memory_order_acquire)) {
        return;
      }
    }
    // Taken with sleepers from now on, so that unlock() wakes one.
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kWaited, nullptr, nullptr,
              0);
    }
  }
  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) {
      syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  }
  /// Free again, in a child of fork() whose other threads are gone.
  void reset() noexcept { state_.store(kFree, std::memory_order_relaxed); }

 private:
  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kWaited = 2;
  static constexpr int kSpins = 400;

  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<int> state_{kFree};
};

// The outputs' locks, one for every file that hashes to it, and their
// states. The files of one lock keep states of their own: a line end that
// one file owes must not be paid to another (a warning on standard error
// while the trace file owes one). Never destroyed: threads still writing
// while the process exits must find it intact.
constexpr unsigned kOutputs = 32;
constexpr unsigned kStatesPerLock = 4;
struct Outputs {
  OutputLock locks[kOutputs];
  FileOutputState states[kOutputs][kStatesPerLock];
};

// The state of `file` among those of its lock, which the caller holds: its
// own, else one that holds nothing now, else (more files owing lines at
// once than a lock keeps) the first.
FileOutputState& StateOf(FileOutputState (&states)[kStatesPerLock],
                         std::uint64_t file) noexcept {
  FileOutputState* unused = nullptr;
  for (FileOutputState& state : states) {
    if (state.file == file) return state;
    if (unused == nullptr && !state.owesLineEnd && !state.stalled &&
        state.dropped == 0 && state.waited == 0) {
      unused = &state;
    }
  }
  FileOutputState& taken = unused != nullptr ? *unused : states[0];
  if (unused != nullptr) {
    taken = FileOutputState{};
    taken.file = file;
  }
  return taken;
}

Outputs& TheOutputs() noexcept {
  alignas(Outputs) static unsigned char storage[sizeof(Outputs)];
  static Outputs* const outputs = new (storage) Outputs;
  return *outputs;
}

// The kind and output of the low descriptors, learnt on their first line
// so that a line costs one system call. A failed write forgets it: the
// descriptor may have been closed or replaced since.
// Each slot holds 1 | kind << 1 | output << 4; zero means not known yet.
// gFiles holds the file of each, stored before it.
constexpr int kRemembered = 64;
std::atomic<unsigned> gDescriptors[kRemembered] = {};
std::atomic<std::uint64_t> gFiles[kRemembered] = {};

struct Descriptor {
  OutputKind kind;
  unsigned output;     // in TheOutputs()
  std::uint64_t file;  // never 0 for a file that fstat() describes
};

// Whether writes to files may raise SIGXFSZ: read when a file is first
// written to and again when a write to one falls short or fails.
std::atomic<bool> gFileSizeLimited{false};

Descriptor DescriptorOf(int fd) noexcept {
  if (fd >= 0 && fd < kRemembered) {
    const unsigned known = gDescriptors[fd].load(std::memory_order_acquire);
    if (known != 0) {
      return Descriptor{static_cast<OutputKind>((known >> 1) & 7U), known >> 4,
                        gFiles[fd].load(std::memory_order_relaxed)};
    }
  }
  OutputKind kind = OutputKind::kOther;
  FileIdentity of;
  if (!DescribeOutput(fd, kind, of)) {
    return Descriptor{OutputKind::kOther, 0, 0};
  }
  const std::uint64_t identity = (of.volume * 1000003U) ^ of.index;
  if (kind == OutputKind::kFile) {
    gFileSizeLimited.store(FileSizeLimited(), std::memory_order_relaxed);
  }
  const auto output =
      static_cast<unsigned>((identity ^ (identity >> 29)) % kOutputs);
  const std::uint64_t file = identity | std::uint64_t{1} << 63;
  if (fd >= 0 && fd < kRemembered) {
    gFiles[fd].store(file, std::memory_order_relaxed);
    gDescriptors[fd].store(1U | static_cast<unsigned>(kind) << 1 | output << 4,
                           std::memory_order_release);
  }
  return Descriptor{kind, output, file};
}

void Forget(int fd) noexcept {
  if (fd >= 0 && fd < kRemembered) {
    gDescriptors[fd].store(0, std::memory_order_relaxed);
  }
}

// Holds back, in this thread, the signals that a write may raise instead of
// failing (SIGPIPE, SIGXFSZ), and takes back the ones it raised, unless one
// was already pending for the program itself. The mask is the caller's
// again at the end.
class HeldSignals {
 public:
  HeldSignals(bool pipe, bool fileSize) noexcept : active_(pipe || fileSize) {
    sigemptyset(&held_);
    sigemptyset(&previous_);
    if (!active_) return;
    if (pipe) sigaddset(&held_, SIGPIPE);
    if (fileSize) sigaddset(&held_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &held_, &previous_);
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
      if (sigismember(&held_, signal) != 1 ||
          sigismember(&previous_, signal) != 1) {
        continue;
      }
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, signal) == 1) {
        sigdelset(&held_, signal);
      }
    }
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  /// A write failed with `error`: the signal it raised is taken back.
  void failedWith(int error) noexcept {
    if (error == EPIPE) raised_ |= kPipe;
    if (error == EFBIG) raised_ |= kFileSize;
  }

  ~HeldSignals() {
    if (!active_) return;
    if ((raised_ & kPipe) != 0) TakeBack(SIGPIPE);
    if ((raised_ & kFileSize) != 0) TakeBack(SIGXFSZ);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  static constexpr int kPipe = 1;
  static constexpr int kFileSize = 2;

  void TakeBack(int signal) noexcept {
    if (sigismember(&held_, signal) != 1) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    const struct timespec noWait {};
    while (sigtimedwait(&only, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

  const bool active_;
  sigset_t held_;
  sigset_t previous_;
  int raised_ = 0;
};

// What is still to be written of a line, in up to two parts: what was owed
// before it, and the line.
class UnsentBytes {
 public:
  void add(const char* data, std::size_t size) noexcept {
    if (size == 0) return;
    pieces_[count_].iov_base = const_cast<char*>(data);
    pieces_[count_].iov_len = size;
    ++count_;
  }
  bool empty() const noexcept { return first_ == count_; }
  const struct iovec* data() const noexcept { return pieces_ + first_; }
  int count() const noexcept { return count_ - first_; }

  // `written` bytes went out. Returns the last of them.
  char advance(std::size_t written) noexcept {
    char last = '\n';
    while (written > 0) {
      struct iovec& piece = pieces_[first_];
      const std::size_t taken =
          written < piece.iov_len ? written : piece.iov_len;
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      written -= taken;
      last = static_cast<char*>(piece.iov_base)[-1];
      if (piece.iov_len == 0) ++first_;
    }
    return last;
  }

 private:
  struct iovec pieces_[2] = {};
  int first_ = 0;
  int count_ = 0;
};

// Every write but the usual one, under the output's lock: `done` bytes of
// the line went out already.
[[gnu::noinline]] bool SendRest(int fd, OutputKind kind, OutputState& state,
                                const char* data, std::size_t size,
                                std::size_t done) noexcept {
  const bool toFile = kind == OutputKind::kFile;
  if (toFile) {
    gFileSizeLimited.store(FileSizeLimited(), std::memory_order_relaxed);
  }
  HeldSignals held(kind == OutputKind::kPipe,
                   toFile && gFileSizeLimited.load(std::memory_order_relaxed));
  char owed[kOwedRoom];
  std::size_t beforeLine = 0;
  UnsentBytes pieces;
  if (done != 0) {
    state.owesLineEnd = data[done - 1] != '\n';
  } else {
    beforeLine = OwedBeforeLine(state, owed);
    pieces.add(owed, beforeLine);
  }
  pieces.add(data + done, size - done);

  bool wroteAny = done != 0;
  std::int64_t lineStart = -1;
  while (!pieces.empty()) {
    const ssize_t written = WriteOutput(fd, pieces.data(), pieces.count(),
                                        kind == OutputKind::kSocket);
    if (written > 0) {
      TookBytes(state, pieces.advance(static_cast<std::size_t>(written)));
      wroteAny = true;
      const auto sent = static_cast<std::size_t>(written);
      if (beforeLine != 0 && sent >= beforeLine) OwedSent(state);
      beforeLine = sent < beforeLine ? beforeLine - sent : 0;
      continue;
    }
    const int error = written < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (error == ENOTSOCK && kind == OutputKind::kSocket) {
      kind = OutputKind::kOther;
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (WaitsNoMore(state, wroteAny)) break;
      const std::int64_t now = NowMilliseconds();
      if (lineStart < 0) lineStart = now;
      const std::int64_t wait = WaitLeft(state, lineStart, now);
      if (wait > 0) {
        const int room = WaitForRoom(fd, static_cast<int>(wait));
        state.waited += NowMilliseconds() - now;
        if (room >= 0) continue;
      }
      state.stalled = true;
      break;
    }
    held.failedWith(error);
    break;
  }
  if (!pieces.empty()) {
    if (state.stalled) ++state.dropped;
    Forget(fd);
    return false;
  }
  state.dropped = 0;
  return true;
}

}  // namespace

OutputHandle StandardOutputHandle() noexcept { return STDOUT_FILENO; }

OutputHandle StandardErrorHandle() noexcept { return STDERR_FILENO; }

OutputHandle OpenForAppending(const char* path, std::string& reason) {
  // Never waits: not for a reader of a FIFO, nor for a device to be ready.
  int cause = 0;
  int fd =
      static_cast<int>(OpenUnderLinkRules(path, OpenFor::kAppending, cause));
  if (fd < 0) {
    struct stat info {};
    const char* const refusal = LinkRefusal(cause);
    reason =
        refusal != nullptr ? refusal
        : cause == ENXIO && stat(path, &info) == 0 && S_ISFIFO(info.st_mode)
            ? "a FIFO that no process reads"
            : std::generic_category().message(cause);
    return kNoOutput;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode)) {
    // Writes to a FIFO stay non-blocking, so that a reader that stalls
    // holds up no line for long; anything else is written as the program's
    // own outputs are.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd <= STDERR_FILENO) {
    // The program closed a standard stream: kept there, the file would
    // take its place and receive the program's own output.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved >= 0) {
      close(fd);
      fd = moved;
    }
  }
  return fd;
}

void CloseOutput(OutputHandle output) noexcept {
  const int fd = static_cast<int>(output);
  close(fd);
  Forget(fd);
}

bool WriteToHandle(OutputHandle output, const char* data,
                   std::size_t size) noexcept {
  const int fd = static_cast<int>(output);
  // errno belongs to the caller: a trace must not change it.
  const int savedErrno = errno;
  const Descriptor descriptor = DescriptorOf(fd);
  bool whole;
  if (descriptor.kind == OutputKind::kDiscard) {
    // Nothing of a line written there can meet another line: no lock, so
    // that threads tracing to /dev/null never wait for each other.
    whole = WriteOnce(fd, data, size) == static_cast<ssize_t>(size);
  } else {
    Outputs& outputs = TheOutputs();
    const std::lock_guard<OutputLock> hold(outputs.locks[descriptor.output]);
    OutputState& state =
        StateOf(outputs.states[descriptor.output], descriptor.file);
    const bool usual = (descriptor.kind == OutputKind::kOther ||
                        (descriptor.kind == OutputKind::kFile &&
                         !gFileSizeLimited.load(std::memory_order_relaxed))) &&
                       !state.owesLineEnd && !state.stalled &&
                       state.dropped == 0;
    std::size_t done = 0;
    if (usual) {
      // Nearly every line: one write that takes it whole.
      const ssize_t written = WriteOnce(fd, data, size);
      done = written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    whole = done == size;
    if (!whole) {
      // Its waits and writes are cancellation points: a thread cancelled
      // meanwhile ends at its next one after the line.
      int cancelState = PTHREAD_CANCEL_ENABLE;
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
      whole = SendRest(fd, descriptor.kind, state, data, size, done);
      pthread_setcancelstate(cancelState, nullptr);
    }
  }
  if (!whole) tlsWriteError = errno != 0 ? errno : EIO;
  errno = savedErrno;
  return whole;
}

// Appends need no lock here.
bool AppendLockWasHeld() noexcept { return false; }

std::string LastWriteFailure() {
  return std::generic_category().message(tlsWriteError);
}

// fork() does not wait for a line that another thread is writing, perhaps
// to a stalled reader, and that thread does not follow into the child: its
// lock must not stay taken there.
void ResetOutputLocksInChild() noexcept {
  for (OutputLock& lock : TheOutputs().locks) lock.reset();
}

}  // namespace qimhost
