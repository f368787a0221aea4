/*
 * Picks the benchmarks' output paths from the environment and builds the spdlog logger that writes
 * to one of them.
 */
#include "BenchLines.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <cstdlib>

namespace qimbench {

std::string TraceTarget() {
  // Read before any benchmark thread starts.
  const char* path =
      std::getenv("QIM_TRACE_FILE");  // NOLINT(concurrency-mt-unsafe)
  // A std::string must not be built from null, so unset and empty look alike to callers.
  return path != nullptr ? path : "";
}

std::string BesideTarget(const std::string& target, const char* suffix) {
  // A suffix would name a real file, such as /dev/null.spdlog, instead of the device.
  return target == "/dev/null" ? target : target + suffix;
}

std::shared_ptr<spdlog::logger> MakeSpdlogLogger(const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
  auto logger = std::make_shared<spdlog::logger>("FLPTRACES", sink);
  // %C is the two-digit year.
  logger->set_pattern("[%n] - %C-%m-%d %H:%M:%S - %v");
  // Trace is the lowest level, so each line leaves the stdio buffer at once instead of being
  // batched.
  logger->flush_on(spdlog::level::trace);
  logger->set_level(spdlog::level::trace);
  return logger;
}

}  // namespace qimbench
