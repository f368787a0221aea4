#include "internal/QIMTraceChannels.h"

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/QIMChannelNameHints.h"
#include "internal/QIMPlatform.h"
#include "internal/QIMTraceConfigFile.h"
#include "internal/QIMTraceFile.h"
#include "internal/QIMTraceLines.h"
#include "internal/QIMTraceOutput.h"
#include "internal/QIMTraceSettings.h"

namespace qimhost {
namespace {

std::atomic<int> gOpenChannels{0};

// Under the registry's lock, which keeps writers apart. A reader that saw
// any value stored here sees the epoch odd or moved on (ReadSettings), so
// it never pairs the new flag with the old range or the other way.
void StoreSettings(ChannelEntry& entry, int flag,
                   std::uint64_t range) noexcept {
  const std::uint64_t epoch = entry.epoch.load(std::memory_order_relaxed);
  entry.epoch.store(epoch + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  entry.range.store(range, std::memory_order_relaxed);
  StoreFlag(entry.flag, flag);
  entry.epoch.store(epoch + 2, std::memory_order_release);
}

void Set(ChannelEntry& entry, const ChannelSetting& setting) noexcept {
  switch (setting.kind) {
    case ChannelSetting::Kind::kAllLevels:
      StoreSettings(entry, 1, kEveryLevel);
      break;
    case ChannelSetting::Kind::kRange:
      StoreSettings(entry, 1, PackRange(setting.min, setting.max));
      break;
    case ChannelSetting::Kind::kOff:
      StoreSettings(entry, 0, kEmptyRange);
      break;
  }
}

// Every channel entry of the process, and the settings that new entries
// start with. Built on first use, which starts the facility: the thread
// lines, the settings of QIM_TRACE, the trace file, and the settings file
// with its watcher. Never destroyed:
// threads that still trace while the process exits must find it intact.
class Registry {
 public:
  Registry() {
    InitThreadLines();
    AtFork(&Registry::PrepareFork, &Registry::AfterForkInParent,
           &Registry::AfterForkInChild);
    const ParsedSettings settings =
        ParseTraceSettings(ReadEnvironment("QIM_TRACE"), "QIM_TRACE");
    applyParsed(settings);
    // Only QIM_TRACE's names: the settings a program applies itself name
    // channels it knows.
    hints_ = ChannelNameHints(settings.entries);
    OpenTraceFile(ReadEnvironment("QIM_TRACE_FILE"),
                  ReadEnvironment("QIM_TRACE_FILE_LIMIT"));
    // After QIM_TRACE, so that the file's entries win.
    const char* const settingsFile = ReadEnvironment("QIM_TRACE_CONFIG");
    if (settingsFile != nullptr && *settingsFile != '\0') {
      applyParsed(FollowSettingsFile(settingsFile));
    }
  }

  static Registry& Get() {
    static Registry* const registry = new Registry;
    return *registry;
  }

  ChannelEntry& obtain(const char* name) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char* p = name; *p != '\0'; ++p) {
      hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    }
    std::atomic<ChannelEntry*>& bucket = buckets_[hash % kBuckets];
    if (ChannelEntry* found = find(bucket, name)) return *found;
    std::unique_lock<std::mutex> hold(lock_);
    if (ChannelEntry* found = find(bucket, name)) return *found;
    auto* entry = new ChannelEntry(name);
    const auto own = named_.find(name);
    if (own != named_.end()) {
      entry->hasOwnSetting = true;
      Set(*entry, own->second);
    } else if (hasStar_) {
      Set(*entry, star_);
    } else {
      entry->range.store(kFollowsFlag, std::memory_order_relaxed);
    }
    entry->next.store(bucket.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
    bucket.store(entry, std::memory_order_release);
    const std::vector<std::string> hints = hints_.opened(name);
    // Outside the lock, as the settings warnings.
    hold.unlock();
    for (const std::string& hint : hints) Warn(hint);
    return *entry;
  }

  int apply(const char* text, const char* source) {
    return applyParsed(ParseTraceSettings(text, source));
  }

  int applyParsed(const ParsedSettings& parsed) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      applyLocked(parsed.entries);
    }
    // Outside the lock: a standard error that blocks must not hold up the
    // channels and settings of other threads.
    for (const std::string& warning : parsed.warnings) Warn(warning);
    return parsed.malformed;
  }

  std::mutex& lock() { return lock_; }

 private:
  static constexpr std::size_t kBuckets = 64;

  static ChannelEntry* find(const std::atomic<ChannelEntry*>& bucket,
                            const char* name) noexcept {
    for (ChannelEntry* entry = bucket.load(std::memory_order_acquire);
         entry != nullptr;
         entry = entry->next.load(std::memory_order_acquire)) {
      if (std::strcmp(entry->name.data(), name) == 0) return entry;
    }
    return nullptr;
  }

  // Under lock_. Later entries override earlier ones, as they are applied in
  // order; "*" reaches only the channels that no entry named.
  void applyLocked(const std::vector<SettingEntry>& entries) {
    for (const SettingEntry& setting : entries) {
      const bool star = setting.name == "*";
      if (star) {
        hasStar_ = true;
        star_ = setting.setting;
      } else {
        named_[setting.name] = setting.setting;
      }
      forEach([&setting, star](ChannelEntry& entry) {
        if (star ? !entry.hasOwnSetting : setting.name == entry.name.data()) {
          entry.hasOwnSetting = entry.hasOwnSetting || !star;
          Set(entry, setting.setting);
        }
      });
    }
  }

  // Under lock_.
  template <typename Visit>
  void forEach(Visit visit) {
    for (auto& bucket : buckets_) {
      for (ChannelEntry* entry = bucket.load(std::memory_order_relaxed);
           entry != nullptr;
           entry = entry->next.load(std::memory_order_relaxed)) {
        visit(*entry);
      }
    }
  }

  // The trace file's lock is taken before the writer's, as a line takes
  // them.
  static void PrepareFork() {
    Get().lock_.lock();
    TraceFilePrepareFork();
    LinesPrepareFork();
  }
  static void AfterForkInParent() {
    LinesAfterForkInParent();
    TraceFileAfterFork();
    Get().lock_.unlock();
  }
  static void AfterForkInChild() {
    LinesAfterForkInChild();
    TraceFileAfterFork();
    Get().lock_.unlock();
  }

  std::mutex lock_;
  std::atomic<ChannelEntry*> buckets_[kBuckets] = {};
  std::unordered_map<std::string, ChannelSetting> named_;  // under lock_
  bool hasStar_ = false;                                   // under lock_
  ChannelSetting star_;                                    // under lock_
  ChannelNameHints hints_;                                 // under lock_
};

// The entry this thread obtained last: a trace control is built for every
// level test, nearly always for the channel this thread asked for last.
thread_local ChannelEntry* tlsRecentEntry QIMHOST_FAST_TLS = nullptr;

[[gnu::noinline]] ChannelEntry& ObtainAndRemember(const char* name) {
  ResumeSettingsFileWatcher();
  ChannelEntry& entry = Registry::Get().obtain(name);
  tlsRecentEntry = &entry;
  return entry;
}

}  // namespace

ChannelEntry& ObtainChannel(const char* name) {
  const char* const key = name != nullptr ? name : "";
  ChannelEntry* const recent = tlsRecentEntry;
  // An entry's name never changes nor goes away: its own text is that entry
  // with no comparison.
  if (recent != nullptr && (recent->name.data() == key ||
                            std::strcmp(recent->name.data(), key) == 0)) {
    return *recent;
  }
  return ObtainAndRemember(key);
}

int ApplySettings(const char* text, const char* source) {
  return Registry::Get().apply(text, source);
}

int ApplyParsedSettings(const ParsedSettings& parsed) {
  return Registry::Get().applyParsed(parsed);
}

void ForgetRecentChannel() noexcept { tlsRecentEntry = nullptr; }

ChannelSettings ReadSettingsAfterChange(const ChannelEntry& entry) noexcept {
  for (;;) {
    std::this_thread::yield();
    const std::uint64_t before = entry.epoch.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    const ChannelSettings settings{entry.range.load(std::memory_order_relaxed),
                                   LoadFlag(entry.flag)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (entry.epoch.load(std::memory_order_relaxed) == before) return settings;
  }
}

void SetChannelFlag(ChannelEntry& entry, int flag) {
  const std::lock_guard<std::mutex> hold(Registry::Get().lock());
  StoreSettings(entry, flag, entry.range.load(std::memory_order_relaxed));
}

void SetChannelRange(ChannelEntry& entry, int min, int max) {
  const std::lock_guard<std::mutex> hold(Registry::Get().lock());
  StoreSettings(entry, LoadFlag(entry.flag),
                min <= max ? PackRange(min, max) : kEmptyRange);
}

ChannelState SaveChannel(ChannelEntry& entry) {
  const std::lock_guard<std::mutex> hold(Registry::Get().lock());
  return ChannelState{LoadFlag(entry.flag),
                      entry.range.load(std::memory_order_relaxed),
                      entry.hasOwnSetting};
}

void RestoreChannel(ChannelEntry& entry, const ChannelState& state) {
  const std::lock_guard<std::mutex> hold(Registry::Get().lock());
  StoreSettings(entry, state.flag, state.range);
  entry.hasOwnSetting = state.hasOwnSetting;
}

void CountChannel(int change) noexcept {
  gOpenChannels.fetch_add(change, std::memory_order_relaxed);
}

int OpenChannels() noexcept {
  return gOpenChannels.load(std::memory_order_relaxed);
}

}  // namespace qimhost
