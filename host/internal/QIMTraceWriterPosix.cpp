#include "internal/QIMTraceWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>

namespace qimhost {
namespace {

// How a descriptor must be written to. Writes to regular files, terminals
// and other character devices are whole and atomic, so concurrent lines
// need no lock; pipes and sockets may split a long write and raise SIGPIPE.
enum class Kind { kDirect, kPipe, kSocket };

// The errno of the calling thread's last line that could not be written.
thread_local int tlsWriteError = 0;

Kind Classify(int fd) noexcept {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Kind::kDirect;
  if (S_ISFIFO(info.st_mode)) return Kind::kPipe;
  if (S_ISSOCK(info.st_mode)) return Kind::kSocket;
  return Kind::kDirect;
}

// The kind of the low descriptors, learnt on their first line so that a line
// costs one system call. A failed write forgets it: the descriptor may have
// been closed or replaced since.
// Each slot holds the kind plus one; zero means not known yet.
constexpr int kRemembered = 64;
std::atomic<int> gKinds[kRemembered] = {};

Kind KindOf(int fd) noexcept {
  if (fd < 0 || fd >= kRemembered) return Classify(fd);
  const int known = gKinds[fd].load(std::memory_order_relaxed);
  if (known != 0) return static_cast<Kind>(known - 1);
  const Kind kind = Classify(fd);
  gKinds[fd].store(static_cast<int>(kind) + 1, std::memory_order_relaxed);
  return kind;
}

void Forget(int fd) noexcept {
  if (fd >= 0 && fd < kRemembered) {
    gKinds[fd].store(0, std::memory_order_relaxed);
  }
}

// Serialises the lines sent to pipes and sockets, where a long write may be
// split by the kernel and meet another thread's line.
// Never destroyed: threads still writing while the process exits must find
// it intact.
std::mutex& StreamLock() noexcept {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* const lock = new (storage) std::mutex;
  return *lock;
}

// Waits up to a second for a non-blocking descriptor to accept more.
bool WaitWritable(int fd) noexcept {
  struct pollfd wanted {};
  wanted.fd = fd;
  wanted.events = POLLOUT;
  int ready;
  do {
    ready = poll(&wanted, 1, 1000);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (wanted.revents & POLLOUT) != 0;
}

// The write loop itself. `kind` picks send() with MSG_NOSIGNAL for sockets.
bool WriteAll(int fd, Kind kind, const char* data, std::size_t size,
              bool& brokenPipe) noexcept {
  int waits = 0;
  while (size > 0) {
    const ssize_t written = kind == Kind::kSocket
                                ? send(fd, data, size, MSG_NOSIGNAL)
                                : write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        waits++ < 5 && WaitWritable(fd)) {
      continue;
    }
    if (written < 0 && errno == ENOTSOCK) {
      kind = Kind::kDirect;
      continue;
    }
    brokenPipe = written < 0 && errno == EPIPE;
    return false;
  }
  return true;
}

// Writes to a pipe with SIGPIPE blocked in this thread, and takes back the
// SIGPIPE that a closed pipe raised, unless one was already pending for the
// program itself.
bool WriteToPipe(int fd, const char* data, std::size_t size) noexcept {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  bool alreadyPending = false;
  if (sigismember(&previous, SIGPIPE) == 1) {
    sigset_t pending;
    sigpending(&pending);
    alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  }
  bool brokenPipe = false;
  const bool whole = WriteAll(fd, Kind::kPipe, data, size, brokenPipe);
  if (brokenPipe && !alreadyPending) {
    const struct timespec noWait {};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return whole;
}

// A descriptor whose kind is known to take whole writes.
bool KnownDirect(int fd) noexcept {
  return fd >= 0 && fd < kRemembered &&
         gKinds[fd].load(std::memory_order_relaxed) ==
             static_cast<int>(Kind::kDirect) + 1;
}

// Every write but the usual one: a descriptor not known yet, a pipe or a
// socket, or a write that came back short or failed.
[[gnu::noinline]] bool WriteAny(int fd, const char* data,
                                std::size_t size) noexcept {
  const Kind kind = KindOf(fd);
  bool whole;
  if (kind == Kind::kDirect) {
    bool brokenPipe = false;
    whole = WriteAll(fd, kind, data, size, brokenPipe);
  } else {
    std::lock_guard<std::mutex> hold(StreamLock());
    if (kind == Kind::kPipe) {
      whole = WriteToPipe(fd, data, size);
    } else {
      bool brokenPipe = false;
      whole = WriteAll(fd, kind, data, size, brokenPipe);
    }
  }
  if (!whole) Forget(fd);
  return whole;
}

}  // namespace

OutputHandle StandardOutputHandle() noexcept { return STDOUT_FILENO; }

OutputHandle StandardErrorHandle() noexcept { return STDERR_FILENO; }

OutputHandle OpenForAppending(const char* path, std::string& reason) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // The program closed a standard stream: kept there, the file would
    // take its place and receive the program's own output.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved >= 0) {
      close(fd);
      fd = moved;
    }
  }
  if (fd < 0) reason = std::generic_category().message(errno);
  return fd < 0 ? kNoOutput : fd;
}

bool WriteLine(OutputHandle output, const char* data,
               std::size_t size) noexcept {
  const int fd = static_cast<int>(output);
  // errno belongs to the caller: a trace must not change it.
  const int savedErrno = errno;
  bool whole = false;
  if (KnownDirect(fd)) {
    // Nearly every line: one write that takes it whole.
    const ssize_t written = write(fd, data, size);
    const std::size_t done =
        written > 0 ? static_cast<std::size_t>(written) : 0;
    whole = done == size || WriteAny(fd, data + done, size - done);
  } else {
    whole = WriteAny(fd, data, size);
  }
  if (!whole) tlsWriteError = errno != 0 ? errno : EIO;
  errno = savedErrno;
  return whole;
}

std::string LastWriteFailure() {
  return std::generic_category().message(tlsWriteError);
}

void WriterPrepareFork() noexcept { StreamLock().lock(); }

void WriterAfterFork() noexcept { StreamLock().unlock(); }

}  // namespace qimhost
