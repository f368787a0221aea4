// The activation flag of a channel: an int that the trace facility writes
// from any thread while the module reads it, and that activate() writes.
// Read and written as a whole int, with the compiler's atomic operations
// where it has them, so that a read never races with the facility's
// writes. The one place the flag is read, by the module and by the trace
// macros at each call site alike: installed with the macros for that.
#ifndef TRACES_QIMFLPFLAG_H
#define TRACES_QIMFLPFLAG_H

namespace qimflp {

/// The flag's value; 0 for a channel that has no flag.
[[gnu::always_inline]] inline int ReadFlag(const int* flag) noexcept {
  if (flag == nullptr) return 0;
#if defined(__GNUC__) || defined(__clang__)
  return __atomic_load_n(flag, __ATOMIC_RELAXED);
#else
  return *static_cast<const volatile int*>(flag);
#endif
}

inline void WriteFlag(int* flag, int value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __atomic_store_n(flag, value, __ATOMIC_RELAXED);
#else
  *static_cast<volatile int*>(flag) = value;
#endif
}

}  // namespace qimflp

#endif  // TRACES_QIMFLPFLAG_H
