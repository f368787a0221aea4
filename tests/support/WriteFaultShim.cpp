// Preloaded into a child (LD_PRELOAD), makes write() and writev() on every
// descriptor but standard input and output misbehave as a kernel may: short
// writes, EINTR, EAGAIN and, when asked, ENOSPC, chosen at random call by
// call. WRITE_FAULTS lists the faults, comma-separated: "short", "eintr",
// "eagain", "enospc"; and "stop", which stops the process (SIGSTOP) at its
// first write to a descriptor beyond standard error, as a debugger or
// Ctrl-Z may stop it in the middle of a write. Only for the end-to-end
// tests.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using WritevFunction = ssize_t (*)(int, const struct iovec*, int);

struct Faults {
  bool shortWrites = false;
  bool interrupted = false;
  bool wouldBlock = false;
  bool noSpace = false;
  bool stop = false;
};

const Faults& Wanted() {
  static const Faults faults = [] {
    Faults wanted;
    // Read once, on the first write, before the child changes its
    // environment, if ever.
    const char* list =
        std::getenv("WRITE_FAULTS");  // NOLINT(concurrency-mt-unsafe)
    if (list == nullptr) return wanted;
    wanted.shortWrites = std::strstr(list, "short") != nullptr;
    wanted.interrupted = std::strstr(list, "eintr") != nullptr;
    wanted.wouldBlock = std::strstr(list, "eagain") != nullptr;
    wanted.noSpace = std::strstr(list, "enospc") != nullptr;
    wanted.stop = std::strstr(list, "stop") != nullptr;
    return wanted;
  }();
  return faults;
}

std::atomic<std::uint64_t> gSeed{0x9e3779b97f4a7c15ULL};

// A number in 0..99, different in every call of every thread.
unsigned Roll(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<unsigned>(state % 100);
}

thread_local std::uint64_t tlsState =
    gSeed.fetch_add(0x9e3779b97f4a7c15ULL) | 1U;

enum class Outcome { kWrite, kShort, kInterrupted, kWouldBlock, kNoSpace };

std::atomic<bool> gStopped{false};

Outcome Choose(int fd, std::size_t size) {
  if (fd <= STDOUT_FILENO || size == 0) return Outcome::kWrite;
  const Faults& wanted = Wanted();
  if (wanted.stop && fd > STDERR_FILENO && !gStopped.exchange(true)) {
    raise(SIGSTOP);
  }
  const unsigned roll = Roll(tlsState);
  if (wanted.shortWrites && roll < 30 && size > 1) return Outcome::kShort;
  if (wanted.interrupted && roll >= 30 && roll < 40) {
    return Outcome::kInterrupted;
  }
  if (wanted.wouldBlock && roll >= 40 && roll < 50) {
    return Outcome::kWouldBlock;
  }
  if (wanted.noSpace && roll >= 50 && roll < 53) return Outcome::kNoSpace;
  return Outcome::kWrite;
}

// Fails the call as `outcome` says; true when it did.
bool Fail(Outcome outcome) {
  switch (outcome) {
    case Outcome::kInterrupted:
      errno = EINTR;
      return true;
    case Outcome::kWouldBlock:
      errno = EAGAIN;
      return true;
    case Outcome::kNoSpace:
      errno = ENOSPC;
      return true;
    default:
      return false;
  }
}

std::size_t ShortOf(std::size_t size) {
  return 1 + static_cast<std::size_t>(Roll(tlsState)) * (size - 1) / 100;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(
    int fd, const void* data, size_t size) {
  static const auto real =
      reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  const Outcome outcome = Choose(fd, size);
  if (Fail(outcome)) return -1;
  return real(fd, data, outcome == Outcome::kShort ? ShortOf(size) : size);
}

extern "C" __attribute__((visibility("default"))) ssize_t writev(
    int fd, const struct iovec* pieces, int count) {
  static const auto real =
      reinterpret_cast<WritevFunction>(dlsym(RTLD_NEXT, "writev"));
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
  const Outcome outcome = Choose(fd, size);
  if (Fail(outcome)) return -1;
  if (outcome != Outcome::kShort || count <= 0) {
    return real(fd, pieces, count);
  }
  // The first pieces whole, the one where the short write ends cut.
  struct iovec cut[8];
  std::size_t left = ShortOf(size);
  int used = 0;
  for (int i = 0; i < count && used < 8 && left > 0; ++i) {
    cut[used] = pieces[i];
    if (cut[used].iov_len > left) cut[used].iov_len = left;
    left -= cut[used].iov_len;
    ++used;
  }
  return real(fd, cut, used);
}

// The writer's usual line is one write() system call made through
// syscall(), which is no cancellation point: it meets the same faults.
extern "C" __attribute__((visibility("default"))) long syscall(long number,
                                                               ...) {
  using SyscallFunction = long (*)(long, ...);
  static const auto real =
      reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
  va_list list;
  va_start(list, number);
  long arguments[6];
  for (long& argument : arguments) argument = va_arg(list, long);
  va_end(list);
  if (number == SYS_write) {
    const auto size = static_cast<std::size_t>(arguments[2]);
    const Outcome outcome = Choose(static_cast<int>(arguments[0]), size);
    if (Fail(outcome)) return -1;
    return real(
        number, arguments[0], arguments[1],
        static_cast<long>(outcome == Outcome::kShort ? ShortOf(size) : size));
  }
  return real(number, arguments[0], arguments[1], arguments[2], arguments[3],
              arguments[4], arguments[5]);
}
