// The channel entries of the trace facility: one per channel name, process
// wide, with the activation flag and the level range that its settings give.
#ifndef HOST_INTERNAL_QIMTRACECHANNELS_H
#define HOST_INTERNAL_QIMTRACECHANNELS_H

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "QIMInlineText.h"
#include "internal/QIMChannelNameHints.h"
#include "internal/QIMRecentLines.h"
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
  /// The activation flag that every channel of this name points at. A plain
  /// int, as channels hand it out: read and written with LoadFlag and
  /// StoreFlag, and directly by whoever holds a channel.
  int flag = 0;
  /// The level range, packed by PackRange, or kFollowsFlag.
  std::atomic<std::uint64_t> range{0};
  /// Counts the changes of flag and range, as a sequence lock: odd while
  /// one is under way (see StoreSettings and ReadSettings).
  std::atomic<std::uint64_t> epoch{0};
  /// Set when a setting named this channel; only then does "*" not apply.
  /// Guarded by the registry's lock.
  bool hasOwnSetting = false;
};

/// The activation flag, read without tearing while others may write it.
inline int LoadFlag(const int& flag) noexcept {
  return __atomic_load_n(&flag, __ATOMIC_RELAXED);
}
inline void StoreFlag(int& flag, int value) noexcept {
  __atomic_store_n(&flag, value, __ATOMIC_RELAXED);
}

/// True when `flag` and the range `word` show `level`.
inline bool ShowsIn(int flag, std::uint64_t word, int level) noexcept {
  if (flag == 0) return false;
  // The range first, as every configured channel has one: kFollowsFlag,
  // whose minimum lies above its maximum, holds no level.
  if (level >= RangeMin(word) && level <= RangeMax(word)) return true;
  return word == kFollowsFlag;
}

/// True when the channel is active and shows `level`.
inline bool Shows(const ChannelEntry& entry, int level) noexcept {
  return ShowsIn(LoadFlag(entry.flag),
                 entry.range.load(std::memory_order_relaxed), level);
}

/// The settings of a channel in force at one moment, read whole.
struct ChannelSettings {
  std::uint64_t range;
  int flag;
};

/// ReadSettings while a change is under way: waits for it, yielding.
ChannelSettings ReadSettingsAfterChange(const ChannelEntry& entry) noexcept;

/// The flag and range of the entry as one consistent pair. Waits while a
/// change is under way (a few stores under the registry's lock).
inline ChannelSettings ReadSettings(const ChannelEntry& entry) noexcept {
  const std::uint64_t before = entry.epoch.load(std::memory_order_acquire);
  const ChannelSettings settings{entry.range.load(std::memory_order_relaxed),
                                 LoadFlag(entry.flag)};
  std::atomic_thread_fence(std::memory_order_acquire);
  if ((before & 1) == 0 &&
      entry.epoch.load(std::memory_order_relaxed) == before) {
    return settings;
  }
  return ReadSettingsAfterChange(entry);
}

/// True when a line judged by `settings` shows `level`: the same answer as
/// a trace control's range for an active channel.
inline bool Shows(const ChannelSettings& settings, int level) noexcept {
  return ShowsIn(settings.flag, settings.range, level);
}

/// The range that `settings` show, packed by PackRange: a channel nobody
/// configured shows every level while its flag is set and none while it is
/// clear, which reads as INT_MAX..INT_MIN.
inline std::uint64_t EffectiveRange(const ChannelSettings& settings) noexcept {
  if (settings.range != kFollowsFlag) return settings.range;
  return settings.flag != 0 ? kEveryLevel : kEmptyRange;
}

/// The range that a trace control reports: while the recorder keeps the
/// lines that the range hides (`+recent`), every level of an active
/// channel, as each line must be made for the host to keep it.
inline std::uint64_t ReportedRange(const ChannelSettings& settings) noexcept {
  if (settings.flag != 0 && RecorderKeeps()) return kEveryLevel;
  return EffectiveRange(settings);
}

/// Everything a setting changes in an entry, so that a channel can be put
/// back exactly as it was.
struct ChannelState {
  int flag;
  std::uint64_t range;
  bool hasOwnSetting;
};

/// Every channel entry of the process, and the settings that new entries
/// start with. The facility holds the process's one registry
/// (QIMTraceFacility.h); it is never destroyed, as threads that still trace
/// while the process exits must find it intact. Settings change under its
/// lock, and warnings go out once the lock is let go of, so that a standard
/// error that blocks holds up no other thread's channels. Finding a name
/// takes no lock, and about as long with a million channels as with ten:
/// the table grows with them.
class ChannelRegistry {
 public:
  ChannelRegistry() noexcept;

  /// The entry for `name`, created with the settings in force when there is
  /// none yet; a hint about a near name of QIM_TRACE is written then.
  ChannelEntry& obtain(const char* name);
  /// The entry for `name` if there is one, with no lock taken.
  ChannelEntry* lookup(const char* name) noexcept;

  /// Applies the entries of `parsed` in order, its line details, recent
  /// lines and crash report, and writes its warnings, then the recent
  /// lines when it asks for them. Returns the number of malformed entries.
  int apply(const ParsedSettings& parsed);

  /// Makes opening a channel under a name near one of `entries` write a
  /// hint. The entries are QIM_TRACE's: the settings a program applies
  /// itself name channels it knows.
  void hintNear(const std::vector<SettingEntry>& entries);

  /// Sets the channel's activation flag.
  void setFlag(ChannelEntry& entry, int flag);
  /// Gives the channel the level range min..max (min above max: no level)
  /// in place of its configured setting; its flag is left as it is.
  void setRange(ChannelEntry& entry, int min, int max);
  ChannelState save(ChannelEntry& entry);
  void restore(ChannelEntry& entry, const ChannelState& state);

  /// The lock of every change, which fork() takes (QIMTraceFacility.cpp).
  std::mutex& lock() { return lock_; }

 private:
  // One entry of a chain; never changed once published.
  struct Link {
    ChannelEntry* entry;
    const Link* next;
  };
  // An entry with the link of the table it was added to.
  struct Node {
    ChannelEntry entry;
    Link link;
  };
  // The chains of the entries by hash, two entries a chain at most on the
  // whole. A table replaced by a larger one is never freed, as a reader may
  // still walk it; each has a quarter of the chains of the next, so that
  // all of them together take about the room of the last.
  struct Table {
    std::size_t mask;  // the number of chains less one
    std::atomic<const Link*>* heads;
    Link* links;  // of the entries there were when it was made
    // The table it replaced, kept for the readers still walking it.
    const Table* replaced;
  };
  static constexpr std::size_t kFirstChains = 64;

  static ChannelEntry* find(const Table& table, std::uint64_t hash,
                            const char* name) noexcept;
  void growLocked() noexcept;
  void applyLocked(const std::vector<SettingEntry>& entries);
  template <typename Visit>
  void forEach(Visit visit);

  std::mutex lock_;
  std::atomic<const Link*> firstHeads_[kFirstChains] = {};
  Table firstTable_{kFirstChains - 1, firstHeads_, nullptr, nullptr};
  std::atomic<Table*> table_;
  std::size_t entries_ = 0;                                // under lock_
  std::unordered_map<std::string, ChannelSetting> named_;  // under lock_
  bool hasStar_ = false;                                   // under lock_
  ChannelSetting star_;                                    // under lock_
  ChannelNameHints hints_;                                 // under lock_
};

/// Counts the channels alive in the process.
void CountChannel(int change) noexcept;
int OpenChannels() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACECHANNELS_H
