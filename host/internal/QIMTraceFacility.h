// The process-wide trace facility behind QIMTrace and QIMTraControle:
// channel entries and their settings, and the assembly of lines per thread.
#ifndef HOST_INTERNAL_QIMTRACEFACILITY_H
#define HOST_INTERNAL_QIMTRACEFACILITY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "internal/QIMInlineText.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// The settings of one channel name, shared by every channel and trace
/// control built for it. Readers take no lock; settings change under the
/// facility's lock and are seen by the next read of any thread.
struct ChannelEntry {
  explicit ChannelEntry(const char* channelName) : name(channelName) {}

  const InlineText name;
  /// The activation flag that every channel of this name points at.
  std::atomic<int> flag{0};
  /// Both bounds of the level range in one word, so that a reader never
  /// sees the minimum of one setting with the maximum of another.
  std::atomic<std::uint64_t> range{0};
  /// Next entry of the same hash bucket.
  std::atomic<ChannelEntry*> next{nullptr};
  /// Set when a setting named this channel; only then does "*" not apply.
  /// Guarded by the facility's lock.
  bool hasOwnSetting = false;
};

/// Where a channel's lines go when no trace file is set.
enum class Output { kStandardOutput, kStandardError };

/// The entry for `name`, created on first use with the settings in force.
ChannelEntry& ObtainChannel(const char* name);

/// The lowest and highest level that the channel shows now; an empty range
/// is reported as INT_MAX..INT_MIN.
int LevelMin(const ChannelEntry& entry) noexcept;
int LevelMax(const ChannelEntry& entry) noexcept;

/// Applies settings in the QIM_TRACE syntax at once; malformed entries are
/// warned about on standard error, with `source` naming where they came
/// from. Returns the number of malformed entries.
int ApplySettings(const char* text, const char* source);

/// Gives the channel the level range min..max (min <= max) in place of its
/// configured setting; its flag is left as it is.
void SetChannelRange(ChannelEntry& entry, int min, int max) noexcept;

/// Sees every piece and line end the channels receive, and takes the lines
/// that would reach an output in its place. For tests.
class TraceObserver {
 public:
  virtual void onPut(const char* channel, int level, const char* text) = 0;
  virtual void onLineEnd(const char* channel, int level, const char* text) = 0;
  virtual void onOutput(const char* data, std::size_t size) = 0;

 protected:
  ~TraceObserver() = default;
};

/// Counts the channels alive in the process, for the test seam.
void CountChannel(int change) noexcept;
int OpenChannels() noexcept;

/// Installs `observer`, or removes it when null.
void SetTraceObserver(TraceObserver* observer) noexcept;

/// Everything a setting changes in an entry, so that the test seam can put
/// a channel back exactly as it found it.
struct ChannelState {
  int flag;
  std::uint64_t range;
  bool hasOwnSetting;
};
ChannelState SaveChannel(ChannelEntry& entry);
void RestoreChannel(ChannelEntry& entry, const ChannelState& state);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFACILITY_H
