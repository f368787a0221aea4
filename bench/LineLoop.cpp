// Writes trace lines in a loop, ours or spdlog's, so that callgrind can
// count the instructions of one line: run it with
//   valgrind --tool=callgrind --toggle-collect='Counted*' ...
// and divide the collected count by COUNT. Lines go to QIM_TRACE_FILE
// (spdlog's beside it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchLines.h"
#include "QIMTraApplySettings.h"

namespace {

constexpr long kWarmUp = 100;

void OurLines(long count) {
  for (long i = 0; i < count; ++i) qimbench::OurLine();
}

void SpdlogLines(spdlog::logger& logger, long count) {
  for (long i = 0; i < count; ++i) qimbench::SpdlogLine(logger);
}

}  // namespace

// The only functions whose instructions are collected: out of line and with
// C linkage, so that their names are plain.
extern "C" __attribute__((noinline)) void CountedOurLines(long count) {
  OurLines(count);
}

extern "C" __attribute__((noinline)) void CountedSpdlogLines(
    spdlog::logger* logger, long count) {
  SpdlogLines(*logger, count);
}

int main(int argc, char** argv) {
  const char* const mode = argc == 3 ? argv[1] : "";
  // Our line shown, hidden by the range, or with the channel off.
  const char* ourSettings = nullptr;
  if (std::strcmp(mode, "ours") == 0) ourSettings = "FLPTRACES";
  if (std::strcmp(mode, "ours-hidden") == 0) ourSettings = "FLPTRACES=500-500";
  if (std::strcmp(mode, "ours-off") == 0) ourSettings = "FLPTRACES=off";
  const bool ours = ourSettings != nullptr;
  const bool theirs = std::strcmp(mode, "spdlog") == 0;
  const bool below = std::strcmp(mode, "spdlog-below") == 0;
  const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (!(ours || theirs || below) || count <= 0) {
    std::fprintf(stderr,
                 "usage: %s ours|ours-hidden|ours-off|spdlog|spdlog-below "
                 "COUNT\n",
                 argv[0]);
    return 2;
  }
  const std::string target = qimbench::TraceTarget();
  if (target.empty()) {
    std::fprintf(stderr, "set QIM_TRACE_FILE: where the lines go\n");
    return 2;
  }
  QIMTraApplySettings(ours ? ourSettings : "FLPTRACES", "QIMFLPLineLoop");
  // The first lines pay for what is set up once (thread state, the
  // descriptor's kind, the first time text): they are not collected.
  if (ours) {
    OurLines(kWarmUp);
    CountedOurLines(count);
    return 0;
  }
  const auto logger =
      qimbench::MakeSpdlogLogger(qimbench::BesideTarget(target, ".spdlog"));
  // Its warnings below the logger's level.
  if (below) logger->set_level(spdlog::level::err);
  SpdlogLines(*logger, kWarmUp);
  CountedSpdlogLines(logger.get(), count);
  return 0;
}
