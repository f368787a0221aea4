// The facility's locks that the calling thread holds now, one bit each. A
// signal handler that traces runs on the thread it interrupted: if that
// thread held one of these, the handler must not wait for it, as nothing
// lets go of it before the handler returns. The places that take a lock
// note it here, and those that a handler may reach look here first: they
// go on without the lock, or drop the line, and never wait.
#ifndef HOST_INTERNAL_PLATFORM_QIMHELDLOCKS_H
#define HOST_INTERNAL_PLATFORM_QIMHELDLOCKS_H

#include <atomic>

#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {

enum HeldLock : unsigned {
  // In a trace call, or writing a warning: the thread's lines change, and
  // it may hold the locks of the outputs and of the trace file.
  kHeldLines = 1U << 0,
  kHeldRegistry = 1U << 1,  // the registry's, while settings change
  kHeldSerials = 1U << 2,   // the serials of the channels alive
  kHeldTimeZone = 1U << 3,  // the C library's, while it converts a time
};

/// The locks the calling thread holds: read from a signal handler too, so
/// a plain value of the thread, in static TLS.
inline thread_local unsigned tlsHeldLocks QIMHOST_FAST_TLS = 0;

inline bool HoldsLock(HeldLock lock) noexcept {
  return (tlsHeldLocks & lock) != 0;
}

/// Notes `locks` as held, or no longer, across calls that take and let go
/// of them apart (fork()'s handlers). The fences keep the compiler from
/// moving the note past the lock: a handler reads it between any two
/// instructions of its thread.
inline void NoteHeld(unsigned locks) noexcept {
  tlsHeldLocks |= locks;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void NoteLetGo(unsigned locks) noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tlsHeldLocks &= ~locks;
}

/// Notes `lock` as held by the calling thread while it lives: made before
/// the lock is taken, and gone after it is let go of, so that a handler
/// never finds a lock of its thread's held and unnoted. A handler that finds
/// one noted while its thread only waits for it gives up for nothing, which
/// is as safe. One noted already stays noted.
class Holding {
 public:
  explicit Holding(HeldLock lock) noexcept
      : lock_(HoldsLock(lock) ? 0U : static_cast<unsigned>(lock)) {
    NoteHeld(lock_);
  }
  ~Holding() { NoteLetGo(lock_); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  const unsigned lock_;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMHELDLOCKS_H
