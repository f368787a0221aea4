// Every way a line can end other than by its own endl, seen through the
// test seam: each line is written whole and on its own, or not at all.
#include <gtest/gtest.h>

#include <functional>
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
