// Preloaded into a child (LD_PRELOAD), makes memory run out as it does for
// a process under a memory limit (ulimit -v): malloc and its kin return
// null, which operator new turns into std::bad_alloc, and mmap of anonymous
// memory fails with ENOMEM. ALLOCATION_FAULTS
// says which allocations fail: "large", every one of 1 MiB or more;
// "switched", every one while the program has switched them on through
// QimTestFailAllocations, which it finds with dlsym. Built on the C
// library's own allocator (glibc's __libc_ functions), so that nothing
// here allocates. It also counts the allocations and frees that a thread
// makes while it has switched counting on through QimTestCountAllocations,
// as a signal handler does to show that its trace takes no memory. Only
// for the end-to-end tests.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* memory);
}

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;

enum class Mode { kUnread, kNone, kLarge, kSwitched };

// Read on the first allocation: getenv allocates nothing.
Mode gMode = Mode::kUnread;
// Switched on and off by the program, in the "switched" mode.
volatile bool gFailing = false;

// Whether this thread counts its allocations now, and the count.
__thread int tCounting = 0;
unsigned long gCounted = 0;

void Count() {
  if (tCounting != 0) __atomic_add_fetch(&gCounted, 1, __ATOMIC_RELAXED);
}

Mode TheMode() {
  if (gMode == Mode::kUnread) {
    const char* const wanted =
        std::getenv("ALLOCATION_FAULTS");  // NOLINT(concurrency-mt-unsafe)
    gMode = wanted == nullptr                      ? Mode::kNone
            : std::strcmp(wanted, "large") == 0    ? Mode::kLarge
            : std::strcmp(wanted, "switched") == 0 ? Mode::kSwitched
                                                   : Mode::kNone;
  }
  return gMode;
}

bool Fails(std::size_t size) {
  switch (TheMode()) {
    case Mode::kLarge:
      return size >= kLarge;
    case Mode::kSwitched:
      return gFailing;
    default:
      return false;
  }
}

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void QimTestFailAllocations(int on) {
  __atomic_store_n(&gFailing, on != 0, __ATOMIC_SEQ_CST);
}

__attribute__((visibility("default"))) void QimTestCountAllocations(int on) {
  tCounting = on;
}

__attribute__((visibility("default"))) unsigned long
QimTestAllocationsCounted() {
  return __atomic_load_n(&gCounted, __ATOMIC_RELAXED);
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  Count();
  return Fails(size) ? Refused() : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count,
                                                    std::size_t size) {
  Count();
  return Fails(count * size) ? Refused() : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* memory,
                                                     std::size_t size) {
  Count();
  return size != 0 && Fails(size) ? Refused() : __libc_realloc(memory, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment,
                                                      std::size_t size) {
  Count();
  return Fails(size) ? Refused() : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(
    std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** memory,
                                                          std::size_t alignment,
                                                          std::size_t size) {
  void* const made = memalign(alignment, size);
  if (made == nullptr) return ENOMEM;
  *memory = made;
  return 0;
}

// Through the system call itself: the C library's own use of mmap, as
// malloc makes, does not come here.
__attribute__((visibility("default"))) void* mmap(void* address,
                                                  std::size_t size,
                                                  int protection, int flags,
                                                  int descriptor,
                                                  off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && Fails(size)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  const long mapped =
      syscall(SYS_mmap, address, size, protection, flags, descriptor, offset);
  // The system call gives the address as a number.
  return reinterpret_cast<void*>(mapped);  // NOLINT(performance-no-int-to-ptr)
}

__attribute__((visibility("default"))) void free(void* memory) {
  if (memory != nullptr) Count();
  __libc_free(memory);
}

}  // extern "C"
