/*
 * Turns the text of a size limit into a byte count and a number of files to keep.
 * ParseTraceFileLimit splits the text at the first comma, trims both halves and passes them to
 * ReadSize and ReadNumber, which report only success or failure, so it words the reasons itself.
 * SIZE is read first, and a failure there ends the parse with KEEP unread.
 */
#include "internal/QIMTraceFileLimit.h"

#include "internal/QIMTraceWarnings.h"

namespace qimhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    // Tested before multiplying, so that value neither passes most nor wraps. With most 1000 and
    // value 100, digit 0 passes (100 > 100 is false) and digit 1 fails (100 > 99). This needs a
    // most of at least 9, or the subtraction could wrap.
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The units a size may end with, in lower case, and the bytes of each:
// all of them powers of 1024, as file sizes are mostly read.
struct SizeUnit {
  const char* name;
  int shift;
};
constexpr SizeUnit kSizeUnits[] = {
    {"", 0},    {"k", 10},   {"kb", 10}, {"kib", 10}, {"m", 20},
    {"mb", 20}, {"mib", 20}, {"g", 30},  {"gb", 30},  {"gib", 30}};

bool ReadSize(const std::string& text, std::uint64_t& size) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::size_t unitStart = end;
  while (unitStart < text.size() && IsBlank(text[unitStart])) ++unitStart;
  std::string unit;
  for (std::size_t i = unitStart; i < text.size(); ++i) {
    unit += Lower(text[i]);
  }
  for (const SizeUnit& known : kSizeUnits) {
    if (unit != known.name) continue;
    // Sizes stay far below what an off_t or a LARGE_INTEGER holds.
    constexpr std::uint64_t kLargest = std::uint64_t{1} << 62;
    // The bound is shifted down first so that the shift up below cannot overflow: with G the
    // largest count taken is 4294967296, which gives exactly 2^62.
    if (!ReadNumber(text.substr(0, end), kLargest >> known.shift, size) ||
        size == 0) {
      return false;
    }
    size <<= known.shift;
    return true;
  }
  return false;
}

}  // namespace

bool ParseTraceFileLimit(const char* text, TraceFileLimit& limit,
                         std::string& reason) {
  const std::string value = text != nullptr ? text : "";
  const std::size_t comma = value.find(',');
  const std::string size = Trimmed(value.substr(0, comma));
  limit = TraceFileLimit();
  if (!ReadSize(size, limit.size)) {
    // ReadNumber stores digits as it goes, so a failed read can leave part of a number here.
    limit.size = 0;
    reason = size.empty() ? "no SIZE"
                          : "SIZE \"" + EscapeForDisplay(size) +
                                "\" is not a whole number of bytes of at "
                                "least 1 with an optional unit: K, KB or KiB "
                                "(1024 bytes), M, MB or MiB (1024 KiB), G, GB "
                                "or GiB (1024 MiB), in any case";
    return false;
  }
  if (comma == std::string::npos) return true;
  const std::string keep = Trimmed(value.substr(comma + 1));
  std::uint64_t count = 0;
  // Read into a local, so that a bad KEEP, such as the empty one in "10M,", leaves the default in
  // limit.
  if (!ReadNumber(keep, kMostKeptFiles, count) || count == 0) {
    reason = "KEEP \"" + EscapeForDisplay(keep) +
             "\" is not a number of files from 1 to " +
             std::to_string(kMostKeptFiles);
    return false;
  }
  limit.keep = static_cast<int>(count);
  return true;
}

}  // namespace qimhost
