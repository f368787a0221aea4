// The state that the processes writing one size-limited trace file share
// (QIMPlatformFiles.h), on Linux: a small file that each of them maps, in a
// folder that only their user (or root) can write: root's own folder under
// /run for root; else one under the user's runtime folder
// ($XDG_RUNTIME_DIR), or in /dev/shm, made 0700 and taken only when it is
// the user's own and nobody else may enter it, as found once opened. So no
// other user can make, read or change a state first or meanwhile. It is
// named after the trace file's folder and name and after the version of its
// layout, so that processes of an older library keep to theirs; it is made
// whole under a name of its own, its memory reserved before it is mapped (a
// full tmpfs then refuses the state rather than kill its processes), and
// then given the shared name.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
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
#include "internal/platform/QIMFileTrust.h"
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
constexpr std::uint32_t kVersion = 3;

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

// A folder of `name` in `base` that only this user can enter: made 0700 if
// missing, then taken only when, as opened, it is the user's own and lets
// nobody else in. -1 when there is none.
int OpenOwnFolder(const char* base, const std::string& name) {
  if (base == nullptr || base[0] != '/') return -1;
  const Descriptor parent(open(base, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return -1;
  mkdirat(parent.get(), name.c_str(), 0700);
  Descriptor folder(openat(parent.get(), name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder.get() < 0 || fstat(folder.get(), &info) != 0 ||
      info.st_uid != geteuid() || (info.st_mode & 0077) != 0) {
    return -1;
  }
  return folder.release();
}

// A file of the private folder that is this user's alone, as opened.
bool OwnFile(int fd, std::size_t size) noexcept {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         info.st_uid == geteuid() && (info.st_mode & 0077) == 0 &&
         static_cast<std::size_t>(info.st_size) == size;
}

// What the trace file at `path` is known by in the private folder: its
// folder's device and inode and a hash of its name, after `kind`.
bool PrivateName(const std::string& path, const char* kind, std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                              : path.substr(0, slash);
  const std::string fileName =
      slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat folder {};
  if (stat(folderPath.c_str(), &folder) != 0) return false;
  char text[128];
  std::snprintf(text, sizeof text, "%s%u-%llx-%llx-%llx", kind,
                static_cast<unsigned>(kVersion),
                static_cast<unsigned long long>(folder.st_dev),
                static_cast<unsigned long long>(folder.st_ino),
                static_cast<unsigned long long>(HashOf(fileName)));
  name = text;
  return true;
}

// Makes the state whole under a name of its own, then gives it `name`
// unless another process did first. Returns its descriptor, or -1.
int Make(int folder, const std::string& name) {
  static std::atomic<unsigned> made{0};
  const std::string own = name + "." + std::to_string(getpid()) + "." +
                          std::to_string(made.fetch_add(1));
  Descriptor fd(openat(folder, own.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (fd.get() < 0) return -1;
  // Pages that a full tmpfs cannot give are refused here, not by SIGBUS at
  // the first touch.
  bool whole = fchmod(fd.get(), 0600) == 0 &&
               posix_fallocate(fd.get(), 0, sizeof(SharedLimit)) == 0;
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

// This user's folder for what its processes share, or -1.
int OpenPrivateFolder() noexcept {
  try {
    const uid_t user = geteuid();
    if (user == 0) {
      const int folder = OpenOwnFolder("/run", "qimflp");
      if (folder >= 0) return folder;
    } else {
      const int folder =
          OpenOwnFolder(secure_getenv("XDG_RUNTIME_DIR"), "qimflp");
      if (folder >= 0) return folder;
    }
    return OpenOwnFolder("/dev/shm", "qimflp-" + std::to_string(user));
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace

SharedLimit* OpenSharedLimit(const std::string& path) noexcept {
  try {
    std::string name;
    if (!PrivateName(path, "limit", name)) return nullptr;
    const Descriptor folder(OpenPrivateFolder());
    if (folder.get() < 0) return nullptr;
    Descriptor fd(
        openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) fd.reset(Make(folder.get(), name));
    if (fd.get() < 0 || !OwnFile(fd.get(), sizeof(SharedLimit))) {
      return nullptr;
    }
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

OutputHandle OpenPrivateLock(const std::string& path) noexcept {
  try {
    std::string name;
    if (!PrivateName(path, "lock", name)) return kNoOutput;
    Descriptor folder(OpenPrivateFolder());
    if (folder.get() < 0) {
      // The trace file's own folder, when nobody but this user or root can
      // write it: a hidden name there, which no pattern of the trace
      // file's names matches.
      int cause = 0;
      folder.reset(static_cast<int>(OpenFolderUnderLinkRules(path, cause)));
      struct stat info {};
      if (folder.get() < 0 || fstat(folder.get(), &info) != 0 ||
          (info.st_uid != 0 && info.st_uid != geteuid()) ||
          (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return kNoOutput;
      }
      const std::size_t slash = path.rfind('/');
      name = "." + path.substr(slash == std::string::npos ? 0 : slash + 1) +
             ".qimflp-lock";
    }
    Descriptor fd(openat(folder.get(), name.c_str(),
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !OwnFile(fd.get(), 0)) return kNoOutput;
    return fd.release();
  } catch (const std::bad_alloc&) {
    return kNoOutput;
  }
}

bool OthersCanOpen(OutputHandle output) noexcept {
  struct stat info {};
  return fstat(static_cast<int>(output), &info) != 0 ||
         info.st_uid != geteuid() || (info.st_mode & 0066) != 0;
}

namespace {

bool GroupShares(const struct stat& info) noexcept {
  return S_ISREG(info.st_mode) && (info.st_mode & 0007) == 0 &&
         (info.st_uid != geteuid() || (info.st_mode & S_IWGRP) != 0);
}

}  // namespace

bool SharedWithGroup(OutputHandle output) noexcept {
  return SharingGroup(output) >= 0;
}

long SharingGroup(OutputHandle output) noexcept {
  struct stat info {};
  return fstat(static_cast<int>(output), &info) == 0 && GroupShares(info)
             ? static_cast<long>(info.st_gid)
             : -1;
}

void ShareAsBefore(OutputHandle fresh, OutputHandle before) noexcept {
  struct stat was {};
  struct stat made {};
  const int fd = static_cast<int>(fresh);
  if (fstat(static_cast<int>(before), &was) != 0 || !GroupShares(was) ||
      fstat(fd, &made) != 0 || !S_ISREG(made.st_mode) ||
      made.st_uid != geteuid() || made.st_size != 0) {
    return;
  }
  // A user may give its file any group it is a member of; the rights
  // follow only once the group is the one the others write with.
  if (made.st_gid != was.st_gid &&
      fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0) {
    return;
  }
  const mode_t mode = (made.st_mode & 0700) | (was.st_mode & 0070) |
                      (made.st_mode & was.st_mode & 0007);
  if ((made.st_mode & 07777) != mode) fchmod(fd, mode);
}

OutputHandle OpenSharedWithGroup(const std::string& path,
                                 OutputHandle before) noexcept {
  struct stat was {};
  if (fstat(static_cast<int>(before), &was) != 0 || !GroupShares(was)) {
    return kNoOutput;
  }
  int cause = 0;
  const Descriptor folder(
      static_cast<int>(OpenFolderUnderLinkRules(path, cause)));
  if (folder.get() < 0) return kNoOutput;
  const std::size_t slash = path.rfind('/');
  const char* const name =
      path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  Descriptor fd(openat(
      folder.get(), name,
      O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !GroupShares(info) ||
      info.st_nlink != 1 || info.st_gid != was.st_gid ||
      (info.st_mode & S_IWGRP) == 0) {
    return kNoOutput;
  }
  // Written as the program's own outputs are, and never in place of a
  // standard stream the program closed, as OpenForAppending does.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (fd.get() <= STDERR_FILENO) {
    fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  }
  return fd.get() < 0 ? kNoOutput : fd.release();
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
