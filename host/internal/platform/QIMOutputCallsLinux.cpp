// The system calls of the Linux writer: /dev/null known by its device
// numbers, write() as the system call itself, sockets written with
// MSG_NOSIGNAL.
#include "internal/platform/QIMOutputCalls.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {

// On false, `kind` and `file` are left as they were.
bool DescribeOutput(int fd, OutputKind& kind, FileIdentity& file) noexcept {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  // A block device counts as a file here, yet `regular` below stays false for it.
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    kind = OutputKind::kFile;
  } else if (S_ISFIFO(info.st_mode)) {
    kind = OutputKind::kPipe;
  } else if (S_ISSOCK(info.st_mode)) {
    kind = OutputKind::kSocket;
  } else if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) {
    kind = OutputKind::kDiscard;
  } else {
    kind = OutputKind::kOther;
  }
  file.volume = static_cast<std::uint64_t>(info.st_dev);
  file.index = static_cast<std::uint64_t>(info.st_ino);
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.regular = S_ISREG(info.st_mode);
  return true;
}

// May take only part of the pieces: returns the bytes taken, or -1 with errno, and retries
// nothing.
ssize_t WriteOutput(int fd, const struct iovec* pieces, int count,
                    bool socket) noexcept {
  if (count == 1 && !socket)
    return write(fd, pieces->iov_base, pieces->iov_len);
  if (!socket) return writev(fd, pieces, count);
  struct msghdr message {};
  message.msg_iov = const_cast<struct iovec*>(pieces);
  message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
  // Once the peer has closed, this fails with EPIPE instead of raising SIGPIPE, which by default
  // ends the process.
  return sendmsg(fd, &message, MSG_NOSIGNAL);
}

ssize_t WriteOnce(int fd, const char* data, std::size_t size) noexcept {
  // The C library's write() is a cancellation point; the system call itself
  // is not.
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

// Returns 0 when the time ran out and -1 with errno on failure. An error or hang-up on `fd` also
// gives 1, so the next write may still fail.
int WaitForRoom(int fd, int milliseconds) noexcept {
  struct pollfd wanted {};
  wanted.fd = fd;
  wanted.events = POLLOUT;
  // Fixed before the first poll, so that signals cannot stretch the wait: interrupted after 300 of
  // 1000 ms, the next poll gets 700.
  const std::int64_t until = NowMilliseconds() + milliseconds;
  while (true) {
    const int ready = poll(&wanted, 1, milliseconds);
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
    const std::int64_t left = until - NowMilliseconds();
    if (left <= 0) return 0;
    milliseconds = static_cast<int>(left);
  }
}

// Looks at the soft limit, the one the kernel enforces; a failed query counts as no limit.
bool FileSizeLimited() noexcept {
  struct rlimit limit {};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace qimhost
