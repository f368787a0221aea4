// What the watcher of the settings file needs of the file system: a cheap
// look that tells when a file changed, was replaced or went away, and the
// reading of a small text file whole. Each platform implements it in a file
// of its own (QIMFileStatePosix.cpp, QIMFileStateWindows.cpp); paths are
// UTF-8.
#ifndef HOST_INTERNAL_QIMFILESTATE_H
#define HOST_INTERNAL_QIMFILESTATE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qimhost {

/// What one look at a path saw. Two looks are equal when nothing that a
/// change of the file's contents, a replacement or a removal alters has
/// changed in between.
struct FileLook {
  int error = 0;  // an errno value when the path could not be looked at
  std::uint64_t device = 0;
  std::uint64_t identity = 0;  // the inode; on Windows the attributes
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the time of the last write, finest unit
  std::int64_t changed = 0;   // of the last status change; on Windows of
                              // the creation

  bool operator==(const FileLook& other) const noexcept {
    return error == other.error && device == other.device &&
           identity == other.identity && size == other.size &&
           modified == other.modified && changed == other.changed;
  }
  bool operator!=(const FileLook& other) const noexcept {
    return !(*this == other);
  }
};

/// Looks at the file at `path`, following symbolic links; one system call.
FileLook LookAt(const std::string& path);

/// Why a file could not be read, besides errno values.
constexpr int kNotARegularFile = -1;
constexpr int kLargerThanLimit = -2;

/// Reads the regular file at `path` whole into `text`, when it holds at
/// most `limit` bytes; never blocks on a FIFO or a device. Returns 0, or
/// why not: an errno value (EISDIR for a folder), kNotARegularFile or
/// kLargerThanLimit.
int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text);

/// `path` made absolute from the working directory of now, so that a
/// program that changes its working directory later still finds the file.
std::string AbsolutePath(const char* path);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMFILESTATE_H
