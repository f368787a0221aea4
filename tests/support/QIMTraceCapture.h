// QIMTraceCapture: the test seam of the trace facility, in the test-only
// library QIMHostTesting. Not part of the host contract.
#ifndef TESTS_SUPPORT_QIMTRACECAPTURE_H
#define TESTS_SUPPORT_QIMTRACECAPTURE_H

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

/// While alive, records every TraPut and TraPutLN that any channel receives
/// and keeps the lines that would reach an output, which then go nowhere
/// else. It can set a channel's range and flag and pin the clock; on
/// destruction the channels and the clock are put back as they were. One
/// capture at a time.
class QIMTraceCapture {
 public:
  /// One call received by a channel, shown or not.
  struct Event {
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
  /// Makes every QIMTime built from now on read `moment`.
  void pinClock(std::time_t moment);

  /// The moment of a local date and time, for pinClock.
  static std::time_t LocalTime(int year, int month, int day, int hour,
                               int minute, int second);

  /// The number of QIMTrace channels alive in the process.
  static int OpenChannels();

  /// How the settings text would be read: one description per entry kept
  /// ("NAME", "NAME=MIN-MAX", "NAME=off"), and the warnings in `warnings`.
  static std::vector<std::string> DescribeSettings(
      const char* text, std::vector<std::string>& warnings);
  /// The same for `text` read from a settings file named `path`.
  static std::vector<std::string> DescribeSettingsFile(
      const std::string& text, const std::string& path,
      std::vector<std::string>& warnings);

  /// The lines that opening the channels `opened`, in this order, writes
  /// about names close to those of `text` when QIM_TRACE is `text`.
  static std::vector<std::string> NameHints(
      const char* text, const std::vector<std::string>& opened);

 private:
  class Recorder;
  std::unique_ptr<Recorder> recorder_;
};

/// Events: "put(CHANNEL, LEVEL, \"TEXT\")" or "end(...)".
std::ostream& operator<<(std::ostream& out,
                         const QIMTraceCapture::Event& event);

#endif  // TESTS_SUPPORT_QIMTRACECAPTURE_H
