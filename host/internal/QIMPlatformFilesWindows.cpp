// The files of QIMPlatformFiles.h on Windows. Paths are UTF-8, as the
// variables give them, and reach the system as UTF-16 (QIMWideText.h).
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "internal/QIMPlatformFiles.h"
#include "internal/QIMWideText.h"

namespace qimhost {
namespace {

HANDLE AsHandle(OutputHandle output) noexcept {
  return reinterpret_cast<HANDLE>(output);  // NOLINT(performance-no-int-to-ptr)
}

// A sequence that is not UTF-8 becomes U+FFFD, as Windows converts it.
std::wstring Wide(const std::string& path) {
  bool valid = false;
  return WideFromUtf8(path.data(), path.size(), false, valid);
}

// The last error in the words of errno, as the POSIX systems report it.
int LastErrorAsErrno() noexcept {
  return std::system_category()
      .default_error_condition(static_cast<int>(GetLastError()))
      .value();
}

std::int64_t Ticks(const FILETIME& moment) noexcept {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(moment.dwHighDateTime) << 32) |
      moment.dwLowDateTime);
}

// Closes the handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool Identify(HANDLE handle, FileIdentity& identity) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                   info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                  info.nFileSizeLow;
  identity.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

// A byte far beyond any data, apart from the one the writer locks for each
// line (QIMPlatformOutputWindows.cpp): a handle cannot take the same region
// twice.
OVERLAPPED LockedRegion() noexcept {
  OVERLAPPED region{};
  region.Offset = 0xfffffffcU;
  region.OffsetHigh = 0x7fffffffU;
  return region;
}

}  // namespace

bool IdentifyPath(const std::string& path, FileIdentity& identity) noexcept {
  try {
    // Opened for no access at all, with every sharing: it disturbs none of
    // the processes that have the file open, and it may be renamed.
    HANDLE file = CreateFileW(
        Wide(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = Identify(file, identity);
    CloseHandle(file);
    return known;
  } catch (...) {
    return false;
  }
}

bool IdentifyOutput(OutputHandle output, FileIdentity& identity) noexcept {
  return Identify(AsHandle(output), identity);
}

bool NamesADevice(const std::string& path, std::string& reason) {
  // The last part of the path, after its folders or its drive.
  std::size_t start = path.find_last_of("\\/");
  if (start != std::string::npos) {
    ++start;
  } else {
    start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  }
  // The name before its extension (or the colon of a stream), less the
  // blanks that Windows drops at its end.
  std::size_t end = path.find_first_of(".:", start);
  if (end == std::string::npos) end = path.size();
  while (end > start && path[end - 1] == ' ') --end;
  std::string name;
  for (std::size_t i = start; i < end; ++i) {
    const char c = path[i];
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string port = name.substr(0, 3);
  const std::string number = name.size() > 3 ? name.substr(3) : "";
  const bool numbered =
      (port == "COM" || port == "LPT") &&
      ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
       number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3");
  if (!numbered && name != "CON" && name != "PRN" && name != "AUX" &&
      name != "NUL" && name != "CONIN$" && name != "CONOUT$") {
    return false;
  }
  reason = "it names the device " + name +
           ", which Windows keeps in every folder, whatever the extension";
  return true;
}

bool LockFile(OutputHandle output) noexcept {
  OVERLAPPED region = LockedRegion();
  return LockFileEx(AsHandle(output), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0,
                    &region) != 0;
}

void UnlockFile(OutputHandle output) noexcept {
  OVERLAPPED region = LockedRegion();
  UnlockFileEx(AsHandle(output), 0, 1, 0, &region);
}

bool RenameFile(const std::string& from, const std::string& to,
                std::string& reason) {
  // Works while processes hold either file open, as every one opens it
  // with FILE_SHARE_DELETE.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  reason = std::system_category()
               .default_error_condition(static_cast<int>(GetLastError()))
               .message();
  return false;
}

// A HANDLE cannot take another file's place: the caller keeps writers out
// while it closes the old one.
const bool kReplacesInPlace = false;

OutputHandle ReplaceOutput(OutputHandle output, OutputHandle fresh) noexcept {
  CloseHandle(AsHandle(output));
  return fresh;
}

FileLook LookAt(const std::string& path) {
  FileLook look;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ==
      0) {
    look.error = LastErrorAsErrno();
    return look;
  }
  look.attributes = data.dwFileAttributes;
  look.file.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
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
    const int error = LastErrorAsErrno();
    // Windows refuses a folder as a file it may not open.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? EISDIR
               : error;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return kNotARegularFile;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) == 0) return LastErrorAsErrno();
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return kLargerThanLimit;
  }
  // A file that grew past the limit meanwhile is refused too.
  text.clear();
  char chunk[4096];
  while (text.size() <= limit) {
    DWORD got = 0;
    if (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) == 0) {
      const int error = LastErrorAsErrno();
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
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return Utf8FromWide(full.data(), full.size());
}

std::string FolderOfRelativePath(const char* path) {
  const bool rooted = path[0] == '\\' || path[0] == '/';
  const bool drive = path[0] != '\0' && path[1] == ':';
  if (path[0] == '\0' || rooted || drive) return "";
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, &folder[0]);
  if (written == 0 || written >= length) return "";
  folder.resize(written);
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return Utf8FromWide(folder.data(), folder.size());
}

}  // namespace qimhost
