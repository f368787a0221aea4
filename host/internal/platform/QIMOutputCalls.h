// The operating system calls of the Linux writer
// (QIMPlatformOutputLinux.cpp), kept apart so that a fuzz target can build
// the writer against outputs of its own making: QIMOutputCallsLinux.cpp
// makes them the real calls, tests/fuzz/ makes them faults of its choosing.
// The writer's clock is NowMilliseconds of QIMPlatformProcess.h, which the
// fuzz target fakes too.
#ifndef HOST_INTERNAL_PLATFORM_QIMOUTPUTCALLS_H
#define HOST_INTERNAL_PLATFORM_QIMOUTPUTCALLS_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

#include "internal/platform/QIMPlatformFiles.h"

namespace qimhost {

/// What a descriptor leads to, as far as writing to it differs.
enum class OutputKind {
  kOther,    // a terminal or another device: whole writes, no signal
  kFile,     // a regular file or a block device: RLIMIT_FSIZE applies
  kPipe,     // a pipe or a FIFO: SIGPIPE when its reader is gone
  kSocket,   // written with MSG_NOSIGNAL
  kDiscard,  // /dev/null: takes every write whole and keeps nothing
};

/// The kind of `fd` and the file it writes to, the same for every
/// descriptor of that file. False when `fd` is no open descriptor.
bool DescribeOutput(int fd, OutputKind& kind, FileIdentity& file) noexcept;

/// writev(), or for a socket sendmsg() with MSG_NOSIGNAL: the bytes
/// written, or -1 with errno set.
ssize_t WriteOutput(int fd, const struct iovec* pieces, int count,
                    bool socket) noexcept;

/// One write() of `size` bytes that is no cancellation point, for the
/// usual line: the bytes written, or -1 with errno set.
ssize_t WriteOnce(int fd, const char* data, std::size_t size) noexcept;

/// Waits up to `milliseconds` for `fd` to take more: above 0 when it may,
/// 0 when the time ran out, below 0 when it cannot be waited for.
int WaitForRoom(int fd, int milliseconds) noexcept;

/// True when the process has a file size limit (RLIMIT_FSIZE), so that a
/// write to a file may raise SIGXFSZ.
bool FileSizeLimited() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMOUTPUTCALLS_H
