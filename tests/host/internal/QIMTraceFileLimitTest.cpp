// The size limit of the trace file: QIM_TRACE_FILE_LIMIT=SIZE[,KEEP], what
// it reads, and what a malformed value says and leaves in force.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "internal/QIMTraceFileLimit.h"

namespace {

using qimhost::ParseTraceFileLimit;
using qimhost::TraceFileLimit;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(QIMTraceFileLimitTest, ReadsTheSizeInItsUnitsAndTheFilesKept) {
  const struct {
    const char* text;
    std::uint64_t size;
    int keep;
  } kCases[] = {
      {"1", 1, 3},
      {"100000", 100000, 3},
      {"1K", kKiB, 3},
      {"1k", kKiB, 3},
      {"1KB", kKiB, 3},
      {"1kB", kKiB, 3},
      {"1KiB", kKiB, 3},
      {"1kib", kKiB, 3},
      {"16M", 16 * kMiB, 3},
      {"16mb", 16 * kMiB, 3},
      {"16MiB", 16 * kMiB, 3},
      {"2G", 2 * kGiB, 3},
      {"2GB", 2 * kGiB, 3},
      {"2gib", 2 * kGiB, 3},
      {"1M,1", kMiB, 1},
      {"1M,1000", kMiB, 1000},
      {"1M,007", kMiB, 7},
      {" 16 K , 5 ", 16 * kKiB, 5},
      {"\t16\tKiB\t,\t5\t", 16 * kKiB, 5},
      // The largest of each unit: 2^62 bytes.
      {"4611686018427387904", std::uint64_t{1} << 62, 3},
      {"4294967296G", std::uint64_t{1} << 62, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TraceFileLimit limit;
    std::string reason = "untouched";
    EXPECT_TRUE(ParseTraceFileLimit(c.text, limit, reason));
    EXPECT_EQ(c.size, limit.size);
    EXPECT_EQ(c.keep, limit.keep);
    EXPECT_EQ("untouched", reason);
  }
}

TEST(QIMTraceFileLimitTest, AMalformedValueSaysWhyAndKeepsWhatHolds) {
  const std::string kBadSize =
      "\" is not a whole number of bytes of at least 1 with an optional "
      "unit: K, KB or KiB (1024 bytes), M, MB or MiB (1024 KiB), G, GB or "
      "GiB (1024 MiB), in any case";
  const std::string kBadKeep = "\" is not a number of files from 1 to 1000";
  const struct {
    const char* text;
    std::uint64_t size;  // what holds of it: 0, no limit
    std::string reason;
  } kCases[] = {
      {nullptr, 0, "no SIZE"},
      {"", 0, "no SIZE"},
      {"  ", 0, "no SIZE"},
      {",5", 0, "no SIZE"},
      {"0", 0, "SIZE \"0" + kBadSize},
      {"0K", 0, "SIZE \"0K" + kBadSize},
      {"-1", 0, "SIZE \"-1" + kBadSize},
      {"+1", 0, "SIZE \"+1" + kBadSize},
      {"1.5M", 0, "SIZE \"1.5M" + kBadSize},
      {"1T", 0, "SIZE \"1T" + kBadSize},
      {"1 M B", 0, "SIZE \"1 M B" + kBadSize},
      {"M", 0, "SIZE \"M" + kBadSize},
      {"1M 2", 0, "SIZE \"1M 2" + kBadSize},
      // Beyond 2^62 bytes, and beyond what 64 bits hold.
      {"4611686018427387905", 0, "SIZE \"4611686018427387905" + kBadSize},
      {"4294967297G", 0, "SIZE \"4294967297G" + kBadSize},
      {"18446744073709551616", 0, "SIZE \"18446744073709551616" + kBadSize},
      // The text is quoted as a terminal can show it.
      {"1\x1b[2J", 0, "SIZE \"1\\x1b[2J" + kBadSize},
      {"\"1\"", 0, "SIZE \"\\\"1\\\"" + kBadSize},
      // A malformed KEEP leaves the size in force, with 3 files kept.
      {"1M,", kMiB, "KEEP \"" + kBadKeep},
      {"1M,0", kMiB, "KEEP \"0" + kBadKeep},
      {"1M,1001", kMiB, "KEEP \"1001" + kBadKeep},
      {"1M,-1", kMiB, "KEEP \"-1" + kBadKeep},
      {"1M,two", kMiB, "KEEP \"two" + kBadKeep},
      {"1M,2,3", kMiB, "KEEP \"2,3" + kBadKeep},
      {"1M, 99999999999999999999", kMiB,
       "KEEP \"99999999999999999999" + kBadKeep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    // What the limit held before is never what a malformed value leaves.
    TraceFileLimit limit;
    limit.size = 12345;
    limit.keep = 9;
    std::string reason;
    EXPECT_FALSE(ParseTraceFileLimit(c.text, limit, reason));
    EXPECT_EQ(c.size, limit.size);
    EXPECT_EQ(3, limit.keep);
    EXPECT_EQ(c.reason, reason);
  }
}

}  // namespace
