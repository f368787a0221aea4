// The scenarios of SettingsFileTest.cpp.
#include "endtoend/TraceChild.h"

namespace qimchild {
namespace {

// The threads of this process that watch a settings file, by the name the
// facility gives its watcher; -1 where threads cannot be listed by name.
int SettingsFileWatchers() {
#if defined(__linux__)
  DIR* const tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int watchers = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread reads the listing.
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name +
                       "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "qim-trace-cfg") ++watchers;
  }
  closedir(tasks);
  return watchers;
#else
  return -1;
#endif
}

// Opens the default stream's channel through a service, then reports the
// watcher threads.
int Watchers() {
  QIMFLPTracesServices::TraWarning("m") << endl;
  std::printf("watchers %d\n", SettingsFileWatchers());
  return 0;
}

// One line at each level, VERBOSE to ERROR: "MESSAGE - ROUND".
void LineAtEachLevel(const char* message, int round) {
  QIMFLPTracesServices::TraVerbose(message) << round << endl;
  QIMFLPTracesServices::TraDebug(message) << round << endl;
  QIMFLPTracesServices::TraWarning(message) << round << endl;
  QIMFLPTracesServices::TraError(message) << round << endl;
}

// Traces in rounds until standard input ends, then returns at once. Each
// round the main thread writes "tick - ROUND" at each level on FLPTRACES,
// then "beat ROUND" on BEAT, a channel it switched on itself, so that a
// reader knows which rounds are complete. `threads` - 1 more threads write
// "busy tT LEVEL N" lines at each level, more slowly, each through a stream
// of its own on FLPTRACES: the default stream's level is shared by all its
// callers, so threads writing at other levels through it would cut each
// other's lines. Then reports the watcher threads on standard output.
int TraceInRounds(int threads) {
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    WaitForEndOfInput();
    stop.store(true, std::memory_order_relaxed);
  });
  std::vector<std::thread> busy;
  for (int t = 1; t < threads; ++t) {
    busy.emplace_back([&stop, t] {
      QIMFLPTracesStream stream(QIMUnicodeString("FLPTRACES"), nullptr, 300);
      const std::string tag = "busy t" + std::to_string(t) + " ";
      for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        for (const int level : {200, 300, 400, 500}) {
          stream.setLevel(level);
          QIMTraControle control("FLPTRACES");
          if (level >= control.TraGetLevelMin() &&
              level <= control.TraGetLevelMax()) {
            stream << (tag + std::to_string(level) + " ").c_str() << n << endl;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  QIMFLPTracesStream beat(QIMUnicodeString("BEAT"), nullptr, 300);
  beat.activate();
  for (int round = 0; !stop.load(std::memory_order_relaxed); ++round) {
    LineAtEachLevel("tick", round);
    beat << "beat " << round << endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& thread : busy) thread.join();
  reader.join();
  std::printf("watchers %d\n", SettingsFileWatchers());
  return 0;
}

#if !defined(_WIN32)
// TraceInRounds in a child that fork() makes once the facility runs; this
// process waits for it and says how it ended.
int TraceInRoundsForked(int threads) {
  QIMFLPTracesServices::IsActive(300);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int code = TraceInRounds(threads);
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
  std::printf("forked child exited with %d\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
#endif

}  // namespace

const Scenario kSettingsFileScenarios[] = {
    {"watchers", 0, kAnyCount, [](const Arguments&) { return Watchers(); }},
    {"rounds", 1, 1,
     [](const Arguments& a) { return TraceInRounds(a.number(0)); }},
#if !defined(_WIN32)
    {"rounds-forked", 1, 1,
     [](const Arguments& a) { return TraceInRoundsForked(a.number(0)); }},
#endif
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
