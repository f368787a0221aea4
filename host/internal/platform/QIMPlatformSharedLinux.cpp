// The state that the processes writing one size-limited trace file share
// (QIMPlatformFiles.h), on Linux: a small file of its own in /dev/shm, a
// tmpfs, so memory that the next boot clears, which each of them maps. It
// is named after the trace file's folder and name, after who may share
// it (the processes of one user, or of the group that may write to the
// folder) and after the version of its layout, so that processes of an
// older library keep to theirs. It is made whole under a name of its own and
// then given the shared name, so that no process ever maps one half made; one
// that another user made, or that is a link, is refused.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "internal/platform/QIMDescriptor.h"
#include "internal/platform/QIMPlatformFiles.h"

// ThreadSanitizer as clang 14 has it does not see pthread_mutex_clocklock:
// a lock taken there reads to it as an unlock of a mutex never locked.
#if defined(__SANITIZE_THREAD__)
#define QIMHOST_LOCK_WITH_REALTIME 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QIMHOST_LOCK_WITH_REALTIME 1
#endif
#endif

namespace qimhost {

struct SharedLimit {
  std::uint32_t magic;  // kMagic once it is whole
  std::uint32_t version;
  pthread_mutex_t lock;
  // The file that lines go to now; index 0 while no process said.
  std::uint64_t volume;
  std::uint64_t index;
  // The times the lock was let go of: a waiter that sees it change knows
  // that its holders take turns, none of them stopped.
  std::atomic<std::uint64_t> turns;
};

namespace {

constexpr std::uint32_t kMagic = 0x514d4c53;
constexpr std::uint32_t kVersion = 2;
constexpr const char* kFolder = "/dev/shm";

// Tries of the lock before a wait: it is held for about one write.
constexpr int kSpins = 100;

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::uint64_t HashOf(const std::string& text) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

// Makes the state whole under a name of its own, then gives it `name`
// unless another process did first. Returns its descriptor, or -1.
int Make(int folder, const std::string& name, mode_t mode, gid_t group) {
  static std::atomic<unsigned> made{0};
  const std::string own = name + "." + std::to_string(getpid()) + "." +
                          std::to_string(made.fetch_add(1));
  Descriptor fd(openat(folder, own.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
  if (fd.get() < 0) return -1;
  bool whole = fchmod(fd.get(), mode) == 0 &&
               (group == static_cast<gid_t>(-1) ||
                fchown(fd.get(), static_cast<uid_t>(-1), group) == 0) &&
               ftruncate(fd.get(), sizeof(SharedLimit)) == 0;
  void* const memory =
      whole ? mmap(nullptr, sizeof(SharedLimit), PROT_READ | PROT_WRITE,
                   MAP_SHARED, fd.get(), 0)
            : MAP_FAILED;
  if (memory != MAP_FAILED) {
    auto* const shared = static_cast<SharedLimit*>(memory);
    pthread_mutexattr_t attributes;
    whole =
        pthread_mutexattr_init(&attributes) == 0 &&
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) ==
            0 &&
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
        pthread_mutex_init(&shared->lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    new (&shared->turns) std::atomic<std::uint64_t>(0);
    shared->volume = 0;
    shared->index = 0;
    shared->version = kVersion;
    shared->magic = kMagic;
    munmap(memory, sizeof(SharedLimit));
  } else {
    whole = false;
  }
  if (!whole || renameat2(folder, own.c_str(), folder, name.c_str(),
                          RENAME_NOREPLACE) != 0) {
    const bool another = whole && errno == EEXIST;
    unlinkat(folder, own.c_str(), 0);
    return another
               ? openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
               : -1;
  }
  return fd.release();
}

}  // namespace

SharedLimit* OpenSharedLimit(const std::string& path) noexcept {
  try {
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                : path.substr(0, slash);
    const std::string fileName =
        slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0) return nullptr;
    // The group's, when the group may write to the folder and others may
    // not; else this user's.
    const bool group = (folder.st_mode & (S_IWGRP | S_IWOTH)) == S_IWGRP;
    const unsigned long who = group ? folder.st_gid : geteuid();
    char name[128];
    std::snprintf(name, sizeof name, "qimflp-limit%u-%c%lu-%llx-%llx-%llx",
                  static_cast<unsigned>(kVersion), group ? 'g' : 'u', who,
                  static_cast<unsigned long long>(folder.st_dev),
                  static_cast<unsigned long long>(folder.st_ino),
                  static_cast<unsigned long long>(HashOf(fileName)));
    const Descriptor shm(open(kFolder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (shm.get() < 0) return nullptr;
    Descriptor fd(openat(shm.get(), name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) {
      fd.reset(Make(shm.get(), name, group ? 0660 : 0600,
                    group ? folder.st_gid : static_cast<gid_t>(-1)));
    }
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_nlink != 1 ||
        static_cast<std::size_t>(info.st_size) < sizeof(SharedLimit)) {
      return nullptr;
    }
    // Only those who share it can have made it, or change it.
    const bool trusted =
        group ? info.st_gid == folder.st_gid && (info.st_mode & 0007) == 0
              : info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
    if (!trusted) return nullptr;
    void* const memory = mmap(nullptr, sizeof(SharedLimit),
                              PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* const shared = static_cast<SharedLimit*>(memory);
    if (shared->magic != kMagic || shared->version != kVersion) {
      munmap(memory, sizeof(SharedLimit));
      return nullptr;
    }
    return shared;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool LockSharedLimit(SharedLimit& shared, std::int64_t milliseconds,
                     bool& holderDied) noexcept {
  int taken = EBUSY;
  for (int spin = 0; spin < kSpins && taken == EBUSY; ++spin) {
    taken = pthread_mutex_trylock(&shared.lock);
    if (taken == EBUSY && milliseconds <= 0) return false;
    if (taken == EBUSY) Pause();
  }
  // Waited for in spells of `milliseconds`, as long as the lock changes
  // hands meanwhile, up to ten spells.
  for (int spell = 0; taken == EBUSY || (taken == ETIMEDOUT && spell < 10);
       ++spell) {
    const std::uint64_t turns = shared.turns.load(std::memory_order_relaxed);
    struct timespec until {};
#if defined(QIMHOST_LOCK_WITH_REALTIME)
    clock_gettime(CLOCK_REALTIME, &until);
#else
    clock_gettime(CLOCK_MONOTONIC, &until);
#endif
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
      until.tv_nsec -= 1000000000;
      ++until.tv_sec;
    }
#if defined(QIMHOST_LOCK_WITH_REALTIME)
    taken = pthread_mutex_timedlock(&shared.lock, &until);
#else
    taken = pthread_mutex_clocklock(&shared.lock, CLOCK_MONOTONIC, &until);
#endif
    if (taken == ETIMEDOUT &&
        shared.turns.load(std::memory_order_relaxed) == turns) {
      break;
    }
  }
  if (taken == EOWNERDEAD) {
    // The state is this thread's to set right.
    pthread_mutex_consistent(&shared.lock);
    holderDied = true;
    return true;
  }
  return taken == 0;
}

void UnlockSharedLimit(SharedLimit& shared) noexcept {
  shared.turns.fetch_add(1, std::memory_order_relaxed);
  pthread_mutex_unlock(&shared.lock);
}

bool SharedCurrentFile(const SharedLimit& shared, FileIdentity& file) noexcept {
  if (shared.index == 0) return false;
  file.volume = shared.volume;
  file.index = shared.index;
  return true;
}

void SetSharedCurrentFile(SharedLimit& shared,
                          const FileIdentity& file) noexcept {
  shared.volume = file.volume;
  shared.index = file.index;
}

}  // namespace qimhost
