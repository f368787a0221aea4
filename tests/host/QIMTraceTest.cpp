/*
 * Checks how a QIMTrace channel gathers pieces into lines, and when it shows them. TraPut adds a
 * piece if the channel's flag is set and the level is in range, and TraPutLN ends the line.
 * Channels of one name share their flag, but a pending line belongs to one channel object and one
 * thread. The capture behind the fixture sets flags, ranges and the clock and keeps the output.
 * Further tests cover the ranges reported by QIMTraControle and the time texts of QIMTime.
 */
#include "QIMTrace.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "QIMTime.h"
#include "QIMTraControle.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::End;
using qimtest::Put;
using qimtest::TraceCaptureTest;
using Strings = std::vector<std::string>;

// A channel of its own for each test, so settings never leak between tests.
class QIMTraceTest : public TraceCaptureTest {
 protected:
  // Keeps the pointer and not a copy, so the name must outlive the fixture, as a string literal
  // does.
  explicit QIMTraceTest(const char* name = "HOSTTEST") : name_(name) {}

  QIMTrace open() {
    return QIMTrace(name_, nullptr, QIMTraModeStandard, "STDERR", 1024);
  }

  const char* name_;
};

TEST_F(QIMTraceTest, ShowsAPieceOnlyWhileActiveAndInRange) {
  // Both ends of the range are included: 300 and 500 are shown, 299 and 501 are not. A flag other
  // than 0 counts as set, as with 7, and a level may be 0 or negative.
  const struct {
    int flag;
    int min, max;
    int level;
    bool shown;
  } kCases[] = {
      {1, 300, 500, 300, true},       {1, 300, 500, 500, true},
      {1, 300, 500, 299, false},      {1, 300, 500, 501, false},
      {0, 300, 500, 400, false},      {7, 300, 500, 400, true},
      {1, INT_MIN, INT_MAX, 0, true}, {1, INT_MIN, INT_MAX, -5, true},
  };
  QIMTrace channel = open();
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "flag " << c.flag << " level " << c.level);
    capture_->setFlag(name_, c.flag);
    capture_->setRange(name_, c.min, c.max);
    capture_->clear();
    EXPECT_EQ(c.shown ? 1 : 0, channel.TraPut(c.level, "piece"));
    channel.TraPutLN(c.level, "");
    EXPECT_EQ(c.shown ? Strings{"piece"} : Strings{}, lines());
    // The recorded events are the same whether or not the piece is shown: they stand for the calls
    // made, not for the output.
    EXPECT_EQ((std::vector<qimtest::Event>{Put(name_, c.level, "piece"),
                                           End(name_, c.level)}),
              events());
  }
}

TEST_F(QIMTraceTest, NothingOfAHiddenLineReachesTheOutput) {
  QIMTrace channel = open();
  capture_->setFlag(name_, 1);
  capture_->setRange(name_, 300, 400);
  channel.TraPut(500, "header");
  channel.TraPut(500, "5");
  // Returns 0 because nothing was pending, so the hidden line doesn't leave an empty one behind.
  EXPECT_EQ(0, channel.TraPutLN(500, ""));
  EXPECT_EQ("", capture_->output());
}

TEST_F(QIMTraceTest, LineEnds) {
  QIMTrace channel = open();
  capture_->setFlag(name_, 1);
  capture_->setRange(name_, 300, 400);

  // A line begun at a shown level is ended even at a hidden one.
  channel.TraPut(300, "begun");
  // The level 500 is hidden, so "dropped" isn't written, but the pending "begun" still gets its
  // line end and the call returns 1. Without this the next line would be glued to it.
  EXPECT_EQ(1, channel.TraPutLN(500, "dropped"));
  // A shown line end adds its own text.
  channel.TraPut(300, "a");
  channel.TraPutLN(400, "b");
  // With nothing pending, a shown line end writes an empty line...
  channel.TraPutLN(300, "");
  // ...and a hidden one nothing.
  EXPECT_EQ(0, channel.TraPutLN(200, ""));
  // The three line ends that took effect give "begun", "ab" and an empty line.
  EXPECT_EQ("begun\nab\n\n", capture_->output());
}

TEST_F(QIMTraceTest, NullTextWritesNothing) {
  QIMTrace channel = open();
  capture_->setFlag(name_, 1);
  // The channel is active here, so the 0 comes from the null text. At the line end below, a null
  // text still ends the line but adds nothing to it.
  EXPECT_EQ(0, channel.TraPut(300, nullptr));
  channel.TraPut(300, "a");
  channel.TraPutLN(300, nullptr);
  EXPECT_EQ("a\n", capture_->output());
}

// Each channel object has a line of its own, as each thread has: two
// channels of one name never glue their lines.
TEST_F(QIMTraceTest, ChannelsOfOneNameShareFlagButNotLine) {
  QIMTrace first = open();
  QIMTrace second = open();
  // The addresses are compared, not the values, so setting the flag through one channel activates
  // the other too.
  EXPECT_EQ(first._pActivationFlag, second._pActivationFlag);
  *first._pActivationFlag = 1;
  first.TraPut(300, "one");
  second.TraPut(300, "two");
  // Only the second channel's line is ended, so "one" must stay pending and not show up in the
  // output yet.
  second.TraPutLN(300, "");
  EXPECT_EQ(Strings{"two"}, lines());
  first.TraPutLN(300, "");
  EXPECT_EQ(Strings({"two", "one"}), lines());
}

TEST_F(QIMTraceTest, LinesAreGatheredPerChannel) {
  QIMTrace mine = open();
  QIMTrace other("HOSTOTHER", nullptr, QIMTraModeStandard, "STDERR", 16);
  capture_->setFlag(name_, 1);
  capture_->setFlag("HOSTOTHER", 1);
  mine.TraPut(300, "mine ");
  other.TraPut(300, "other ");
  mine.TraPut(300, "again");
  other.TraPutLN(300, "done");
  mine.TraPutLN(300, "");
  // Lines appear in the order they were ended, not begun, and each holds just the pieces of its
  // own channel.
  EXPECT_EQ((Strings{"other done", "mine again"}), lines());
}

TEST_F(QIMTraceTest, LinesAreGatheredPerThreadAndNeverTear) {
  QIMTrace channel = open();
  capture_->setFlag(name_, 1);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each line is put together from four calls, which gives the other threads room to come in
    // between. The tag and the number let the check below tell whose line it is.
    threads.emplace_back([&channel, t] {
      const std::string tag = "t" + std::to_string(t);
      for (int i = 0; i < kLines; ++i) {
        channel.TraPut(300, tag.c_str());
        channel.TraPut(300, ":");
        channel.TraPut(300, std::to_string(i).c_str());
        channel.TraPutLN(300, ";");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const Strings written = lines();
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), written.size());
  // Holds the next number expected from each thread. Lines of different threads may mix in any
  // order, but those of one thread must come out from 0 to 499.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : written) {
    int thread = -1;
    int index = -1;
    char end = 0;
    // The pattern needs a thread number, a line number and one more character. A line torn or
    // mixed with another would fail here or at the checks of ';' and the number.
    ASSERT_EQ(3, std::sscanf(line.c_str(), "t%d:%d%c", &thread, &index, &end))
        << line;
    ASSERT_EQ(';', end) << line;
    ASSERT_EQ(next[static_cast<std::size_t>(thread)]++, index) << line;
  }
}

TEST_F(QIMTraceTest, UnfinishedLineIsWrittenWhenItsThreadEnds) {
  QIMTrace channel = open();
  capture_->setFlag(name_, 1);
  // The output may be read only after join, as the pending text is written, with a line end, when
  // the thread finishes.
  std::thread([&channel] { channel.TraPut(300, "left open"); }).join();
  EXPECT_EQ("left open\n", capture_->output());
}

TEST_F(QIMTraceTest, ControlReportsTheRangeInForceWhenBuilt) {
  // Nobody configured this channel: no level while its flag is clear...
  capture_->setFlag(name_, 0);
  // This control and the next stay in scope to the end of the test, where they must still report
  // their old ranges after the flag and range have changed. The minimum above the maximum means
  // that no level is shown.
  QIMTraControle off(name_);
  EXPECT_EQ(INT_MAX, off.TraGetLevelMin());
  EXPECT_EQ(INT_MIN, off.TraGetLevelMax());
  // ...every level once it is set.
  capture_->setFlag(name_, 1);
  QIMTraControle on(name_);
  EXPECT_EQ(INT_MIN, on.TraGetLevelMin());
  EXPECT_EQ(INT_MAX, on.TraGetLevelMax());
  // A configured range holds whatever the flag.
  capture_->setRange(name_, 100, 500);
  capture_->setFlag(name_, 0);
  QIMTraControle configured(name_);
  EXPECT_EQ(100, configured.TraGetLevelMin());
  EXPECT_EQ(500, configured.TraGetLevelMax());
  // A control is one snapshot: those built before report what they saw.
  EXPECT_EQ(INT_MAX, off.TraGetLevelMin());
  EXPECT_EQ(INT_MAX, on.TraGetLevelMax());
}

TEST_F(QIMTraceTest, ControlsOfNamesInTurnReportTheirOwnRange) {
  capture_->setRange(name_, 100, 200);
  capture_->setRange("HOSTTEST2", 300, 400);
  capture_->setRange("HOSTTES", 500, 600);  // a prefix of the other names
  // The names alternate and come back, so a range kept from the control built before would show up
  // as a wrong number.
  const struct {
    const char* name;
    int min;
    int max;
  } kCases[] = {{name_, 100, 200},       {"HOSTTEST2", 300, 400},
                {name_, 100, 200},       {"HOSTTES", 500, 600},
                {"HOSTTEST2", 300, 400}, {"HOSTTES", 500, 600}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QIMTraControle control(c.name);
    EXPECT_EQ(c.min, control.TraGetLevelMin());
    EXPECT_EQ(c.max, control.TraGetLevelMax());
  }
}

TEST_F(QIMTraceTest, TimeTextFollowsFormatAndSecond) {
  const QIMTime pinned;
  EXPECT_STREQ("24-01-31 09:05:07",
               pinned.ConvertToString("%y-%m-%d %H:%M:%S", 0));
  // The same second in another format is not the cached text.
  EXPECT_STREQ("2024", pinned.ConvertToString("%Y", 0));
  EXPECT_STREQ("24-01-31 09:05:07",
               pinned.ConvertToString("%y-%m-%d %H:%M:%S", 0));
  // One second later in the same format: the text must change with the second as well as with the
  // format.
  capture_->pinClock(QIMTraceCapture::LocalTime(2024, 1, 31, 9, 5, 8));
  EXPECT_STREQ("24-01-31 09:05:08",
               QIMTime().ConvertToString("%y-%m-%d %H:%M:%S", 0));
  EXPECT_STREQ("", QIMTime().ConvertToString("", 0));
  // With 200 characters before the year, the text is 204 long and must come back whole.
  const std::string wide(200, 'x');
  EXPECT_EQ(wide + "2024",
            std::string(QIMTime().ConvertToString((wide + "%Y").c_str(), 0)));
}

}  // namespace
