#include "internal/QIMFLPThreadMemory.h"

#include "internal/QIMFLPThreadLines.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#endif

namespace qimflp {

#if defined(_WIN32)

void* MapMemory(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapMemory(void* memory, std::size_t /*size*/) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

void ReleaseAtThreadEnd(void* /*table*/) noexcept {}

#else

void* MapMemory(std::size_t size) noexcept {
  void* const memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory != MAP_FAILED ? memory : nullptr;
}

void UnmapMemory(void* memory, std::size_t size) noexcept {
  if (memory != nullptr) munmap(memory, size);
}

namespace {

extern "C" void ReleaseAtEnd(void* /*table*/) { ReleaseThreadStreams(); }

// The key whose destructor gives a thread's table back as the thread ends.
// Deleted as the module unloads: the tables of threads still running then
// stay theirs until the process ends, as no code of the module is left to
// give them back.
class ThreadEndKey {
 public:
  constexpr ThreadEndKey() = default;
  ThreadEndKey(const ThreadEndKey&) = delete;
  ThreadEndKey& operator=(const ThreadEndKey&) = delete;
  ~ThreadEndKey() {
    if (state_.load(std::memory_order_acquire) == kMade) {
      pthread_key_delete(key_);
    }
  }

  // A thread that finds another making the key meanwhile leaves its table
  // to the process's end rather than wait: it may be a signal handler on
  // the thread making it.
  void set(void* table) noexcept {
    int state = state_.load(std::memory_order_acquire);
    if (state == kNone && state_.compare_exchange_strong(state, kMaking)) {
      state = pthread_key_create(&key_, ReleaseAtEnd) == 0 ? kMade : kFailed;
      state_.store(state, std::memory_order_release);
    }
    if (state == kMade) pthread_setspecific(key_, table);
  }

 private:
  static constexpr int kNone = 0;
  static constexpr int kMaking = 1;
  static constexpr int kMade = 2;
  static constexpr int kFailed = 3;
  std::atomic<int> state_{kNone};
  pthread_key_t key_{};
};

ThreadEndKey gThreadEnd;

}  // namespace

void ReleaseAtThreadEnd(void* table) noexcept { gThreadEnd.set(table); }

#endif

}  // namespace qimflp
