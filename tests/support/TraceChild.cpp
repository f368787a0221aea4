// The program that end-to-end tests run as a child: each scenario writes
// traces in one way, and the test checks the bytes that reached the output.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMTraApplySettings.h"
#include "QIMTraControle.h"
#include "QIMTrace.h"

namespace {

// The calling program's SIGPIPE handling, to show that tracing left it
// alone.
const char* PipeDisposition() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

int StreamLines(bool activate) {
  QIMFLPTracesStream stream(300);
  if (activate) stream.activate();
  stream << "alpha " << 42 << endl;
  stream << "beta" << endl;
  return 0;
}

int ManyLines(int count) {
  for (int i = 0; i < count; ++i) {
    QIMFLPTracesServices::TraWarning("line") << i << endl;
  }
  std::printf("SIGPIPE %s\n", PipeDisposition());
  return 0;
}

// Lines at 200, 300 and 500 on FLPTRACES (through the level-setting
// services), OTHER (standard output) and NOISY (standard error).
int Channels() {
  QIMTrace other("OTHER", nullptr, QIMTraModeStandard, "STDOUT", 64);
  QIMTrace noisy("NOISY", nullptr, QIMTraModeStandard, "STDERR", 64);
  using Service = QIMFLPTracesStream& (*)(QIMUnicodeString);
  const struct {
    int level;
    Service service;
  } kLevels[] = {{200, &QIMFLPTracesServices::TraVerbose},
                 {300, &QIMFLPTracesServices::TraDebug},
                 {500, &QIMFLPTracesServices::TraError}};
  for (const auto& line : kLevels) {
    const std::string level = std::to_string(line.level);
    line.service("flp") << endl;
    other.TraPut(line.level, ("other " + level).c_str());
    other.TraPutLN(line.level, "");
    noisy.TraPut(line.level, ("noisy " + level).c_str());
    noisy.TraPutLN(line.level, "");
  }
  return 0;
}

// Applies each setting in turn, printing how many entries were malformed,
// then writes the lines of Channels(). "@activate" instead switches the
// three channels on through the streams' activate(). `source` "-" names no
// source.
int ApplyInTurn(const char* source, char** settings, int count) {
  const char* const named = std::strcmp(source, "-") == 0 ? nullptr : source;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(settings[i], "@activate") == 0) {
      for (const char* name : {"FLPTRACES", "OTHER", "NOISY"}) {
        QIMFLPTracesStream(QIMUnicodeString(name), nullptr, 300).activate();
      }
      std::printf("activated\n");
    } else {
      std::printf("malformed %d\n", QIMTraApplySettings(settings[i], named));
    }
    // Before the lines that OTHER writes to the same descriptor.
    std::fflush(stdout);
    Channels();
  }
  return 0;
}

// Tracing threads and one thread changing the range of channel LIVE, in
// lockstep: generation g shows only 300 (g even) or only 500 (g odd). Once it
// sees g, every thread asks a new trace control whether 300 and 500 are
// shown and writes a line at each level, saying what the control answered:
// "t3 g5 500 in". While they wait for the next generation, the threads go on
// asking and writing at 200, which no generation shows, so that settings
// change under readers. Exits 3 when the run outlasts its deadline.
int LiveSettings(int threads, int generations) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::atomic<int> generation{0};
  std::atomic<int> written{0};
  std::atomic<bool> late{false};
  const auto overdue = [&] {
    if (std::chrono::steady_clock::now() > deadline) late = true;
    return late.load();
  };
  const auto write = [](QIMTrace& channel, const std::string& text, int level) {
    const QIMTraControle control("LIVE");
    const bool shown =
        level >= control.TraGetLevelMin() && level <= control.TraGetLevelMax();
    channel.TraPut(level, text.c_str());
    channel.TraPut(level, shown ? " in" : " out");
    channel.TraPutLN(level, "");
  };
  std::vector<std::thread> tracers;
  tracers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    tracers.emplace_back([&, t] {
      QIMTrace channel("LIVE", nullptr, QIMTraModeStandard, "STDERR", 64);
      const std::string tag = "t" + std::to_string(t) + " g";
      for (int g = 1; g <= generations; ++g) {
        while (generation.load(std::memory_order_acquire) < g) {
          if (overdue()) return;
          write(channel, tag + std::to_string(g) + " 200", 200);
          std::this_thread::yield();
        }
        for (const int level : {300, 500}) {
          write(channel, tag + std::to_string(g) + " " + std::to_string(level),
                level);
        }
        written.fetch_add(1, std::memory_order_release);
      }
    });
  }
  std::thread setter([&] {
    for (int g = 1; g <= generations; ++g) {
      QIMTraApplySettings(g % 2 == 0 ? "LIVE=300-300" : "LIVE=500-500", "live");
      generation.store(g, std::memory_order_release);
      while (written.load(std::memory_order_acquire) < threads * g) {
        if (overdue()) return;
        std::this_thread::yield();
      }
    }
  });
  setter.join();
  for (std::thread& tracer : tracers) tracer.join();
  return late ? 3 : 0;
}

// A line left unfinished by the main thread is written at exit.
int UnfinishedAtExit() {
  QIMFLPTracesServices::TraWarning("no end") << 1;
  return 0;
}

// A line left unfinished by a thread is written when the thread ends.
int UnfinishedInThread() {
  std::thread([] { QIMFLPTracesServices::TraError("thread") << 2; }).join();
  QIMFLPTracesServices::TraWarning("after join") << endl;
  return 0;
}

// Several threads writing whole lines at once through the services.
int Threads(int threads, int lines) {
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, lines] {
      const QIMUnicodeString tag(("t" + std::to_string(t)).c_str());
      for (int i = 0; i < lines; ++i) {
        QIMFLPTracesServices::TraWarning(tag) << i << endl;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  return 0;
}

// The two lines that a module's developer checks first.
int ServiceLines() {
  QIMFLPTracesServices::TraWarning("m") << 3 << endl;
  QIMFLPTracesServices::TraError("m") << 5 << endl;
  // The level stays set, shown or not.
  std::printf("level %d\n", QIMFLPTracesServices::TraWarning().getLevel());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: TraceChild stream|stream-activated|many N|channels|"
               "unfinished|unfinished-thread|threads T N|services|"
               "apply SOURCE SETTING...|live T G\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string scenario = argv[1];
  if (scenario == "stream") return StreamLines(false);
  if (scenario == "stream-activated") return StreamLines(true);
  if (scenario == "many" && argc == 3) return ManyLines(std::atoi(argv[2]));
  if (scenario == "channels") return Channels();
  if (scenario == "unfinished") return UnfinishedAtExit();
  if (scenario == "services") return ServiceLines();
  if (scenario == "unfinished-thread") return UnfinishedInThread();
  if (scenario == "threads" && argc == 4) {
    return Threads(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (scenario == "apply" && argc >= 3) {
    return ApplyInTurn(argv[2], argv + 3, argc - 3);
  }
  if (scenario == "live" && argc == 4) {
    return LiveSettings(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  return Usage();
}
