// The line details: what the trace facility writes into a line's header
// when the `+details` setting asks for it, and nothing without it.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "QIMFLPTraceMacros.h"
#include "QIMFLPTracesServices.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMTime.h"
#include "QIMTraApplySettings.h"
#include "QIMTrace.h"
#include "support/LineDetailsCaptureTest.h"

namespace {

using qimtest::LineDetailsCaptureTest;
using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Strings = std::vector<std::string>;

// `line` with "TID" replaced by the calling thread's id.
std::string WithThreadId(const std::string& line) {
  // Each "TID" in the text is replaced, so an expected line must not hold these letters for
  // another purpose. A line without them comes back unchanged, so cases with and without the
  // thread detail share one path.
  return std::regex_replace(line, std::regex("TID"), qimtest::ThisThreadId());
}

// The tests here change settings that outlive a single call, so each one traces through
// linesUnder, which sets them afresh, and compares whole lists of lines: a missing or an extra
// line fails as well as a wrong one.
class QIMTraceLineDetailsTest : public LineDetailsCaptureTest {
 protected:
  // Lines of `write` under `setting`, with "TID" for the thread id.
  template <typename Write>
  Strings linesUnder(const char* setting, Write write) {
    // Turning the details off first gives each case the same start, whatever the case before it
    // left behind.
    EXPECT_EQ(0, QIMTraApplySettings("+details=off"));
    EXPECT_EQ(0, QIMTraApplySettings(setting));
    // Clearing comes last before the write, so the result holds only what `write` traces and
    // nothing of earlier cases.
    capture_->clear();
    write();
    return lines();
  }
};

// The expected lines all show one moment, 24-12-31 22:45:07.012345 at offset -0330. In UTC that is
// three and a half hours later, past midnight, so day, month and year change too: 25-01-01
// 02:15:07. The order within a line is fixed as fraction, offset, thread id, whatever the order in
// the setting: "us+thread+utc" still gives ".012345 +0000 - TID". Case and spaces in the setting
// do not matter.
TEST_F(QIMTraceLineDetailsTest, EachSettingWritesItsDetailsAfterTheTime) {
  const struct {
    const char* setting;
    const char* line;
  } kCases[] = {
      {"+details=off", "[FLPTRACES] - 24-12-31 22:45:07 - WARNING - m - 3"},
      {"+details=thread",
       "[FLPTRACES] - 24-12-31 22:45:07 - TID - WARNING - m - 3"},
      {"+details=ms", "[FLPTRACES] - 24-12-31 22:45:07.012 - WARNING - m - 3"},
      {"+details=us",
       "[FLPTRACES] - 24-12-31 22:45:07.012345 - WARNING - m - 3"},
      {"+details=zone",
       "[FLPTRACES] - 24-12-31 22:45:07 -0330 - WARNING - m - 3"},
      {"+details=utc",
       "[FLPTRACES] - 25-01-01 02:15:07 +0000 - WARNING - m - 3"},
      {"+details=thread+us+zone",
       "[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - WARNING - m - 3"},
      {"+details=us+thread+utc",
       "[FLPTRACES] - 25-01-01 02:15:07.012345 +0000 - TID - WARNING - m - 3"},
      {" +Details = UTC + ms + THREAD ",
       "[FLPTRACES] - 25-01-01 02:15:07.012 +0000 - TID - WARNING - m - 3"},
      {"+details=ms+zone",
       "[FLPTRACES] - 24-12-31 22:45:07.012 -0330 - WARNING - m - 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(Strings{WithThreadId(c.line)}, linesUnder(c.setting, [] {
                Services::TraWarning("m") << 3 << endl;
              }));
  }
}

// Lines of the trace macros, with the source place after the label.
#undef QIMFLP_TRACE_SOURCE
// The value has to be 1 where PlacedWarning uses the trace macro, since a macro expands at its
// place of use. It goes back to 0 right after, so that only this function asks for a source place.
#define QIMFLP_TRACE_SOURCE 1
// This holds the number of the line directly below, which the expected text quotes. Nothing may
// come between the two, not even a blank line or a comment, or the "source place" case fails.
constexpr int kPlacedWarningLine = __LINE__ + 1;
void PlacedWarning() { QIMFLP_WARNING("m") << 3 << endl; }
#undef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0

// One setting serves all the cases, so the text from the time to the thread id is the same in
// each, and only what follows it differs with the form of the call.
TEST_F(QIMTraceLineDetailsTest, EveryFormOfLineKeepsItsOwnTextAfterThem) {
  const struct {
    const char* name;
    void (*write)();
    Strings lines;
  } kCases[] = {
      {"entry and exit",
       [] {
         // The first argument picks the form: 1 gives the ">>>" line, 0 the "<<<" line, which also
         // shows the last argument as "returns [12]".
         Services::TraceEntryExit(1, 100, "f", "") << endl;
         Services::TraceEntryExit(0, 100, "f", "12") << endl;
       },
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - INFO >>> f ",
        "[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - INFO <<< f "
        "returns [12] "}},
      {"no label",
       [] { Services::Trace(150, "m") << endl; },
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID -  - m - "}},
      {"header only",
       [] { Services::TraWarning() << "w" << endl; },
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - WARNING - w"}},
      {"a list: the details on its first line only",
       [] {
         QIMListValQIMUnicodeString parts;
         parts.Append("wheel");
         parts.Append("axle");
         // Two values give two lines. The second is expected as a bare "axle", with neither a
         // header nor details.
         Services::TraDebug("parts") << parts;
       },
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - DEBUG - parts - "
        "wheel",
        "axle"}},
      {"the time's own text in the message",
       [] {
         // The message repeats the very text of the header's time. Only the header's copy may get
         // the details; the one after "at - " stays as it is.
         Services::TraWarning("at") << Services::GetTimeAsString() << endl;
       },
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - WARNING - at - "
        "24-12-31 22:45:07"}},
      {"a source place",
       PlacedWarning,
       {"[FLPTRACES] - 24-12-31 22:45:07.012345 -0330 - TID - WARNING - "
        "[QIMTraceLineDetailsTest.cpp:" +
        std::to_string(kPlacedWarningLine) + "] - m - 3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Strings expected;
    for (const std::string& line : c.lines) {
      expected.push_back(WithThreadId(line));
    }
    EXPECT_EQ(expected, linesUnder("+details=thread+us+zone", c.write));
  }
}

TEST_F(QIMTraceLineDetailsTest, ALineKeepsTheDetailsItBeganWith) {
  // The setting changes while the first line is still open. That line keeps the thread id it began
  // with and gains no fraction, and " 2" still joins it. The next line shows the fraction alone,
  // so a new +details entry replaces the old one and does not add to it.
  EXPECT_EQ((Strings{WithThreadId("[FLPTRACES] - 24-12-31 22:45:07 - TID - "
                                  "WARNING - m - 1 2"),
                     "[FLPTRACES] - 24-12-31 22:45:07.012 - WARNING - n - 3"}),
            linesUnder("+details=thread", [] {
              // No endl here: the line must still be open when the setting changes.
              Services::TraWarning("m") << 1;
              QIMTraApplySettings("+details=ms");
              DefaultStream() << " 2" << endl;
              Services::TraWarning("n") << 3 << endl;
            }));
  // The other direction: details turned off in mid-line stay on the open line and are gone from
  // the next.
  EXPECT_EQ((Strings{"[FLPTRACES] - 24-12-31 22:45:07.012 - WARNING - m - 1",
                     "[FLPTRACES] - 24-12-31 22:45:07 - WARNING - n - 2"}),
            linesUnder("+details=ms", [] {
              Services::TraWarning("m") << 1;
              QIMTraApplySettings("+details=off");
              DefaultStream() << endl;
              Services::TraWarning("n") << 2 << endl;
            }));
}

// A value whose text traces a line of its own while the line that inserts
// it is under way.
struct TracesItself {};
std::ostream& operator<<(std::ostream& out, TracesItself /*value*/) {
  // This line goes to the trace, not to `out`, and ends before "x" is returned to the outer line.
  Services::TraDebug("inner") << 1 << endl;
  return out << "x";
}

TEST_F(QIMTraceLineDetailsTest, ALineWithinALineHasDetailsOfItsOwn) {
  const Strings lines = linesUnder("+details=thread+ms", [] {
    Services::TraWarning("outer") << TracesItself() << 2 << endl;
  });
  // The inner line comes first because it ends while the outer one is still being put together.
  // The outer line then closes with "x" and 2, its header undisturbed.
  EXPECT_EQ(
      (Strings{WithThreadId(
                   "[FLPTRACES] - 24-12-31 22:45:07.012 - TID - DEBUG - inner "
                   "- 1"),
               WithThreadId("[FLPTRACES] - 24-12-31 22:45:07.012 - TID - "
                            "WARNING - outer - x2")}),
      lines);
}

// Another channel's lines, which the host's time text may or may not be
// part of.
TEST_F(QIMTraceLineDetailsTest, OnlyATimeTextTheLineTookWhenItBeganGetsThem) {
  QIMTrace channel("HOSTDETAILS", nullptr, QIMTraModeStandard, "STDERR", 64);
  capture_->setFlag("HOSTDETAILS", 1);
  // Traces text without asking for the time; the empty TraPutLN ends the line.
  const auto put = [&channel](const char* text) {
    channel.TraPut(1, text);
    channel.TraPutLN(1, "");
  };
  // Asks for the time before the line's first piece, then passes its text as a piece of its own
  // after "at ".
  const auto timed = [&channel](const char* format) {
    const QIMUnicodeString time = QIMTime().ConvertToString(format, 0);
    channel.TraPut(1, "at ");
    channel.TraPut(1, time);
    channel.TraPutLN(1, "");
  };
  // The details hang on the time's text: "no time" gets none, not even the thread id that the
  // setting asks for.
  EXPECT_EQ((Strings{"no time", WithThreadId("at 22:45:07.012345 -0330 - TID"),
                     "22:45:07", WithThreadId("at 22:45 -0330 - TID"),
                     WithThreadId("at 01 02:15:07.012345 +0000 - TID"),
                     "at 22:45:07%S"}),
            linesUnder("+details=thread+us+zone", [&] {
              put("no time");
              timed("%H:%M:%S");
              // Its text again, after it was taken: no time of this line.
              put("22:45:07");
              // No fraction after a time without seconds.
              timed("%H:%M");
              // In UTC the moment falls on the next day, so "%d" is expected as 01 and not 31.
              QIMTraApplySettings("+details=thread+us+utc");
              timed("%d %H:%M:%S");
              // A format that ends with the letter S, not the seconds.
              QIMTraApplySettings("+details=us");
              // "%%S" comes out as a percent sign and a plain S. With the fraction as the only
              // detail asked for, the line stays "at 22:45:07%S".
              timed("%H:%M:%S%%S");
            }));
}

// The details follow the piece that is the header's time, wherever that
// piece stands, and no text that merely holds the time's text.
TEST_F(QIMTraceLineDetailsTest, TheyFollowThePieceThatIsTheTime) {
  QIMTrace channel("HOSTPIECES", nullptr, QIMTraModeStandard, "STDERR", 64);
  capture_->setFlag("HOSTPIECES", 1);
  const struct {
    const char* name;
    Strings pieces;  // "TIME" stands for the piece of the time text
    const char* line;
  } kCases[] = {
      {"after a piece that holds the time's text",
       {"since 22:45:07: ", "TIME"},
       "since 22:45:07: 22:45:07.012345 - TID"},
      {"as the first piece", {"TIME", " x"}, "22:45:07.012345 - TID x"},
      {"within a piece of other text: none", {"at TIME."}, "at 22:45:07."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Strings{WithThreadId(c.line)},
              linesUnder("+details=thread+us", [&channel, &c] {
                // The text is copied into a string, so it outlives the temporary it is converted
                // from.
                const std::string time =
                    QIMTime().ConvertToString("%H:%M:%S", 0).ConvertToChar();
                // Each piece is a copy, as the placeholder is replaced in it. "at TIME." becomes
                // the single piece "at 22:45:07.", which holds the time's text but is not equal to
                // it, and so gets no details.
                for (std::string piece : c.pieces) {
                  const std::size_t at = piece.find("TIME");
                  if (at != std::string::npos) piece.replace(at, 4, time);
                  channel.TraPut(1, piece.c_str());
                }
                channel.TraPutLN(1, "");
              }));
  }
}

}  // namespace
