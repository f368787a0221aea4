/*
 * Checks what a trace stream hands to its channel for the kinds of value inserted into it, and
 * what text comes out. The typical test builds a stream at some level, inserts values, then
 * compares events(), the ordered list of pieces and line ends with their channel and level, or
 * lines(), the finished text. The fixture's capture_ also switches channel flags and sets level
 * ranges, so a test can tell an inactive channel from a hidden level. Tests that check several
 * lines in turn clear the capture between them, because events and lines accumulate.
 */
#include "QIMFLPTracesStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "QIMString.h"
#include "support/TraceCaptureTest.h"

namespace {

using qimtest::End;
using qimtest::Event;
using qimtest::Put;
using qimtest::TraceCaptureTest;
using Events = std::vector<Event>;
using Strings = std::vector<std::string>;

// A writable array, where DescriptionMayBeConstantText passes constant text, so both kinds of
// argument get compiled.
char kDescription[] = "stream tests";

// An address of a known value, whose text a test can spell out.
const void* Address(std::uintptr_t value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<const void*>(value);
}

// Appends in the order given, which is the order the list tests expect in the output; List({})
// gives a list with no elements.
QIMListValQIMUnicodeString List(const Strings& elements) {
  QIMListValQIMUnicodeString list;
  for (const std::string& element : elements) list.Append(element.c_str());
  return list;
}

// Adds nothing to the base; it gives these tests a suite name, while capture_, events() and
// lines() are inherited.
class QIMFLPTracesStreamTest : public TraceCaptureTest {};

TEST_F(QIMFLPTracesStreamTest, LevelChangesOnlyToValuesFrom1To998) {
  QIMFLPTracesStream stream(0);
  EXPECT_EQ(0, stream.getLevel());
  // The rows probe both sides of each limit. The last one spells the smallest int as a
  // subtraction, because 2147483648 does not fit an int and so cannot simply be negated.
  const struct {
    int requested;
    int kept;
  } kCases[] = {{0, 0},
                {999, 0},
                {-5, 0},
                {1, 1},
                {1000, 1},
                {998, 998},
                {-2147483647 - 1, 998}};
  // The rows share one stream, so their order matters: a refused request leaves the level of the
  // last accepted one. 1000 keeps the 1 set just before it, and the smallest int keeps 998.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.requested);
    stream.setLevel(c.requested);
    EXPECT_EQ(c.kept, stream.getLevel());
  }
  EXPECT_EQ(1234, QIMFLPTracesStream(1234).getLevel());  // taken as given
}

TEST_F(QIMFLPTracesStreamTest, EachInsertionIsOnePieceAtTheCurrentLevel) {
  QIMFLPTracesStream stream(300);
  // An unsigned char is taken as a truth value, not as a character or number: 2 gives TRUE and 0
  // gives FALSE.
  stream << "text " << QIMUnicodeString("unicode ")
         << static_cast<unsigned char>(2) << static_cast<unsigned char>(0) << 42
         << -7 << 2.5 << 1e-10;
  // Changing the level in the middle of a line affects only what follows: the eight pieces already
  // written stay at 300, while "late" and the line end carry 500.
  stream.setLevel(500);
  stream << "late" << endl;
  EXPECT_EQ(
      (Events{Put("FLPTRACES", 300, "text "), Put("FLPTRACES", 300, "unicode "),
              Put("FLPTRACES", 300, "TRUE"), Put("FLPTRACES", 300, "FALSE"),
              Put("FLPTRACES", 300, "42"), Put("FLPTRACES", 300, "-7"),
              Put("FLPTRACES", 300, "2.5"), Put("FLPTRACES", 300, "1e-10"),
              Put("FLPTRACES", 500, "late"), End("FLPTRACES", 500)}),
      events());
  EXPECT_EQ(Strings{"text unicode TRUEFALSE42-72.51e-10late"}, lines());
}

TEST_F(QIMFLPTracesStreamTest, IntegersAddressesAndStdStringsAreOnePieceEach) {
  QIMFLPTracesStream stream(300);
  int object = 0;
  // std::size_t is a different built-in type on different platforms, so inserting one checks that
  // it finds an overload without ambiguity. The expected "4" relies on a four-byte int.
  const std::size_t size = sizeof object;
  std::string text("std ");
  text += "string";
  // The two long long values are the extremes of the signed and unsigned 64-bit ranges, so a
  // conversion through a narrower type or through double would change their text.
  stream << 5L << -5L << 5U << 5UL << size << 5LL << -9223372036854775807LL - 1
         << 18446744073709551615ULL << text << Address(0xdeadbeef)
         << static_cast<const void*>(nullptr) << endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 300, "5"), Put("FLPTRACES", 300, "-5"),
                    Put("FLPTRACES", 300, "5"), Put("FLPTRACES", 300, "5"),
                    Put("FLPTRACES", 300, "4"), Put("FLPTRACES", 300, "5"),
                    Put("FLPTRACES", 300, "-9223372036854775808"),
                    Put("FLPTRACES", 300, "18446744073709551615"),
                    Put("FLPTRACES", 300, "std string"),
                    Put("FLPTRACES", 300, "0xdeadbeef"),
                    Put("FLPTRACES", 300, "0x0"), End("FLPTRACES", 300)}),
            events());
  // Any object's address, in the text "0x..." of its value.
  char expected[32];
  // The address differs from run to run, so the expected text is computed here. At 64 bits it
  // needs 2 characters for "0x", up to 16 digits and the final NUL, 19 in all, which fits in 32.
  std::snprintf(expected, sizeof expected, "0x%llx",
                static_cast<unsigned long long>(
                    reinterpret_cast<std::uintptr_t>(&object)));
  // Without this, lines() would also return the line of values written above.
  capture_->clear();
  stream << &object << endl;
  EXPECT_EQ(Strings{expected}, lines());
}

TEST_F(QIMFLPTracesStreamTest, ValuesThatConvertedBeforeKeepTheirText) {
  // These took the int, double or text insertion before the integer,
  // address and std::string ones were added, and still do.
  QIMFLPTracesStream stream(300);
  // A char* converts to const char* and to const void* alike; the expected "chars" shows that the
  // text insertion wins over the address one.
  char writable[] = "chars";
  const QIMString narrow("narrow");
  enum Colour { kRed, kGreen };
  // Small integer types promote to int, so 'x' appears as its code 120 and true as 1, unlike the
  // unsigned char, which appears as TRUE or FALSE.
  stream << 'x' << true << false << static_cast<short>(-3)
         << static_cast<signed char>(-4) << static_cast<unsigned short>(6)
         << kGreen << 2.5F << writable << narrow << endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 300, "120"), Put("FLPTRACES", 300, "1"),
                    Put("FLPTRACES", 300, "0"), Put("FLPTRACES", 300, "-3"),
                    Put("FLPTRACES", 300, "-4"), Put("FLPTRACES", 300, "6"),
                    Put("FLPTRACES", 300, "1"), Put("FLPTRACES", 300, "2.5"),
                    Put("FLPTRACES", 300, "chars"),
                    Put("FLPTRACES", 300, "narrow"), End("FLPTRACES", 300)}),
            events());
}

TEST_F(QIMFLPTracesStreamTest, StdStringEndsAtItsFirstNul) {
  QIMFLPTracesStream stream(300);
  // The length is given because a constructor taking only the pointer would stop at the NUL: 6
  // characters, the NUL and 5 more make 12. The empty string still counts as a piece, with empty
  // text.
  stream << std::string("before\0after", 12) << std::string() << endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 300, "before"), Put("FLPTRACES", 300, ""),
                    End("FLPTRACES", 300)}),
            events());
}

TEST_F(QIMFLPTracesStreamTest, NullTextWritesNothing) {
  QIMFLPTracesStream stream(300);
  stream << static_cast<const char*>(nullptr) << "x" << endl;
  // Compares the text only, so this does not settle whether a null pointer hands the channel an
  // empty piece.
  EXPECT_EQ(Strings{"x"}, lines());
}

TEST_F(QIMFLPTracesStreamTest, ListOnAFreshLineWritesALinePerElement) {
  QIMFLPTracesStream stream(200);
  // No endl follows, since the list ends a line after each element, the last one included. An endl
  // here would add one more line end.
  stream << List({"a", "b", "c"});
  EXPECT_EQ((Events{Put("FLPTRACES", 200, "a"), End("FLPTRACES", 200),
                    Put("FLPTRACES", 200, "b"), End("FLPTRACES", 200),
                    Put("FLPTRACES", 200, "c"), End("FLPTRACES", 200)}),
            events());
  EXPECT_EQ((Strings{"a", "b", "c"}), lines());
}

TEST_F(QIMFLPTracesStreamTest, ListAfterAHeaderEndsTheHeaderLine) {
  QIMFLPTracesStream stream(300);
  // The first element joins the open line, so two elements give two lines and not three.
  stream << "header: " << List({"first", "second"});
  EXPECT_EQ((Strings{"header: first", "second"}), lines());
}

TEST_F(QIMFLPTracesStreamTest, EmptyListWritesNothing) {
  QIMFLPTracesStream stream(300);
  stream << List({});
  // Not even a line end is written, so a header inserted before an empty list would stay open.
  EXPECT_EQ(Events{}, events());
  EXPECT_EQ("", capture_->output());
}

TEST_F(QIMFLPTracesStreamTest, InactiveStreamWritesNothingUntilActivated) {
  QIMFLPTracesStream stream("STREAMOFF", kDescription, 300);
  capture_->setFlag("STREAMOFF", 0);
  const QIMListValQIMUnicodeString list = List({"element"});
  // Wrapped as functions so that the same insertions run twice, first with the channel off and
  // then on. They capture by reference and therefore act on the stream's state at the time of the
  // call.
  const std::vector<std::function<QIMFLPTracesStream&()>> kInsertions = {
      [&]() -> QIMFLPTracesStream& { return stream << "text"; },
      [&]() -> QIMFLPTracesStream& {
        return stream << QIMUnicodeString("unicode");
      },
      [&]() -> QIMFLPTracesStream& {
        return stream << static_cast<unsigned char>(1);
      },
      [&]() -> QIMFLPTracesStream& { return stream << 7; },
      [&]() -> QIMFLPTracesStream& { return stream << 0.5; },
      [&]() -> QIMFLPTracesStream& { return stream << list; },
      [&]() -> QIMFLPTracesStream& { return stream << 8L; },
      [&]() -> QIMFLPTracesStream& { return stream << 9LL; },
      [&]() -> QIMFLPTracesStream& { return stream << 1U; },
      [&]() -> QIMFLPTracesStream& { return stream << 2UL; },
      [&]() -> QIMFLPTracesStream& { return stream << 3ULL; },
      [&]() -> QIMFLPTracesStream& { return stream << Address(0xab); },
      [&]() -> QIMFLPTracesStream& { return stream << std::string("std"); },
      [&]() -> QIMFLPTracesStream& { return endl(stream); },
  };
  // Returning the same stream while inactive is what keeps a chain of insertions valid when
  // nothing is written.
  for (const auto& insert : kInsertions) EXPECT_EQ(&stream, &insert());
  EXPECT_EQ(Events{}, events());

  stream.activate();
  // Reads the flag through the stream's own pointer, showing that activate() changed the flag set
  // to 0 above.
  EXPECT_EQ(1, *stream._pActivationFlag);
  for (const auto& insert : kInsertions) EXPECT_EQ(&stream, &insert());
  // The list ends the first line after "element". The rest joins up as 8, 9, 1, 2, 3, 0xab and std
  // until the last function calls endl.
  EXPECT_EQ((Strings{"textunicodeTRUE70.5element", "891230xabstd"}), lines());
}

// Leaves a trace that can be seen without any output: 777 lies within the levels setLevel accepts,
// so the caller can tell that the manipulator ran.
QIMFLPTracesStream& Mark(QIMFLPTracesStream& stream) {
  stream.setLevel(777);
  return stream;
}

TEST_F(QIMFLPTracesStreamTest, ManipulatorRunsWhetherOrNotActive) {
  QIMFLPTracesStream stream("STREAMOFF", kDescription, 300);
  capture_->setFlag("STREAMOFF", 0);
  EXPECT_EQ(&stream, &(stream << Mark));
  EXPECT_EQ(777, stream.getLevel());
  // A typed pointer is needed to reach the manipulator overload; a bare nullptr is written as the
  // address 0x0 instead. A null manipulator is skipped and the stream returned.
  QIMFLPTracesStream& (*none)(QIMFLPTracesStream&) = nullptr;
  EXPECT_EQ(&stream, &(stream << none));
  EXPECT_EQ(Events{}, events());
}

TEST_F(QIMFLPTracesStreamTest, PrefixIsTheChannelName) {
  QIMFLPTracesStream standard(300);
  EXPECT_STREQ("FLPTRACES", standard.getPrefix());

  // The name is given as a temporary: the channel keeps its own copy.
  QIMFLPTracesStream custom(QIMUnicodeString("CUSTOM.CH"), kDescription, 400);
  capture_->setFlag("CUSTOM.CH", 1);
  EXPECT_STREQ("CUSTOM.CH", custom.getPrefix());
  custom << "x" << endl;
  EXPECT_EQ((Events{Put("CUSTOM.CH", 400, "x"), End("CUSTOM.CH", 400)}),
            events());
}

TEST_F(QIMFLPTracesStreamTest, ActiveStreamHandsHiddenLevelsToTheChannel) {
  // The stream tests only the flag; the channel drops what its range hides.
  QIMFLPTracesStream stream(500);
  // Level 500 lies above this range while the flag stays on, so the events are recorded but
  // output() remains empty.
  capture_->setRange("FLPTRACES", 300, 400);
  stream << 5 << endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 500, "5"), End("FLPTRACES", 500)}),
            events());
  EXPECT_EQ("", capture_->output());
}

// A type of the caller's own, which std::ostream takes; counts how often it
// is formatted.
struct Point {
  int x;
  int y;
  // Not owned, and null when nobody counts. Being a pointer, it lets the operator count through a
  // const Point.
  int* formatted;
};

std::ostream& operator<<(std::ostream& out, const Point& point) {
  if (point.formatted != nullptr) ++*point.formatted;
  return out << '(' << point.x << ", " << point.y << ')';
}

// A scoped enum does not convert to int, so it can only be written through its own std::ostream
// operator, unlike Plain below.
enum class Shade { kDark };

std::ostream& operator<<(std::ostream& out, Shade /*shade*/) {
  return out << "dark";
}

std::ostream& Arrow(std::ostream& out) { return out << " -> "; }

TEST_F(QIMFLPTracesStreamTest, ValuesThatStdOstreamTakesAreOnePieceEach) {
  QIMFLPTracesStream stream(300);
  const char kLetters[] = "abcdef";
  using Insert = std::function<QIMFLPTracesStream&()>;
  const struct {
    const char* name;
    Insert insert;
    const char* text;
  } kCases[] = {
      {"string_view",
       [&]() -> QIMFLPTracesStream& {
         return stream << std::string_view("view");
       },
       "view"},
      {"string_view of part of a text",
       [&]() -> QIMFLPTracesStream& {
         // The view covers "abc" but the next character in memory is 'd', not a NUL, so the stream
         // has to respect the view's length.
         return stream << std::string_view(kLetters, 3);
       },
       "abc"},
      {"string_view up to its first NUL",
       [&]() -> QIMFLPTracesStream& {
         return stream << std::string_view("be\0fore", 7);
       },
       "be"},
      {"long double", [&]() -> QIMFLPTracesStream& { return stream << 2.5L; },
       "2.5"},
      {"small long double",
       [&]() -> QIMFLPTracesStream& { return stream << 1e-10L; }, "1e-10"},
      {"nullptr", [&]() -> QIMFLPTracesStream& { return stream << nullptr; },
       "0x0"},
      {"a type of one's own",
       [&]() -> QIMFLPTracesStream& {
         return stream << Point{1, -2, nullptr};
       },
       "(1, -2)"},
      {"a scoped enum",
       [&]() -> QIMFLPTracesStream& { return stream << Shade::kDark; }, "dark"},
      {"a value of std",
       [&]() -> QIMFLPTracesStream& { return stream << std::quoted("q"); },
       "\"q\""},
      {"a manipulator of one's own",
       [&]() -> QIMFLPTracesStream& { return stream << Arrow; }, " -> "},
      // It writes a NUL, which ends the piece's text.
      {"std::ends",
       [&]() -> QIMFLPTracesStream& { return stream << std::ends; }, ""},
      {"a format setting",
       [&]() -> QIMFLPTracesStream& { return stream << std::setprecision(3); },
       ""},
  };
  // The line end is added here for every row, so a row that writes no text, such as the format
  // setting, still has to show one empty piece before it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    EXPECT_EQ(&stream, &c.insert());
    stream << endl;
    EXPECT_EQ((Events{Put("FLPTRACES", 300, c.text), End("FLPTRACES", 300)}),
              events());
  }
}

// Types that the stream took before it took what std::ostream takes, with
// an operator<< of std::ostream of their own, which the stream never calls.
enum Plain { kZero, kOne };

// Marked maybe_unused because the stream prefers the conversion to int, which leaves this function
// without a caller in the file.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, Plain /*plain*/) {
  return out << "plain";
}

struct Named {
  operator const char*() const { return "named"; }
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& out,
                                          const Named& /*named*/) {
  return out << "streamed";
}

TEST_F(QIMFLPTracesStreamTest, TypesTheStreamTookKeepTheirText) {
  QIMFLPTracesStream stream(300);
  // Either std::ostream operator would show in the text: kOne as "plain" instead of "1", Named as
  // "streamed" instead of "named".
  stream << kOne << Named{} << endl;
  EXPECT_EQ(Strings{"1named"}, lines());
}

TEST_F(QIMFLPTracesStreamTest, StdOstreamValueIsFormattedOnlyWhenTaken) {
  QIMFLPTracesStream stream(300);
  const struct {
    const char* name;
    std::function<void(const Point&)> write;
    // How many times the Point's operator should run: 0 proves that a line nobody sees costs no
    // formatting.
    int formatted;
    Strings lines;
  } kCases[] = {
      {"channel on",
       [&](const Point& point) { stream << point << endl; },
       1,
       {"(1, 2)"}},
      {"channel off",
       [&](const Point& point) {
         capture_->setFlag("FLPTRACES", 0);
         stream << point << endl;
       },
       0,
       {}},
      // The line goes on to its end, as it began shown.
      {"channel off in the middle of a line",
       [&](const Point& point) {
         // Starts the line while the channel is on; the flag is cleared only afterwards, and the
         // Point is still formatted once.
         stream << "begun ";
         capture_->setFlag("FLPTRACES", 0);
         stream << point << endl;
       },
       1,
       {"begun (1, 2)"}},
      {"a hidden line",
       [&](const Point& point) {
         // The flag stays on here, so only the range can stop the formatting: a debug line has
         // level 300, below the 400 to 500 shown.
         capture_->setRange("FLPTRACES", 400, 500);
         QIMFLPTracesServices::TraDebug("m") << point << endl;
       },
       0,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rows change the flag and the range and do not restore them, so both are reset before
    // each row; the range becomes that of int.
    capture_->setFlag("FLPTRACES", 1);
    capture_->setRange("FLPTRACES", -2147483647 - 1, 2147483647);
    capture_->clear();
    int formatted = 0;
    c.write(Point{1, 2, &formatted});
    EXPECT_EQ(c.formatted, formatted);
    EXPECT_EQ(c.lines, lines());
  }
}

// A line ended as callers spell it, with and without `using namespace std;`.
QIMFLPTracesStream& EndWithEndl(QIMFLPTracesStream& stream) {
  return stream << endl;
}
QIMFLPTracesStream& EndWithStdEndl(QIMFLPTracesStream& stream) {
  return stream << std::endl;
}
// With the directive, plain endl names both the module's function and the std template, so the
// insertion must still resolve without ambiguity. Keeping the directive inside the function spares
// the other tests from it.
QIMFLPTracesStream& EndWithEndlUsingStd(QIMFLPTracesStream& stream) {
  using namespace std;
  return stream << endl;
}
QIMFLPTracesStream& EndWithStdEndlUsingStd(QIMFLPTracesStream& stream) {
  using namespace std;
  return stream << std::endl;
}

TEST_F(QIMFLPTracesStreamTest, StdEndlEndsTheLineAsEndlDoes) {
  QIMFLPTracesStream stream(300);
  const struct {
    const char* name;
    QIMFLPTracesStream& (*end)(QIMFLPTracesStream&);
  } kCases[] = {
      {"endl", &EndWithEndl},
      {"std::endl", &EndWithStdEndl},
      {"endl, using namespace std", &EndWithEndlUsingStd},
      {"std::endl, using namespace std", &EndWithStdEndlUsingStd},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    // The argument is evaluated first, so "a" is already in the line when the function ends it.
    EXPECT_EQ(&stream, &c.end(stream << "a"));
    EXPECT_EQ((Events{Put("FLPTRACES", 300, "a"), End("FLPTRACES", 300)}),
              events());
  }
}

TEST_F(QIMFLPTracesStreamTest, StdFlushDoesNothing) {
  // The line goes out whole at its end.
  QIMFLPTracesStream stream(300);
  // Unlike std::ends, a flush does not leave even an empty piece, and the one between "a" and "b"
  // does not split the line.
  stream << std::flush << "a" << std::flush << "b" << std::endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 300, "a"), Put("FLPTRACES", 300, "b"),
                    End("FLPTRACES", 300)}),
            events());
}

TEST_F(QIMFLPTracesStreamTest, DescriptionMayBeConstantText) {
  // The channel gets its own copy: a description need not outlive the call.
  QIMFLPTracesStream literal("MYAPP", "my traces", 300);
  // The temporary string is destroyed at the end of this declaration, before anything is written
  // to the channel.
  QIMFLPTracesStream built("MYAPP", std::string("built").c_str(), 400);
  // Both streams share the channel, so one flag turns both on, yet each keeps its own level, 300
  // and 400.
  capture_->setFlag("MYAPP", 1);
  literal << "x" << endl;
  built << "y" << endl;
  EXPECT_EQ((Events{Put("MYAPP", 300, "x"), End("MYAPP", 300),
                    Put("MYAPP", 400, "y"), End("MYAPP", 400)}),
            events());
}

}  // namespace
