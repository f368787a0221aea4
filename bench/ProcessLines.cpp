// Times trace lines that several processes write into one trace file at
// once, as a service made of many processes does: with QIM_TRACE_FILE_LIMIT
// set, the cost of its rotation shared between them. Run as
//   QIMFLPProcessLines PROCESSES THREADS LINES
// with QIM_TRACE_FILE (and QIM_TRACE_FILE_LIMIT) set; each of PROCESSES
// processes starts THREADS threads, which write LINES lines each once all
// are ready, each line timed. Prints one JSON object: the wall time of the
// whole run per line, and the median, 99th percentile and worst of the
// lines' own times, in ns. Run once with a limit and once without, the
// cost of the limit is the ratio of the two.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "BenchLines.h"
#include "QIMTraApplySettings.h"

namespace {

std::int64_t NowNanoseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Returns once the other end of the gate is closed, so that every process
// starts writing at the same moment.
void WaitAtGate(int gate) {
  char byte;
  ssize_t got;
  do {
    got = read(gate, &byte, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
}

// One process: its threads' lines, each line's time stored at `times`.
int WriteLines(int threads, long lines, int gate, std::int64_t* times) {
  QIMTraApplySettings("FLPTRACES", "bench");
  WaitAtGate(gate);
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([lines, out = times + t * lines] {
      for (long i = 0; i < lines; ++i) {
        const std::int64_t start = NowNanoseconds();
        qimbench::OurLine();
        out[i] = NowNanoseconds() - start;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  return 0;
}

std::int64_t At(const std::vector<std::int64_t>& sorted, double fraction) {
  const auto index = static_cast<std::size_t>(
      fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROCESSES THREADS LINES\n", argv[0]);
    return 2;
  }
  const int processes = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const long lines = std::atol(argv[3]);
  if (processes < 1 || threads < 1 || lines < 1) return 2;
  const std::size_t count = static_cast<std::size_t>(processes) *
                            static_cast<std::size_t>(threads) *
                            static_cast<std::size_t>(lines);
  // Each child stores its lines' times here, for this process to read.
  void* shared =
      mmap(nullptr, count * sizeof(std::int64_t), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int gate[2];
  if (shared == MAP_FAILED || pipe(gate) != 0) {
    std::perror("QIMFLPProcessLines");
    return 1;
  }
  auto* const times = static_cast<std::int64_t*>(shared);
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      _exit(
          WriteLines(threads, lines, gate[0],
                     times + static_cast<std::ptrdiff_t>(p) * threads * lines));
    }
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Every child has set its settings by now or soon will: a line written
  // before they all run is timed like any other.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t start = NowNanoseconds();
  close(gate[1]);
  int failed = 0;
  for (const pid_t child : children) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  const std::int64_t wall = NowNanoseconds() - start;
  if (failed != 0) {
    std::fprintf(stderr, "%d writers failed\n", failed);
    return 1;
  }
  std::vector<std::int64_t> sorted(times, times + count);
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "{\"processes\": %d, \"threads\": %d, \"lines\": %ld, "
      "\"wall_ns_per_line\": %.1f, \"median_ns\": %lld, \"p99_ns\": %lld, "
      "\"worst_ns\": %lld}\n",
      processes, threads, lines,
      static_cast<double>(wall) / static_cast<double>(count),
      static_cast<long long>(At(sorted, 0.5)),
      static_cast<long long>(At(sorted, 0.99)),
      static_cast<long long>(sorted.back()));
  return 0;
}
