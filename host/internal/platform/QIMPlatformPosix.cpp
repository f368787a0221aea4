// The threads and the process of QIMPlatformThreads.h and
// QIMPlatformProcess.h on POSIX systems.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

pthread_key_t gThreadKey{};

}  // namespace

void InitThreadValue(void (*atThreadEnd)(void* value)) {
  // The key's destructor runs for a non-null value when the thread ends,
  // and again for a value set during that end.
  pthread_key_create(&gThreadKey, atThreadEnd);
}

void SetThreadValue(void* value) noexcept {
  tlsThreadValue = value;
  pthread_setspecific(gThreadKey, value);
}

NoCancellation::NoCancellation() noexcept {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
}

NoCancellation::~NoCancellation() {
  pthread_setcancelstate(previous_, nullptr);
}

void* MapMemory(std::size_t size) noexcept {
  void* const memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory != MAP_FAILED ? memory : nullptr;
}

void UnmapMemory(void* memory, std::size_t size) noexcept {
  if (memory != nullptr) munmap(memory, size);
}

bool ProcessEnds() noexcept { return false; }

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  pthread_atfork(prepare, parent, child);
}

bool StartDetachedThread(void (*run)(), const char* name) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The thread inherits a mask that blocks every signal, so that a signal
  // meant for the program's own threads never lands on it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  // The function travels as the thread's argument: nothing on the heap that
  // a forked child would find without its owner.
  const bool started = pthread_create(
                           &thread, &attributes,
                           [](void* function) -> void* {
                             reinterpret_cast<void (*)()>(function)();
                             return nullptr;
                           },
                           reinterpret_cast<void*>(run)) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
#if defined(__GLIBC__)
  if (started) pthread_setname_np(thread, name);
#else
  static_cast<void>(name);
#endif
  return started;
}

const char* ReadEnvironment(const char* name) {
#if defined(__GLIBC__)
  return secure_getenv(name);
#else
  if (getuid() != geteuid() || getgid() != getegid()) return nullptr;
  return std::getenv(name);
#endif
}

unsigned long CurrentProcessId() noexcept {
  return static_cast<unsigned long>(getpid());
}

Moment RealTime() noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Moment{now.tv_sec, static_cast<int>(now.tv_nsec / 1000)};
}

bool ToLocalTime(std::time_t moment, std::tm& local) noexcept {
  return localtime_r(&moment, &local) != nullptr;
}

bool ToUniversalTime(std::time_t moment, std::tm& universal) noexcept {
  return gmtime_r(&moment, &universal) != nullptr;
}

std::int64_t NowMilliseconds() noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace qimhost
