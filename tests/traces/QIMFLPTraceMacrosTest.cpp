/*
 * Checks the tracing macros against the service calls they stand for: same output, same thread
 * level left behind, arguments evaluated only for a line that shows, and a line that ends with its
 * statement. Most tests walk a table of captureless lambdas, run each one after restart(), and
 * compare what the capture holds with the expected lines or with the service's own output. The
 * thread's level on the default stream, the capture and gEvaluated are shared by the rows, so
 * restart() has to come before each write that is measured. Later tests redefine the macros'
 * settings with #undef and #define, so the place of a test in the file decides which settings it
 * is compiled with.
 */
#include "QIMFLPTraceMacros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMString.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::TraceCaptureTest;
using Strings = std::vector<std::string>;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Write = void (*)();

// Derives from the services to reach _pStream, the stream they write to, so that a test can insert
// into it and read its level directly.
struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Get() { return *_pStream; }
};

QIMFLPTracesStream& stream() { return DefaultStream::Get(); }

// How many arguments of the lines were evaluated.
int gEvaluated = 0;

// Takes and returns its argument by value, so it can wrap a macro argument or an inserted value
// without changing what is written. The counter is a plain int, so use this from one thread at a
// time.
template <typename Value>
Value Counted(Value value) {
  ++gEvaluated;
  return value;
}

// Each test starts with the calling thread at 150 on the default stream: a
// level that no service sets, so that one that a line leaves shows.
class QIMFLPTraceMacrosTest : public TraceCaptureTest {
 protected:
  void SetUp() override {
    TraceCaptureTest::SetUp();
    stream().setLevel(150);
  }

  // Clears what an earlier write left, with the thread back at 150.
  void restart() {
    // The flag and range have to survive this: EvaluatesArgumentsOnlyWhenTheLineShows sets them
    // first and calls restart() afterwards, for each line.
    capture_->clear();
    // A service call leaves the thread at the level of its own line, so without this a row would
    // start at whatever level the row before it left.
    stream().setLevel(150);
    gEvaluated = 0;
  }

  // The time is fixed text, so the expected lines match only while the capture's clock is pinned
  // to that moment. The label may be empty, for a level that has no label.
  static std::string Header(const char* label) {
    return std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") + label;
  }

  // The source place of a line of this file, and the " - " after it.
  static std::string At(int line, const char* function = nullptr) {
    return "[QIMFLPTraceMacrosTest.cpp:" + std::to_string(line) +
           (function != nullptr ? std::string(" ") + function : "") + "] - ";
  }
};

// Each macro with counted arguments, and how many it has: none is
// evaluated while the line is hidden, each once while it shows.
const struct {
  const char* name;
  Write write;
  // Must equal the number of Counted() calls in the row's lambda, the inserted value included; a
  // plain level such as the 100 of TRACE is not counted.
  int arguments;
} kCountedLines[] = {
    {"ERROR", [] { QIMFLP_ERROR(Counted("m")) << Counted(1) << endl; }, 2},
    {"WARNING", [] { QIMFLP_WARNING(Counted("m")) << Counted(1) << endl; }, 2},
    {"VERBOSE", [] { QIMFLP_VERBOSE(Counted("m")) << Counted(1) << endl; }, 2},
    {"DEBUG", [] { QIMFLP_DEBUG(Counted("m")) << Counted(1) << endl; }, 2},
    {"INFO", [] { QIMFLP_INFO(Counted("m")) << Counted(1) << endl; }, 2},
    {"ENTRY_MESSAGE",
     [] { QIMFLP_ENTRY_MESSAGE(Counted("m")) << Counted(1) << endl; }, 2},
    {"ERROR_HEADER", [] { QIMFLP_ERROR_HEADER() << Counted(1) << endl; }, 1},
    {"WARNING_HEADER", [] { QIMFLP_WARNING_HEADER() << Counted(1) << endl; },
     1},
    {"DEBUG_HEADER", [] { QIMFLP_DEBUG_HEADER() << Counted(1) << endl; }, 1},
    {"INFO_HEADER", [] { QIMFLP_INFO_HEADER() << Counted(1) << endl; }, 1},
    {"TRACE", [] { QIMFLP_TRACE(100, Counted("m")) << Counted(1) << endl; }, 2},
    {"TRACE_ENTRY_EXIT",
     [] {
       // Three of the macro's arguments are counted and the level is not; with the inserted value
       // that makes 4.
       QIMFLP_TRACE_ENTRY_EXIT(Counted(0), 100, Counted("f"), Counted("r"))
           << Counted(1) << endl;
     },
     4},
};

// Runs every row of kCountedLines under three settings. A hidden line must leave both the counter
// and the capture at zero, whether the flag or the range hides it; a shown one gives one line and
// its full count.
TEST_F(QIMFLPTraceMacrosTest, EvaluatesArgumentsOnlyWhenTheLineShows) {
  const struct {
    const char* name;
    int flag;
    int min, max;
    bool shows;
  } kSettings[] = {
      {"channel off", 0, 100, 500, false},
      // Above every level a line of these has, the thread's 150 included.
      {"level hidden by the range", 1, 600, 700, false},
      {"shown", 1, 100, 500, true},
  };
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    capture_->setFlag("FLPTRACES", setting.flag);
    capture_->setRange("FLPTRACES", setting.min, setting.max);
    for (const auto& line : kCountedLines) {
      SCOPED_TRACE(line.name);
      restart();
      line.write();
      // Equality catches both faults at once: an argument evaluated for a hidden line, and one
      // evaluated twice for a shown line, which would give 4 instead of 2 for ERROR.
      EXPECT_EQ(setting.shows ? line.arguments : 0, gEvaluated);
      EXPECT_EQ(setting.shows ? 1U : 0U, lines().size());
    }
  }
}

// Every kind of value the stream takes but a list, which the pairs below
// insert on a line of its own.
#define EVERY_VALUE                                                            \
  "text" << QIMUnicodeString("unicode") << QIMString("narrow")                 \
         << std::string("std") << 7 << 'x' << true << static_cast<short>(2)    \
         << 7L << 7LL << 7U << 7UL << 7ULL << std::size_t{8} << 2.5 << 1.5F    \
         << static_cast<unsigned char>(1) << static_cast<const void*>(nullptr) \
         << &gEvaluated

// A value with an insertion of its own that takes it as it is, not const.
struct Counter {
  int count = 0;
};
// The non-const reference means that a macro has to pass the variable itself on to the stream; a
// const reference or a temporary would not compile. Each insertion also changes the value, so a
// second evaluation would write "count 2" rather than "count 1".
QIMFLPTracesStream& operator<<(QIMFLPTracesStream& stream, Counter& counter) {
  return stream << "count " << ++counter.count;
}

// Two elements are enough to show that a list spreads over lines: "wheel" goes on the line already
// begun and "axle" on a line of its own.
QIMListValQIMUnicodeString Parts() {
  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  return parts;
}

// The service call is the reference, so no expected text is written down here: each pair must give
// identical raw output and leave the thread at the same level, shown or hidden.
TEST_F(QIMFLPTraceMacrosTest, WritesWhatTheServiceWrites) {
  const struct {
    const char* name;
    Write macro;
    Write service;
  } kPairs[] = {
      {"ERROR", [] { QIMFLP_ERROR("m") << 5 << endl; },
       [] { Services::TraError("m") << 5 << endl; }},
      {"WARNING", [] { QIMFLP_WARNING("m") << 3 << endl; },
       [] { Services::TraWarning("m") << 3 << endl; }},
      {"VERBOSE", [] { QIMFLP_VERBOSE("m") << endl; },
       [] { Services::TraVerbose("m") << endl; }},
      {"DEBUG", [] { QIMFLP_DEBUG("") << 2.5 << endl; },
       [] { Services::TraDebug("") << 2.5 << endl; }},
      {"INFO", [] { QIMFLP_INFO(QIMUnicodeString("m")) << endl; },
       [] { Services::TraInfo(QIMUnicodeString("m")) << endl; }},
      {"ENTRY_MESSAGE", [] { QIMFLP_ENTRY_MESSAGE("m") << endl; },
       [] { Services::TraEntryMessage("m") << endl; }},
      {"ERROR_HEADER", [] { QIMFLP_ERROR_HEADER() << "h" << endl; },
       [] { Services::TraError() << "h" << endl; }},
      {"WARNING_HEADER", [] { QIMFLP_WARNING_HEADER() << endl; },
       [] { Services::TraWarning() << endl; }},
      {"DEBUG_HEADER", [] { QIMFLP_DEBUG_HEADER() << 1 << endl; },
       [] { Services::TraDebug() << 1 << endl; }},
      {"INFO_HEADER", [] { QIMFLP_INFO_HEADER() << endl; },
       [] { Services::TraInfo() << endl; }},
      {"TRACE", [] { QIMFLP_TRACE(1000, "m") << 7 << endl; },
       [] { Services::Trace(1000, "m") << 7 << endl; }},
      {"TRACE_ENTRY_EXIT",
       [] { QIMFLP_TRACE_ENTRY_EXIT(0, 100, "f", "12") << endl; },
       [] { Services::TraceEntryExit(0, 100, "f", "12") << endl; }},
      {"TRACE_SCOPE",
       [] {
         // The macro declares a variable with the given name, which has to live to the end of the
         // block: the exit line is written when the lambda returns, after setResult has supplied
         // the result.
         QIMFLP_TRACE_SCOPE(scope, "f", 500);
         scope.setResult(std::size_t{12});
       },
       [] {
         QIMFLPTraceScope scope("f", 500);
         scope.setResult(std::size_t{12});
       }},
      {"every value", [] { QIMFLP_DEBUG("values") << EVERY_VALUE << endl; },
       [] { Services::TraDebug("values") << EVERY_VALUE << endl; }},
      {"an insertion of one's own",
       [] {
         // Both lambdas make a counter of their own, since a shared one would read "count 1" for
         // the service and "count 2" for the macro.
         Counter counter;
         QIMFLP_WARNING("m") << counter << endl;
       },
       [] {
         Counter counter;
         Services::TraWarning("m") << counter << endl;
       }},
      // At a level both runs show: a list in a hidden line leaves the
      // thread's next list line short of its later elements.
      {"list", [] { QIMFLP_WARNING("parts") << Parts(); },
       [] { Services::TraWarning("parts") << Parts(); }},
  };
  // Everything shown; then errors and warnings only, which hides the lines
  // at the thread's level too.
  for (const int min : {100, 400}) {
    SCOPED_TRACE(min);
    capture_->setRange("FLPTRACES", min, 500);
    for (const auto& pair : kPairs) {
      SCOPED_TRACE(pair.name);
      restart();
      pair.service();
      // Output and level are copied before the second restart(), which clears the one and resets
      // the other.
      const std::string written = capture_->output();
      const int level = stream().getLevel();
      restart();
      pair.macro();
      EXPECT_EQ(written, capture_->output());
      // Matters most at a minimum of 400: a macro that skips a hidden line must still move the
      // thread's level as the service does, or later bare insertions would go out at another
      // level.
      EXPECT_EQ(level, stream().getLevel());
    }
  }
}

// Uses the macros without braces, where one that expanded to several statements, or to an if open
// to a following else, would change the meaning of the code around it.
TEST_F(QIMFLPTraceMacrosTest, IsOneStatementWhereverAStatementMayBe) {
  for (const bool condition : {true, false}) {
    SCOPED_TRACE(condition);
    restart();
    // NOLINTBEGIN(readability-braces-around-statements)
    if (condition)
      QIMFLP_WARNING("then") << 1 << endl;
    else
      QIMFLP_ERROR("else") << 2 << endl;
    // With condition false this must write nothing, and the loop below must still run, so the
    // macro may not swallow the statement after it.
    if (condition) QIMFLP_DEBUG_HEADER() << "no else" << endl;
    for (int i = 0; i < 2; ++i) QIMFLP_TRACE(100, "loop") << i << endl;
    // NOLINTEND(readability-braces-around-statements)
    switch (condition ? 1 : 2) {
      // The macro stands directly after a label and before a break, so it must neither need a
      // block of its own nor take the break for itself.
      case 1:
        QIMFLP_VERBOSE("case") << 1 << endl;
        break;
      default:
        QIMFLP_VERBOSE("case") << 2 << endl;
        break;
    }
    // If the else above were bound to an if inside the macro, the true case would lose its place
    // in this choice: it has to give the WARNING line alone, and the false case the ERROR line
    // alone.
    const std::string branch = condition ? Header("WARNING") + " - then - 1"
                                         : Header("ERROR") + " - else - 2";
    Strings expected{branch};
    if (condition) expected.push_back(Header("DEBUG") + " - no else");
    expected.push_back(Header("INFO") + " - loop - 0");
    expected.push_back(Header("INFO") + " - loop - 1");
    expected.push_back(Header("VERBOSE") + " - case - " +
                       (condition ? "1" : "2"));
    EXPECT_EQ(expected, lines());
  }
}

// A value whose computation writes a line of its own.
int TracedSeven() {
  // Has no endl, so its line is ended by the statement itself, before the function returns its 7
  // to the line that is being written outside.
  QIMFLP_DEBUG("inner") << 5;
  return 7;
}

// Each row writes at least one line without endl and then, in most rows, a second line that would
// show up joined to it or out of order if the statement had not ended the first.
TEST_F(QIMFLPTraceMacrosTest, LineEndsAtTheEndOfItsStatement) {
  const struct {
    const char* name;
    Write write;
    Strings lines;
  } kCases[] = {
      {"without endl, in order with the next",
       [] {
         QIMFLP_WARNING("first") << 1;
         QIMFLP_ERROR("second") << 2;
       },
       {Header("WARNING") + " - first - 1", Header("ERROR") + " - second - 2"}},
      {"endl and std::endl end it once",
       [] {
         // The line is already ended when the statement finishes, so the statement must not end it
         // again; an extra end would show as an empty line in the expected list.
         QIMFLP_WARNING("first") << 1 << endl;
         QIMFLP_ERROR("second") << 2 << std::endl;
         QIMFLP_DEBUG("third");
       },
       {Header("WARNING") + " - first - 1", Header("ERROR") + " - second - 2",
        Header("DEBUG") + " - third - "}},
      {"std::flush leaves it to the statement",
       [] {
         QIMFLP_WARNING("m") << 1 << std::flush;
         QIMFLP_ERROR("n");
       },
       {Header("WARNING") + " - m - 1", Header("ERROR") + " - n - "}},
      {"text after endl is a line of its own, ended too",
       [] {
         // The endl closes "a - 1", and "b" then opens a line without a header. The end of the
         // statement has to close that one too, or the next header would find it open.
         QIMFLP_WARNING("a") << 1 << endl << "b";
         QIMFLP_ERROR("c");
       },
       {Header("WARNING") + " - a - 1", "b", Header("ERROR") + " - c - "}},
      {"every kind of line",
       [] {
         QIMFLP_WARNING_HEADER() << "h";
         QIMFLP_TRACE(100, "t") << 3;
         QIMFLP_TRACE_ENTRY_EXIT(1, 100, "f", "");
         QIMFLP_INFO("i");
       },
       {Header("WARNING") + " - h", Header("INFO") + " - t - 3",
        Header("INFO") + " >>> f ", Header("DEBUG") + " - i - "}},
      {"a line inside the statement stays whole, before it",
       [] {
         // TracedSeven() runs while the outer line is open. Its own line is written first and
         // whole; the outer one then goes on with the 7 after the 1, hence "17".
         QIMFLP_WARNING("outer") << 1 << TracedSeven();
         QIMFLP_ERROR("after");
       },
       {Header("DEBUG") + " - inner - 5", Header("WARNING") + " - outer - 17",
        Header("ERROR") + " - after - "}},
      {"a list ends its own lines",
       [] {
         QIMFLP_WARNING("parts") << Parts();
         QIMFLP_ERROR("after");
       },
       {Header("WARNING") + " - parts - wheel", "axle",
        Header("ERROR") + " - after - "}},
      {"a list held in a variable",
       [] {
         // A named list takes another path through overload resolution than the temporary in the
         // row above, and must end its lines the same way.
         QIMListValQIMUnicodeString parts = Parts();
         QIMFLP_WARNING("parts") << parts;
         QIMFLP_ERROR("after");
       },
       {Header("WARNING") + " - parts - wheel", "axle",
        Header("ERROR") + " - after - "}},
      {"an empty list leaves the line to the statement",
       [] {
         // With no element the list ends no line, so the 0 still follows the header and the
         // statement has to end the line.
         QIMFLP_WARNING("parts") << QIMListValQIMUnicodeString() << 0;
         QIMFLP_ERROR("after");
       },
       {Header("WARNING") + " - parts - 0", Header("ERROR") + " - after - "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    restart();
    c.write();
    EXPECT_EQ(c.lines, lines());
  }
}

// The service's line stays open after its statement, so the macro's line, begun later, is written
// first. The endl on the stream then finds the open line and writes it, which also leaves none
// open for the next test.
TEST_F(QIMFLPTraceMacrosTest, ServicesStillEndALineAtEndlOnly) {
  Services::TraWarning("first") << 1;
  QIMFLP_ERROR("second") << 2;
  EXPECT_EQ(Strings{Header("ERROR") + " - second - 2"}, lines());
  stream() << endl;
  EXPECT_EQ((Strings{Header("ERROR") + " - second - 2",
                     Header("WARNING") + " - first - 1"}),
            lines());
}

// The 1 is inserted before throwing() is called, as C++17 orders the operands of <<. The line is
// then ended while the exception unwinds the statement, so it keeps what it had and the next line
// starts clean.
TEST_F(QIMFLPTraceMacrosTest, LineEndsWhenAnInsertionThrows) {
  const auto throwing = []() -> int { throw std::runtime_error("no value"); };
  EXPECT_THROW(QIMFLP_WARNING("m") << 1 << throwing(), std::runtime_error);
  QIMFLP_ERROR("after");
  EXPECT_EQ((Strings{Header("WARNING") + " - m - 1",
                     Header("ERROR") + " - after - "}),
            lines());
}

// What the lines of a rate-limited macro say: "m - " and the call's number.
Strings Calls(const char* label, std::initializer_list<int> numbers) {
  // Spells the header out because Header() is a protected member of the fixture, out of reach of a
  // free function.
  Strings lines;
  for (const int number : numbers) {
    lines.push_back(std::string("[FLPTRACES] - 24-01-31 09:05:07 - ") + label +
                    " - m - " + std::to_string(number));
  }
  return lines;
}

// The lambda inserts the number of the call, so the lines name the calls that passed. With every 3
// these are 1, 4, 7 and 10. A call made while the channel is off still counts: with two hidden,
// call 1 uses up its turn unseen and 4 is the first line; with an hour's period, a hidden first
// call leaves nothing to show.
TEST_F(QIMFLPTraceMacrosTest, RateLimitedLinesWriteTheCallsTheyPass) {
  using Call = void (*)(int call);
  // Each row is a call site of its own, with a count of its own.
  const struct {
    const char* name;
    Call call;
    // Larger than hiddenCalls in every row, so the last call of a row switches the channel on
    // again for the next.
    int calls;
    int hiddenCalls;  // the first ones, with the channel off
    Strings lines;
  } kCases[] = {
      {"every 3", [](int i) { QIMFLP_WARNING_EVERY_N(3, "m") << i; }, 10, 0,
       Calls("WARNING", {1, 4, 7, 10})},
      {"every 3, counting while off",
       [](int i) { QIMFLP_WARNING_EVERY_N(3, "m") << i; }, 10, 2,
       Calls("WARNING", {4, 7, 10})},
      {"every 1", [](int i) { QIMFLP_ERROR_EVERY_N(1, "m") << i; }, 3, 0,
       Calls("ERROR", {1, 2, 3})},
      {"every 0 is every call",
       [](int i) { QIMFLP_VERBOSE_EVERY_N(0, "m") << i; }, 2, 0,
       Calls("VERBOSE", {1, 2})},
      {"first 2", [](int i) { QIMFLP_DEBUG_FIRST_N(2, "m") << i; }, 10, 0,
       Calls("DEBUG", {1, 2})},
      {"first 2, counting while off",
       [](int i) { QIMFLP_DEBUG_FIRST_N(2, "m") << i; }, 10, 1,
       Calls("DEBUG", {2})},
      {"first 0", [](int i) { QIMFLP_INFO_FIRST_N(0, "m") << i; }, 3, 0, {}},
      {"every 1 h: the first",
       [](int i) { QIMFLP_ENTRY_MESSAGE_EVERY_MS(3600000, "m") << i; }, 5, 0,
       Calls("DEBUG", {1})},
      {"every 1 h, counting while off",
       [](int i) { QIMFLP_ERROR_EVERY_MS(3600000, "m") << i; },
       5,
       1,
       {}},
      {"every 0 ms is every call",
       [](int i) { QIMFLP_WARNING_EVERY_MS(0, "m") << i; }, 3, 0,
       Calls("WARNING", {1, 2, 3})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    restart();
    for (int i = 1; i <= c.calls; ++i) {
      capture_->setFlag("FLPTRACES", i <= c.hiddenCalls ? 0 : 1);
      c.call(i);
    }
    EXPECT_EQ(c.lines, lines());
  }
}

// Calls 1 and 4, where i is 0 and 3, pass the every-3 site; the other two sites pass the first
// call alone. A skipped call must not touch either argument, though the channel shows the line.
TEST_F(QIMFLPTraceMacrosTest, RateLimitedLineSkippedEvaluatesNothing) {
  for (int i = 0; i < 6; ++i) {
    QIMFLP_WARNING_EVERY_N(3, Counted("m")) << Counted(i);
    QIMFLP_ERROR_FIRST_N(1, Counted("m")) << Counted(i);
    QIMFLP_DEBUG_EVERY_MS(3600000, Counted("m")) << Counted(i);
  }
  // Two lines every 3, one first, one every hour: two arguments each.
  EXPECT_EQ(4U, lines().size());
  EXPECT_EQ(8, gEvaluated);
}

TEST_F(QIMFLPTraceMacrosTest, RateLimitedCountsAreExactAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 3000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // All threads run the same lambda, so they share its two call sites and their counts; a lost
    // or doubled update would change the totals below.
    threads.emplace_back([] {
      for (int i = 0; i < kCallsEach; ++i) {
        QIMFLP_WARNING_EVERY_N(7, "every 7");
        QIMFLP_ERROR_FIRST_N(5, "first 5");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 12000 calls at every 7 give 12000 / 7 rounded up, 1715, which the expectation gets as (12000 +
  // 6) / 7 in whole numbers. The order of the threads does not matter, only the totals.
  std::size_t every7 = 0;
  std::size_t first5 = 0;
  for (const auto& line : lines()) {
    every7 += line.find("every 7") != std::string::npos ? 1 : 0;
    first5 += line.find("first 5") != std::string::npos ? 1 : 0;
  }
  // The 1st, 8th, ... of 12000 calls.
  EXPECT_EQ((kThreads * kCallsEach + 6) / 7, every7);
  EXPECT_EQ(5U, first5);
}

// Four threads call one EVERY_MS(50) site for 230 ms. How many lines that
// gives is bounded by when the calls were made, measured around each call,
// rather than by how fast the machine was: lines at least 50 ms apart fit
// in the span of the calls, and with calls never more than `gap` apart,
// the next line comes at most 50 ms + gap after the last: 4 to 6 lines on a
// machine that runs the threads as asked.
TEST_F(QIMFLPTraceMacrosTest,
       EveryMsWritesAtMostOneLinePerPeriodAcrossThreads) {
  using Clock = std::chrono::steady_clock;
  // Brackets one macro call: the moment at which the site decided lies somewhere between the two,
  // and the bounds below are built from that alone.
  struct Call {
    Clock::time_point before, after;
  };
  constexpr int kThreads = 4;
  const auto period = std::chrono::milliseconds(50);
  const Clock::time_point start = Clock::now();
  std::vector<std::vector<Call>> calls(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends to its own inner vector, and the outer one has its full size before the
    // first thread starts, so no lock is needed. The index is captured by value because the loop
    // goes on changing it.
    threads.emplace_back([&calls, t, start] {
      while (Clock::now() - start < std::chrono::milliseconds(230)) {
        Call call{Clock::now(), {}};
        QIMFLP_WARNING_EVERY_MS(50, "tick");
        call.after = Clock::now();
        calls[t].push_back(call);
        std::this_thread::yield();
      }
    });
  }
  // Joining comes before both the calls and the lines are read, so nothing is still being
  // appended.
  for (auto& thread : threads) thread.join();
  std::vector<Call> all;
  for (const auto& each : calls)
    all.insert(all.end(), each.begin(), each.end());
  // front() and back() below need at least one call.
  ASSERT_FALSE(all.empty());
  std::sort(all.begin(), all.end(),
            [](const Call& a, const Call& b) { return a.before < b.before; });
  Clock::duration gap{};
  Clock::time_point lastAfter = all.front().after;
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The earliest moment of one call to the latest of the next: the longest that the site can
    // have gone without being called between them.
    gap = std::max(gap, all[i].after - all[i - 1].before);
    // The call that began last need not be the one that returned last, so the maximum is kept.
    lastAfter = std::max(lastAfter, all[i].after);
  }
  const auto span = lastAfter - all.front().before;
  // The time surely covered, from the end of the first call to the start of the last. It is
  // negative when those overlap, and the check for zero or less below keeps that from turning into
  // a huge unsigned number.
  const auto sure = all.back().before - all.front().after;
  const std::size_t most = 1 + static_cast<std::size_t>(span / period);
  // The site may have passed a call within a period before these (a
  // repeated run): the first line too comes at most 50 ms + gap in.
  const std::size_t least =
      sure.count() <= 0 ? 0 : static_cast<std::size_t>(sure / (period + gap));
  const std::size_t written = lines().size();
  EXPECT_LE(written, most);
  EXPECT_GE(written, least);
  // Puts the measured numbers in the test report, so that they can be read for a run that passes
  // too.
  RecordProperty("lines", static_cast<int>(written));
  RecordProperty("least", static_cast<int>(least));
  RecordProperty("most", static_cast<int>(most));
}

// The settings are read where each macro is used: the tests below set
// them as a build would.

#undef QIMFLP_TRACE_SOURCE
// Holds for every macro used from here to the next #undef, so a test that expects lines without a
// source place belongs above this point.
#define QIMFLP_TRACE_SOURCE 1

TEST_F(QIMFLPTraceMacrosTest, SourcePlaceIsTheCallers) {
  // The calls must follow on consecutive lines, in this order, with nothing put between them, not
  // even a comment: the expected places are counted from here as line, line + 1 and so on. The
  // scope stands in braces so that its exit line is written before the check; both its lines carry
  // the place where it was declared.
  const int line = __LINE__ + 1;
  QIMFLP_WARNING("m") << 3 << endl;
  QIMFLP_ERROR("") << 5 << endl;
  QIMFLP_INFO_HEADER() << "h" << endl;
  QIMFLP_TRACE(150, "t") << endl;
  QIMFLP_TRACE_ENTRY_EXIT(0, 100, "f", "12") << endl;
  { QIMFLP_TRACE_SCOPE(scope, "g"); }
  EXPECT_EQ(
      (Strings{Header("WARNING") + " - " + At(line) + "m - 3",
               Header("ERROR") + " - " + At(line + 1) + "5",
               Header("DEBUG") + " - " + At(line + 2) + "h",
               Header("") + " - " + At(line + 3) + "t - ",
               Header("INFO") + " <<< " + At(line + 4) + "f returns [12] ",
               Header("INFO") + " >>> " + At(line + 5) + "g ",
               Header("INFO") + " <<< " + At(line + 5) + "g "}),
      lines());
}

#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 2

// TestBody is the method that googletest makes of a TEST_F body, so it is the name of the calling
// function here.
TEST_F(QIMFLPTraceMacrosTest, SourcePlaceNamesTheCallingFunction) {
  // The two macros must stay on the next two lines. The scope is still open when the lines are
  // compared, so its entry line is expected and its exit line is not.
  const int line = __LINE__ + 1;
  QIMFLP_DEBUG("m") << 3 << endl;
  QIMFLP_TRACE_SCOPE(scope, "g");
  const std::string at =
      "[QIMFLPTraceMacrosTest.cpp:" + std::to_string(line) + " TestBody] - ";
  EXPECT_EQ((Strings{Header("DEBUG") + " - " + at + "m - 3",
                     Header("INFO") + " >>> [QIMFLPTraceMacrosTest.cpp:" +
                         std::to_string(line + 1) + " TestBody] - g "}),
            lines());
}

#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0
#undef QIMFLP_TRACE_MIN_LEVEL
// Lies between the levels of warnings, 400, and of verbose lines, 200, and is used by the test
// below as an exact edge: 350 stays and 349 goes.
#define QIMFLP_TRACE_MIN_LEVEL 350

// The channel would show these lines, so an absent one is the work of the floor. What counts is
// the label: TRACE at 1000 is labelled DEBUG and goes, though its number is above 350. A removed
// line must evaluate none of its arguments.
TEST_F(QIMFLPTraceMacrosTest, FloorRemovesTheLinesLabelledBelowIt) {
  const struct {
    const char* name;
    Write write;
    int evaluated;  // 0 for a line below the floor
    std::size_t lines;
  } kCases[] = {
      {"ERROR", [] { QIMFLP_ERROR(Counted("m")) << Counted(1) << endl; }, 2, 1},
      {"WARNING", [] { QIMFLP_WARNING(Counted("m")) << endl; }, 1, 1},
      {"DEBUG", [] { QIMFLP_DEBUG(Counted("m")) << Counted(1) << endl; }, 0, 0},
      {"INFO", [] { QIMFLP_INFO(Counted("m")) << endl; }, 0, 0},
      {"VERBOSE", [] { QIMFLP_VERBOSE(Counted("m")) << endl; }, 0, 0},
      {"WARNING_HEADER", [] { QIMFLP_WARNING_HEADER() << Counted(1) << endl; },
       1, 1},
      {"DEBUG_HEADER", [] { QIMFLP_DEBUG_HEADER() << Counted(1) << endl; }, 0,
       0},
      {"TRACE at the floor", [] { QIMFLP_TRACE(350, Counted("m")) << endl; }, 1,
       1},
      {"TRACE below", [] { QIMFLP_TRACE(349, Counted("m")) << endl; }, 0, 0},
      {"TRACE above 999, labelled DEBUG",
       [] { QIMFLP_TRACE(1000, Counted("m")) << endl; }, 0, 0},
      {"TRACE_ENTRY_EXIT below",
       [] { QIMFLP_TRACE_ENTRY_EXIT(1, 100, Counted("f"), "") << endl; }, 0, 0},
      {"TRACE_ENTRY_EXIT above",
       [] { QIMFLP_TRACE_ENTRY_EXIT(1, 500, Counted("f"), "") << endl; }, 1, 1},
      {"TRACE_SCOPE below",
       [] {
         // Even below the floor the macro has to declare something named scope that accepts
         // setResult, or code using it would stop compiling when the floor is raised.
         QIMFLP_TRACE_SCOPE(scope, Counted("f"));
         scope.setResult(12);
       },
       0, 0},
      {"TRACE_SCOPE above",
       [] {
         // The name is evaluated once and serves both the entry and the exit line, hence one
         // evaluation and two lines.
         QIMFLP_TRACE_SCOPE(scope, Counted("f"), 400);
         scope.setResult(12);
       },
       1, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    restart();
    c.write();
    EXPECT_EQ(c.evaluated, gEvaluated);
    EXPECT_EQ(c.lines, lines().size());
  }
}

}  // namespace
