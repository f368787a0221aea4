// The files of QIMPlatformFiles.h on POSIX systems; the look at a path,
// which reads fields that each system names its own way, is in
// QIMPlatformFilesLinux.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include "internal/QIMPlatformFiles.h"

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

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text) {
  // Non-blocking, so that a FIFO without a writer does not hold up the
  // open; such a file is refused below anyway.
  const Descriptor file(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return errno;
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
