// The channel entries of the trace facility: one per channel name, process
// wide, with the activation flag and the level range that its settings give.
#ifndef HOST_INTERNAL_QIMTRACECHANNELS_H
#define HOST_INTERNAL_QIMTRACECHANNELS_H

#include <atomic>
#include <climits>
#include <cstdint>

#include "internal/QIMInlineText.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// Both bounds of a level range in one word, so that a reader never sees
/// the minimum of one setting with the maximum of another.
constexpr std::uint64_t PackRange(int min, int max) noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(min)) << 32) |
         static_cast<std::uint32_t>(max);
}
constexpr int RangeMin(std::uint64_t word) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(word >> 32));
}
constexpr int RangeMax(std::uint64_t word) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(word));
}

// Valid settings always have min <= max, which leaves the words with
// min > max free for these two states.
constexpr std::uint64_t kEmptyRange = PackRange(INT_MAX, INT_MIN);
/// A channel nobody configured: every level while its flag is set, none
/// while it is clear.
constexpr std::uint64_t kFollowsFlag = PackRange(INT_MAX, INT_MIN + 1);
constexpr std::uint64_t kEveryLevel = PackRange(INT_MIN, INT_MAX);

/// The settings of one channel name, shared by every channel and trace
/// control built for it. Readers take no lock; settings change under the
/// registry's lock and are seen by the next read of any thread.
struct ChannelEntry {
  explicit ChannelEntry(const char* channelName) : name(channelName) {}

  const InlineText name;
  /// The activation flag that every channel of this name points at.
  std::atomic<int> flag{0};
  /// The level range, packed by PackRange, or kFollowsFlag.
  std::atomic<std::uint64_t> range{0};
  /// Next entry of the same hash bucket.
  std::atomic<ChannelEntry*> next{nullptr};
  /// Set when a setting named this channel; only then does "*" not apply.
  /// Guarded by the registry's lock.
  bool hasOwnSetting = false;
};

/// True when the channel is active and shows `level`.
inline bool Shows(const ChannelEntry& entry, int level) noexcept {
  if (entry.flag.load(std::memory_order_relaxed) == 0) return false;
  const std::uint64_t word = entry.range.load(std::memory_order_relaxed);
  // The range first, as every configured channel has one: kFollowsFlag,
  // whose minimum lies above its maximum, holds no level.
  if (level >= RangeMin(word) && level <= RangeMax(word)) return true;
  return word == kFollowsFlag;
}

/// The entry for `name` (null: the empty name), created on first use with
/// the settings in force. Entries live as long as the process.
ChannelEntry& ObtainChannel(const char* name);

/// The lowest and highest level that the channel shows now; an empty range
/// is reported as INT_MAX..INT_MIN.
int LevelMin(const ChannelEntry& entry) noexcept;
int LevelMax(const ChannelEntry& entry) noexcept;

/// Applies settings in the QIM_TRACE syntax at once; malformed entries are
/// warned about on standard error, with `source` naming where they came
/// from. Returns the number of malformed entries.
int ApplySettings(const char* text, const char* source);

/// Applies settings already parsed, as ApplySettings does, and writes their
/// warnings. Returns the number of warnings.
int ApplyParsedSettings(const ParsedSettings& parsed);

/// Makes the calling thread's next ObtainChannel look the channel up in the
/// registry.
void ForgetRecentChannel() noexcept;

/// Gives the channel the level range min..max (min above max: no level) in
/// place of its configured setting; its flag is left as it is.
void SetChannelRange(ChannelEntry& entry, int min, int max) noexcept;

/// Everything a setting changes in an entry, so that a channel can be put
/// back exactly as it was.
struct ChannelState {
  int flag;
  std::uint64_t range;
  bool hasOwnSetting;
};
ChannelState SaveChannel(ChannelEntry& entry);
void RestoreChannel(ChannelEntry& entry, const ChannelState& state);

/// Counts the channels alive in the process.
void CountChannel(int change) noexcept;
int OpenChannels() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACECHANNELS_H
