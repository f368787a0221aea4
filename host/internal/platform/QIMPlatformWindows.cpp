// The threads and the process of QIMPlatformThreads.h and
// QIMPlatformProcess.h on Windows, and the pin that keeps the host library
// loaded.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"
#include "internal/platform/QIMWideText.h"

namespace qimhost {
namespace {

// A fiber-local storage slot holds each thread's value, and its callback
// gets the value when the thread ends. thread_local would not do: this
// toolchain emulates it with storage that a thread's end may already have
// freed by the time the callback runs, and touching it there leaks.
DWORD gSlot = FLS_OUT_OF_INDEXES;

std::atomic<bool> gProcessEnds{false};
void (*gAtThreadEnd)(void*) = nullptr;

// Only while no slot could be had: the values then work, but no thread's
// end sees them.
thread_local void* tlsFallback = nullptr;

void NTAPI OnSlotEnd(void* value) {
  if (value != nullptr) gAtThreadEnd(value);
}

}  // namespace

void InitThreadValue(void (*atThreadEnd)(void* value)) {
  gAtThreadEnd = atThreadEnd;
  gSlot = FlsAlloc(&OnSlotEnd);
}

void* ThreadValue() noexcept {
  if (gSlot == FLS_OUT_OF_INDEXES) return tlsFallback;
  // The caller's last error is its own: a trace must not change it.
  const DWORD savedError = GetLastError();
  void* const value = FlsGetValue(gSlot);
  SetLastError(savedError);
  return value;
}

void SetThreadValue(void* value) noexcept {
  if (gSlot == FLS_OUT_OF_INDEXES) {
    tlsFallback = value;
    return;
  }
  const DWORD savedError = GetLastError();
  FlsSetValue(gSlot, value);
  SetLastError(savedError);
}

NoCancellation::NoCancellation() noexcept = default;

NoCancellation::~NoCancellation() = default;

void* MapMemory(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapMemory(void* memory, std::size_t /*size*/) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

// The modules that use the library are detached before it, and their
// objects destroyed then may trace: the system says the process ends from
// the first detach on.
bool ProcessEnds() noexcept {
  if (gProcessEnds.load(std::memory_order_relaxed)) return true;
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const auto inProgress = reinterpret_cast<ShutdownInProgress>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "RtlDllShutdownInProgress")));
  if (inProgress == nullptr || inProgress() == 0) return false;
  gProcessEnds.store(true, std::memory_order_relaxed);
  return true;
}

void AtFork(void (* /*prepare*/)(), void (* /*parent*/)(),
            void (* /*child*/)()) {}

bool StartDetachedThread(void (*run)(), const char* /*name*/) {
  // Through the C runtime, which the thread uses: its own start keeps the
  // runtime's per-thread data right.
  const std::uintptr_t thread = _beginthreadex(
      nullptr, 0,
      [](void* function) -> unsigned {
        reinterpret_cast<void (*)()>(function)();
        return 0;
      },
      reinterpret_cast<void*>(run), 0, nullptr);
  if (thread == 0) return false;
  CloseHandle(
      reinterpret_cast<HANDLE>(thread));  // NOLINT(performance-no-int-to-ptr)
  return true;
}

// Windows has no set-user-ID programs: the environment is the caller's own.
// It is read from the process's environment block, as wide text, rather
// than from the C runtime's copy of it: a host that sets a variable with
// SetEnvironmentVariable before the facility starts is seen, and a value
// outside the ANSI code page arrives whole.
const char* ReadEnvironment(const char* name) {
  struct Value {
    std::string name;
    std::string text;
  };
  // Every value handed out stays valid for the life of the process; a name
  // read again with the same value hands out the same text.
  static std::mutex* const lock = new std::mutex;
  static auto* const values = new std::vector<std::unique_ptr<Value>>;

  const DWORD savedError = GetLastError();
  bool valid = false;
  const std::wstring wideName =
      WideFromUtf8(name, std::char_traits<char>::length(name), true, valid);
  std::wstring wide(256, L'\0');
  DWORD length = 0;
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    length = GetEnvironmentVariableW(wideName.c_str(), &wide[0],
                                     static_cast<DWORD>(wide.size()));
    // Too small: the length it needs, its end included.
    if (length < wide.size()) break;
    wide.resize(length);
  }
  const bool found = valid && (length > 0 || GetLastError() == ERROR_SUCCESS);
  SetLastError(savedError);
  if (!found) return nullptr;
  std::string text = Utf8FromWide(wide.data(), length);

  const std::lock_guard<std::mutex> hold(*lock);
  for (auto it = values->rbegin(); it != values->rend(); ++it) {
    if ((*it)->name != name) continue;
    if ((*it)->text == text) return (*it)->text.c_str();
    break;
  }
  values->push_back(std::make_unique<Value>(Value{name, std::move(text)}));
  return values->back()->text.c_str();
}

unsigned long CurrentProcessId() noexcept { return GetCurrentProcessId(); }

// Read from the thread's own block: nothing to keep.
unsigned long CurrentThreadId() noexcept { return GetCurrentThreadId(); }

// Windows has no fork().
void ForgetThreadIdInChild() noexcept {}

Moment RealTime() noexcept {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  // 100 ns ticks since 1601-01-01 00:00:00 UTC, 11644473600 s before 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  constexpr std::uint64_t kPerSecond = 10000000;
  return Moment{static_cast<std::time_t>(ticks / kPerSecond) - 11644473600LL,
                static_cast<int>(ticks % kPerSecond / 10)};
}

bool ToLocalTime(std::time_t moment, std::tm& local) noexcept {
  return localtime_s(&local, &moment) == 0;
}

bool ToUniversalTime(std::time_t moment, std::tm& universal) noexcept {
  return gmtime_s(&universal, &moment) == 0;
}

std::int64_t NowMilliseconds() noexcept {
  return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace qimhost

// The host platform stays loaded once loaded, as -z nodelete keeps it on
// Linux: the facility, the callback that flushes a thread's lines at its
// end and the lines of running threads must outlive any module that
// unloads.
//
// Called before the library's static objects are destroyed; `reserved` is
// not null when the process ends, its other threads already gone.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason,
                               LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    qimhost::gProcessEnds.store(true);
  }
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
        reinterpret_cast<LPCWSTR>(&qimhost::gSlot), &self);
  }
  return TRUE;
}
