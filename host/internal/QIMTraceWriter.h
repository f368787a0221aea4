// Writes whole trace lines to a file descriptor, surviving every output
// error.
#ifndef HOST_INTERNAL_QIMTRACEWRITER_H
#define HOST_INTERNAL_QIMTRACEWRITER_H

#include <cstddef>

namespace qimhost {

/// Writes `size` bytes to `fd` as one line: in one write() call wherever
/// the descriptor allows, never interleaved with another line of this
/// process. EINTR and partial writes are retried; a full disk, a closed or
/// bad descriptor or a closed pipe drop the line. A closed pipe never raises
/// SIGPIPE, and the caller's signal mask and dispositions are left as they
/// were. Returns true when every byte was written.
bool WriteLine(int fd, const char* data, std::size_t size) noexcept;

/// Makes the writer safe across fork(): a lock held by another thread at
/// that moment must not stay locked in the child.
void WriterPrepareFork() noexcept;
void WriterAfterFork() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEWRITER_H
