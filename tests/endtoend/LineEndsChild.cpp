// The child that the end-to-end line tests run: threads that write lines
// under settings that stay or change, to standard error or the trace file
// that the environment names.
//
// usage: LineEndsChild soak THREADS LINES
//        LineEndsChild settings-changes THREADS LINES
//        LineEndsChild signal
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMTraApplySettings.h"

namespace {

using Services = QIMFLPTracesServices;

struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

template <typename Write>
void RunThreads(int threads, Write write) {
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int thread = 0; thread < threads; ++thread) {
    running.emplace_back(write, thread);
  }
  for (std::thread& thread : running) thread.join();
}

// Under settings that stay as the environment gave them (levels 300 to
// 500), each thread writes, again and again, a hidden line, a line without
// a header at a shown level, and a shown service line: the two shown lines
// must each go out, whatever the hidden one before them.
void Soak(int threads, int lines) {
  RunThreads(threads, [lines](int thread) {
    QIMFLPTracesStream& stream = DefaultStream::Get();
    for (int line = 0; line < lines; ++line) {
      Services::TraVerbose("hidden") << thread << " " << line << endl;
      stream.setLevel(300);
      stream << "bare " << thread << " " << line << endl;
      Services::TraWarning("shown") << thread << " " << line << endl;
    }
  });
}

// While one thread changes the channel's settings as fast as it can, the
// others write lines of several pieces: each line that goes out is whole.
void SettingsChanges(int threads, int lines) {
  std::atomic<bool> done{false};
  std::thread changer([&done] {
    const char* const kSettings[] = {"FLPTRACES", "FLPTRACES=off",
                                     "FLPTRACES=400-500", "FLPTRACES=100-300"};
    for (unsigned round = 0; !done.load(); ++round) {
      QIMTraApplySettings(kSettings[round % 4], "changes");
    }
  });
  RunThreads(threads, [lines](int thread) {
    for (int line = 0; line < lines; ++line) {
      Services::TraWarning("w") << thread << " of " << line << " end" << endl;
      Services::TraDebug("d") << thread << " of " << line << " end" << endl;
    }
  });
  done.store(true);
  changer.join();
}

// A value computed by a function that traces a line of its own.
const char* Describe(int part) {
  Services::TraVerbose("describe") << "part " << part << endl;
  return "found";
}

extern "C" void TraceFromHandler(int /*signal*/) {
  Services::TraError("signal") << endl;
}

// A signal handler that traces while its thread is between two pieces of a
// line. The thread has traced a line inside another before: the channels
// and line buffers that such lines need are there, and the handler's trace
// allocates nothing.
void SignalBetweenPieces() {
  Services::TraDebug("before") << Describe(1) << endl;
  std::signal(SIGTERM, TraceFromHandler);
  Services::TraWarning("main") << "a";
  std::raise(SIGTERM);
  DefaultStream::Get() << "b" << endl;
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "signal") == 0) {
    SignalBetweenPieces();
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: LineEndsChild soak|settings-changes THREADS LINES\n"
                 "       LineEndsChild signal\n");
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const int lines = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "soak") == 0) {
    Soak(threads, lines);
  } else if (std::strcmp(argv[1], "settings-changes") == 0) {
    SettingsChanges(threads, lines);
  } else {
    return 2;
  }
  return 0;
}
