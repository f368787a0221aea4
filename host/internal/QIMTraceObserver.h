// The one hook of the facility for tests: an observer that sees every piece
// and line end the channels receive, and takes the lines in place of the
// outputs. Only the test library installs one (through TraceSeam()).
#ifndef HOST_INTERNAL_QIMTRACEOBSERVER_H
#define HOST_INTERNAL_QIMTRACEOBSERVER_H

#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "QIMHostExport.h"
#include "internal/QIMTraceChannels.h"

namespace qimhost {

class TraceObserver {
 public:
  virtual void onPut(const char* channel, int level, const char* text) = 0;
  virtual void onLineEnd(const char* channel, int level, const char* text) = 0;
  virtual void onOutput(const char* data, std::size_t size) = 0;

 protected:
  ~TraceObserver() = default;
};

/// The observer installed now, or null. While one is installed, every piece
/// and line end leaves the fast path for the way that calls it.
extern std::atomic<TraceObserver*> gObserver;
inline TraceObserver* Observer() noexcept {
  return gObserver.load(std::memory_order_acquire);
}

struct SettingEntry;

/// What the test library reaches of the facility: the observer, channel
/// settings, the clock and the settings parser. One table, so that the
/// product exports one symbol for its tests and nothing else of them.
struct TraceSeamHooks {
  void (*setObserver)(TraceObserver* observer);
  ChannelEntry& (*obtainChannel)(const char* name);
  void (*setRange)(ChannelEntry& entry, int min, int max);
  void (*setFlag)(ChannelEntry& entry, int flag);
  ChannelState (*saveChannel)(ChannelEntry& entry);
  void (*restoreChannel)(ChannelEntry& entry, const ChannelState& state);
  void (*pinClock)(std::time_t moment) noexcept;
  void (*unpinClock)() noexcept;
  int (*openChannels)() noexcept;
  /// Reads `text` as QIM_TRACE: the entries kept, described as
  /// "NAME", "NAME=MIN-MAX" or "NAME=off", and the warnings.
  std::vector<std::string> (*describeSettings)(
      const char* text, std::vector<std::string>& warnings);
  /// The hints about near channel names that opening the channels
  /// `opened`, in order, writes when QIM_TRACE is `text`.
  std::vector<std::string> (*nameHints)(const char* text,
                                        const std::vector<std::string>& opened);
  /// The same for the text of a settings file named `path`.
  std::vector<std::string> (*describeSettingsFile)(
      const std::string& text, const std::string& path,
      std::vector<std::string>& warnings);
};

QIMHOST_API const TraceSeamHooks& TraceSeam() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEOBSERVER_H
