// A capture fixture for the line details: a time zone of its own and the
// clock pinned to the microsecond, so that every detail of a line is known.
#ifndef TESTS_SUPPORT_LINEDETAILSCAPTURETEST_H
#define TESTS_SUPPORT_LINEDETAILSCAPTURETEST_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/TraceCaptureTest.h"

namespace qimtest {

/// The calling thread's id, as the system's tools show it.
inline std::string ThisThreadId() {
#if defined(_WIN32)
  return std::to_string(GetCurrentThreadId());
#else
  return std::to_string(syscall(SYS_gettid));
#endif
}

/// Captures with the clock at 2024-12-31 22:45:07.012345 in a zone 3 h 30
/// min west of UTC, where it is 2025-01-01 02:15:07 in UTC: the offset's
/// sign, hours and minutes, and a date and year that differ in UTC, all
/// show.
class LineDetailsCaptureTest : public TraceCaptureTest {
 public:
  static constexpr const char* kLocalTime = "24-12-31 22:45:07";
  static constexpr const char* kUniversalTime = "25-01-01 02:15:07";

 protected:
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs here.
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    SetZone("QIM+3:30");
    TraceCaptureTest::SetUp();
    capture_->pinClock(QIMTraceCapture::LocalTime(2024, 12, 31, 22, 45, 7),
                       12345);
  }
  void TearDown() override {
    TraceCaptureTest::TearDown();
    SetZone(savedZone_ ? savedZone_->c_str() : nullptr);
  }

 private:
  // The process's zone: `zone` in the TZ syntax, null for the system's.
  // Between tests, while no other thread runs.
  static void SetZone(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    }
    tzset();
#endif
  }

  std::optional<std::string> savedZone_;
};

}  // namespace qimtest

#endif  // TESTS_SUPPORT_LINEDETAILSCAPTURETEST_H
