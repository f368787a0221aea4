// The scenarios of TraceLinesTest.cpp (and of DesktopTraceTest.cpp).
#include "endtoend/TraceChild.h"

#include "QIMFLPTraceMacros.h"
#include "QIMListValQIMUnicodeString.h"

namespace qimchild {
namespace {

int StreamLines(bool activate) {
  QIMFLPTracesStream stream(300);
  if (activate) stream.activate();
  stream << "alpha " << 42 << endl;
  stream << "beta" << endl;
  return 0;
}

// A line left unfinished by the main thread is written at exit.
int UnfinishedAtExit() {
  QIMFLPTracesServices::TraWarning("no end") << 1;
  return 0;
}

// At exit, the exiting thread's unfinished line is written; that of a
// thread still running is not, as that thread may still add to it.
int UnfinishedInRunningThread() {
  std::mutex mutex;
  std::condition_variable changed;
  bool begun = false;
  std::thread([&] {
    QIMFLPTracesServices::TraError("running") << 1;
    {
      const std::lock_guard<std::mutex> hold(mutex);
      begun = true;
      changed.notify_all();
    }
    // Still running when the process ends.
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  std::unique_lock<std::mutex> hold(mutex);
  changed.wait(hold, [&] { return begun; });
  QIMFLPTracesServices::TraWarning("exiting") << 2;
  return 0;
}

// A line left unfinished by a thread is written when the thread ends.
int UnfinishedInThread() {
  std::thread([] { QIMFLPTracesServices::TraError("thread") << 2; }).join();
  QIMFLPTracesServices::TraWarning("after join") << endl;
  return 0;
}

// Several threads writing whole lines at once through the services, while
// another one keeps changing the default stream's level.
int Threads(int threads, int lines, const std::string& label) {
  std::atomic<bool> done{false};
  std::thread levels(ChangeLevels, std::cref(done));
  RunWriters(threads, lines, label, WriteWarning);
  done.store(true, std::memory_order_relaxed);
  levels.join();
  return 0;
}

// Several threads writing whole lines at once to one stream of a channel of
// its own.
int StreamThreads(int threads, int lines, const std::string& label) {
  char description[] = "shared by several threads";
  QIMFLPTracesStream stream(QIMUnicodeString("OWNSTREAM"), description, 300);
  RunWriters(threads, lines, label,
             [&stream](const QIMUnicodeString& tag, int index) {
               stream << "[" << stream.getPrefix() << "] - WARNING - " << tag
                      << " - " << index << endl;
             });
  return 0;
}

// Lines written before a crash are out: no line waits in a buffer. The
// unfinished one is lost with the process.
int AbortAfter(int lines) {
  for (int i = 0; i < lines; ++i) WriteWarning("before abort", i);
  QIMFLPTracesServices::TraError("unfinished") << lines;
#if defined(_WIN32)
  // The abrupt end of a Windows process: no exit handler, no thread's end
  // and no message box run.
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), qimtest::kTerminatedCode);
  return 1;
#else
  const struct rlimit noCore {};
  setrlimit(RLIMIT_CORE, &noCore);
  std::abort();
#endif
}

// A whole line, and with `leaveUnfinished` one without its end, which the
// facility must end and write on its own.
void TraceFromDestructor(const char* what, bool leaveUnfinished) {
  WriteWarning(what, 1);
  if (leaveUnfinished) QIMFLPTracesServices::TraWarning(what) << 2;
}

// Traces from its destructor once armed.
struct TracesWhenDestroyed {
  const char* what = nullptr;
  bool leaveUnfinished = false;

  TracesWhenDestroyed() = default;
  TracesWhenDestroyed(const TracesWhenDestroyed&) = delete;
  TracesWhenDestroyed& operator=(const TracesWhenDestroyed&) = delete;
  ~TracesWhenDestroyed() {
    if (what != nullptr) TraceFromDestructor(what, leaveUnfinished);
  }
};
TracesWhenDestroyed gStatic;
thread_local TracesWhenDestroyed tlsObject;

// At exit: the main thread's thread_local objects go first, then the
// program's static objects, each tracing from its destructor.
int ExitDestructors() {
  tlsObject.what = "thread_local destructor";
  gStatic.what = "static destructor";
  gStatic.leaveUnfinished = true;
  return 0;
}

// A thread that ends traces from a thread_local destructor, and then from
// the destructor of a key that the program created after the facility's
// own: by then the facility has already let go of the thread's lines.
int ThreadDestructors() {
  pthread_key_t key;
  if (pthread_key_create(&key, [](void* what) {
        TraceFromDestructor(static_cast<const char*>(what), true);
      }) != 0) {
    return 1;
  }
  static char kKeyDestructor[] = "key destructor";
#if defined(_WIN32)
  // MinGW's emulated thread_local storage is freed by a key destructor of
  // its own, which may run before the object's destructor: the object is
  // then a new one. One thread for each destructor.
  std::thread([] { tlsObject.what = "thread_local destructor"; }).join();
  std::thread([key] { pthread_setspecific(key, kKeyDestructor); }).join();
#else
  std::thread([key] {
    tlsObject.what = "thread_local destructor";
    pthread_setspecific(key, kKeyDestructor);
  }).join();
#endif
  QIMFLPTracesServices::TraWarning("after join") << endl;
  return 0;
}

// A message of 1 MiB, made of every byte but NUL and the line end, goes out
// as one line while another thread writes short lines.
int LargeMessage(int shortLines) {
  const std::string message = qimtest::LargeMessage();
  std::thread other(
      [shortLines] { RunWriters(1, shortLines, "", WriteWarning); });
  QIMFLPTracesServices::TraWarning(message.c_str()) << endl;
  other.join();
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

// A module's function that may return early, as QIMFLPTraceScope sees it.
std::size_t Measure(bool early) {
  QIMFLPTraceScope trace("Measure");
  if (early) return 0;
  trace.setResult(sizeof(std::uint32_t));
  return sizeof(std::uint32_t);
}

// One that leaves by an exception.
void Fail() {
  QIMFLPTraceScope trace("Fail", 500);
  throw std::runtime_error("no parts");
}

// The values a module inserts as they come, without a cast, and the entry
// and exit lines of functions left in every way.
int OrdinaryValues() {
  const std::string name = "wheel";
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const void* const address = reinterpret_cast<const void*>(0x1f2e3dULL);
  QIMFLPTracesServices::TraDebug("values")
      << sizeof(std::uint32_t) << " " << name << " " << address << " " << 5L
      << endl;
  Measure(true);
  Measure(false);
  try {
    Fail();
  } catch (const std::runtime_error& error) {
    QIMFLPTracesServices::TraError("caught")
        << std::string(error.what()) << endl;
  }
  return 0;
}

// A line in several scripts, as a module writes the names of its objects.
int Texts() {
  QIMFLPTracesServices::TraWarning(qimtest::kScriptsText) << endl;
  return 0;
}

#if defined(_WIN32)
// Writes the line of Texts() to a console screen buffer of its own, made
// its standard error, and prints what the console shows on the buffer's
// first row, in UTF-8, blanks at its end left out; then writes the line
// again to the standard error it had.
int ToConsole() {
  const HANDLE buffer = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return 2;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, buffer);
  Texts();
  SetStdHandle(STD_ERROR_HANDLE, error);
  wchar_t row[120];
  DWORD read = 0;
  if (ReadConsoleOutputCharacterW(buffer, row, 120, COORD{0, 0}, &read) == 0) {
    return 3;
  }
  while (read > 0 && row[read - 1] == L' ') --read;
  std::string shown(4 * read, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, row, static_cast<int>(read), &shown[0],
                          static_cast<int>(shown.size()), nullptr, nullptr);
  shown.resize(static_cast<std::size_t>(length));
  std::printf("console: %s\n", shown.c_str());
  CloseHandle(buffer);
  return Texts();
}
#endif

// Lines of the trace macros with their source places, of each form, as
// builds that ask for them write them: file and line, then the function
// too.
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 1
void PlacedLines() {
  QIMFLP_WARNING("part count") << 3 << endl;
  QIMFLP_ERROR("") << "no message" << endl;
  QIMFLP_DEBUG_HEADER() << "header only" << endl;
  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  QIMFLP_DEBUG("parts") << parts;
  QIMFLP_TRACE_SCOPE(scope, "BuildTree");
  scope.setResult(12);
}
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 2
void PlacedLinesWithFunction() {
  QIMFLP_VERBOSE("visiting") << "node 7" << endl;
  QIMFLP_TRACE_ENTRY_EXIT(1, 500, "Load", "") << endl;
}
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0

int Places() {
  PlacedLines();
  PlacedLinesWithFunction();
  return 0;
}

#if defined(__linux__)
// The resident memory of this process, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// `count` streams, each of a name of its own and switched on, on each of
// which `threads` threads write one line, and the default stream a line
// begun inside another, which takes a channel of its own. Says the resident
// memory once the streams are made, once the lines are written while the
// threads still run, as long-lived threads do, and once the streams are
// gone.
int ManyChannels(int count, int threads) {
  std::vector<std::unique_ptr<QIMFLPTracesStream>> streams;
  streams.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    streams.push_back(std::make_unique<QIMFLPTracesStream>(
        QIMUnicodeString(("C" + std::to_string(i)).c_str()), nullptr, 300));
    streams.back()->activate();
  }
  const long made = ResidentKiB();
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  bool measured = false;
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      QIMFLPTracesServices::TraWarning("outer") << [] {
        QIMFLPTracesServices::TraWarning("inner") << endl;
        return 1;
      }() << endl;
      for (const auto& stream : streams) *stream << "t" << t << endl;
      std::unique_lock<std::mutex> hold(mutex);
      ++done;
      changed.notify_all();
      changed.wait(hold, [&] { return measured; });
    });
  }
  long written = 0;
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return done == threads; });
    written = ResidentKiB();
    measured = true;
    changed.notify_all();
  }
  for (std::thread& writer : writers) writer.join();
  streams.clear();
  std::printf("resident KiB: made %ld, written %ld, destroyed %ld\n", made,
              written, ResidentKiB());
  return 0;
}
#endif

}  // namespace

const Scenario kTraceLinesScenarios[] = {
    {"stream", 0, kAnyCount,
     [](const Arguments&) { return StreamLines(false); }},
    {"stream-activated", 0, kAnyCount,
     [](const Arguments&) { return StreamLines(true); }},
    {"unfinished", 0, kAnyCount,
     [](const Arguments&) { return UnfinishedAtExit(); }},
    {"services", 0, kAnyCount, [](const Arguments&) { return ServiceLines(); }},
    {"ordinary-values", 0, kAnyCount,
     [](const Arguments&) { return OrdinaryValues(); }},
    {"unfinished-thread", 0, kAnyCount,
     [](const Arguments&) { return UnfinishedInThread(); }},
    {"unfinished-running", 0, kAnyCount,
     [](const Arguments&) { return UnfinishedInRunningThread(); }},
    {"threads", 2, 3,
     [](const Arguments& a) {
       return Threads(a.number(0), a.number(1), a.count == 3 ? a.text(2) : "");
     }},
    {"stream-threads", 2, 3,
     [](const Arguments& a) {
       return StreamThreads(a.number(0), a.number(1),
                            a.count == 3 ? a.text(2) : "");
     }},
    {"abort", 1, 1, [](const Arguments& a) { return AbortAfter(a.number(0)); }},
    {"exit-destructors", 0, kAnyCount,
     [](const Arguments&) { return ExitDestructors(); }},
    {"thread-destructors", 0, kAnyCount,
     [](const Arguments&) { return ThreadDestructors(); }},
    {"large", 1, 1,
     [](const Arguments& a) { return LargeMessage(a.number(0)); }},
    {"texts", 0, kAnyCount, [](const Arguments&) { return Texts(); }},
#if defined(__linux__)
    {"many-channels", 2, 2,
     [](const Arguments& a) { return ManyChannels(a.number(0), a.number(1)); }},
#endif
#if defined(_WIN32)
    {"console", 0, kAnyCount, [](const Arguments&) { return ToConsole(); }},
#endif
    {"places", 0, kAnyCount, [](const Arguments&) { return Places(); }},
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
