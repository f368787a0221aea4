// What a trace line costs a Windows desktop program that has no standard
// handles, its lines going to the debugger output: with no listener, and
// with one that takes every message as DebugView does. Starts the desktop
// child (DesktopTraceChild.exe of the tests) detached and without handles,
// writing 0 and then N lines, RUNS times each, and prints the best per-line
// time of each way. A timing loop run by hand, not a test:
//
//   wine64 DesktopLineCost.exe build/mingw/bin/DesktopTraceChild.exe 20000 3
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs `child many lines` detached, without handles, and returns its
// wall-clock time in seconds, or a negative number when it failed.
double RunChild(const std::string& child, int lines) {
  std::string commandLine = "\"" + child + "\" many " + std::to_string(lines);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const auto start = std::chrono::steady_clock::now();
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                     DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &process) == 0) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto end = std::chrono::steady_clock::now();
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0 ? std::chrono::duration<double>(end - start).count() : -1;
}

// Takes every message of the debugger output until stopped; counts them.
class Listener {
 public:
  Listener() {
    buffer_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                 0, 4096, L"DBWIN_BUFFER");
    bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    stopped_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reader_ = std::thread([this] {
      HANDLE waits[] = {dataReady_, stopped_};
      for (;;) {
        SetEvent(bufferReady_);
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) !=
            WAIT_OBJECT_0) {
          return;
        }
        ++messages_;
      }
    });
  }
  ~Listener() {
    SetEvent(stopped_);
    reader_.join();
    for (HANDLE handle : {stopped_, dataReady_, bufferReady_, buffer_}) {
      CloseHandle(handle);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  long messages() const { return messages_; }

 private:
  HANDLE buffer_;
  HANDLE bufferReady_;
  HANDLE dataReady_;
  HANDLE stopped_;
  long messages_ = 0;
  std::thread reader_;
};

// The best per-line time of `runs` runs, in microseconds.
double PerLine(const std::string& child, int lines, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double none = RunChild(child, 0);
    const double many = RunChild(child, lines);
    if (none < 0 || many < 0) return -1;
    best = std::min(best, (many - none) / lines * 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: DesktopLineCost CHILD LINES RUNS\n");
    return 2;
  }
  const std::string child = argv[1];
  const int lines = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  SetEnvironmentVariableW(L"QIM_TRACE", L"FLPTRACES");
  SetEnvironmentVariableW(L"QIM_TRACE_FILE", nullptr);
  std::printf("no listener:   %.2f us per line\n", PerLine(child, lines, runs));
  long messages = 0;
  double listened = 0;
  {
    const Listener listener;
    listened = PerLine(child, lines, runs);
    messages = listener.messages();
  }
  std::printf("with listener: %.2f us per line (%ld messages taken)\n",
              listened, messages);
  SetEnvironmentVariableW(L"QIM_TRACE", nullptr);
  std::printf("traces off:    %.2f us per line\n", PerLine(child, lines, runs));
  return 0;
}
