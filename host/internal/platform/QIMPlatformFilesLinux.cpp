// The look at a path of QIMPlatformFiles.h, on Linux: the times of a
// change to the nanosecond are st_mtim and st_ctim there, which other
// systems name their own way.
#include <sys/stat.h>

#include <cerrno>

#include "internal/platform/QIMPlatformFiles.h"

namespace qimhost {
namespace {

std::int64_t Nanoseconds(const struct timespec& moment) noexcept {
  return static_cast<std::int64_t>(moment.tv_sec) * 1000000000 + moment.tv_nsec;
}

}  // namespace

FileLook LookAt(const std::string& path) {
  FileLook look;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    look.error = errno;
    return look;
  }
  look.file.volume = static_cast<std::uint64_t>(status.st_dev);
  look.file.index = static_cast<std::uint64_t>(status.st_ino);
  look.file.size = static_cast<std::uint64_t>(status.st_size);
  look.file.regular = S_ISREG(status.st_mode);
  look.attributes = status.st_mode;
  look.modified = Nanoseconds(status.st_mtim);
  look.changed = Nanoseconds(status.st_ctim);
  return look;
}

}  // namespace qimhost
