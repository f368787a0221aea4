#include "internal/QIMTraceChannels.h"

#include <cstring>
#include <new>
#include <thread>

#include "internal/QIMLineDetails.h"
#include "internal/QIMRecentLines.h"
#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMHeldLocks.h"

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

std::uint64_t HashOf(const char* name) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char* p = name; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  }
  return hash;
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

}  // namespace

ChannelRegistry::ChannelRegistry() noexcept : table_(&firstTable_) {}

ChannelEntry* ChannelRegistry::lookup(const char* name) noexcept {
  return find(*table_.load(std::memory_order_acquire), HashOf(name), name);
}

ChannelEntry& ChannelRegistry::obtain(const char* name) {
  const std::uint64_t hash = HashOf(name);
  if (ChannelEntry* found =
          find(*table_.load(std::memory_order_acquire), hash, name)) {
    return *found;
  }
  const Holding noted(kHeldRegistry);
  std::unique_lock<std::mutex> hold(lock_);
  Table& table = *table_.load(std::memory_order_relaxed);
  if (ChannelEntry* found = find(table, hash, name)) return *found;
  // The entry and its link in one block.
  auto* const node = new Node{ChannelEntry(name), Link{nullptr, nullptr}};
  ChannelEntry* const entry = &node->entry;
  const auto own = named_.find(name);
  if (own != named_.end()) {
    entry->hasOwnSetting = true;
    Set(*entry, own->second);
  } else if (hasStar_) {
    Set(*entry, star_);
  } else {
    entry->range.store(kFollowsFlag, std::memory_order_relaxed);
  }
  std::atomic<const Link*>& head = table.heads[hash & table.mask];
  node->link = Link{entry, head.load(std::memory_order_relaxed)};
  head.store(&node->link, std::memory_order_release);
  if (++entries_ > 2 * (table.mask + 1)) growLocked();
  std::vector<std::string> hints;
  try {
    hints = hints_.opened(name);
  } catch (const std::bad_alloc&) {
    // The entry is there: only the hint is lost.
  }
  hold.unlock();
  for (const std::string& hint : hints) Warn(hint);
  return *entry;
}

int ChannelRegistry::apply(const ParsedSettings& parsed) {
  bool recorderMade = true;
  {
    const Holding noted(kHeldRegistry);
    const std::lock_guard<std::mutex> hold(lock_);
    applyLocked(parsed.entries);
    if (parsed.details) SetLineDetails(*parsed.details);
    if (parsed.recent) recorderMade = SetRecentLines(*parsed.recent);
  }
  for (const std::string& warning : parsed.warnings) Warn(warning);
  if (!recorderMade) {
    Warn(
        "QIMTrace: +recent: memory ran out for the recent lines; the "
        "recorder stays as it was");
  }
  return parsed.malformed;
}

void ChannelRegistry::hintNear(const std::vector<SettingEntry>& entries) {
  const Holding noted(kHeldRegistry);
  const std::lock_guard<std::mutex> hold(lock_);
  hints_ = ChannelNameHints(entries);
}

void ChannelRegistry::setFlag(ChannelEntry& entry, int flag) {
  const Holding noted(kHeldRegistry);
  const std::lock_guard<std::mutex> hold(lock_);
  StoreSettings(entry, flag, entry.range.load(std::memory_order_relaxed));
}

void ChannelRegistry::setRange(ChannelEntry& entry, int min, int max) {
  const Holding noted(kHeldRegistry);
  const std::lock_guard<std::mutex> hold(lock_);
  StoreSettings(entry, LoadFlag(entry.flag),
                min <= max ? PackRange(min, max) : kEmptyRange);
}

ChannelState ChannelRegistry::save(ChannelEntry& entry) {
  const Holding noted(kHeldRegistry);
  const std::lock_guard<std::mutex> hold(lock_);
  return ChannelState{LoadFlag(entry.flag),
                      entry.range.load(std::memory_order_relaxed),
                      entry.hasOwnSetting};
}

void ChannelRegistry::restore(ChannelEntry& entry, const ChannelState& state) {
  const Holding noted(kHeldRegistry);
  const std::lock_guard<std::mutex> hold(lock_);
  StoreSettings(entry, state.flag, state.range);
  entry.hasOwnSetting = state.hasOwnSetting;
}

ChannelEntry* ChannelRegistry::find(const Table& table, std::uint64_t hash,
                                    const char* name) noexcept {
  for (const Link* link =
           table.heads[hash & table.mask].load(std::memory_order_acquire);
       link != nullptr; link = link->next) {
    if (std::strcmp(link->entry->name.data(), name) == 0) return link->entry;
  }
  return nullptr;
}

// Under lock_. Four times the chains, with links of their own; without
// the memory for them, the chains stay as they are, only longer.
void ChannelRegistry::growLocked() noexcept {
  const Table& old = *table_.load(std::memory_order_relaxed);
  const std::size_t chains = (old.mask + 1) * 4;
  auto* const heads = new (std::nothrow) std::atomic<const Link*>[chains]();
  auto* const links = new (std::nothrow) Link[entries_];
  auto* const table = new (std::nothrow) Table{chains - 1, heads, links, &old};
  if (heads == nullptr || links == nullptr || table == nullptr) {
    delete[] heads;
    delete[] links;
    delete table;
    return;
  }
  std::size_t used = 0;
  for (std::size_t chain = 0; chain <= old.mask; ++chain) {
    for (const Link* link = old.heads[chain].load(std::memory_order_relaxed);
         link != nullptr; link = link->next) {
      std::atomic<const Link*>& head =
          heads[HashOf(link->entry->name.data()) & table->mask];
      links[used] = Link{link->entry, head.load(std::memory_order_relaxed)};
      head.store(&links[used++], std::memory_order_relaxed);
    }
  }
  // The chains are whole before any reader sees the table.
  table_.store(table, std::memory_order_release);
}

// Under lock_. Later entries override earlier ones, as they are applied in
// order; "*" reaches only the channels that no entry named.
void ChannelRegistry::applyLocked(const std::vector<SettingEntry>& entries) {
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
void ChannelRegistry::forEach(Visit visit) {
  const Table& table = *table_.load(std::memory_order_relaxed);
  for (std::size_t chain = 0; chain <= table.mask; ++chain) {
    for (const Link* link = table.heads[chain].load(std::memory_order_relaxed);
         link != nullptr; link = link->next) {
      visit(*link->entry);
    }
  }
}

ChannelSettings ReadSettingsAfterChange(const ChannelEntry& entry) noexcept {
  // A signal handler on a thread in the middle of the change: that thread
  // goes on only once the handler returns. The settings as they are now,
  // which may pair the old flag with the new range.
  if (HoldsLock(kHeldRegistry)) {
    return ChannelSettings{entry.range.load(std::memory_order_relaxed),
                           LoadFlag(entry.flag)};
  }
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

void CountChannel(int change) noexcept {
  gOpenChannels.fetch_add(change, std::memory_order_relaxed);
}

int OpenChannels() noexcept {
  return gOpenChannels.load(std::memory_order_relaxed);
}

}  // namespace qimhost
