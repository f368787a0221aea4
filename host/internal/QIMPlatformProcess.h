// What the trace facility needs to know of its process: the environment,
// the process id, the local time zone and a clock that only goes forward.
// Implemented by QIMPlatformPosix.cpp and QIMPlatformWindows.cpp.
#ifndef HOST_INTERNAL_QIMPLATFORMPROCESS_H
#define HOST_INTERNAL_QIMPLATFORMPROCESS_H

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

/// `moment` in the process's local time zone. False when the moment cannot
/// be converted.
bool ToLocalTime(std::time_t moment, std::tm& local) noexcept;

/// A clock that only goes forward, in milliseconds.
std::int64_t NowMilliseconds() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMPLATFORMPROCESS_H
