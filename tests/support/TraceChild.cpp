// The program that end-to-end tests run as a child: each scenario writes
// traces in one way, and the test checks the bytes that reached the output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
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
               "unfinished|unfinished-thread|threads T N|services\n");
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
  return Usage();
}
