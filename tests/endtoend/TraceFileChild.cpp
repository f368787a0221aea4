// The scenarios of TraceFileTest.cpp (and of OutputFaultsTest.cpp).
#include <algorithm>

#include "endtoend/TraceChild.h"

namespace qimchild {
namespace {

// Traces `count` lines with SIGPIPE handled as `mode` says, then reports
// whether any signal setting changed. "handle" then writes to standard
// error itself: a closed pipe must still raise SIGPIPE for the program.
int ManyLines(int count, const std::string& mode) {
#if defined(_WIN32)
  if (mode != "default") return 2;
#else
  if (!SetPipeHandling(mode)) return 2;
#endif
  const SignalSettings before = ReadSignalSettings();
  for (int i = 0; i < count; ++i) WriteWarning("line", i);
#if !defined(_WIN32)
  std::printf("SIGPIPE %s\n", PipeDisposition());
#endif
  std::printf("changed signals:%s\n",
              ChangedSignals(before, ReadSignalSettings()).c_str());
  std::printf("handlers in trace libraries:%s\n",
              HandlersInTraceLibraries().c_str());
#if !defined(_WIN32)
  if (mode == "handle") {
    // Fails on every faulty output; only a closed pipe raises SIGPIPE.
    const char kOwn[] = "the program's own line\n";
    const ssize_t written = write(STDERR_FILENO, kOwn, sizeof kOwn - 1);
    static_cast<void>(written);
    std::printf("SIGPIPE handler calls %d\n", static_cast<int>(gPipeSignals));
  }
#endif
  return 0;
}

// Writes `lines` lines tagged `label`, one every `pause` milliseconds, so
// that a test can rename, remove or truncate the trace file meanwhile.
int Paced(int lines, int pause, const std::string& label) {
  const QIMUnicodeString tag(label.c_str());
  for (int i = 0; i < lines; ++i) {
    WriteWarning(tag, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  return 0;
}

// Traces "before" lines in the working folder it was started in, then
// "after" lines with `folder` as its working folder; "fork" makes a child
// there that traces "child" lines instead, which this process waits for.
int AcrossFolders(const char* folder, const std::string& mode) {
  for (int i = 0; i < 3; ++i) WriteWarning("before", i);
  if (chdir(folder) != 0) return 2;
  const char* tag = "after";
#if !defined(_WIN32)
  if (mode == "fork") {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid > 0) {
      int status = 0;
      return waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                 ? WEXITSTATUS(status)
                 : 1;
    }
    if (pid < 0) return 1;
    tag = "child";
  }
#else
  if (mode != "stay") return 2;
#endif
  for (int i = 0; i < 3; ++i) WriteWarning(tag, i);
  return 0;
}

// The names of the files ending in ".log" that this process holds open,
// sorted, or "none"; "-" where open files cannot be listed.
std::string OpenLogFiles() {
#if defined(__linux__)
  DIR* const descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return "-";
  std::vector<std::string> names;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread reads the listing.
  while (const dirent* entry = readdir(descriptors)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(length));
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0) {
      names.push_back(path.substr(path.rfind('/') + 1));
    }
  }
  closedir(descriptors);
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names)
    listed += (listed.empty() ? "" : " ") + name;
  return listed.empty() ? "none" : listed;
#else
  return "-";
#endif
}

// Traces "start" lines, then for each PATH LIMIT pair ("-" for null) sets
// the trace file, prints "result R, open FILES" and traces lines tagged
// "sN", N the pair's number.
int SetTraceFiles(const Arguments& pairs) {
  for (int i = 0; i < 3; ++i) WriteWarning("start", i);
  for (int step = 0; step + 1 < pairs.count; step += 2) {
    const auto given = [&pairs](int index) {
      return std::strcmp(pairs.text(index), "-") == 0 ? nullptr
                                                      : pairs.text(index);
    };
    const int result = QIMTraSetTraceFile(given(step), given(step + 1));
    std::printf("result %d, open %s\n", result, OpenLogFiles().c_str());
    std::fflush(stdout);
    const QIMUnicodeString tag(("s" + std::to_string(step / 2)).c_str());
    for (int i = 0; i < 3; ++i) WriteWarning(tag, i);
  }
  return 0;
}

// `threads` threads trace `lines` lines each while this thread sets the
// trace file to `first`, to `second` with a limit, and to none in turn, as
// fast as it can until they are done (3000 times at most); then prints how
// many times it set one.
int SwitchWhileTracing(int threads, int lines, const char* first,
                       const char* second) {
  std::atomic<bool> done{false};
  std::thread writers([&] {
    RunWriters(threads, lines, "", WriteWarning);
    done.store(true);
  });
  int changes = 0;
  while (!done.load() && changes < 3000) {
    switch (changes++ % 3) {
      case 0:
        QIMTraSetTraceFile(first);
        break;
      case 1:
        QIMTraSetTraceFile(second, "1G");
        break;
      default:
        QIMTraSetTraceFile(nullptr);
        break;
    }
    std::this_thread::yield();
  }
  writers.join();
  std::printf("changes %d\n", changes);
  return 0;
}

#if !defined(_WIN32)
// Makes the trace file refuse lines and take them again, twice: its size
// limit (RLIMIT_FSIZE) set to its current size, then lifted. Lines tagged
// "before", "full", "free", "full again", "end"; those of the "full" ones
// are refused whole, as each starts at the limit. The program ignores
// SIGXFSZ, as a program that wants EFBIG does.
int RefusedLines() {
  const char* path =
      std::getenv("QIM_TRACE_FILE");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr) return 2;
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lifted {};
  if (getrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  const auto limitToCurrentSize = [&] {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    struct rlimit limited = lifted;
    limited.rlim_cur = static_cast<rlim_t>(info.st_size);
    return setrlimit(RLIMIT_FSIZE, &limited) == 0;
  };
  const auto write = [](const char* tag, int lines) {
    for (int i = 0; i < lines; ++i) WriteWarning(tag, i);
  };
  write("before", 5);
  if (!limitToCurrentSize()) return 2;
  write("full", 5);
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  write("free", 5);
  if (!limitToCurrentSize()) return 2;
  write("full again", 5);
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 2;
  write("end", 1);
  return 0;
}
#endif

}  // namespace

const Scenario kTraceFileScenarios[] = {
    {"many", 1, 2,
     [](const Arguments& a) {
       return ManyLines(a.number(0), a.count == 2 ? a.text(1) : "default");
     }},
    {"paced", 3, 3,
     [](const Arguments& a) {
       return Paced(a.number(0), a.number(1), a.text(2));
     }},
    {"set-trace-files", 2, kAnyCount, SetTraceFiles},
    {"switching", 4, 4,
     [](const Arguments& a) {
       return SwitchWhileTracing(a.number(0), a.number(1), a.text(2),
                                 a.text(3));
     }},
    {"across-folders", 2, 2,
     [](const Arguments& a) { return AcrossFolders(a.text(0), a.text(1)); }},
#if !defined(_WIN32)
    {"refused-lines", 0, kAnyCount,
     [](const Arguments&) { return RefusedLines(); }},
#endif
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
