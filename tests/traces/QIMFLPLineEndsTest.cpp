// Every way a line can end other than by its own endl, seen through the
// test seam: each line is written whole and on its own, or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::TraceCaptureTest;
using Services = QIMFLPTracesServices;
using Strings = std::vector<std::string>;

struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
  // Points the services at `stream`, as a module's services of its own do.
  static void Use(QIMFLPTracesStream* stream) { _pStream = stream; }
};

const std::string kHead = "[FLPTRACES] - 24-01-31 09:05:07 - ";

// A value computed by a function that traces a line of its own, or two.
const char* Describe(int part) {
  Services::TraVerbose("describe") << "looking up part " << part << endl;
  return "bolt M8 found";
}

const char* DescribeTwice(int part) {
  Services::TraVerbose("describe") << "looking up part " << part << endl;
  Services::TraVerbose("describe") << "found part " << part << endl;
  return "bolt M8 found";
}

class QIMFLPLineEndsTest : public TraceCaptureTest {
 protected:
  void TearDown() override {
    // Each case must leave no line open: the next would go inside it.
    DefaultStream::Get() << "after" << endl;
    EXPECT_EQ("after", lines().back());
    TraceCaptureTest::TearDown();
  }
};

TEST_F(QIMFLPLineEndsTest, EveryWayALineEndsGivesWholeLines) {
  QIMFLPTracesStream& stream = DefaultStream::Get();
  const struct {
    const char* what;
    int min, max;
    std::function<void()> write;
    Strings lines;
  } kCases[] = {
      {"a trace inside a trace",
       -1000,
       1000,
       [] { Services::TraDebug("outer") << "part " << Describe(7) << endl; },
       {kHead + "VERBOSE - describe - looking up part 7",
        kHead + "DEBUG - outer - part bolt M8 found"}},
      {"two traces inside a trace",
       -1000,
       1000,
       [] {
         Services::TraDebug("outer") << "part " << DescribeTwice(7) << endl;
       },
       {kHead + "VERBOSE - describe - looking up part 7",
        kHead + "VERBOSE - describe - found part 7",
        kHead + "DEBUG - outer - part bolt M8 found"}},
      {"a hidden trace inside a shown one",
       300,
       500,
       [] { Services::TraDebug("outer") << "part " << Describe(7) << endl; },
       {kHead + "DEBUG - outer - part bolt M8 found"}},
      {"a shown trace inside a hidden one",
       200,
       200,
       [] { Services::TraDebug("outer") << "part " << Describe(7) << endl; },
       {kHead + "VERBOSE - describe - looking up part 7"}},
      {"a hidden trace inside a hidden one",
       400,
       500,
       [] { Services::TraDebug("outer") << "part " << Describe(7) << endl; },
       {}},
      {"a forgotten endl, found by the next endl",
       -1000,
       1000,
       [&stream] {
         Services::TraWarning("first") << 1;
         Services::TraWarning("second") << 2 << endl;
         stream << endl;
       },
       {kHead + "WARNING - second - 2", kHead + "WARNING - first - 1"}},
      {"endl forgotten again and again",
       -1000,
       1000,
       [&stream] {
         for (int line = 1; line <= 5; ++line) {
           Services::TraWarning("loop") << line;
         }
         stream << endl;
       },
       {kHead + "WARNING - loop - 1", kHead + "WARNING - loop - 2",
        kHead + "WARNING - loop - 3", kHead + "WARNING - loop - 4",
        kHead + "WARNING - loop - 5"}},
      {"a line without a header after a hidden line",
       300,
       500,
       [&stream] {
         Services::TraVerbose("hidden") << 1 << endl;
         stream.setLevel(300);
         stream << "bare" << endl;
       },
       {"bare"}},
      {"a line without a header after a line while off",
       -1000,
       1000,
       [this, &stream] {
         capture_->setFlag("FLPTRACES", 0);
         Services::TraWarning("off") << 1 << endl;
         capture_->setFlag("FLPTRACES", 1);
         stream << "bare" << endl;
       },
       {"bare"}},
      {"more text on the returned stream after endl",
       300,
       500,
       [] {
         Services::TraVerbose("hidden") << endl << "hidden too" << endl;
         Services::TraWarning("shown") << endl << "shown too" << endl;
       },
       {kHead + "WARNING - shown - ", "shown too"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    capture_->clear();
    capture_->setRange("FLPTRACES", c.min, c.max);
    c.write();
    EXPECT_EQ(c.lines, lines());
  }
  capture_->setRange("FLPTRACES", -1000, 1000);
}

// A line begun with the nesting `depth` of Nest, by a value computed by a
// function that traces a line of its own, down to the seventh.
const char* Nest(int depth) {
  const std::string tag = "l" + std::to_string(depth);
  if (depth == 7) {
    Services::TraDebug(tag.c_str()) << "deepest" << endl;
  } else {
    Services::TraDebug(tag.c_str()) << "in " << Nest(depth + 1) << endl;
  }
  return "x";
}

// Named streams, active over every level, each in the capture.
class NamedStreams {
 public:
  NamedStreams(QIMTraceCapture& capture, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "S" + std::to_string(i);
      capture.setFlag(name.c_str(), 1);
      capture.setRange(name.c_str(), -1000, 1000);
      streams_.push_back(std::make_unique<QIMFLPTracesStream>(
          QIMUnicodeString(name.c_str()), nullptr, 300));
    }
  }
  QIMFLPTracesStream& operator[](int i) { return *streams_[i]; }
  int size() const { return static_cast<int>(streams_.size()); }

 private:
  std::vector<std::unique_ptr<QIMFLPTracesStream>> streams_;
};

std::string Head(int stream) {
  return "[S" + std::to_string(stream) + "] - 24-01-31 09:05:07 - ";
}

// No limit of depth, streams, open lines or levels tears a line or forgets
// a level; a line begun dark stays dark to its end.
TEST_F(QIMFLPLineEndsTest, NoLimitTearsALineAndDarkLinesStayDark) {
  QIMFLPTracesStream& stream = DefaultStream::Get();
  const struct {
    const char* what;
    std::function<Strings()> write;  // gives the lines expected
  } kCases[] = {
      {"a line without a header begun while off, on before its next piece",
       [this, &stream] {
         capture_->setFlag("FLPTRACES", 0);
         stream << "dark ";
         capture_->setFlag("FLPTRACES", 1);
         stream << "forged" << endl;
         return Strings{};
       }},
      {"a line with a header begun while off, on before its next piece",
       [this, &stream] {
         capture_->setFlag("FLPTRACES", 0);
         Services::TraWarning("dark") << 1;
         capture_->setFlag("FLPTRACES", 1);
         stream << " forged" << endl;
         return Strings{};
       }},
      {"a line without a header begun at a hidden level, shown before its end",
       [this, &stream] {
         capture_->setRange("FLPTRACES", 400, 500);
         stream.setLevel(300);
         stream << "hidden ";
         capture_->setRange("FLPTRACES", -1000, 1000);
         stream << "forged" << endl;
         return Strings{};
       }},
      {"nesting seven deep",
       [] {
         Nest(1);
         Strings expected = {kHead + "DEBUG - l7 - deepest"};
         for (int depth = 6; depth >= 1; --depth) {
           expected.push_back(kHead + "DEBUG - l" + std::to_string(depth) +
                              " - in x");
         }
         return expected;
       }},
      {"40 streams, each with a line inside a line",
       [this] {
         NamedStreams streams(*capture_, 40);
         Strings expected;
         for (int i = 0; i < streams.size(); ++i) {
           DefaultStream::Use(&streams[i]);
           Services::TraDebug("outer") << "part " << Describe(i) << endl;
           expected.push_back(Head(i) +
                              "VERBOSE - describe - looking up part " +
                              std::to_string(i));
           expected.push_back(Head(i) + "DEBUG - outer - part bolt M8 found");
         }
         return expected;
       }},
      {"100 lines open at once, on 100 streams",
       [this] {
         NamedStreams streams(*capture_, 100);
         for (int i = 0; i < streams.size(); ++i) {
           streams[i] << "open " << i;
         }
         Strings expected;
         for (int i = streams.size() - 1; i >= 0; --i) {
           streams[i] << " ended" << endl;
           expected.push_back("open " + std::to_string(i) + " ended");
         }
         return expected;
       }},
  };
  QIMFLPTracesStream* const services = &stream;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    capture_->clear();
    capture_->setRange("FLPTRACES", -1000, 1000);
    const Strings expected = c.write();
    DefaultStream::Use(services);
    EXPECT_EQ(expected, lines());
  }
}

// A thread keeps the level it set on each of many streams.
TEST_F(QIMFLPLineEndsTest, LevelsAreKeptOnManyStreams) {
  NamedStreams streams(*capture_, 17);
  for (int i = 0; i < streams.size(); ++i) streams[i].setLevel(100 + i);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(100 + i, streams[i].getLevel());
      streams[i] << "line" << endl;
    }
  }
  const std::vector<QIMTraceCapture::Event> events = capture_->events();
  int ends = 0;
  for (const QIMTraceCapture::Event& event : events) {
    if (event.kind != QIMTraceCapture::Event::Kind::kLineEnd) continue;
    const int i = ends++ % streams.size();
    EXPECT_EQ("S" + std::to_string(i), event.channel);
    EXPECT_EQ(100 + i, event.level);
  }
  EXPECT_EQ(2 * streams.size(), ends);
}

// A thread that ends with a line open has it written, on its own and whole
// as far as it went; its lines begun inside it, at their own endl.
TEST_F(QIMFLPLineEndsTest, ThreadEndWritesTheLinesLeftOpen) {
  std::thread([] {
    Services::TraWarning("left open") << 1;
    Services::TraDebug("inside") << 2 << endl;
  }).join();
  EXPECT_EQ((Strings{kHead + "DEBUG - inside - 2",
                     kHead + "WARNING - left open - 1"}),
            lines());
}

}  // namespace
