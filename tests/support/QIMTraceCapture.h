// QIMTraceCapture: the test seam of the trace facility. It is compiled into
// QIMHostTesting, a test-only build of the host library that test programs
// load in place of the product's (tests/CMakeLists.txt), so that it reaches
// the very facility that the module under test writes to. Not part of the
// host contract: the product library holds none of it.
#ifndef TESTS_SUPPORT_QIMTRACECAPTURE_H
#define TESTS_SUPPORT_QIMTRACECAPTURE_H

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QIMHostExport.h"

/// While alive, records every TraPut and TraPutLN that any channel receives
/// and keeps the lines that would reach an output, which then go nowhere
/// else. It can set a channel's range and flag and pin the clock; on
/// destruction the channels, the line details and the clock are put back as
/// they were. One capture at a time.
class QIMHOST_API QIMTraceCapture {
 public:
  /// One call received by a channel, shown or not.
  struct QIMHOST_API Event {
    enum class Kind { kPut, kLineEnd };
    Kind kind;
    std::string channel;
    int level;
    std::string text;

    bool operator==(const Event& other) const;
  };

  QIMTraceCapture();
  ~QIMTraceCapture();
  QIMTraceCapture(const QIMTraceCapture&) = delete;
  QIMTraceCapture& operator=(const QIMTraceCapture&) = delete;

  /// The calls received so far, in order.
  std::vector<Event> events() const;
  /// The complete lines written so far, each without its line end.
  std::vector<std::string> lines() const;
  /// The exact bytes written so far.
  std::string output() const;
  /// Forgets the events and the output recorded so far.
  void clear();

  /// Gives `channel` the level range min..max; min above max shows nothing.
  void setRange(const char* channel, int min, int max);
  /// Sets the activation flag of `channel`.
  void setFlag(const char* channel, int flag);
  /// Makes every QIMTime built from now on read `moment` and `microseconds`
  /// past it.
  void pinClock(std::time_t moment, int microseconds = 0);

  /// The moment of a local date and time, for pinClock.
  static std::time_t LocalTime(int year, int month, int day, int hour,
                               int minute, int second);

  /// The number of QIMTrace channels alive in the process.
  static int OpenChannels();

 private:
  class Recorder;
  std::unique_ptr<Recorder> recorder_;
};

/// Events: "put(CHANNEL, LEVEL, \"TEXT\")" or "end(...)".
QIMHOST_API std::ostream& operator<<(std::ostream& out,
                                     const QIMTraceCapture::Event& event);

#endif  // TESTS_SUPPORT_QIMTRACECAPTURE_H
