// The scenarios of TraceSettingsTest.cpp.
#include "endtoend/TraceChild.h"

namespace qimchild {
namespace {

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
    QIMTraControle control("LIVE");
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

// With FLPTRACES=400-500: threads that write lines of shown and of hidden
// levels at once, each at its own level. "values": t0's warnings are shown,
// t1's verbose and t2's debug lines (with values) hidden. "reverse": t0's
// debug lines hidden, t1's and t2's warnings shown. "header-only": t0
// writes header-only warnings at its level 400, t1 the same at 200, which
// it sets with TraVerbose between them, and t2 hidden debug lines.
int MixedLevels(const std::string& mode, int lines) {
  using Services = QIMFLPTracesServices;
  using Writer = std::function<void(int)>;
  std::vector<Writer> writers;
  if (mode == "values") {
    writers = {
        [](int i) { Services::TraWarning("t0") << i << endl; },
        [](int /*i*/) { Services::TraVerbose("t1") << endl; },
        [](int i) { Services::TraDebug("t2") << -i - 1 << endl; },
    };
  } else if (mode == "reverse") {
    writers = {
        [](int i) { Services::TraDebug("t0") << -i - 1 << endl; },
        [](int i) { Services::TraWarning("t1") << i << endl; },
        [](int i) { Services::TraWarning("t2") << i << endl; },
    };
  } else if (mode == "header-only") {
    writers = {
        [](int i) { Services::TraWarning() << "t0 - " << i << endl; },
        [](int i) {
          Services::TraVerbose("t1") << endl;
          Services::TraWarning() << "t1 - " << -i - 1 << endl;
        },
        [](int i) { Services::TraDebug("t2") << -i - 1 << endl; },
    };
  } else {
    return 2;
  }
  std::vector<std::thread> threads;
  threads.reserve(writers.size());
  for (std::size_t t = 0; t < writers.size(); ++t) {
    threads.emplace_back([&writers, t, lines] {
      // Header-only lines go at the level the thread set last.
      DefaultStream::Get().setLevel(t == 0 ? 400 : 200);
      for (int i = 0; i < lines; ++i) writers[t](i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// A settings change while a line is under way, in one thread. "off": a
// shown line whose line end the switched-off stream drops; "widen": a line
// begun hidden whose values come after the range widened; "narrow": a line
// begun shown whose value comes after the range narrowed. Each writes a
// line before and one after.
int MidLine(const std::string& change) {
  using Services = QIMFLPTracesServices;
  QIMFLPTracesStream& stream = DefaultStream::Get();
  Services::TraWarning("before") << 0 << endl;
  if (change == "off") {
    Services::TraWarning("cut") << 1;
    QIMTraApplySettings("FLPTRACES=off", "midline");
    stream << endl;
    QIMTraApplySettings("FLPTRACES", "midline");
  } else if (change == "widen") {
    QIMTraApplySettings("FLPTRACES=500-500", "midline");
    Services::TraWarning("hidden");
    QIMTraApplySettings("FLPTRACES", "midline");
    stream << "value " << 42 << endl;
  } else if (change == "narrow") {
    Services::TraWarning("begun");
    QIMTraApplySettings("FLPTRACES=500-500", "midline");
    stream << 1 << endl;
    QIMTraApplySettings("FLPTRACES", "midline");
  } else {
    return 2;
  }
  Services::TraWarning("after") << 2 << endl;
  return 0;
}

// `threads` threads write lines at levels 200 to 500 by turns of thread, in
// bursts, while another thread changes the range every millisecond, until
// it has made `changes` changes. A line whose level every setting in force
// during the line showed must be out: each thread prints its index on
// standard output as "tN must I".
int Soak(int threads, int changes) {
  using Services = QIMFLPTracesServices;
  static const char* const kRanges[] = {
      "FLPTRACES=100-500", "FLPTRACES=400-500", "FLPTRACES=200-300",
      "FLPTRACES=500-500", "FLPTRACES=300-400", "FLPTRACES"};
  constexpr int kRangeCount = sizeof kRanges / sizeof kRanges[0];
  constexpr int kBurst = 10;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The range in force is kRanges[finished % kRangeCount] while started
  // equals finished.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> done{false};
  std::atomic<bool> late{false};
  std::thread changer([&] {
    for (int next = 1; next <= changes; ++next) {
      if (std::chrono::steady_clock::now() > deadline) {
        late = true;
        break;
      }
      started.store(next);
      QIMTraApplySettings(kRanges[next % kRangeCount], "soak");
      finished.store(next);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  // Whether a range shows a level, as the settings above give them.
  const auto shows = [](int range, int level) {
    static const int kBounds[][2] = {{100, 500}, {400, 500}, {200, 300},
                                     {500, 500}, {300, 400}, {0, 1000}};
    return level >= kBounds[range][0] && level <= kBounds[range][1];
  };
  std::vector<std::string> musts(static_cast<std::size_t>(threads));
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      const QIMUnicodeString tag(("t" + std::to_string(t)).c_str());
      const int level = 200 + 100 * (t % 4);
      std::string& must = musts[static_cast<std::size_t>(t)];
      for (int i = 0; !done; ++i) {
        const int before = finished.load();
        const bool settled = started.load() == before;
        switch (level) {
          case 200:
            Services::TraVerbose(tag) << i << endl;
            break;
          case 300:
            Services::TraDebug(tag) << i << endl;
            break;
          case 400:
            Services::TraWarning(tag) << i << endl;
            break;
          default:
            Services::TraError(tag) << i << endl;
            break;
        }
        if (settled && started.load() == before &&
            shows(before % kRangeCount, level)) {
          must += "t" + std::to_string(t) + " must " + std::to_string(i) + "\n";
        }
        if (i % kBurst == kBurst - 1) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      }
    });
  }
  changer.join();
  for (std::thread& writer : writers) writer.join();
  for (const std::string& must : musts) std::fputs(must.c_str(), stdout);
  return late ? 3 : 0;
}

}  // namespace

const Scenario kTraceSettingsScenarios[] = {
    {"channels", 0, kAnyCount, [](const Arguments&) { return Channels(); }},
    {"apply", 1, kAnyCount,
     [](const Arguments& a) {
       return ApplyInTurn(a.text(0), a.values + 1, a.count - 1);
     }},
    {"live", 2, 2,
     [](const Arguments& a) { return LiveSettings(a.number(0), a.number(1)); }},
    {"mixed-levels", 2, 2,
     [](const Arguments& a) { return MixedLevels(a.text(0), a.number(1)); }},
    {"midline", 1, 1, [](const Arguments& a) { return MidLine(a.text(0)); }},
    {"soak", 2, 2,
     [](const Arguments& a) { return Soak(a.number(0), a.number(1)); }},
    {nullptr, 0, 0, nullptr},
};

}  // namespace qimchild
