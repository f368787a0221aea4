/*
 * Checks how a stream turns insertions into channel events and output lines. The fixture's
 * capture_ sets each channel's flag and range; events() shows the pieces and line ends the stream
 * handed over, while lines() and output() show the text that came out. Comparing the two tells a
 * piece the stream withheld from one the channel dropped.
 */
#include "QIMFLPTracesStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TraceCaptureTest.h"

namespace {

using qimtest::End;
using qimtest::Event;
using qimtest::Put;
using qimtest::TraceCaptureTest;
using Events = std::vector<Event>;
using Strings = std::vector<std::string>;

char kDescription[] = "stream tests";

// Elements pass as C strings, so text after an embedded NUL would be lost.
QIMListValQIMUnicodeString List(const Strings& elements) {
  QIMListValQIMUnicodeString list;
  for (const std::string& element : elements) list.Append(element.c_str());
  return list;
}

class QIMFLPTracesStreamTest : public TraceCaptureTest {};

TEST_F(QIMFLPTracesStreamTest, LevelChangesOnlyToValuesFrom1To998) {
  QIMFLPTracesStream stream(0);
  EXPECT_EQ(0, stream.getLevel());
  // One stream runs through all rows, so their order matters: a refused request must leave what
  // the rows before it set. 999 leaves 0, 1 is taken, 1000 leaves 1, 998 is taken and the lowest
  // int leaves 998.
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.requested);
    stream.setLevel(c.requested);
    EXPECT_EQ(c.kept, stream.getLevel());
  }
  EXPECT_EQ(1234, QIMFLPTracesStream(1234).getLevel());  // taken as given
}

TEST_F(QIMFLPTracesStreamTest, EachInsertionIsOnePieceAtTheCurrentLevel) {
  QIMFLPTracesStream stream(300);
  stream << "text " << QIMUnicodeString("unicode ")
         << static_cast<unsigned char>(2) << static_cast<unsigned char>(0) << 42
         << -7 << 2.5 << 1e-10;
  // Pieces already inserted keep level 300; "late" and the line end get 500, though all of them
  // share one output line.
  stream.setLevel(500);
  stream << "late" << endl;
  EXPECT_EQ(
      (Events{Put("FLPTRACES", 300, "text "), Put("FLPTRACES", 300, "unicode "),
              Put("FLPTRACES", 300, "TRUE"), Put("FLPTRACES", 300, "FALSE"),
              Put("FLPTRACES", 300, "42"), Put("FLPTRACES", 300, "-7"),
              Put("FLPTRACES", 300, "2.5"), Put("FLPTRACES", 300, "1e-10"),
              Put("FLPTRACES", 500, "late"), End("FLPTRACES", 500)}),
      events());
  // Nothing separates the pieces: 42, -7 and 2.5 read as "42-72.5".
  EXPECT_EQ(Strings{"text unicode TRUEFALSE42-72.51e-10late"}, lines());
}

TEST_F(QIMFLPTracesStreamTest, NullTextWritesNothing) {
  QIMFLPTracesStream stream(300);
  // The cast picks the const char* overload. The "x" after it shows that the stream still works.
  stream << static_cast<const char*>(nullptr) << "x" << endl;
  EXPECT_EQ(Strings{"x"}, lines());
}

TEST_F(QIMFLPTracesStreamTest, ListOnAFreshLineWritesALinePerElement) {
  QIMFLPTracesStream stream(200);
  // No endl is needed: each element brings its own line end.
  stream << List({"a", "b", "c"});
  EXPECT_EQ((Events{Put("FLPTRACES", 200, "a"), End("FLPTRACES", 200),
                    Put("FLPTRACES", 200, "b"), End("FLPTRACES", 200),
                    Put("FLPTRACES", 200, "c"), End("FLPTRACES", 200)}),
            events());
  EXPECT_EQ((Strings{"a", "b", "c"}), lines());
}

TEST_F(QIMFLPTracesStreamTest, ListAfterAHeaderEndsTheHeaderLine) {
  QIMFLPTracesStream stream(300);
  stream << "header: " << List({"first", "second"});
  EXPECT_EQ((Strings{"header: first", "second"}), lines());
}

TEST_F(QIMFLPTracesStreamTest, EmptyListWritesNothing) {
  QIMFLPTracesStream stream(300);
  stream << List({});
  // Empty output alone could also mean that the channel dropped something, so the events are
  // checked too.
  EXPECT_EQ(Events{}, events());
  EXPECT_EQ("", capture_->output());
}

TEST_F(QIMFLPTracesStreamTest, InactiveStreamWritesNothingUntilActivated) {
  QIMFLPTracesStream stream("STREAMOFF", kDescription, 300);
  capture_->setFlag("STREAMOFF", 0);
  const QIMListValQIMUnicodeString list = List({"element"});
  // The lambdas capture by reference, so the same table serves before and after activation.
  // Without the written return type each would deduce a copy, and the address checks could not
  // show that the stream itself came back.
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
      [&]() -> QIMFLPTracesStream& { return endl(stream); },
  };
  for (const auto& insert : kInsertions) EXPECT_EQ(&stream, &insert());
  EXPECT_EQ(Events{}, events());

  stream.activate();
  // activate() has turned the 0 set through capture_ into 1.
  EXPECT_EQ(1, stream._pActivationFlag->load());
  for (const auto& insert : kInsertions) EXPECT_EQ(&stream, &insert());
  // The list's only element ends the first line, so the endl after it yields the empty second one.
  EXPECT_EQ((Strings{"textunicodeTRUE70.5element", ""}), lines());
}

// Writes nothing but leaves a level the test can read, which proves that it ran.
QIMFLPTracesStream& Mark(QIMFLPTracesStream& stream) {
  stream.setLevel(777);
  return stream;
}

TEST_F(QIMFLPTracesStreamTest, ManipulatorRunsWhetherOrNotActive) {
  QIMFLPTracesStream stream("STREAMOFF", kDescription, 300);
  capture_->setFlag("STREAMOFF", 0);
  EXPECT_EQ(&stream, &(stream << Mark));
  EXPECT_EQ(777, stream.getLevel());
  // The typed variable selects the manipulator overload, as a bare nullptr could also mean text. A
  // null manipulator is skipped.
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
  capture_->setRange("FLPTRACES", 300, 400);
  stream << 5 << endl;
  EXPECT_EQ((Events{Put("FLPTRACES", 500, "5"), End("FLPTRACES", 500)}),
            events());
  // Level 500 lies above the range's 400, so the recorded events leave no text.
  EXPECT_EQ("", capture_->output());
}

}  // namespace
