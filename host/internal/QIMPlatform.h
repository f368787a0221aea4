// What the trace facility needs from the operating system besides output:
// a pointer per thread that the thread's end hands back, fork hooks, a
// thread of its own, the environment and the local time. Each platform
// implements it in a file of its own (QIMPlatformPosix.cpp,
// QIMPlatformWindows.cpp).
#ifndef HOST_INTERNAL_QIMPLATFORM_H
#define HOST_INTERNAL_QIMPLATFORM_H

#include <ctime>

// On ELF, thread_local variables that every piece reads take the
// initial-exec model: one instruction instead of a call to __tls_get_addr.
// They are a few bytes of static TLS, which the C library keeps room for
// even when the host library is loaded late with dlopen.
#if defined(__ELF__)
#define QIMHOST_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define QIMHOST_FAST_TLS
#endif

namespace qimhost {

/// Makes `atThreadEnd` the function that the end of a thread calls with the
/// thread's value, when that value is not null. Called once, before the
/// first SetThreadValue.
void InitThreadValue(void (*atThreadEnd)(void* value));

/// The calling thread's value; null until set. It stays readable while the
/// thread's thread_local objects are destroyed, so that their destructors
/// can still trace.
#if defined(_WIN32)
void* ThreadValue() noexcept;
#else
// A plain pointer, read inline: every piece reads it. The thread-end key
// of QIMPlatformPosix.cpp only carries it to the thread's end.
inline thread_local void* tlsThreadValue QIMHOST_FAST_TLS = nullptr;
inline void* ThreadValue() noexcept { return tlsThreadValue; }
#endif

/// Sets the calling thread's value. On POSIX systems a value set again
/// while the thread ends, after `atThreadEnd` ran, is handed to it again;
/// on Windows only the value of a thread that has not yet ended is.
void SetThreadValue(void* value) noexcept;

/// Runs `prepare` just before fork(), `parent` in the parent and `child` in
/// the child just after it. Windows has no fork: there it does nothing.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

/// Runs `run` in a thread of its own, which nobody joins, which the exit of
/// the process does not wait for and which takes none of the program's
/// signals. `name` names it where the system keeps thread names. False when
/// no thread could be started.
bool StartDetachedThread(void (*run)(), const char* name);

/// The environment variable `name`, or null when it is not set. Read the
/// way secure_getenv reads it: a set-user-ID or set-group-ID program sees
/// none, so that an unprivileged user cannot choose where it writes. On
/// Windows the text is the variable's wide value in UTF-8, read from the
/// process's environment itself (SetEnvironmentVariable is seen), and it
/// stays valid for the life of the process.
const char* ReadEnvironment(const char* name);

/// `moment` in the process's local time zone. False when the moment cannot
/// be converted.
bool ToLocalTime(std::time_t moment, std::tm& local) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMPLATFORM_H
