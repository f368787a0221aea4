// The outputs of the process, and the writer that puts whole trace lines
// on them, surviving every output error. Implemented by
// QIMPlatformOutputLinux.cpp and QIMPlatformOutputWindows.cpp; what both
// writers do alike (a line end owed, a stall, the notice of dropped lines)
// is QIMOutputPolicy.h.
#ifndef HOST_INTERNAL_PLATFORM_QIMPLATFORMOUTPUT_H
#define HOST_INTERNAL_PLATFORM_QIMPLATFORMOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qimhost {

/// An output of the process: a file descriptor on POSIX systems, a HANDLE
/// on Windows.
using OutputHandle = std::intptr_t;

/// No output at all; writing to it fails. Neither a descriptor nor a handle
/// that the system hands out has this value.
constexpr OutputHandle kNoOutput = -1;

/// The process's standard output and standard error, as they are now. On
/// Windows, when one is no usable handle (a desktop program started
/// without a console has none), the debugger output stands in for it.
OutputHandle StandardOutputHandle() noexcept;
OutputHandle StandardErrorHandle() noexcept;

/// Opens `path` for appending, creating it if missing, without waiting
/// (a FIFO that no process reads fails); child processes do not inherit
/// it. On failure returns kNoOutput and says why in `reason` ("No such
/// file or directory").
OutputHandle OpenForAppending(const char* path, std::string& reason);

/// Closes `output`, which OpenForAppending opened, once no line is on its
/// way to it. What the writer learnt of it is forgotten: the value may come
/// back for another file.
void CloseOutput(OutputHandle output) noexcept;

/// Writes `size` bytes to `output` as one line, ended by its last byte
/// '\n': in one write wherever the output allows, never interleaved with
/// another line of this process, however the output splits it. On Windows,
/// a line for the debugger output, or for a handle that turns out to be
/// none, goes out as one OutputDebugStringW message of its UTF-16 text;
/// nothing is ever written through a null or invalid handle.
/// Interrupted and partial writes are retried; a full disk, a file size
/// limit, a closed or bad output, a closed pipe or a non-blocking output
/// that stalls drop the line (the rest of it, which the next line then
/// never runs into: QIMOutputPolicy.h). Neither SIGPIPE nor SIGXFSZ is raised,
/// the call is no cancellation point, and fork() never waits for it; the
/// caller's signal mask and dispositions, errno and (on Windows) last error are
/// left as they were. Returns true when every byte was written.
bool WriteToHandle(OutputHandle output, const char* data,
                   std::size_t size) noexcept;

/// Why the calling thread's last WriteToHandle that returned false failed, in
/// the words of the system ("No space left on device").
std::string LastWriteFailure();

/// True, once, when another process has held the lock that keeps the appends
/// of several processes to the trace file apart (Windows) past one wait:
/// lines then go in without it, and wait for it no more, until it is free
/// again. Never elsewhere.
bool AppendLockWasHeld() noexcept;

/// In the child of fork(): frees the outputs' locks, which a thread that
/// did not follow into the child may have held for a line. Windows has no
/// fork: there it does nothing.
void ResetOutputLocksInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMPLATFORMOUTPUT_H
