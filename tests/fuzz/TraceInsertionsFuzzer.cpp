// Fuzz target: arbitrary bytes as messages, inserted texts, channel names
// and list elements, and arbitrary levels and numbers, through the services
// and a stream of its own channel. What reaches the output must be exactly
// the header and the bytes given, or nothing when the level is hidden.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMString.h"
#include "QIMUnicodeString.h"
#include "fuzz/FuzzInput.h"
#include "support/QIMTraceCapture.h"

namespace {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

// Only the five exact levels have a label, so 150 or 0 gives an empty one.
const char* LabelOf(int level) {
  switch (level) {
    case 100:
      return "INFO";
    case 200:
      return "VERBOSE";
    case 300:
      return "DEBUG";
    case 400:
      return "WARNING";
    case 500:
      return "ERROR";
    default:
      return "";
  }
}

// The label a free-level line carries.
const char* LineLabel(int level) {
  // A level outside 0 to 999 is labelled as 300: 1000 and -1 both expect DEBUG, while 450 stays in
  // range and expects no label.
  return LabelOf(level < 0 || level > 999 ? 300 : level);
}

// An empty message leaves one separator, not two with nothing between them.
std::string Tail(const std::string& message) {
  return message.empty() ? " - " : " - " + message + " - ";
}

// The format must match the type of the value exactly, since snprintf reads the argument by the
// format alone.
template <typename Value>
std::string Printed(const char* format, Value value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  qimfuzz::FuzzInput in(data, size);
  // The order and width of these reads are the layout of the seeds: five ints, a double and a flag
  // byte, then the texts. A read added or moved here would give every existing seed another
  // meaning.
  const int min = in.takeInt();
  const int max = in.takeInt();
  const int level = in.takeInt();
  const int streamLevel = in.takeInt();
  const int number = in.takeInt();
  const double real = in.takeDouble();
  const std::uint8_t flag = in.takeByte();
  const std::string message = in.takeText();
  const std::string text = in.takeText();
  // Every name makes a channel for good: two bytes keep them few.
  const std::string name = in.takeText().substr(0, 2);
  // Each read uses up at least one byte, so the loop ends; a lone NUL gives an empty element.
  std::vector<std::string> elements;
  while (!in.empty() && elements.size() < 8) elements.push_back(in.takeText());

  QIMTraceCapture capture;
  // The pinned time is what makes the header below a constant; without it no line could be
  // compared exactly.
  capture.pinClock(QIMTraceCapture::LocalTime(2024, 1, 31, 9, 5, 7));
  capture.setFlag("FLPTRACES", 1);
  capture.setRange("FLPTRACES", min, max);
  const std::string head = "[FLPTRACES] - 24-01-31 09:05:07 - ";

  // With min above max no level is active, and both sides are false.
  qimfuzz::Require(Services::IsActive(level) == (min <= level && level <= max),
                   "IsActive differs from the range", std::to_string(level));
  qimfuzz::Require(
      std::string(Services::GetTraceLevelAsString(level)) == LabelOf(level),
      "wrong label", std::to_string(level));

  // Everything of the services goes at 400, which TraWarning sets.
  std::string expected;
  QIMFLPTracesStream& stream = Services::TraWarning(message.c_str());
  // The wider integers and an address, from the bytes already taken, so
  // that the seeds keep their meaning.
  const long long wide = static_cast<long long>(
      (static_cast<unsigned long long>(static_cast<unsigned>(min)) << 32) |
      static_cast<unsigned>(max));
  const auto address = static_cast<std::uintptr_t>(wide);
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const void* const pointer = reinterpret_cast<const void*>(address);
  // A taken text holds no NUL, so its three forms here must all print the same bytes.
  stream << text.c_str() << QIMUnicodeString(text.c_str()) << number << real
         << flag << text << static_cast<long>(number) << wide
         << static_cast<unsigned>(number) << static_cast<unsigned long>(wide)
         << static_cast<unsigned long long>(wide) << pointer << endl;
  expected +=
      head + "WARNING" + Tail(message) + text + text + std::to_string(number) +
      Printed("%g", real) + (flag != 0 ? "TRUE" : "FALSE") + text +
      Printed("%ld", static_cast<long>(number)) + Printed("%lld", wide) +
      Printed("%u", static_cast<unsigned>(number)) +
      Printed("%lu", static_cast<unsigned long>(wide)) +
      Printed("%llu", static_cast<unsigned long long>(wide)) +
      Printed("0x%llx", static_cast<unsigned long long>(address)) + "\n";
  qimfuzz::Require(stream.getLevel() == 400, "TraWarning left another level",
                   std::to_string(stream.getLevel()));

  QIMListValQIMUnicodeString list;
  for (const std::string& element : elements) list.Append(element.c_str());
  Services::Trace(level, message.c_str()) << list << endl;
  expected += head + LineLabel(level) + Tail(message);
  // Each element brings its own line end and endl adds one more, so an empty list leaves just the
  // header and one line end.
  for (const std::string& element : elements) expected += element + "\n";
  expected += "\n";

  Services::TraceEntryExit(flag, level, message.c_str(),
                           QIMString(text.c_str()))
      << endl;
  expected += head + LineLabel(level);
  // The text counts as a result only on exit, when the flag is 0, and an empty one drops the
  // "returns" part.
  if (flag != 0) {
    expected += " >>> " + message + " ";
  } else if (!text.empty()) {
    expected += " <<< " + message + " returns [" + text + "] ";
  } else {
    expected += " <<< " + message + " ";
  }
  expected += "\n";
  // The lines so far stand or fall with level 400, whatever label they carry: with a range of 100
  // to 300, a line labelled INFO is hidden too. This must come before the scope's lines are added.
  if (!(min <= 400 && 400 <= max)) expected.clear();
  // A scope's lines show by its own level.
  {
    // The closing brace ends the scope, which writes its exit line, so the block must close before
    // the output is compared.
    QIMFLPTraceScope scope(message.c_str(), level);
    if (flag != 0) scope.setResult(text);
  }
  if (min <= level && level <= max) {
    expected +=
        head + LineLabel(level) + " >>> " + message + " \n" + head +
        LineLabel(level) + " <<< " + message +
        (flag != 0 && !text.empty() ? " returns [" + text + "] " : " ") + "\n";
  }

  char description[] = "fuzzed";
  QIMFLPTracesStream own(QIMUnicodeString(name.c_str()), description, level);
  capture.setFlag(name.c_str(), 1);
  // The full range shows this channel at whatever level it ends up with. Its name has at most two
  // bytes, so it cannot replace the settings of FLPTRACES.
  capture.setRange(name.c_str(), INT_MIN, INT_MAX);
  own.setLevel(streamLevel);
  // Only 1 to 998 replaces the level given at construction: 0 or 999 leaves it as it was.
  const int ownLevel =
      streamLevel >= 1 && streamLevel <= 998 ? streamLevel : level;
  qimfuzz::Require(own.getLevel() == ownLevel, "setLevel took a wrong level",
                   std::to_string(own.getLevel()));
  qimfuzz::Require(std::string(own.getPrefix()) == name, "wrong prefix", name);
  // Text put straight into a stream gets no header, so only the text and its line end are
  // expected.
  own << text.c_str() << endl;
  expected += text + "\n";

  qimfuzz::Require(capture.output() == expected, "the output differs",
                   "expected:\n" + expected + "written:\n" + capture.output());
  return 0;
}
