// What the trace facility needs of the operating system's threads: a
// pointer per thread that the thread's end hands back, fork hooks and a
// thread of its own. Implemented by QIMPlatformPosix.cpp and
// QIMPlatformWindows.cpp.
#ifndef HOST_INTERNAL_PLATFORM_QIMPLATFORMTHREADS_H
#define HOST_INTERNAL_PLATFORM_QIMPLATFORMTHREADS_H

// On ELF, thread_local variables that every piece reads take the
// initial-exec model: one instruction instead of a call to __tls_get_addr.
// They are a few bytes of static TLS, which the C library keeps room for
// even when the host library is loaded late with dlopen.
#if defined(__ELF__)
#define QIMHOST_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define QIMHOST_FAST_TLS
#endif

#include <cstddef>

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

/// Zeroed memory of at least `size` bytes, mapped from the system rather
/// than taken from the allocator: a signal handler may take it and give it
/// back, even one that interrupts malloc on its own thread. Null when the
/// system has none.
void* MapMemory(std::size_t size) noexcept;

/// Gives back what MapMemory gave for `size`.
void UnmapMemory(void* memory, std::size_t size) noexcept;

/// True once Windows ends the process: its other threads are gone, and
/// whatever lock one of them held stays taken. What is written then takes
/// no lock that it would wait for. Always false elsewhere, where exit()
/// leaves the threads running.
bool ProcessEnds() noexcept;

/// Runs `prepare` just before fork(), `parent` in the parent and `child` in
/// the child just after it. Windows has no fork: there it does nothing.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

/// Holds off the cancellation of the calling thread while it lives, so
/// that the facility's waits and system calls are no cancellation points
/// for a thread that traces. Windows has no cancellation: there it does
/// nothing.
class NoCancellation {
 public:
  NoCancellation() noexcept;
  ~NoCancellation();
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int previous_ = 0;
};

/// Runs `run` in a thread of its own, which nobody joins, which the exit of
/// the process does not wait for and which takes none of the program's
/// signals. `name` names it where the system keeps thread names. False when
/// no thread could be started.
bool StartDetachedThread(void (*run)(), const char* name);

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMPLATFORMTHREADS_H
