#include "internal/QIMTraceFileLimit.h"

namespace qimhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Reads all of `digits` as a decimal number no larger than `most`.
bool ReadNumber(const std::string& digits, std::uint64_t most,
                std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool ReadSize(const std::string& text, std::uint64_t& size) {
  std::string digits = text;
  std::uint64_t unit = 1;
  if (!digits.empty()) {
    const char last = digits.back();
    const int shift = last == 'K'   ? 10
                      : last == 'M' ? 20
                      : last == 'G' ? 30
                                    : 0;
    if (shift != 0) {
      unit = std::uint64_t{1} << shift;
      digits.pop_back();
    }
  }
  // Sizes stay far below what an off_t or a LARGE_INTEGER holds.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 62;
  if (!ReadNumber(digits, kLargest / unit, size) || size == 0) return false;
  size *= unit;
  return true;
}

}  // namespace

bool ParseTraceFileLimit(const char* text, TraceFileLimit& limit,
                         std::string& reason) {
  const std::string value = text != nullptr ? text : "";
  const std::size_t comma = value.find(',');
  const std::string size = Trimmed(value.substr(0, comma));
  TraceFileLimit parsed;
  if (!ReadSize(size, parsed.size)) {
    reason = size.empty() ? "no SIZE"
                          : "SIZE \"" + size +
                                "\" is not a number of bytes of at least 1 "
                                "with an optional K, M or G";
    return false;
  }
  if (comma != std::string::npos) {
    const std::string keep = Trimmed(value.substr(comma + 1));
    std::uint64_t count = 0;
    if (!ReadNumber(keep, kMostKeptFiles, count) || count == 0) {
      reason = "KEEP \"" + keep + "\" is not a number of files from 1 to " +
               std::to_string(kMostKeptFiles);
      return false;
    }
    parsed.keep = static_cast<int>(count);
  }
  limit = parsed;
  return true;
}

}  // namespace qimhost
