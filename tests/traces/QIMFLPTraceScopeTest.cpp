/*
 * Checks the object that writes an entry line when it is constructed and an exit line when it is
 * destroyed, with the result given to setResult in between. Because the exit line depends on
 * destruction, the tests put the scope in a function or an inner block and compare the captured
 * lines after it has closed. The later tests also move the thread's level around the scope, to
 * show that its lines depend on its own level and leave the thread's untouched.
 */
#include "QIMFLPTraceScope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::TraceCaptureTest;
using Strings = std::vector<std::string>;

// An address of a known value, whose text a test can spell out.
const void* Address(std::uintptr_t value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<const void*>(value);
}

// Adds nothing to the capture fixture; it gives these tests a suite name of their own.
class QIMFLPTraceScopeTest : public TraceCaptureTest {};

// The head of every line at the fixture's clock.
const std::string kHead = "[FLPTRACES] - 24-01-31 09:05:07 - ";

// Returns early when `early`, else sets its result and returns after it.
int CountParts(bool early) {
  // Constructed without a level, which gives the INFO label on both lines.
  QIMFLPTraceScope trace("CountParts");
  // Leaves before any result is set, so the exit line has no "returns" part.
  if (early) return 0;
  trace.setResult(12);
  return 12;
}

// Never returns normally: the exit line can only come from the destructor that runs while the
// exception unwinds. The debug line shows that traces of the body land between entry and exit.
void Rebuild() {
  QIMFLPTraceScope trace("Rebuild", 400);
  QIMFLPTracesServices::TraDebug("rebuilding") << endl;
  throw std::runtime_error("no parts");
}

TEST_F(QIMFLPTraceScopeTest, ExitLineOnEveryReturn) {
  EXPECT_EQ(0, CountParts(true));
  EXPECT_EQ(12, CountParts(false));
  EXPECT_EQ(
      (Strings{kHead + "INFO >>> CountParts ", kHead + "INFO <<< CountParts ",
               kHead + "INFO >>> CountParts ",
               kHead + "INFO <<< CountParts returns [12] "}),
      lines());
}

// EXPECT_THROW catches the exception outside Rebuild, so the scope is already destroyed when the
// lines are read.
TEST_F(QIMFLPTraceScopeTest, ExitLineWhileAnExceptionUnwinds) {
  EXPECT_THROW(Rebuild(), std::runtime_error);
  EXPECT_EQ(
      (Strings{kHead + "WARNING >>> Rebuild ", kHead + "DEBUG - rebuilding - ",
               kHead + "WARNING <<< Rebuild "}),
      lines());
}

TEST_F(QIMFLPTraceScopeTest, ResultReadsAsTheStreamWritesTheValue) {
  int object = 0;
  // The bounds of the 64-bit types are included to catch a conversion through a narrower type, and
  // the unsigned char 2 reads "TRUE" because any nonzero value of that type is written as a truth
  // value.
  const struct {
    const char* name;
    // A std::function, since the size_t case uses a lambda with a capture default, which doesn't
    // convert to a plain function pointer.
    std::function<void(QIMFLPTraceScope&)> set;
    std::string shown;
  } kCases[] = {
      {"text", [](QIMFLPTraceScope& s) { s.setResult("done"); }, "done"},
      {"QIMString",
       [](QIMFLPTraceScope& s) { s.setResult(QIMString("narrow")); }, "narrow"},
      {"QIMUnicodeString",
       [](QIMFLPTraceScope& s) { s.setResult(QIMUnicodeString("wide")); },
       "wide"},
      {"std::string",
       [](QIMFLPTraceScope& s) { s.setResult(std::string("std")); }, "std"},
      {"unsigned char",
       [](QIMFLPTraceScope& s) { s.setResult(static_cast<unsigned char>(2)); },
       "TRUE"},
      {"int", [](QIMFLPTraceScope& s) { s.setResult(-7); }, "-7"},
      {"double", [](QIMFLPTraceScope& s) { s.setResult(1e-10); }, "1e-10"},
      {"long", [](QIMFLPTraceScope& s) { s.setResult(-5L); }, "-5"},
      {"long long",
       [](QIMFLPTraceScope& s) { s.setResult(-9223372036854775807LL - 1); },
       "-9223372036854775808"},
      {"unsigned", [](QIMFLPTraceScope& s) { s.setResult(5U); }, "5"},
      {"size_t", [&](QIMFLPTraceScope& s) { s.setResult(sizeof object); }, "4"},
      {"unsigned long long",
       [](QIMFLPTraceScope& s) { s.setResult(18446744073709551615ULL); },
       "18446744073709551615"},
      {"address", [](QIMFLPTraceScope& s) { s.setResult(Address(0xbeef)); },
       "0xbeef"},
      {"the last one set",
       [](QIMFLPTraceScope& s) {
         s.setResult(1);
         // Replaces the 1 set before it: the exit line shows "second" alone, not both.
         s.setResult("second");
       },
       "second"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    {
      // The block ends the scope before the comparison; without it the exit line would be missing
      // from lines().
      QIMFLPTraceScope trace("f", 300);
      c.set(trace);
    }
    EXPECT_EQ((Strings{kHead + "DEBUG >>> f ",
                       kHead + "DEBUG <<< f returns [" + c.shown + "] "}),
              lines());
  }
}

TEST_F(QIMFLPTraceScopeTest, EmptyResultGivesThePlainExitLine) {
  {
    QIMFLPTraceScope trace("f", 1000);  // labelled as Trace labels it
    // An empty text counts as no result, so the line ends after the name instead of reading
    // "returns []".
    trace.setResult(std::string());
  }
  EXPECT_EQ((Strings{kHead + "DEBUG >>> f ", kHead + "DEBUG <<< f "}), lines());
}

TEST_F(QIMFLPTraceScopeTest, NestedScopesCloseInnerFirst) {
  {
    // Locals are destroyed in reverse order of construction, which gives the inner exit line
    // first. The different levels make the pairs distinguishable by label as well.
    QIMFLPTraceScope outer("Outer");
    QIMFLPTraceScope inner("Inner", 200);
  }
  EXPECT_EQ((Strings{kHead + "INFO >>> Outer ", kHead + "VERBOSE >>> Inner ",
                     kHead + "VERBOSE <<< Inner ", kHead + "INFO <<< Outer "}),
            lines());
}

TEST_F(QIMFLPTraceScopeTest, InactiveChannelWritesNothing) {
  capture_->setFlag("FLPTRACES", 0);
  {
    QIMFLPTraceScope trace("f");
    trace.setResult(3);
  }
  // Looks at the events, not the lines, so that even a single piece sent to the channel would fail
  // the test.
  EXPECT_EQ(std::vector<qimtest::Event>{}, events());
}

// The scope's lines show by the scope's own level, whatever level the
// thread's last trace left, and leave the thread's level as it was.
TEST_F(QIMFLPTraceScopeTest, LinesShowByTheScopesOwnLevel) {
  // Keeps the returned stream in order to ask for the thread's level later. The line itself is
  // ended at once and cleared before the first case.
  QIMFLPTracesStream& stream = QIMFLPTracesServices::TraDebug("level 300");
  stream << endl;
  const struct {
    const char* what;
    int min, max;
    // Runs before the scope and leaves the thread at 300 or 500. In the first case that is 300
    // with a range of 100 to 100, so a scope that went by the thread's level would write nothing.
    std::function<void()> before;
    int level;
    Strings lines;
  } kCases[] = {
      {"range of the scope's level alone",
       100,
       100,
       [] { QIMFLPTracesServices::TraDebug("hidden") << endl; },
       100,
       {kHead + "INFO >>> f ", kHead + "INFO <<< f "}},
      {"range above the scope's level",
       500,
       500,
       [] { QIMFLPTracesServices::TraError("error") << endl; },
       400,
       {kHead + "ERROR - error - "}},
      {"after a line at a shown level",
       400,
       500,
       [] { QIMFLPTracesServices::TraError("error") << endl; },
       400,
       {kHead + "ERROR - error - ", kHead + "WARNING >>> f ",
        kHead + "WARNING <<< f "}},
      {"after a line at a hidden level",
       400,
       500,
       [] { QIMFLPTracesServices::TraDebug("hidden") << endl; },
       400,
       {kHead + "WARNING >>> f ", kHead + "WARNING <<< f "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    capture_->clear();
    capture_->setRange("FLPTRACES", c.min, c.max);
    c.before();
    // Compared both inside the block and after it, which covers the constructor and the destructor
    // separately.
    const int before = stream.getLevel();
    {
      QIMFLPTraceScope trace("f", c.level);
      EXPECT_EQ(before, stream.getLevel());
    }
    EXPECT_EQ(before, stream.getLevel());
    EXPECT_EQ(c.lines, lines());
  }
}

// The body's traces move the thread's level; the exit line still shows
// with its entry line.
TEST_F(QIMFLPTraceScopeTest, ExitLineShowsWithItsEntryWhateverTheBodyTraces) {
  // Only level 100 shows, the scope's default. The body's traces leave the thread at 300 and then
  // 500, both outside the range.
  capture_->setRange("FLPTRACES", 100, 100);
  {
    QIMFLPTraceScope trace("Body");
    QIMFLPTracesServices::TraDebug("hidden") << endl;
    QIMFLPTracesServices::TraError("hidden too") << endl;
  }
  EXPECT_EQ((Strings{kHead + "INFO >>> Body ", kHead + "INFO <<< Body "}),
            lines());
}

// Declared to return int only so that the call can stand in a chain of << operators.
int Fails() { throw std::runtime_error("no such part"); }

void DescribePart() {
  QIMFLPTraceScope trace("DescribePart");
  // The left side of << is evaluated first, so "part" and "bolt " are already written when Fails
  // throws, and the endl is never reached.
  QIMFLPTracesServices::TraDebug("part") << "bolt " << Fails() << endl;
}

// A line that an exception interrupts is ended on its own before the exit
// line, which is whole.
TEST_F(QIMFLPTraceScopeTest, LineCutByAnExceptionEndsBeforeTheExitLine) {
  EXPECT_THROW(DescribePart(), std::runtime_error);
  // A complete line after the interrupted one shows that nothing of the cut line is left over to
  // run into later output.
  QIMFLPTracesServices::TraDebug("after") << endl;
  EXPECT_EQ(
      (Strings{kHead + "INFO >>> DescribePart ", kHead + "DEBUG - part - bolt ",
               kHead + "INFO <<< DescribePart ", kHead + "DEBUG - after - "}),
      lines());
}

}  // namespace
