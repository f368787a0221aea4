// Writes trace lines in a loop, ours (through the services or the macro),
// spdlog's or glog's, so that callgrind can count the instructions of one
// line: run it with
//   valgrind --tool=callgrind --toggle-collect='Counted*' ...
// and divide the collected count by COUNT. Lines go to QIM_TRACE_FILE
// (spdlog's beside it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "BenchLines.h"
#include "QIMTraApplySettings.h"

namespace {

constexpr long kWarmUp = 100;

// Each line inline in its loop, as where a module writes it.
template <void (*Line)()>
void Lines(long count) {
  for (long i = 0; i < count; ++i) Line();
}

void SpdlogLines(spdlog::logger& logger, long count) {
  for (long i = 0; i < count; ++i) qimbench::SpdlogLine(logger);
}

}  // namespace

// The only functions whose instructions are collected: out of line and with
// C linkage, so that their names are plain.
extern "C" __attribute__((noinline)) void CountedOurLines(long count) {
  Lines<qimbench::OurLine>(count);
}

extern "C" __attribute__((noinline)) void CountedOurMacroLines(long count) {
  Lines<qimbench::OurMacroLine>(count);
}

extern "C" __attribute__((noinline)) void CountedGlogLines(long count) {
  Lines<qimbench::GlogVerboseLine>(count);
}

extern "C" __attribute__((noinline)) void CountedSpdlogLines(
    spdlog::logger* logger, long count) {
  SpdlogLines(*logger, count);
}

int main(int argc, char** argv) {
  const char* const mode = argc == 3 ? argv[1] : "";
  // Our line shown, with line details (the thread id and microseconds),
  // hidden by the range, or with the channel off; through the services, or
  // the macro ("ours-macro-...").
  const struct {
    const char* mode;
    const char* settings;
    void (*counted)(long);
    void (*line)();
  } kOurs[] = {
      {"ours", "FLPTRACES", CountedOurLines, qimbench::OurLine},
      {"ours-details", "FLPTRACES,+details=thread+us", CountedOurLines,
       qimbench::OurLine},
      {"ours-hidden", "FLPTRACES=500-500", CountedOurLines, qimbench::OurLine},
      {"ours-off", "FLPTRACES=off", CountedOurLines, qimbench::OurLine},
      {"ours-macro", "FLPTRACES", CountedOurMacroLines, qimbench::OurMacroLine},
      {"ours-macro-hidden", "FLPTRACES=500-500", CountedOurMacroLines,
       qimbench::OurMacroLine},
      {"ours-macro-off", "FLPTRACES=off", CountedOurMacroLines,
       qimbench::OurMacroLine},
  };
  const auto* ours = std::find_if(
      std::begin(kOurs), std::end(kOurs),
      [mode](const auto& our) { return std::strcmp(mode, our.mode) == 0; });
  const bool theirs = std::strcmp(mode, "spdlog") == 0;
  const bool below = std::strcmp(mode, "spdlog-below") == 0;
  const bool glog = std::strcmp(mode, "glog-off") == 0;
  const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (!(ours != std::end(kOurs) || theirs || below || glog) || count <= 0) {
    std::fprintf(stderr,
                 "usage: %s ours|ours-details|ours-hidden|ours-off|ours-macro|"
                 "ours-macro-hidden|ours-macro-off|spdlog|spdlog-below|"
                 "glog-off COUNT\n",
                 argv[0]);
    return 2;
  }
  const std::string target = qimbench::TraceTarget();
  if (target.empty()) {
    std::fprintf(stderr, "set QIM_TRACE_FILE: where the lines go\n");
    return 2;
  }
  QIMTraApplySettings(ours != std::end(kOurs) ? ours->settings : "FLPTRACES",
                      "QIMFLPLineLoop");
  // The first lines pay for what is set up once (thread state, the
  // descriptor's kind, the first time text, glog's verbosity of the call
  // site): they are not collected.
  if (ours != std::end(kOurs)) {
    for (long i = 0; i < kWarmUp; ++i) ours->line();
    ours->counted(count);
    return 0;
  }
  if (glog) {
    Lines<qimbench::GlogVerboseLine>(kWarmUp);
    CountedGlogLines(count);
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
