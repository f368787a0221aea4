// The writer of QIMPlatformOutput.h on Windows: one line at a time, to a
// handle (to a console as UTF-16 text), or to the debugger output as one
// message per line.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "internal/platform/QIMOutputPolicy.h"
#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"
#include "internal/platform/QIMWideText.h"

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

// A full non-blocking pipe is looked at again this often.
constexpr DWORD kPauseMilliseconds = 10;

// WriteFile takes at most a DWORD's worth at a time.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

// Stands for the debugger output: no handle is handed out with its two low
// bits set.
constexpr OutputHandle kDebuggerOutput = 2;

// A standard handle that is none (one the program closed, any value that is
// no handle) fails every write this way: its lines go to the debugger
// output.
bool IsNoHandle(DWORD error) noexcept { return error == ERROR_INVALID_HANDLE; }

// What the writer knows of each output, under LineLock: one for every handle
// that hashes to it (handles are multiples of four).
constexpr unsigned kOutputs = 16;
OutputState gOutputStates[kOutputs];

OutputState& StateOf(OutputHandle output) noexcept {
  return gOutputStates[(static_cast<std::uintptr_t>(output) >> 2) % kOutputs];
}

// Writes the line, after what is owed before it (QIMOutputPolicy.h). Sets
// `noHandle` when the first write finds that `handle` is no handle.
bool SendLine(HANDLE handle, OutputState& state, const char* data,
              std::size_t size, bool& noHandle) noexcept {
  struct Piece {
    const char* data;
    std::size_t size;
  } pieces[2];
  int count = 0;
  char owed[kOwedRoom];
  const std::size_t owedSize = OwedBeforeLine(state, owed);
  const int owedPiece = owedSize != 0 ? count : -1;
  if (owedSize != 0) pieces[count++] = {owed, owedSize};
  pieces[count++] = {data, size};

  bool first = true;
  bool wroteAny = false;
  std::int64_t lineStart = 0;
  std::int64_t stretchStart = 0;
  std::int64_t waitedBefore = 0;
  std::size_t largest = kLargestWrite;
  for (int i = 0; i < count; ++i) {
    const char* at = pieces[i].data;
    std::size_t left = pieces[i].size;
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(left < largest ? left : largest);
      DWORD written = 0;
      // Fails on a closed pipe (no signal exists to raise), a full disk and
      // a closed or bad handle.
      if (WriteFile(handle, at, chunk, &written, nullptr) == 0) {
        noHandle = first && IsNoHandle(GetLastError());
        return false;
      }
      first = false;
      if (written > 0) {
        at += written;
        left -= written;
        TookBytes(state, at[-1]);
        wroteAny = true;
        largest = kLargestWrite;
        stretchStart = 0;
        continue;
      }
      // A full non-blocking pipe. Wine's take a write whole or not at all:
      // one that finds too little room is tried again in halves, down to a
      // byte, before the writer waits.
      if (chunk > 1) {
        largest = chunk / 2;
        continue;
      }
      largest = kLargestWrite;
      // The clock runs from the first write that found no room, as the
      // writes themselves take time.
      const std::int64_t now = NowMilliseconds();
      if (lineStart == 0) lineStart = now;
      if (stretchStart == 0) {
        stretchStart = now;
        waitedBefore = state.waited;
      }
      state.waited = waitedBefore + (now - stretchStart);
      if (WaitsNoMore(state, wroteAny) ||
          WaitLeft(state, lineStart, now) <= 0) {
        state.stalled = true;
        ++state.dropped;
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      Sleep(kPauseMilliseconds);
    }
    if (i == owedPiece) OwedSent(state);
  }
  state.dropped = 0;
  return true;
}

// The last error of the calling thread's last line that could not be
// written.
thread_local DWORD tlsWriteError = 0;

// The trace file, which other processes may append to at the same time,
// and the one opened before it, whose last lines may still be on their way
// while the new one takes its place; until opened, kNoOutput, through which
// no line is ever written. (A null handle here would be the standard error
// of a program that has none.)
std::atomic<OutputHandle> gAppendedFile{kNoOutput};
std::atomic<OutputHandle> gAppendedBefore{kNoOutput};

bool IsAppendedFile(OutputHandle output) noexcept {
  return output == gAppendedFile.load(std::memory_order_relaxed) ||
         output == gAppendedBefore.load(std::memory_order_relaxed);
}

// The longest that a line waits for another process's lock of the file.
constexpr std::int64_t kLockWaitMilliseconds = 100;

// Another process held the lock past one wait (stopped, by a debugger):
// lines try it once, without waiting, until it is free again, and the
// facility is told once (AppendLockWasHeld).
std::atomic<bool> gAppendsHeld{false};
std::atomic<bool> gAppendsHeldUntold{false};

// Takes the lock of one byte far beyond any data, waiting for another
// process that holds it as LockPatience says, once for each time it stays
// taken. False when it stayed taken or the file system has no locks.
bool LockAppends(HANDLE file) noexcept {
  const auto output = reinterpret_cast<OutputHandle>(file);
  const bool held = gAppendsHeld.load(std::memory_order_relaxed);
  std::uint64_t size = 0;
  SizeOfOutput(output, size);
  LockPatience patience(kLockWaitMilliseconds, size);
  for (;;) {
    OVERLAPPED region{};
    region.Offset = 0xfffffffeU;
    region.OffsetHigh = 0x7fffffffU;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &region) != 0) {
      if (held) gAppendsHeld.store(false, std::memory_order_relaxed);
      return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION || held) return false;
    SizeOfOutput(output, size);
    if (!patience.lasts(size)) {
      if (!gAppendsHeld.exchange(true, std::memory_order_relaxed)) {
        gAppendsHeldUntold.store(true, std::memory_order_relaxed);
      }
      return false;
    }
    Sleep(1);
  }
}

// Appends of several processes must not overwrite each other, and wine
// keeps an end of file per handle: a process takes a lock on one byte far
// beyond any data, then writes at the end it finds. Where the file system
// has no locks, or another process holds it too long, the line is written
// as it is.
bool AppendToFile(HANDLE file, OutputState& state, const char* data,
                  std::size_t size, bool& noHandle) noexcept {
  OVERLAPPED region{};
  region.Offset = 0xfffffffeU;
  region.OffsetHigh = 0x7fffffffU;
  if (!LockAppends(file)) {
    return SendLine(file, state, data, size, noHandle);
  }
  const LARGE_INTEGER none{};
  SetFilePointerEx(file, none, nullptr, FILE_END);
  const bool whole = SendLine(file, state, data, size, noHandle);
  UnlockFileEx(file, 0, 1, 0, &region);
  return whole;
}

// Whether `handle` is a console's screen buffer.
bool IsConsole(HANDLE handle) noexcept {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Older consoles refuse a larger write.
constexpr std::size_t kLargestConsoleWrite = 8192;

// A console shows UTF-16 text, and reads bytes in a code page of its own,
// seldom UTF-8: a line for it goes out as UTF-16, a sequence that is no
// UTF-8 as U+FFFD, under LineLock as every line to a handle.
bool WriteToConsole(HANDLE console, OutputState& state, const char* data,
                    std::size_t size) noexcept {
  try {
    char owed[kOwedRoom];
    const std::size_t owedSize = OwedBeforeLine(state, owed);
    bool valid = false;
    std::wstring text = WideFromUtf8(owed, owedSize, false, valid);
    text += WideFromUtf8(data, size, false, valid);
    if (!valid) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      std::size_t chunk = text.size() - done;
      if (chunk > kLargestConsoleWrite) {
        chunk = kLargestConsoleWrite;
        // The two halves of a surrogate pair go out together.
        if (IS_HIGH_SURROGATE(text[done + chunk - 1])) --chunk;
      }
      DWORD written = 0;
      if (WriteConsoleW(console, text.data() + done, static_cast<DWORD>(chunk),
                        &written, nullptr) == 0 ||
          written == 0) {
        // What went out of the line owes the next one a line end.
        state.owesLineEnd = state.owesLineEnd || done > 0;
        return false;
      }
      done += written;
    }
    if (owedSize != 0) OwedSent(state);
    if (size != 0) TookBytes(state, data[size - 1]);
    state.dropped = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// One message per line, as a debugger or DebugView shows it: the line in
// UTF-16, its line end included. Not under LineLock: the system serialises
// the messages itself, and a listener slow to take one must not hold up
// the lines that go to files and pipes.
bool WriteToDebugger(const char* data, std::size_t size) noexcept {
  try {
    bool valid = false;
    const std::wstring text = WideFromUtf8(data, size, false, valid);
    if (!valid) return false;
    OutputDebugStringW(text.c_str());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The standard handle `which`, or the debugger output when the process has
// none: a desktop program started without a console has no standard
// handles at all.
OutputHandle StandardHandle(DWORD which) noexcept {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return kDebuggerOutput;
  }
  return reinterpret_cast<OutputHandle>(handle);
}

}  // namespace

OutputHandle StandardOutputHandle() noexcept {
  return StandardHandle(STD_OUTPUT_HANDLE);
}

OutputHandle StandardErrorHandle() noexcept {
  return StandardHandle(STD_ERROR_HANDLE);
}

OutputHandle OpenForAppending(const char* path, std::string& reason) {
  bool valid = false;
  const std::wstring widePath =
      WideFromUtf8(path, std::char_traits<char>::length(path), true, valid);
  if (!valid) {
    reason = std::generic_category().message(EILSEQ);
    return kNoOutput;
  }
  int cause = 0;
  const OutputHandle output =
      OpenUnderLinkRules(path, OpenFor::kAppending, cause);
  if (output == kNoOutput) {
    if (const char* refusal = LinkRefusal(cause)) {
      reason = refusal;
      return kNoOutput;
    }
    const DWORD error = GetLastError();
    // In the words of the POSIX systems where a counterpart exists ("No
    // such file or directory"), so that the warning reads the same. Windows
    // refuses a folder as a file it may not open.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    reason = error == ERROR_ACCESS_DENIED &&
                     attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? std::generic_category().message(EISDIR)
                 : std::system_category()
                       .default_error_condition(static_cast<int>(error))
                       .message();
    return kNoOutput;
  }
  gAppendedBefore.store(gAppendedFile.exchange(output),
                        std::memory_order_relaxed);
  return output;
}

void CloseOutput(OutputHandle output) noexcept {
  CloseHandle(AsHandle(output));
  // The value may come back for a handle of another kind.
  OutputHandle closed = output;
  gAppendedBefore.compare_exchange_strong(closed, kNoOutput);
}

bool WriteToHandle(OutputHandle output, const char* data,
                   std::size_t size) noexcept {
  // errno and the last error belong to the caller: a trace must not change
  // them.
  const int savedErrno = errno;
  const DWORD savedError = GetLastError();
  bool whole = false;
  bool noHandle = false;
  if (output == kDebuggerOutput) {
    whole = WriteToDebugger(data, size);
  } else if (output != kNoOutput && output != 0) {
    // As the process ends, a thread gone may hold the lock: the line is
    // dropped rather than waited for.
    std::unique_lock<std::mutex> hold(LineLock(), std::defer_lock);
    if (!hold.try_lock()) {
      if (ProcessEnds()) return false;
      hold.lock();
    }
    HANDLE handle = AsHandle(output);
    OutputState& state = StateOf(output);
    if (IsAppendedFile(output)) {
      whole = AppendToFile(handle, state, data, size, noHandle);
    } else if (IsConsole(handle)) {
      whole = WriteToConsole(handle, state, data, size);
    } else {
      whole = SendLine(handle, state, data, size, noHandle);
    }
  }
  if (noHandle) whole = WriteToDebugger(data, size);
  if (!whole) tlsWriteError = GetLastError();
  SetLastError(savedError);
  errno = savedErrno;
  return whole;
}

bool AppendLockWasHeld() noexcept {
  return gAppendsHeldUntold.load(std::memory_order_relaxed) &&
         gAppendsHeldUntold.exchange(false, std::memory_order_relaxed);
}

std::string LastWriteFailure() {
  return std::system_category()
      .default_error_condition(static_cast<int>(tlsWriteError))
      .message();
}

void ResetOutputLocksInChild() noexcept {}

}  // namespace qimhost
