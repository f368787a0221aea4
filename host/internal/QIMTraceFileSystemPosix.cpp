#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "internal/QIMTraceFileSystem.h"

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

bool LockFile(OutputHandle output) noexcept {
  // flock() locks belong to the open file, which every process opens for
  // itself, and follow it when it is renamed.
  int done;
  do {
    done = flock(static_cast<int>(output), LOCK_EX);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

void UnlockFile(OutputHandle output) noexcept {
  flock(static_cast<int>(output), LOCK_UN);
}

bool RenameFile(const std::string& from, const std::string& to,
                std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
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

unsigned long CurrentProcessId() noexcept {
  return static_cast<unsigned long>(getpid());
}

}  // namespace qimhost
