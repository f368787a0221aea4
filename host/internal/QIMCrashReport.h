// The crash report (`+crash=on`) and the lines that it and a request for
// the recent lines write: each a whole trace line of the facility's own,
// "[QIMTrace] - YY-MM-DD hh:mm:ss - LABEL - text", built in a buffer of
// the caller's with no allocation, so that a signal handler can write it.
#ifndef HOST_INTERNAL_QIMCRASHREPORT_H
#define HOST_INTERNAL_QIMCRASHREPORT_H

#include <cstddef>
#include <cstdint>

namespace qimhost {

/// Where the lines of a report go: `write` takes one whole line.
struct ReportSink {
  void (*write)(void* context, const char* data, std::size_t size);
  void* context;
  /// The local time of the report, in seconds since the epoch as if the
  /// zone were UTC: the time its lines carry.
  std::int64_t localSeconds;
};

/// One line of a report, built piece by piece and cut where it would
/// outgrow its buffer.
class ReportLine {
 public:
  ReportLine(const ReportSink& sink, const char* label) noexcept;
  ReportLine& add(const char* text) noexcept;
  ReportLine& add(const char* text, std::size_t size) noexcept;
  ReportLine& addNumber(std::uint64_t value) noexcept;
  /// `value` as 0x and `digits` hex digits, those of a pointer by default;
  /// 0 for as few as it takes.
  ReportLine& addHex(std::uintptr_t value,
                     unsigned digits = 2 * sizeof(std::uintptr_t)) noexcept;
  /// Writes the line, its line end added.
  void write() noexcept;

 private:
  static constexpr std::size_t kRoom = 1536;
  const ReportSink& sink_;
  char text_[kRoom];
  std::size_t size_ = 0;
};

/// Writes the recent lines between the two notice lines. Safe in a signal
/// handler. Returns the number of kept lines written.
int WriteRecentLines(const ReportSink& sink) noexcept;

/// Writes the recent lines between their notice lines where trace lines
/// go now: the trace file, else standard error. Returns the number of
/// kept lines written.
int WriteRecentLinesNow() noexcept;

/// Writes the calling thread's open lines, each on a line of the report,
/// or a line that says there are none. `inTraceCall`: the thread was
/// inside a trace call, its lines half changed, and they are not read.
void WriteOpenLines(const ReportSink& sink, bool inTraceCall) noexcept;

/// The local time now, as ReportSink::localSeconds has it. Not for a
/// signal handler: it may look up the zone (the platform's crash file).
std::int64_t LocalSecondsNow() noexcept;

/// Gives the calling thread an alternate signal stack of the report's while
/// the report is on, unless the thread has one: a stack overflow on it is
/// reported too. Called as a thread's lines start, which may be in a signal
/// handler: it takes no lock and no allocation.
void ThreadLinesStart() noexcept;

/// Takes away the calling thread's alternate stack, when the report gave
/// it one. Called as the thread ends.
void ThreadLinesEnd() noexcept;

/// Installs the crash report's handlers (true) or puts back those that
/// were there before (false), when its own are still in place. Returns
/// false, warned, when they could not be installed.
bool SetCrashReport(bool on) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCRASHREPORT_H
