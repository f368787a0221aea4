// What the trace facility needs to know of its process: the environment,
// the process id and each thread's id, the real time and the local time
// zone, and a clock that only goes forward. Implemented by
// QIMPlatformPosix.cpp (with the thread id in QIMPlatformLinux.cpp) and
// QIMPlatformWindows.cpp.
#ifndef HOST_INTERNAL_PLATFORM_QIMPLATFORMPROCESS_H
#define HOST_INTERNAL_PLATFORM_QIMPLATFORMPROCESS_H

#include <cstdint>
#include <ctime>

namespace qimhost {

/// The environment variable `name`, or null when it is not set. Read the
/// way secure_getenv reads it: a set-user-ID or set-group-ID program sees
/// none, so that an unprivileged user cannot choose where it writes. On
/// Windows the text is the variable's wide value in UTF-8, read from the
/// process's environment itself (SetEnvironmentVariable is seen), and it
/// stays valid for the life of the process.
const char* ReadEnvironment(const char* name);

/// The calling process's id, as %p shows it.
unsigned long CurrentProcessId() noexcept;

/// The calling thread's id as the system's tools show it: the kernel's
/// thread id on Linux (gettid, what `ps -L` and `top -H` show), the thread
/// id on Windows. Kept per thread once learnt.
unsigned long CurrentThreadId() noexcept;

/// In the child of fork(): forgets the id kept for the calling thread, the
/// child's one thread, whose id is its own.
void ForgetThreadIdInChild() noexcept;

/// A moment of the real-time clock.
struct Moment {
  std::time_t second;  // since 1970-01-01 00:00:00 UTC
  int microseconds;    // within the second
};

/// The real time, to the microsecond.
Moment RealTime() noexcept;

/// `moment` in the process's local time zone. False when the moment cannot
/// be converted.
bool ToLocalTime(std::time_t moment, std::tm& local) noexcept;

/// `moment` in UTC. False when the moment cannot be converted.
bool ToUniversalTime(std::time_t moment, std::tm& universal) noexcept;

/// A clock that only goes forward, in milliseconds.
std::int64_t NowMilliseconds() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMPLATFORMPROCESS_H
