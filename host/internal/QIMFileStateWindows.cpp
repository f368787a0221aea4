/*
 * Does the watcher's file work through the wide Windows calls: paths go in through Wide(), a full
 * path comes back through Narrow(), and failures pass through LastErrorAsErrno(). ReadSmallFile
 * checks type and size on the handle it then reads from, so a replacement of the path in between
 * does not mix two files. The last error belongs to the thread and is overwritten by later calls,
 * so it is fetched right after the call that failed.
 */
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "internal/QIMFileState.h"

namespace qimhost {
namespace {

std::wstring Wide(const std::string& text) {
  // The first call only measures. The size is passed explicitly, so no terminator is counted, and
  // an empty text gives 0 and skips the second call.
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        &wide[0], length);
  }
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        &text[0], length, nullptr, nullptr);
  }
  return text;
}

// The last error in the words of errno, as the POSIX systems report it.
int LastErrorAsErrno() noexcept {
  // ERROR_FILE_NOT_FOUND becomes ENOENT, for example; a code without a generic counterpart keeps
  // its Windows number.
  return std::system_category()
      .default_error_condition(static_cast<int>(GetLastError()))
      .value();
}

std::int64_t Ticks(const FILETIME& moment) noexcept {
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
  // and low 5 give 4294967301.
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(moment.dwHighDateTime) << 32) |
      moment.dwLowDateTime);
}

// Closes the handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

FileLook LookAt(const std::string& path) {
  FileLook look;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ==
      0) {
    look.error = LastErrorAsErrno();
    return look;
  }
  // `device` stays 0 on this platform, so it never makes two looks differ.
  look.identity = data.dwFileAttributes;
  look.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
              data.nFileSizeLow;
  look.modified = Ticks(data.ftLastWriteTime);
  look.changed = Ticks(data.ftCreationTime);
  return look;
}

int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text) {
  const std::wstring wide = Wide(path);
  // Shared every way, so that an editor can still save and replace it.
  const Handle file(
      CreateFileW(wide.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    // Saved first, because GetFileAttributesW may replace the last error.
    const int error = LastErrorAsErrno();
    // Windows refuses a folder as a file it may not open.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? EISDIR
               : error;
  }
  // Pipes and consoles are turned away before their size is asked for or a read could wait on
  // them.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return kNotARegularFile;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) == 0) return LastErrorAsErrno();
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return kLargerThanLimit;
  }
  // A file that grew past the limit meanwhile is refused too.
  text.clear();
  char chunk[4096];
  // Runs once more at exactly `limit` bytes, so that only a read of nothing proves the file ends
  // there.
  while (text.size() <= limit) {
    DWORD got = 0;
    if (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) == 0) {
      const int error = LastErrorAsErrno();
      // Drops the part already read, so a failed read never leaves half a file in `text`.
      text.clear();
      return error;
    }
    if (got == 0) return 0;
    text.append(chunk, got);
  }
  text.clear();
  return kLargerThanLimit;
}

std::string AbsolutePath(const char* path) {
  const std::wstring wide = Wide(path);
  // Without a buffer the call returns the room needed, terminator included; on success the second
  // call returns the length without it. For a full path of 10 characters that is 11, then 10, and
  // resize() drops the spare one.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  // A result that no longer fits means the working directory changed between the calls; the path
  // is then returned as given.
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return Narrow(full);
}

}  // namespace qimhost
