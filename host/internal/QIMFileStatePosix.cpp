/*
 * Looks at a path with one stat(), and reads a file through one descriptor that stays open from
 * the first check to the last byte. As the type and size are asked of that descriptor and not of
 * the path, the checks and the reads concern the same file even if the path is replaced meanwhile.
 * Nothing is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "internal/QIMFileState.h"

namespace qimhost {
namespace {

std::int64_t Nanoseconds(const struct timespec& moment) noexcept {
  // Widened before the multiplication, which a 32-bit time_t would overflow: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(moment.tv_sec) * 1000000000 + moment.tv_nsec;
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

FileLook LookAt(const std::string& path) {
  FileLook look;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    // The other fields stay zero, so repeated failures with the same errno compare equal, and a
    // file that goes away or comes back compares unequal.
    look.error = errno;
    return look;
  }
  look.device = static_cast<std::uint64_t>(status.st_dev);
  look.identity = static_cast<std::uint64_t>(status.st_ino);
  look.size = static_cast<std::uint64_t>(status.st_size);
  look.modified = Nanoseconds(status.st_mtim);
  look.changed = Nanoseconds(status.st_ctim);
  return look;
}

int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text) {
  // Non-blocking, so that a FIFO without a writer does not hold up the
  // open; such a file is refused below anyway.
  const Descriptor file(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return errno;
  struct stat status {};
  // The result is copied from errno before the destructor of `file` runs, so close() cannot alter
  // it.
  if (fstat(file.get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return kNotARegularFile;
  if (static_cast<std::uint64_t>(status.st_size) > limit) {
    return kLargerThanLimit;
  }
  // A file that grew past the limit meanwhile is refused too.
  text.clear();
  char chunk[4096];
  // At exactly `limit` bytes one more read is needed to tell the end from more data: with a limit
  // of 4096, a file of 4096 bytes ends with n == 0, one of 4097 leaves the loop.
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
  if (path[0] == '/') return path;
  char directory[PATH_MAX];
  // Without a working directory to build on, the path stays relative.
  if (getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + path;
}

}  // namespace qimhost
