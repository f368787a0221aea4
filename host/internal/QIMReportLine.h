// A line of the facility's own, "[QIMTrace] - YY-MM-DD hh:mm:ss - LABEL -
// text", as the crash report and a request for the recent lines write
// them: built in a buffer of the line's with no allocation and no call of
// the C library, so that a signal handler can write it.
#ifndef HOST_INTERNAL_QIMREPORTLINE_H
#define HOST_INTERNAL_QIMREPORTLINE_H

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

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMREPORTLINE_H
