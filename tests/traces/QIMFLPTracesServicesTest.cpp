/*
 * Checks the static services that start a trace line: the header they write, the level they set or
 * leave alone, and the rules by which a line shows. Results are compared in two forms: events(),
 * the single pieces sent to the channel with their level, and lines(), the text that comes out.
 * The two can differ, as a piece may be sent at a level the range then hides. The services share
 * one default stream whose level persists from call to call, so the tests set it first and clear
 * the capture before the call they examine.
 */
#include "QIMFLPTracesServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "QIMTraApplySettings.h"
#include "support/StreamConsumer.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::End;
using qimtest::Event;
using qimtest::Put;
using qimtest::TraceCaptureTest;
using Events = std::vector<Event>;
using Strings = std::vector<std::string>;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Service = QIMFLPTracesStream& (*)(QIMUnicodeString);
using HeaderOnly = QIMFLPTracesStream& (*)();

// The pieces of a header written at `level`, with the pinned time.
Events Header(int level, const std::string& label) {
  // Six pieces in the order they are sent. The label is a piece even when empty, so Header(300,
  // "") still expects six events.
  return {Put("FLPTRACES", level, "["),
          Put("FLPTRACES", level, "FLPTRACES"),
          Put("FLPTRACES", level, "] - "),
          Put("FLPTRACES", level, "24-01-31 09:05:07"),
          Put("FLPTRACES", level, " - "),
          Put("FLPTRACES", level, label)};
}

// Takes the first list by value and appends to that copy, so calls can be nested to build header,
// tail and end in one expression.
Events Then(Events events, const Events& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

// Reaches the default stream the way a derived class of the services can.
struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

QIMFLPTracesStream& stream() { return DefaultStream::Get(); }

// Each test starts with the default stream at 300, as after load.
class QIMFLPTracesServicesTest : public TraceCaptureTest {
 protected:
  // The level is set after the base setup, so tests that expect 300 without setting it can rely on
  // it.
  void SetUp() override {
    TraceCaptureTest::SetUp();
    stream().setLevel(300);
  }
  // Drops the captured output only; the stream's level stays as it was.
  void forget() { capture_->clear(); }
};

TEST_F(QIMFLPTracesServicesTest, LevelSettingServicesWriteHeaderAndMessage) {
  const struct {
    const char* name;
    // The pointer type picks the overload that takes a message; the same names also exist without
    // parameters and then behave differently.
    Service service;
    int level;
    const char* label;
  } kCases[] = {
      {"TraError", &Services::TraError, 500, "ERROR"},
      {"TraWarning", &Services::TraWarning, 400, "WARNING"},
      {"TraVerbose", &Services::TraVerbose, 200, "VERBOSE"},
      {"TraDebug", &Services::TraDebug, 300, "DEBUG"},
      {"TraInfo", &Services::TraInfo, 300, "DEBUG"},
      {"TraEntryMessage", &Services::TraEntryMessage, 300, "DEBUG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A level that is none of the expected ones, so the level found afterwards must have been set
    // by the service.
    stream().setLevel(1);
    forget();
    QIMFLPTracesStream& returned = c.service("m");
    EXPECT_EQ(&stream(), &returned);
    EXPECT_EQ(c.level, returned.getLevel());
    // The End event comes from this endl; the service itself leaves the line open for more values.
    returned << endl;
    EXPECT_EQ(
        Then(Header(c.level, c.label),
             {Put("FLPTRACES", c.level, " - m - "), End("FLPTRACES", c.level)}),
        events());
    EXPECT_EQ(Strings{std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") +
                      c.label + " - m - "},
              lines());
  }
}

TEST_F(QIMFLPTracesServicesTest, MessagesMayBeStdStringsAndViews) {
  const std::string text("m");
  // Views only the "m" of "message". The character after it is not a NUL, so a service that
  // ignored the view's length would write the whole word.
  const std::string_view part("message", 1);
  const struct {
    const char* name;
    std::function<QIMFLPTracesStream&()> line;
    const char* label;
  } kCases[] = {
      {"TraError(std::string)",
       [&]() -> QIMFLPTracesStream& { return Services::TraError(text); },
       "ERROR"},
      {"TraWarning(std::string_view)",
       [&]() -> QIMFLPTracesStream& { return Services::TraWarning(part); },
       "WARNING"},
      {"TraVerbose(a std::string temporary)",
       [&]() -> QIMFLPTracesStream& {
         return Services::TraVerbose(std::string("m"));
       },
       "VERBOSE"},
      {"TraDebug(std::string up to its first NUL)",
       [&]() -> QIMFLPTracesStream& {
         // A string of four characters, with a NUL as its second. Only the "m" before it may reach
         // the line.
         return Services::TraDebug(std::string("m\0ore", 4));
       },
       "DEBUG"},
      {"TraInfo(std::string_view)",
       [&]() -> QIMFLPTracesStream& { return Services::TraInfo(part); },
       "DEBUG"},
      {"TraEntryMessage(std::string)",
       [&]() -> QIMFLPTracesStream& { return Services::TraEntryMessage(text); },
       "DEBUG"},
      {"Trace(400, std::string_view)",
       [&]() -> QIMFLPTracesStream& { return Services::Trace(400, part); },
       "WARNING"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    forget();
    c.line() << endl;
    EXPECT_EQ(Strings{std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") +
                      c.label + " - m - "},
              lines());
  }
}

TEST_F(QIMFLPTracesServicesTest, EmptyMessageGivesOneSeparator) {
  forget();
  // The line must read "ERROR - " and not "ERROR -  - ": an empty message brings no second
  // separator.
  Services::TraError("") << endl;
  EXPECT_EQ(Then(Header(500, "ERROR"),
                 {Put("FLPTRACES", 500, " - "), End("FLPTRACES", 500)}),
            events());
  EXPECT_EQ(Strings{"[FLPTRACES] - 24-01-31 09:05:07 - ERROR - "}, lines());
}

TEST_F(QIMFLPTracesServicesTest, HiddenLevelWritesNothingButStaysSet) {
  // Leaves 500, the level of TraError, just outside the range.
  capture_->setRange("FLPTRACES", 300, 400);
  forget();
  QIMFLPTracesStream& returned = Services::TraError("m") << 5 << endl;
  // The level is set even though the line is hidden, so a header-only service called next would go
  // out at 500.
  EXPECT_EQ(500, returned.getLevel());
  // No header, and the stream drops the rest of the hidden line itself, so
  // that a change of the settings before its end cannot show a piece of it.
  EXPECT_EQ(Events{}, events());
  EXPECT_EQ("", capture_->output());
}

TEST_F(QIMFLPTracesServicesTest, HeaderOnlyServicesKeepTheStreamLevel) {
  const struct {
    const char* name;
    // This pointer type selects the overloads without a message.
    HeaderOnly service;
    const char* label;
  } kCases[] = {
      {"TraError()", &Services::TraError, "ERROR"},
      {"TraWarning()", &Services::TraWarning, "WARNING"},
      {"TraDebug()", &Services::TraDebug, "DEBUG"},
      {"TraInfo()", &Services::TraInfo, "DEBUG"},
  };
  // The range excludes the labels' own levels: these services do not ask.
  capture_->setRange("FLPTRACES", 100, 200);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Inside the range of 100 to 200, so the lines come out although labels such as ERROR stand
    // for levels beyond it. What counts here is the stream's level, not the label.
    stream().setLevel(150);
    forget();
    c.service() << endl;
    EXPECT_EQ(150, stream().getLevel());
    EXPECT_EQ(Then(Header(150, c.label),
                   {Put("FLPTRACES", 150, " - "), End("FLPTRACES", 150)}),
              events());
    EXPECT_EQ(Strings{std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") +
                      c.label + " - "},
              lines());
  }
}

TEST_F(QIMFLPTracesServicesTest, HeaderOnlyAfterHiddenLevelGoesOutAtThatLevel) {
  capture_->setRange("FLPTRACES", 300, 400);
  // Called only for its effect on the level, which stays at 500 after the hidden line.
  Services::TraError("hidden");
  forget();
  Services::TraWarning() << endl;
  // The pieces are sent at 500, the level TraError left, and not at the 400 that the WARNING label
  // suggests. The range of 300 to 400 then keeps them out of the output, which is why events and
  // output disagree.
  EXPECT_EQ(Then(Header(500, "WARNING"),
                 {Put("FLPTRACES", 500, " - "), End("FLPTRACES", 500)}),
            events());
  EXPECT_EQ("", capture_->output());
}

// The level passed in chooses the label only; the pieces go out at the stream's 300. Levels with a
// name get it, 1000 and -1 become DEBUG, and unnamed levels such as 0, 250 and 999 get an empty
// label.
TEST_F(QIMFLPTracesServicesTest, TraceLabelsItsLevelWithoutSettingIt) {
  const struct {
    int level;
    const char* label;
  } kCases[] = {{100, "INFO"}, {500, "ERROR"}, {1000, "DEBUG"}, {-1, "DEBUG"},
                {999, ""},     {0, ""},        {250, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    forget();
    Services::Trace(c.level, "m") << endl;
    EXPECT_EQ(300, stream().getLevel());
    EXPECT_EQ(Then(Header(300, c.label),
                   {Put("FLPTRACES", 300, " - m - "), End("FLPTRACES", 300)}),
              events());
    EXPECT_EQ(Strings{std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") +
                      c.label + " - m - "},
              lines());
  }
}

// Unlike Trace, this lookup has no fallback: 1000 and -1 give an empty text here, where Trace
// writes DEBUG. Only the five exact levels have a name, so 301 has none.
TEST_F(QIMFLPTracesServicesTest, LevelLabels) {
  const struct {
    int level;
    const char* label;
  } kCases[] = {{100, "INFO"},    {200, "VERBOSE"}, {300, "DEBUG"},
                {400, "WARNING"}, {500, "ERROR"},   {1000, ""},
                {0, ""},          {-1, ""},         {301, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_STREQ(c.label, Services::GetTraceLevelAsString(c.level));
  }
}

TEST_F(QIMFLPTracesServicesTest, TimeText) {
  EXPECT_STREQ("24-01-31 09:05:07", Services::GetTimeAsString());
  // The second time has two digits in every field and a different year, which shows that the text
  // is built anew on each call and that the year is cut to two digits.
  capture_->pinClock(QIMTraceCapture::LocalTime(1999, 12, 31, 23, 59, 59));
  EXPECT_STREQ("99-12-31 23:59:59", Services::GetTimeAsString());
}

// Both ends of the range are included: 100 and 500 are active, 99 and 501 are not.
TEST_F(QIMFLPTracesServicesTest, IsActiveComparesWithTheRangeInForce) {
  capture_->setRange("FLPTRACES", 100, 500);
  const struct {
    int level;
    unsigned char active;
  } kCases[] = {{100, 1}, {500, 1}, {400, 1}, {99, 0}, {501, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(c.active, Services::IsActive(c.level));
  }
  // The channel's flag does not matter...
  capture_->setFlag("FLPTRACES", 0);
  EXPECT_EQ(1, Services::IsActive(400));
  // ...and a change of the range is seen by the next call.
  capture_->setRange("FLPTRACES", 450, 460);
  EXPECT_EQ(0, Services::IsActive(400));
  EXPECT_EQ(1, Services::IsActive(450));
}

// IsActive judges by one setting, never by the minimum of one and the
// maximum of another: 300 is in neither range, whatever the switches.
TEST_F(QIMFLPTracesServicesTest, IsActiveNeverMixesTwoSettings) {
  // Puts one of the two ranges in force before the loop starts; any other starting range might
  // contain 300 and spoil the count.
  ASSERT_EQ(0, QIMTraApplySettings("FLPTRACES=100-200", "test"));
  std::atomic<bool> done{false};
  // Switches between 100-200 and 400-500 while the main thread keeps asking about 300. A reader
  // that took the minimum 100 from one and the maximum 500 from the other would call 300 active.
  std::thread switcher([&done] {
    for (int round = 0; round < 50000; ++round) {
      QIMTraApplySettings(
          round % 2 == 0 ? "FLPTRACES=400-500" : "FLPTRACES=100-200", "test");
    }
    // Set last, so the main loop keeps calling for as long as the ranges are changing.
    done = true;
  });
  long calls = 0;
  long shown = 0;
  while (!done) {
    // Adds 0 or 1 per call, so one mixed reading in the whole run is enough to fail the test.
    shown += Services::IsActive(300);
    ++calls;
  }
  // The thread has to be joined before its std::thread object is destroyed, otherwise the program
  // would be terminated.
  switcher.join();
  EXPECT_EQ(0, shown) << "of " << calls << " calls";
}

TEST_F(QIMFLPTracesServicesTest, IsActiveWithoutLevelReadsTheFlag) {
  const struct {
    int flag;
    unsigned char active;
  } kCases[] = {{0, 0}, {1, 1}, {256, 1}, {-1, 1}, {2, 1}};
  // Any nonzero flag counts as active and is reported as exactly 1. The 256 matters most: cut down
  // to an unsigned char it would be 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag);
    capture_->setFlag("FLPTRACES", c.flag);
    EXPECT_EQ(c.active, Services::IsActive());
  }
}

TEST_F(QIMFLPTracesServicesTest, InactiveChannelWritesNoPiece) {
  capture_->setRange("FLPTRACES", 100, 500);
  capture_->setFlag("FLPTRACES", 0);
  forget();
  // TraWarning still moves the level to 400 with the channel off; only the writing is suppressed.
  EXPECT_EQ(400, (Services::TraWarning("m") << 3 << endl).getLevel());
  EXPECT_EQ(Events{}, events());
}

TEST_F(QIMFLPTracesServicesTest, EntryAndExitLines) {
  const struct {
    // Any nonzero value means entry, which the row with 2 checks.
    unsigned char isEntry;
    int level;
    // Ignored on entry and, when empty, on exit. Only an exit with a text gets the " returns ["
    // part.
    const char* returned;
    // An exit with a result is sent in four pieces, while the other forms are sent as one. The
    // level is 300 throughout, since the level passed in only chooses the label.
    Events tail;
    const char* line;
  } kCases[] = {
      {1,
       100,
       "ignored",
       {Put("FLPTRACES", 300, " >>> f ")},
       "[FLPTRACES] - 24-01-31 09:05:07 - INFO >>> f "},
      {0,
       100,
       "",
       {Put("FLPTRACES", 300, " <<< f ")},
       "[FLPTRACES] - 24-01-31 09:05:07 - INFO <<< f "},
      {0,
       400,
       "r",
       {Put("FLPTRACES", 300, " <<< "), Put("FLPTRACES", 300, "f"),
        Put("FLPTRACES", 300, " returns ["), Put("FLPTRACES", 300, "r] ")},
       "[FLPTRACES] - 24-01-31 09:05:07 - WARNING <<< f returns [r] "},
      {1,
       1000,
       "",
       {Put("FLPTRACES", 300, " >>> f ")},
       "[FLPTRACES] - 24-01-31 09:05:07 - DEBUG >>> f "},
      {2,
       999,
       "",
       {Put("FLPTRACES", 300, " >>> f ")},
       "[FLPTRACES] - 24-01-31 09:05:07 -  >>> f "},
  };
  // One label per row of kCases in the same order, so a row added there needs its label added here
  // at the same position.
  const char* const kLabels[] = {"INFO", "INFO", "WARNING", "DEBUG", ""};
  int row = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    forget();
    Services::TraceEntryExit(c.isEntry, c.level, "f", c.returned) << endl;
    EXPECT_EQ(300, stream().getLevel());
    // The row counter advances inside the assertion, which evaluates its arguments once; reading
    // kLabels[row++] a second time in this loop would skip a label.
    EXPECT_EQ(Then(Then(Header(300, kLabels[row++]), c.tail),
                   {End("FLPTRACES", 300)}),
              events());
    EXPECT_EQ(Strings{c.line}, lines());
  }
}

TEST_F(QIMFLPTracesServicesTest, GoldenLines) {
  Services::TraWarning("m") << 3 << endl;
  Services::TraceEntryExit(1, 100, "f", "") << endl;
  EXPECT_EQ((Strings{"[FLPTRACES] - 24-01-31 09:05:07 - WARNING - m - 3",
                     "[FLPTRACES] - 24-01-31 09:05:07 - INFO >>> f "}),
            lines());
}

TEST_F(QIMFLPTracesServicesTest, EveryServiceWritesToTheDefaultStream) {
  // The tests compare addresses, so a service that wrote to a stream of its own with the same
  // prefix would be caught.
  QIMFLPTracesStream* const standard = &stream();
  EXPECT_EQ(standard, &Services::TraDebug());
  EXPECT_EQ(standard, &Services::TraError("m"));
  EXPECT_EQ(standard, &Services::TraWarning());
  EXPECT_EQ(standard, &Services::Trace(1, "m"));
  EXPECT_EQ(standard, &Services::TraceEntryExit(1, 1, "f", ""));
  EXPECT_EQ(standard, &QIMFLPTracesServices::TraVerbose("m"));
  EXPECT_STREQ("FLPTRACES", standard->getPrefix());
}

TEST_F(QIMFLPTracesServicesTest, AnotherLibrarySeesTheSameDefaultStream) {
  // The address comes from code in a separate library. If each library held its own copy of the
  // static stream, the two pointers would differ, and levels set on one side would not be seen on
  // the other.
  EXPECT_EQ(&stream(), ConsumerStream());
  ConsumerWriteLine();
  // The line has no header because the consumer's text is expected just as it was written.
  EXPECT_EQ(Strings{"from another library"}, lines());
}

TEST_F(QIMFLPTracesServicesTest, AssignmentsDoNothing) {
  QIMFLPTracesServices a;
  QIMFLPTracesServices b;
  // Each assignment, copying or moving, must return its left operand, as chained assignments need.
  EXPECT_EQ(&a, &(a = b));
  EXPECT_EQ(&a, &(a = std::move(b)));
  // The same checks through the base class, whose assignment operators are separate from those of
  // the derived class.
  Services& base = a;
  Services other;
  EXPECT_EQ(&base, &(base = other));
  EXPECT_EQ(&base, &(base = std::move(other)));
}

TEST_F(QIMFLPTracesServicesTest, Marker) {
  EXPECT_EQ(1, ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces());
}

}  // namespace
