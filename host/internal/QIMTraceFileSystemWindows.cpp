#include <windows.h>

#include <system_error>
#include <vector>

#include "internal/QIMTraceFileSystem.h"

namespace qimhost {
namespace {

HANDLE AsHandle(OutputHandle output) noexcept {
  return reinterpret_cast<HANDLE>(output);  // NOLINT(performance-no-int-to-ptr)
}

// Paths are UTF-8, as QIM_TRACE_FILE gives them.
std::wstring Wide(const std::string& path) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  return std::wstring(wide.data());
}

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
// line (QIMTraceWriterWindows.cpp): a handle cannot take the same region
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

unsigned long CurrentProcessId() noexcept { return GetCurrentProcessId(); }

}  // namespace qimhost
