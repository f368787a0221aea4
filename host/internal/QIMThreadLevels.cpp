#include "internal/QIMThreadLevels.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

namespace qimhost {
namespace {

std::atomic<std::uint64_t> gNextSerial{1};

// The serials of the channels alive. Taken only when a channel is built or
// destroyed and when a thread's levels are pruned, never by a piece.
// Never destroyed: channels of static objects die while the process exits.
struct LiveSerials {
  std::mutex lock;
  std::unordered_set<std::uint64_t> serials;  // under lock
};

LiveSerials& Live() {
  static LiveSerials* const live = new LiveSerials;
  return *live;
}

}  // namespace

std::uint64_t NewSerial() {
  const std::uint64_t serial =
      gNextSerial.fetch_add(1, std::memory_order_relaxed);
  LiveSerials& live = Live();
  const std::lock_guard<std::mutex> hold(live.lock);
  live.serials.insert(serial);
  return serial;
}

void ForgetSerial(std::uint64_t serial) {
  LiveSerials& live = Live();
  const std::lock_guard<std::mutex> hold(live.lock);
  live.serials.erase(serial);
}

int ThreadLevels::getOther(std::uint64_t serial, int initial) const noexcept {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].serial == serial) {
      recent_ = i;
      recentSerial_ = serial;
      return slots_[i].level;
    }
  }
  return initial;
}

void ThreadLevels::setOther(std::uint64_t serial, int level) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].serial == serial) {
      recent_ = i;
      recentSerial_ = serial;
      slots_[i].level = level;
      return;
    }
  }
  // A thread that outlives many channels must not keep their levels.
  if (slots_.size() >= pruneAt_) prune();
  slots_.push_back(Slot{serial, level});
  recent_ = slots_.size() - 1;
  recentSerial_ = serial;
}

void ThreadLevels::prune() {
  {
    LiveSerials& live = Live();
    const std::lock_guard<std::mutex> hold(live.lock);
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                [&live](const Slot& slot) {
                                  return live.serials.count(slot.serial) == 0;
                                }),
                 slots_.end());
  }
  pruneAt_ = std::max<std::size_t>(16, 2 * slots_.size());
  recentSerial_ = 0;
}

}  // namespace qimhost
