// The files of QIMPlatformFiles.h on POSIX systems; the look at a path,
// which reads fields that each system names its own way, is in
// QIMPlatformFilesLinux.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "internal/platform/QIMDescriptor.h"
#include "internal/platform/QIMFileTrust.h"
#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {
namespace {

FileIdentity IdentityOf(const struct stat& info) noexcept {
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

}  // namespace

bool IdentifyPath(const std::string& path, FileIdentity& identity) noexcept {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  identity = IdentityOf(info);
  return true;
}

bool IdentifyOutput(OutputHandle output, FileIdentity& identity) noexcept {
  struct stat info {};
  if (fstat(static_cast<int>(output), &info) != 0) return false;
  identity = IdentityOf(info);
  return true;
}

bool NamesADevice(const std::string& /*path*/, std::string& /*reason*/) {
  return false;
}

FileLock LockFile(OutputHandle output, std::int64_t milliseconds,
                  OutputHandle written) noexcept {
  // flock() locks belong to the open file, which every process opens for
  // itself, and follow it when it is renamed. No call waits for one with a
  // bound: a few tries at once, as it is held for one write, then a pause
  // between tries that doubles up to a millisecond.
  const int fd = static_cast<int>(output);
  if (written == kNoOutput) written = output;
  std::uint64_t size = 0;
  SizeOfOutput(written, size);
  LockPatience patience(milliseconds, size);
  int cancelState = PTHREAD_CANCEL_ENABLE;
  bool cancelOff = false;
  long pause = 20000;  // ns
  for (int tries = 0;; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FileLock::kNone;
    if (milliseconds <= 0) return FileLock::kBusy;
    if (tries < 16) {
      sched_yield();
      continue;
    }
    SizeOfOutput(written, size);
    if (!patience.lasts(size)) {
      if (cancelOff) pthread_setcancelstate(cancelState, nullptr);
      return FileLock::kBusy;
    }
    if (!cancelOff) {
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
      cancelOff = true;
    }
    const struct timespec wait { 0, pause };
    nanosleep(&wait, nullptr);
    pause = pause < 1000000 ? 2 * pause : pause;
  }
  if (cancelOff) pthread_setcancelstate(cancelState, nullptr);
  return FileLock::kHeld;
}

bool TryLockRotation(OutputHandle output) noexcept {
  // An open file description's own lock, which flock()'s do not meet: a
  // byte far beyond any data.
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(1) << 62;
  region.l_len = 1;
  return fcntl(static_cast<int>(output), F_OFD_SETLK, &region) == 0;
}

bool SizeOfOutput(OutputHandle output, std::uint64_t& size) noexcept {
  const off_t end = lseek(static_cast<int>(output), 0, SEEK_END);
  if (end < 0) return false;
  size = static_cast<std::uint64_t>(end);
  return true;
}

void CloseFile(OutputHandle output) noexcept {
  close(static_cast<int>(output));
}

void UnlockFile(OutputHandle output) noexcept {
  flock(static_cast<int>(output), LOCK_UN);
}

namespace {

const char* NameIn(const std::string& path) noexcept {
  const std::size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

KeptName LookAtKeptName(OutputHandle folder, const std::string& path,
                        long group) noexcept {
  struct stat info {};
  const int found = folder != kNoOutput
                        ? fstatat(static_cast<int>(folder), NameIn(path), &info,
                                  AT_SYMLINK_NOFOLLOW)
                        : lstat(path.c_str(), &info);
  if (found != 0) {
    return errno == ENOENT ? KeptName::kFree : KeptName::kPlanted;
  }
  if (!S_ISREG(info.st_mode)) return KeptName::kPlanted;
  if (info.st_uid == geteuid() || info.st_uid == 0) return KeptName::kOwn;
  return group >= 0 && static_cast<long>(info.st_gid) == group &&
                 info.st_nlink == 1 && (info.st_mode & 0007) == 0 &&
                 (info.st_mode & S_IWGRP) != 0
             ? KeptName::kOwn
             : KeptName::kPlanted;
}

bool RenameFile(OutputHandle folder, const std::string& from,
                const std::string& to, std::string& reason) {
  const int renamed = folder != kNoOutput
                          ? renameat(static_cast<int>(folder), NameIn(from),
                                     static_cast<int>(folder), NameIn(to))
                          : std::rename(from.c_str(), to.c_str());
  if (renamed == 0) return true;
  reason = std::generic_category().message(errno);
  return false;
}

const bool kReplacesInPlace = true;

OutputHandle ReplaceOutput(OutputHandle output, OutputHandle fresh) noexcept {
  // dup3() swaps the file behind the descriptor at once: a thread writing
  // meanwhile reaches the old file or the new one, never another's. The
  // descriptor stays close-on-exec.
  const int from = static_cast<int>(fresh);
  const int to = static_cast<int>(output);
  int done;
  do {
#if defined(__linux__)
    done = dup3(from, to, O_CLOEXEC);
#else
    done = dup2(from, to);
    if (done >= 0) fcntl(to, F_SETFD, FD_CLOEXEC);
#endif
  } while (done < 0 && errno == EINTR);
  close(static_cast<int>(fresh));
  return output;
}

int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text) {
  // Non-blocking, so that a FIFO without a writer does not hold up the
  // open; such a file is refused below anyway.
  int cause = 0;
  const Descriptor file(static_cast<int>(
      OpenUnderLinkRules(path.c_str(), OpenFor::kReading, cause)));
  if (file.get() < 0) return cause;
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return kNotARegularFile;
  if (static_cast<std::uint64_t>(status.st_size) > limit) {
    return kLargerThanLimit;
  }
  // A file that grew past the limit meanwhile is refused too.
  text.clear();
  char chunk[4096];
  while (text.size() <= limit) {
    const ssize_t n = read(file.get(), chunk, sizeof chunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      text.clear();
      return error;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  text.clear();
  return kLargerThanLimit;
}

std::string AbsolutePath(const char* path) {
  return FolderOfRelativePath(path) + path;
}

std::string FolderOfRelativePath(const char* path) {
  if (path[0] == '\0' || path[0] == '/') return "";
  char directory[PATH_MAX];
  if (getcwd(directory, sizeof directory) == nullptr) return "";
  std::string folder = directory;
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace qimhost
