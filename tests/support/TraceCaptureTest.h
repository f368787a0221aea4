// A GoogleTest fixture that captures trace output with a pinned clock.
#ifndef TESTS_SUPPORT_TRACECAPTURETEST_H
#define TESTS_SUPPORT_TRACECAPTURETEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QIMFLPTracesServices.h"
#include "support/QIMTraceCapture.h"

namespace qimtest {

using Event = QIMTraceCapture::Event;

inline Event Put(const std::string& channel, int level,
                 const std::string& text) {
  return Event{Event::Kind::kPut, channel, level, text};
}

inline Event End(const std::string& channel, int level) {
  return Event{Event::Kind::kLineEnd, channel, level, ""};
}

/// Captures every trace while a test runs, with the clock at
/// 2024-01-31 09:05:07 local time and FLPTRACES active over every level.
class TraceCaptureTest : public ::testing::Test {
 protected:
  static constexpr const char* kTime = "24-01-31 09:05:07";

  void SetUp() override {
    capture_ = std::make_unique<QIMTraceCapture>();
    capture_->pinClock(QIMTraceCapture::LocalTime(2024, 1, 31, 9, 5, 7));
    capture_->setFlag("FLPTRACES", 1);
    capture_->setRange("FLPTRACES", -2147483647 - 1, 2147483647);
  }
  void TearDown() override {
    // A test may leave lines open on the default stream of this thread,
    // which the next test of the process would go on: they end here, into
    // the capture, which takes the empty lines past them too. A thread
    // keeps at most four lines open on a stream.
    for (int line = 0; line < 4; ++line) DefaultStream() << endl;
    capture_.reset();
  }

  static QIMFLPTracesStream& DefaultStream() {
    struct Services : QIMFLPTracesServices {
      static QIMFLPTracesStream& Stream() { return *_pStream; }
    };
    return Services::Stream();
  }

  std::vector<std::string> lines() const { return capture_->lines(); }
  std::vector<Event> events() const { return capture_->events(); }

  std::unique_ptr<QIMTraceCapture> capture_;
};

}  // namespace qimtest

#endif  // TESTS_SUPPORT_TRACECAPTURETEST_H
