// The scenarios of ForkTest.cpp.
#include "endtoend/TraceChild.h"

namespace qimchild {
namespace {

#if !defined(_WIN32)
// Threads keep tracing while the main thread forks `children` times; each
// child traces `lines` lines and an unfinished one, then exits. Reports on
// standard error how many lines each thread wrote and how the children
// ended.
int ForkWhileTracing(int children, int lines) {
  constexpr int kWriters = 4;
  constexpr int kMostLines = 200000;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool forked = false;
  std::atomic<bool> stop{false};
  int written[kWriters] = {};
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      const QIMUnicodeString tag(("t" + std::to_string(t)).c_str());
      int i = 0;
      for (; i < kMostLines && !stop.load(std::memory_order_relaxed); ++i) {
        WriteWarning(tag, i);
        if (i == 0) {
          const std::lock_guard<std::mutex> hold(mutex);
          ++started;
          changed.notify_all();
        }
      }
      written[t] = i;
      // Still alive at every fork, even when the bound came first.
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return forked; });
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return started == kWriters; });
  }
  int failed = 0;
  for (int child = 0; child < children; ++child) {
    std::fflush(nullptr);  // a child must not write our buffers again
    const pid_t pid = fork();
    if (pid == 0) {
      // A child stuck on a lock that fork() left taken ends here.
      alarm(30);
      const QIMUnicodeString tag(("c" + std::to_string(child)).c_str());
      for (int i = 0; i < lines; ++i) WriteWarning(tag, i);
      QIMFLPTracesServices::TraWarning(tag) << lines;
      // The child has one thread; its exit writes the unfinished line.
      std::exit(0);  // NOLINT(concurrency-mt-unsafe)
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "child %d: status %d\n", child, status);
      ++failed;
    }
  }
  stop.store(true, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> hold(mutex);
    forked = true;
    changed.notify_all();
  }
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < kWriters; ++t) {
    std::fprintf(stderr, "t%d wrote %d\n", t, written[t]);
  }
  std::fprintf(stderr, "%d children exited with 0\n", children - failed);
  return 0;
}

// The main thread writes a line, forks a child that writes one, and writes
// another once the child is gone; the child's id goes to standard output.
int ForkAfterALine() {
  WriteWarning("parent", 1);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    WriteWarning("child", 1);
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return 1;
  }
  std::printf("child %d\n", static_cast<int>(pid));
  WriteWarning("parent", 2);
  return WEXITSTATUS(status);
}
#endif

}  // namespace

const Scenario kForkScenarios[] = {
#if !defined(_WIN32)
    {"fork", 2, 2,
     [](const Arguments& a) {
       return ForkWhileTracing(a.number(0), a.number(1));
     }},
    {"fork-after-a-line", 0, 0,
     [](const Arguments&) { return ForkAfterALine(); }},
#endif
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
