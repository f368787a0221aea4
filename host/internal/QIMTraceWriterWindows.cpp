#include "internal/QIMTraceWriter.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

namespace qimhost {
namespace {

// OutputHandle keeps the HANDLE as an integer, as it keeps a descriptor
// on POSIX systems.
HANDLE AsHandle(OutputHandle output) noexcept {
  return reinterpret_cast<HANDLE>(output);  // NOLINT(performance-no-int-to-ptr)
}

// Serialises every line. Windows promises no whole concurrent writes to
// pipes, and wine's appends to a file opened for appending overwrite each
// other when they meet, so lines go out one at a time. Never destroyed:
// threads still writing while the process exits must find it intact.
std::mutex& LineLock() noexcept {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* const lock = new (storage) std::mutex;
  return *lock;
}

// A write to a full non-blocking pipe takes nothing; its reader gets this
// many pauses of this length to make room before the line is dropped.
constexpr int kPausesAllowed = 5;
constexpr DWORD kPauseMilliseconds = 200;

// WriteFile takes at most a DWORD's worth at a time.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

bool WriteAll(HANDLE handle, const char* data, std::size_t size) noexcept {
  int pauses = 0;
  while (size > 0) {
    const DWORD chunk =
        static_cast<DWORD>(size < kLargestWrite ? size : kLargestWrite);
    DWORD written = 0;
    // Fails on a closed pipe (no signal exists to raise), a full disk and a
    // closed or bad handle.
    if (WriteFile(handle, data, chunk, &written, nullptr) == 0) return false;
    if (written == 0) {
      if (pauses++ >= kPausesAllowed) return false;
      Sleep(kPauseMilliseconds);
      continue;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The trace file, which other processes may append to at the same time.
std::atomic<HANDLE> gAppendedFile{nullptr};

// Appends of several processes must not overwrite each other, and wine
// keeps an end of file per handle: a process takes a lock on one byte far
// beyond any data, then writes at the end it finds. Where the file system
// has no locks, the line is written as it is.
bool AppendToFile(HANDLE file, const char* data, std::size_t size) noexcept {
  OVERLAPPED region{};
  region.Offset = 0xfffffffeU;
  region.OffsetHigh = 0x7fffffffU;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) == 0) {
    return WriteAll(file, data, size);
  }
  const LARGE_INTEGER none{};
  SetFilePointerEx(file, none, nullptr, FILE_END);
  const bool whole = WriteAll(file, data, size);
  UnlockFileEx(file, 0, 1, 0, &region);
  return whole;
}

}  // namespace

OutputHandle StandardOutputHandle() noexcept {
  return reinterpret_cast<OutputHandle>(GetStdHandle(STD_OUTPUT_HANDLE));
}

OutputHandle StandardErrorHandle() noexcept {
  return reinterpret_cast<OutputHandle>(GetStdHandle(STD_ERROR_HANDLE));
}

OutputHandle OpenForAppending(const char* path, std::string& reason) {
  // Append access alone puts every write at the file's end, as O_APPEND
  // does; no security attributes, so no child inherits it.
  HANDLE file =
      CreateFileA(path, FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // In the words of the POSIX systems where a counterpart exists ("No
    // such file or directory"), so that the warning reads the same. Windows
    // refuses a folder as a file it may not open.
    const DWORD attributes = GetFileAttributesA(path);
    reason = error == ERROR_ACCESS_DENIED &&
                     attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? std::generic_category().message(EISDIR)
                 : std::system_category()
                       .default_error_condition(static_cast<int>(error))
                       .message();
    return kNoOutput;
  }
  gAppendedFile.store(file, std::memory_order_relaxed);
  return reinterpret_cast<OutputHandle>(file);
}

bool WriteLine(OutputHandle output, const char* data,
               std::size_t size) noexcept {
  // errno and the last error belong to the caller: a trace must not change
  // them.
  const int savedErrno = errno;
  const DWORD savedError = GetLastError();
  bool whole;
  {
    const std::lock_guard<std::mutex> hold(LineLock());
    HANDLE handle = AsHandle(output);
    whole = handle == gAppendedFile.load(std::memory_order_relaxed)
                ? AppendToFile(handle, data, size)
                : WriteAll(handle, data, size);
  }
  SetLastError(savedError);
  errno = savedErrno;
  return whole;
}

}  // namespace qimhost
