#include "internal/QIMPlatform.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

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

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  pthread_atfork(prepare, parent, child);
}

const char* ReadEnvironment(const char* name) {
#if defined(__GLIBC__)
  return secure_getenv(name);
#else
  if (getuid() != geteuid() || getgid() != getegid()) return nullptr;
  return std::getenv(name);
#endif
}

bool ToLocalTime(std::time_t moment, std::tm& local) noexcept {
  return localtime_r(&moment, &local) != nullptr;
}

}  // namespace qimhost
