// Each thread's level on a stream, and lines under settings that change
// while they are written, seen through the test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::Event;
using qimtest::TraceCaptureTest;
using Strings = std::vector<std::string>;

char kDescription[] = "thread level tests";

struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

// Lets a number of threads go on together, step after step.
class Lockstep {
 public:
  explicit Lockstep(int threads) : threads_(threads) {}

  void step() {
    std::unique_lock<std::mutex> hold(mutex_);
    const long round = round_;
    if (++arrived_ == threads_) {
      arrived_ = 0;
      ++round_;
      changed_.notify_all();
      return;
    }
    changed_.wait(hold, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int threads_;
  int arrived_ = 0;
  long round_ = 0;
};

class QIMFLPThreadLevelTest : public TraceCaptureTest {};

TEST_F(QIMFLPThreadLevelTest, ThreadsInLockstepEachWriteAtTheirOwnLevel) {
  // Each thread sets its level, then both insert, then both end their
  // line: with one level for all, the second to set it would have moved
  // the first thread's pieces.
  constexpr int kRounds = 200;
  Lockstep lockstep(2);
  std::vector<int> levelsSeen[2];
  const auto run = [&](int who) {
    for (int round = 0; round < kRounds; ++round) {
      if (who == 0) {
        QIMFLPTracesServices::TraWarning("w");
      } else {
        QIMFLPTracesServices::TraVerbose("v");
      }
      lockstep.step();
      DefaultStream::Get() << (who + 7) * 1000 + round;
      levelsSeen[who].push_back(DefaultStream::Get().getLevel());
      lockstep.step();
      DefaultStream::Get() << endl;
      lockstep.step();
    }
  };
  std::thread other(run, 1);
  run(0);
  other.join();

  EXPECT_EQ(std::vector<int>(kRounds, 400), levelsSeen[0]);
  EXPECT_EQ(std::vector<int>(kRounds, 200), levelsSeen[1]);
  int warnings = 0;
  int verbose = 0;
  for (const Event& event : events()) {
    if (event.text == " - w - " || event.text.rfind('7', 0) == 0) {
      EXPECT_EQ(400, event.level) << event;
      ++warnings;
    } else if (event.text == " - v - " || event.text.rfind('8', 0) == 0) {
      EXPECT_EQ(200, event.level) << event;
      ++verbose;
    }
  }
  EXPECT_EQ(2 * kRounds, warnings);
  EXPECT_EQ(2 * kRounds, verbose);
  Strings expected;
  for (int round = 0; round < kRounds; ++round) {
    expected.push_back(std::string("[FLPTRACES] - ") + kTime +
                       " - WARNING - w - " + std::to_string(7000 + round));
    expected.push_back(std::string("[FLPTRACES] - ") + kTime +
                       " - VERBOSE - v - " + std::to_string(8000 + round));
  }
  Strings written = lines();
  std::sort(expected.begin(), expected.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(expected, written);
}

TEST_F(QIMFLPThreadLevelTest, ThreadThatSetsNoLevelHasTheStreamsOwn) {
  capture_->setFlag("OWNLEVEL", 1);
  capture_->setRange("OWNLEVEL", 0, 1000);
  QIMFLPTracesStream stream(QIMUnicodeString("OWNLEVEL"), kDescription, 250);
  stream.setLevel(600);
  int seen = 0;
  std::thread([&] {
    seen = stream.getLevel();
    stream << "other" << endl;
  }).join();
  EXPECT_EQ(250, seen);
  EXPECT_EQ(600, stream.getLevel());
  stream << "own" << endl;
  EXPECT_EQ(
      (std::vector<Event>{
          qimtest::Put("OWNLEVEL", 250, "other"), qimtest::End("OWNLEVEL", 250),
          qimtest::Put("OWNLEVEL", 600, "own"), qimtest::End("OWNLEVEL", 600)}),
      events());
}

TEST_F(QIMFLPThreadLevelTest, NewStreamWhereADestroyedOneWasHasItsOwnLevel) {
  alignas(QIMFLPTracesStream) unsigned char place[sizeof(QIMFLPTracesStream)];
  auto* first = new (place)
      QIMFLPTracesStream(QIMUnicodeString("REUSED"), kDescription, 100);
  first->setLevel(700);
  EXPECT_EQ(700, first->getLevel());
  first->~QIMFLPTracesStream();
  auto* second = new (place)
      QIMFLPTracesStream(QIMUnicodeString("REUSED"), kDescription, 150);
  ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
  EXPECT_EQ(150, second->getLevel());
  second->~QIMFLPTracesStream();
}

TEST_F(QIMFLPThreadLevelTest, LiveStreamsKeepTheirLevelsAmongManyGone) {
  // A thread drops the levels of streams gone, not those of live ones.
  std::vector<std::unique_ptr<QIMFLPTracesStream>> live;
  for (int i = 1; i <= 3; ++i) {
    live.push_back(std::make_unique<QIMFLPTracesStream>(
        QIMUnicodeString("LIVE"), kDescription, 1));
    live.back()->setLevel(i * 11);
  }
  for (int i = 0; i < 200; ++i) {
    QIMFLPTracesStream gone(QIMUnicodeString("GONE"), kDescription, 1);
    gone.setLevel(500 + i);
    EXPECT_EQ(500 + i, gone.getLevel());
  }
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(i * 11, live[static_cast<std::size_t>(i - 1)]->getLevel());
  }
  EXPECT_EQ(42, QIMFLPTracesStream(42).getLevel());
}

// One thread's lines under the changes of a table, the channel showing
// every level and active at first.
TEST_F(QIMFLPThreadLevelTest, LineKeepsTheSettingsItStartedWith) {
  using Services = QIMFLPTracesServices;
  QIMFLPTracesStream& stream = DefaultStream::Get();
  const std::string head = std::string("[FLPTRACES] - ") + kTime;
  const struct {
    const char* what;
    std::function<void(QIMTraceCapture&)> write;
    Strings lines;
  } kCases[] = {
      {"switched off mid-line, then bare insertions while off",
       [&](QIMTraceCapture& capture) {
         Services::TraWarning("whole") << 1;
         capture.setFlag("FLPTRACES", 0);
         stream << " kept" << endl;
         stream << "bare" << endl;
       },
       {head + " - WARNING - whole - 1 kept"}},
      {"switched off and on mid-line, then bare insertions",
       [&](QIMTraceCapture& capture) {
         Services::TraWarning("whole") << 1;
         capture.setFlag("FLPTRACES", 0);
         stream << " of";
         capture.setFlag("FLPTRACES", 1);
         stream << " 3" << endl;
         stream << "bare" << endl;
       },
       {head + " - WARNING - whole - 1 of 3", "bare"}},
      {"begun while off, then activated",
       [&](QIMTraceCapture& capture) {
         capture.setFlag("FLPTRACES", 0);
         Services::TraWarning("off") << 1;
         stream.activate();
         stream << 2 << endl;
         Services::TraWarning("on") << 3 << endl;
       },
       {head + " - WARNING - on - 3"}},
      {"range narrowed mid-line, value at a level it no longer shows",
       [&](QIMTraceCapture& capture) {
         Services::TraDebug("begun");
         capture.setRange("FLPTRACES", 400, 500);
         stream << 1 << endl;
         Services::TraDebug("after") << 2 << endl;
       },
       {head + " - DEBUG - begun - 1"}},
      // A line whose header was hidden is hidden to its end, even when the
      // thread raises its own level before it: no piece of it shows
      // without its header.
      {"level raised by the thread after a hidden header",
       [&](QIMTraceCapture& capture) {
         capture.setRange("FLPTRACES", 300, 500);
         Services::TraVerbose("hidden");
         stream.setLevel(400);
         stream << "not shown" << endl;
         stream << "shown" << endl;
       },
       {"shown"}},
      // The second header opens a line of its own, whole at its endl; the
      // first goes on until an endl finds it.
      {"line end forgotten",
       [&](QIMTraceCapture& /*capture*/) {
         Services::TraWarning("a") << 1;
         Services::TraWarning("b") << 2 << endl;
         stream << endl;
       },
       {head + " - WARNING - b - 2", head + " - WARNING - a - 1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case, once the last one has put the channel
    // back.
    capture_.reset();
    capture_ = std::make_unique<QIMTraceCapture>();
    capture_->pinClock(QIMTraceCapture::LocalTime(2024, 1, 31, 9, 5, 7));
    capture_->setFlag("FLPTRACES", 1);
    capture_->setRange("FLPTRACES", -2147483647 - 1, 2147483647);
    c.write(*capture_);
    EXPECT_EQ(c.lines, lines());
  }
}

}  // namespace
