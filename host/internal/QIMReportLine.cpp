#include "internal/QIMReportLine.h"

#include <cstring>

namespace qimhost {
namespace {

// "YY-MM-DD hh:mm:ss" of seconds since the epoch (days to a civil date by
// Howard Hinnant's algorithm): no C library call, which a signal handler
// may not make.
void FormatTime(std::int64_t seconds, char (&out)[18]) noexcept {
  std::int64_t days = seconds / 86400;
  std::int64_t second = seconds % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t fields[] = {
      year % 100, month, day, second / 3600, second / 60 % 60, second % 60};
  const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
  char* at = out;
  for (int i = 0; i < 6; ++i) {
    const std::int64_t field = fields[i] < 0 ? -fields[i] : fields[i];
    *at++ = static_cast<char>('0' + field / 10);
    *at++ = static_cast<char>('0' + field % 10);
    *at++ = separators[i];
  }
}

}  // namespace

ReportLine::ReportLine(const ReportSink& sink, const char* label) noexcept
    : sink_(sink) {
  char time[18];
  FormatTime(sink.localSeconds, time);
  add("[QIMTrace] - ").add(time).add(" - ").add(label).add(" - ");
}

ReportLine& ReportLine::add(const char* text) noexcept {
  return add(text, std::strlen(text));
}

ReportLine& ReportLine::add(const char* text, std::size_t size) noexcept {
  // Room is left for the line end; a line end inside the text would start
  // a line that no reader takes for the report's.
  for (std::size_t i = 0; i < size && size_ + 1 < kRoom; ++i) {
    text_[size_++] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return *this;
}

ReportLine& ReportLine::addNumber(std::uint64_t value) noexcept {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && size_ + 1 < kRoom) text_[size_++] = digits[--count];
  return *this;
}

ReportLine& ReportLine::addHex(std::uintptr_t value, unsigned digits) noexcept {
  char text[2 + 2 * sizeof value] = {'0', 'x'};
  if (digits == 0) {
    do {
      ++digits;
    } while (digits < 2 * sizeof value && (value >> (4 * digits)) != 0);
  }
  if (digits > 2 * sizeof value) digits = 2 * sizeof value;
  for (unsigned i = 0; i < digits; ++i) {
    const auto nibble =
        static_cast<unsigned>((value >> (4 * (digits - 1 - i))) & 0xf);
    text[2 + i] = "0123456789abcdef"[nibble];
  }
  return add(text, 2 + digits);
}

void ReportLine::write() noexcept {
  text_[size_++] = '\n';
  sink_.write(sink_.context, text_, size_);
}

}  // namespace qimhost
