/*
 * Installs a recorder as the trace facility's observer and hands out copies of what it collected.
 * Calls received by channels arrive as events, written bytes as one growing string, and one mutex
 * guards both, so threads may trace while a test reads. Channel changes go through touch(), which
 * keeps the state from before the first one. The destructor detaches the recorder, then puts back
 * the clock, the line details and the touched channels.
 */
#include "support/QIMTraceCapture.h"

#include <map>
#include <mutex>
#include <string>

#include "internal/QIMClock.h"
#include "internal/QIMLineDetails.h"
#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceFacility.h"
#include "internal/QIMTraceObserver.h"

namespace {

// The facility's registry, started as the module's first channel would.
qimhost::ChannelRegistry& Registry() { return qimhost::StartedRegistry(); }

}  // namespace

class QIMTraceCapture::Recorder final : public qimhost::TraceObserver {
 public:
  void onPut(const char* channel, int level, const char* text) override {
    record(Event::Kind::kPut, channel, level, text);
  }
  void onLineEnd(const char* channel, int level, const char* text) override {
    record(Event::Kind::kLineEnd, channel, level, text);
  }
  void onOutput(const char* data, std::size_t size) override {
    const std::lock_guard<std::mutex> hold(mutex);
    output.append(data, size);
  }

  // Remembers how the channel was before its first change.
  qimhost::ChannelEntry& touch(const char* channel) {
    qimhost::ChannelEntry& entry = qimhost::ObtainChannel(channel);
    // Only the first touch saves: setFlag followed by setRange on one channel must still restore
    // the state from before setFlag.
    if (saved.find(&entry) == saved.end()) {
      saved.emplace(&entry, Registry().save(entry));
    }
    return entry;
  }

  // Read as the recorder is constructed, so the destructor can put back the details in force
  // before the capture.
  const qimhost::LineDetails details = qimhost::LineDetailsInForce();
  mutable std::mutex mutex;
  std::vector<Event> events;  // under mutex
  std::string output;         // under mutex
  // Not under the mutex: only setRange, setFlag and the destructor use it, never the observer
  // callbacks.
  std::map<qimhost::ChannelEntry*, qimhost::ChannelState> saved;

 private:
  void record(Event::Kind kind, const char* channel, int level,
              const char* text) {
    const std::lock_guard<std::mutex> hold(mutex);
    events.push_back(Event{kind, channel, level, text});
  }
};

bool QIMTraceCapture::Event::operator==(const Event& other) const {
  return kind == other.kind && channel == other.channel &&
         level == other.level && text == other.text;
}

QIMTraceCapture::QIMTraceCapture() : recorder_(new Recorder) {
  qimhost::SetObserver(recorder_.get());
}

QIMTraceCapture::~QIMTraceCapture() {
  // Detached first, because recorder_ frees the recorder once this body ends.
  qimhost::SetObserver(nullptr);
  qimhost::UnpinClock();
  qimhost::SetLineDetails(recorder_->details);
  for (const auto& channel : recorder_->saved) {
    Registry().restore(*channel.first, channel.second);
  }
}

std::vector<QIMTraceCapture::Event> QIMTraceCapture::events() const {
  // The returned copy is made before the lock is released.
  const std::lock_guard<std::mutex> hold(recorder_->mutex);
  return recorder_->events;
}

std::vector<std::string> QIMTraceCapture::lines() const {
  const std::string bytes = output();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Bytes after the last line end are left out: "a\n\nb" gives "a" and "", but not "b".
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

std::string QIMTraceCapture::output() const {
  const std::lock_guard<std::mutex> hold(recorder_->mutex);
  return recorder_->output;
}

void QIMTraceCapture::clear() {
  const std::lock_guard<std::mutex> hold(recorder_->mutex);
  recorder_->events.clear();
  recorder_->output.clear();
}

void QIMTraceCapture::setRange(const char* channel, int min, int max) {
  // touch() is evaluated as an argument, so the old state is saved before the range changes.
  Registry().setRange(recorder_->touch(channel), min, max);
}

void QIMTraceCapture::setFlag(const char* channel, int flag) {
  Registry().setFlag(recorder_->touch(channel), flag);
}

void QIMTraceCapture::pinClock(std::time_t moment, int microseconds) {
  qimhost::PinClock(moment, microseconds);
}

std::time_t QIMTraceCapture::LocalTime(int year, int month, int day, int hour,
                                       int minute, int second) {
  struct tm local {};
  // struct tm counts years from 1900 and months from 0: January 2024 becomes 124 and 0.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

int QIMTraceCapture::OpenChannels() { return qimhost::OpenChannels(); }

std::ostream& operator<<(std::ostream& out,
                         const QIMTraceCapture::Event& event) {
  return out << (event.kind == QIMTraceCapture::Event::Kind::kPut ? "put("
                                                                  : "end(")
             << event.channel << ", " << event.level << ", \"" << event.text
             << "\")";
}
