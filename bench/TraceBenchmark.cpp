// Times our trace lines beside spdlog's (and a hidden line beside glog's),
// in one program and one run, so that every ratio is taken within one
// process. Each case sets the trace
// settings it needs (QIMTraApplySettings); where enabled lines go is the
// program's QIM_TRACE_FILE, /dev/null or a file, and spdlog writes beside
// it. Without QIM_TRACE_FILE only the cases that write nothing run.
// bench/compare runs it for both targets and prints the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "BenchLines.h"
#include "CountingNew.h"
#include "QIMTraApplySettings.h"

namespace {

using qimbench::Services;

// Heap allocations per iteration of the calling thread; summed over the
// threads and divided by all their iterations.
class AllocationCount {
 public:
  AllocationCount() : start_(qimbench::AllocationsOfThisThread()) {}
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  void report(benchmark::State& state) const {
    state.counters["allocs_per_line"] = benchmark::Counter(
        static_cast<double>(qimbench::AllocationsOfThisThread() - start_),
        benchmark::Counter::kAvgIterations);
  }

 private:
  long long start_;
};

// A file target grows by every line: start each run on an empty one.
void Empty(const std::string& path) {
  if (path != "/dev/null" && truncate(path.c_str(), 0) != 0 &&
      errno != ENOENT) {
    std::perror(path.c_str());
  }
}

// Gives FLPTRACES the settings a case needs, from the first thread only.
void Set(const benchmark::State& state, const char* entries) {
  if (state.thread_index() == 0) QIMTraApplySettings(entries, "bench");
}

// The line's bytes, as one write(2): the floor of a line that reaches the
// operating system.
constexpr char kLineBytes[] =
    "[FLPTRACES] - 24-01-31 09:05:07 - WARNING - message - 3\n";

void InactiveInsertion(benchmark::State& state) {
  Set(state, "FLPTRACES=off");
  QIMFLPTracesStream& stream = qimbench::StreamAccess::DefaultStream();
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) stream << 3;
  allocations.report(state);
}

void HiddenService(benchmark::State& state, const char* settings) {
  Set(state, settings);
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::OurLine();
  allocations.report(state);
}

void HiddenMacroLine(benchmark::State& state, const char* settings) {
  Set(state, settings);
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::OurMacroLine();
  allocations.report(state);
}

template <void (*Line)()>
void SkippedRateLimitedLine(benchmark::State& state, const char* settings) {
  Set(state, settings);
  Line();  // the first call, which passes a FIRST_N or EVERY_MS site
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) Line();
  allocations.report(state);
}

// A line that the range hides while the recorder keeps the last 1000
// such lines: made whole, and copied into the recorder's ring.
void KeptLine(benchmark::State& state) {
  Set(state, "FLPTRACES=500-500,+recent=1000");
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::OurLine();
  allocations.report(state);
  // The cases after this one run without the recorder.
  Set(state, "+recent=off");
}

void GlogVerboseOff(benchmark::State& state) {
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::GlogVerboseLine();
  allocations.report(state);
}

void SpdlogBelowLevel(benchmark::State& state, spdlog::logger& logger) {
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::SpdlogLine(logger);
  allocations.report(state);
}

void TimeText(benchmark::State& state) {
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(Services::GetTimeAsString());
  allocations.report(state);
}

void UncachedTimeText(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%y-%m-%d %H:%M:%S", &local);
    benchmark::DoNotOptimize(text);
  }
}

// Our lines, with the line details that `settings` ask for.
void OurLines(benchmark::State& state, const std::string& target,
              const char* settings) {
  Set(state, settings);
  if (state.thread_index() == 0) Empty(target);
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::OurLine();
  allocations.report(state);
  state.SetItemsProcessed(state.iterations());
}

void SpdlogLines(benchmark::State& state, spdlog::logger& logger,
                 const std::string& target) {
  if (state.thread_index() == 0) Empty(target);
  const AllocationCount allocations;
  for ([[maybe_unused]] auto _ : state) qimbench::SpdlogLine(logger);
  allocations.report(state);
  state.SetItemsProcessed(state.iterations());
}

void WriteOnly(benchmark::State& state, const std::string& target) {
  Empty(target);
  const int fd =
      open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot open the trace target");
    return;
  }
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(write(fd, kLineBytes, sizeof kLineBytes - 1));
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

void WithThreads(benchmark::internal::Benchmark* bench) {
  bench->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
}

// Registers every case; those that write lines only when QIM_TRACE_FILE
// says where.
void RegisterCases() {
  // Kept for the life of the program, as the cases use them.
  static std::shared_ptr<spdlog::logger> quiet;
  static std::shared_ptr<spdlog::logger> logger;
  quiet = qimbench::MakeSpdlogLogger("/dev/null");
  quiet->set_level(spdlog::level::err);  // its warnings are below level
  benchmark::RegisterBenchmark("InactiveInsertion/ours", InactiveInsertion);
  benchmark::RegisterBenchmark("HiddenService/ours/range",
                               [](benchmark::State& state) {
                                 HiddenService(state, "FLPTRACES=500-500");
                               });
  benchmark::RegisterBenchmark(
      "HiddenService/ours/channel_off",
      [](benchmark::State& state) { HiddenService(state, "FLPTRACES=off"); });
  benchmark::RegisterBenchmark("MacroLine/ours/range",
                               [](benchmark::State& state) {
                                 HiddenMacroLine(state, "FLPTRACES=500-500");
                               });
  benchmark::RegisterBenchmark(
      "MacroLine/ours/channel_off",
      [](benchmark::State& state) { HiddenMacroLine(state, "FLPTRACES=off"); });
  benchmark::RegisterBenchmark("KeptLine/ours/recent", KeptLine);
  benchmark::RegisterBenchmark(
      "RateLimitedLine/ours/every_n/channel_off", [](benchmark::State& state) {
        SkippedRateLimitedLine<qimbench::OurEveryNLine>(state, "FLPTRACES=off");
      });
  benchmark::RegisterBenchmark(
      "RateLimitedLine/ours/first_n/skipped", [](benchmark::State& state) {
        SkippedRateLimitedLine<qimbench::OurFirstNLine>(state, "FLPTRACES");
      });
  benchmark::RegisterBenchmark(
      "RateLimitedLine/ours/every_ms/skipped", [](benchmark::State& state) {
        SkippedRateLimitedLine<qimbench::OurEveryMsLine>(state, "FLPTRACES");
      });
  benchmark::RegisterBenchmark(
      "BelowLevel/spdlog",
      [](benchmark::State& state) { SpdlogBelowLevel(state, *quiet); });
  benchmark::RegisterBenchmark("VerboseOff/glog", GlogVerboseOff);
  benchmark::RegisterBenchmark("TimeText/ours", TimeText);
  benchmark::RegisterBenchmark("TimeText/uncached_strftime", UncachedTimeText);

  static const std::string target = qimbench::TraceTarget();
  if (target.empty()) {
    std::fprintf(stderr,
                 "QIM_TRACE_FILE is not set: the cases that write lines "
                 "(/dev/null or a file) are left out\n");
    return;
  }
  static const std::string spdlogTarget =
      qimbench::BesideTarget(target, ".spdlog");
  static const std::string writeTarget =
      qimbench::BesideTarget(target, ".write");
  const std::string kind = target == "/dev/null" ? "devnull" : "file";
  benchmark::AddCustomContext("lines to", target);
  logger = qimbench::MakeSpdlogLogger(spdlogTarget);
  WithThreads(benchmark::RegisterBenchmark(
      ("Line/ours/" + kind).c_str(), [](benchmark::State& state) {
        OurLines(state, target, "FLPTRACES,+details=off");
      }));
  benchmark::RegisterBenchmark(("DetailsLine/ours/" + kind).c_str(),
                               [](benchmark::State& state) {
                                 OurLines(state, target,
                                          "FLPTRACES,+details=thread+us");
                               })
      ->UseRealTime();
  WithThreads(benchmark::RegisterBenchmark(
      ("Line/spdlog/" + kind).c_str(), [](benchmark::State& state) {
        SpdlogLines(state, *logger, spdlogTarget);
      }));
  benchmark::RegisterBenchmark(
      ("Write/" + kind).c_str(),
      [](benchmark::State& state) { WriteOnly(state, writeTarget); })
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterCases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
