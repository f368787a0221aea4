// The crash report on Windows: an unhandled-exception filter that writes
// the exception's code and address, the stack as module + offset, the
// thread's open lines and the recent lines, then hands the exception to
// the filter that was there before, or lets the system end the process by
// it. The frames are unwound from the exception's own context with the
// function tables of the modules (x86-64), and named by the nearest
// function that their module exports, as backtrace_symbols_fd names them
// on Linux: both read only the loaded modules. Debug symbols would name
// every function, but dbghelp allocates and locks, which a crashed process
// may not survive.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "internal/platform/QIMPlatformCrash.h"

namespace qimhost {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER gEarlier = nullptr;  // under gInstallLock
bool gInstalled = false;                          // under gInstallLock
std::mutex gInstallLock;
// What the facility writes of a report: set before the filter is.
CrashReportParts gParts{};
std::atomic<long> gUtcOffset{0};
std::atomic<int> gReporting{0};
// Whether threads widen their stacks' room for the filter as their lines
// start.
std::atomic<bool> gRoomWanted{false};

constexpr int kMostFrames = 64;

// The room that a thread keeps for the filter when its stack overflows.
constexpr ULONG kOverflowRoom = 64 * 1024;

struct Named {
  DWORD code;
  const char* name;
};
constexpr Named kCodes[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
};

long UtcOffsetNow() noexcept {
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  long bias = zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return -bias * 60;
}

std::int64_t UtcSecondsNow() noexcept {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  // 100 ns ticks since 1601.
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// A desktop program without a console has no standard error: its lines
// go to the debugger output, as the facility's do.
void WriteToDebugger(void* /*context*/, const char* data, std::size_t size) {
  char line[2048];
  const std::size_t kept = size < sizeof line ? size : sizeof line - 1;
  for (std::size_t i = 0; i < kept; ++i) line[i] = data[i];
  line[kept] = '\0';
  OutputDebugStringA(line);
}

void WriteRaw(void* context, const char* data, std::size_t size) {
  HANDLE const handle = static_cast<HANDLE>(context);
  while (size > 0) {
    DWORD wrote = 0;
    if (WriteFile(handle, data, static_cast<DWORD>(size), &wrote, nullptr) ==
            0 ||
        wrote == 0) {
      return;
    }
    data += wrote;
    size -= wrote;
  }
}

// The name of the function that `module` exports nearest below `offset`,
// from its export table, with that function's offset; null when it exports
// none there.
const char* NearestExport(HMODULE module, DWORD offset, DWORD& start) {
  const auto* const base = reinterpret_cast<const unsigned char*>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* const headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& table =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (table.VirtualAddress == 0 || table.Size == 0) return nullptr;
  const auto* const exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + table.VirtualAddress);
  const auto* const functions =
      reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const auto* const names =
      reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* const ordinals =
      reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const char* nearest = nullptr;
  start = 0;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (ordinals[i] >= exports->NumberOfFunctions) continue;
    const DWORD function = functions[ordinals[i]];
    // A forwarder names another module's function: no code here.
    const bool forwarded = function >= table.VirtualAddress &&
                           function < table.VirtualAddress + table.Size;
    if (!forwarded && function <= offset && function >= start) {
      nearest = reinterpret_cast<const char*>(base + names[i]);
      start = function;
    }
  }
  return nearest;
}

void WriteFrame(const ReportSink& sink, int index, std::uintptr_t address) {
  ReportLine line(sink, "ERROR");
  line.add("crash: stack #").addNumber(static_cast<std::uint64_t>(index));
  line.add(" ");
  HMODULE module = nullptr;
  char path[MAX_PATH];
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(address), &module) != 0 &&
      GetModuleFileNameA(module, path, sizeof path) != 0) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
      if (*at == '\\' || *at == '/') name = at + 1;
    }
    const auto offset =
        static_cast<DWORD>(address - reinterpret_cast<std::uintptr_t>(module));
    line.add(name);
    DWORD start = 0;
    if (const char* function = NearestExport(module, offset, start)) {
      line.add("(").add(function).add("+").addHex(offset - start, 0).add(")");
    }
    line.add("+").addHex(offset, 0);
  } else {
    line.addHex(address);
  }
  line.write();
}

void WriteStack(const ReportSink& sink, const CONTEXT& faulted) {
#if defined(_M_X64) || defined(__x86_64__)
  CONTEXT context = faulted;
  for (int index = 0; index < kMostFrames && context.Rip != 0; ++index) {
    WriteFrame(sink, index, static_cast<std::uintptr_t>(context.Rip));
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function =
        RtlLookupFunctionEntry(context.Rip, &base, nullptr);
    if (function == nullptr) {
      // A leaf function: its return address is on top of the stack.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context,
                     &handlerData, &frame, nullptr);
  }
#else
  static_cast<void>(faulted);
  void* frames[kMostFrames];
  const USHORT count =
      RtlCaptureStackBackTrace(0, kMostFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    WriteFrame(sink, i, reinterpret_cast<std::uintptr_t>(frames[i]));
  }
#endif
}

void WriteReport(const EXCEPTION_POINTERS& pointers) {
  const OutputHandle file = gParts.output();
  HANDLE const output = file != kNoOutput
                            ? reinterpret_cast<HANDLE>(file)  // NOLINT
                            : GetStdHandle(STD_ERROR_HANDLE);
  const bool usable = output != nullptr && output != INVALID_HANDLE_VALUE &&
                      GetFileType(output) != FILE_TYPE_UNKNOWN;
  const ReportSink sink{
      usable ? WriteRaw : WriteToDebugger, output,
      UtcSecondsNow() + gUtcOffset.load(std::memory_order_relaxed)};
  const EXCEPTION_RECORD& record = *pointers.ExceptionRecord;
  ReportLine head(sink, "ERROR");
  head.add("crash: exception ").addHex(record.ExceptionCode, 8);
  for (const Named& named : kCodes) {
    if (named.code == record.ExceptionCode)
      head.add(" (").add(named.name).add(")");
  }
  head.add(" at address ")
      .addHex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.NumberParameters >= 2) {
    head.add(", reading or writing ")
        .addHex(static_cast<std::uintptr_t>(record.ExceptionInformation[1]));
  }
  head.add("; the stack, the open lines and the recent lines follow").write();
  WriteStack(sink, *pointers.ContextRecord);
  gParts.writeLines(sink);
  ReportLine(sink, "ERROR")
      .add("crash: end of the report; the process ends by the exception")
      .write();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (gReporting.exchange(1) == 0) WriteReport(*pointers);
  LPTOP_LEVEL_EXCEPTION_FILTER const earlier = gEarlier;
  return earlier != nullptr ? earlier(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The filter runs on the faulting thread's own stack: after an overflow,
// on the room that the thread keeps for the overflow's exception, which
// the installing thread and each thread that traces while the report is on
// widen to kOverflowRoom. A thread that keeps more keeps it.
void ThreadLinesStart() noexcept {
  if (!gRoomWanted.load(std::memory_order_relaxed)) return;
  ULONG room = 0;
  if (SetThreadStackGuarantee(&room) && room < kOverflowRoom) {
    room = kOverflowRoom;
    SetThreadStackGuarantee(&room);
  }
}

// The room goes with the thread's stack.
void ThreadLinesEnd() noexcept {}

std::int64_t LocalSecondsNow() noexcept {
  const long offset = UtcOffsetNow();
  gUtcOffset.store(offset, std::memory_order_relaxed);
  return UtcSecondsNow() + offset;
}

bool InstallCrashHandlers(bool on, const CrashReportParts& parts) noexcept {
  const std::lock_guard<std::mutex> hold(gInstallLock);
  if (on == gInstalled) return true;
  if (on) {
    gParts = parts;
    gUtcOffset.store(UtcOffsetNow(), std::memory_order_relaxed);
    gRoomWanted.store(true, std::memory_order_relaxed);
    ThreadLinesStart();
    gEarlier = SetUnhandledExceptionFilter(OnUnhandledException);
  } else {
    // A filter that the program set since stays.
    LPTOP_LEVEL_EXCEPTION_FILTER const current =
        SetUnhandledExceptionFilter(gEarlier);
    if (current != OnUnhandledException) SetUnhandledExceptionFilter(current);
    gRoomWanted.store(false, std::memory_order_relaxed);
  }
  gInstalled = on;
  return true;
}

}  // namespace qimhost
