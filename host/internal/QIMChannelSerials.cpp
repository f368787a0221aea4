#include "internal/QIMChannelSerials.h"

#include "internal/platform/QIMHeldLocks.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_set>

namespace qimhost {
namespace {

std::atomic<std::uint64_t> gNextSerial{1};

// The serials of the channels alive. Taken when a channel is built or
// destroyed and when a thread looks over the lines it keeps, never by a
// piece. Never destroyed: channels of static objects die while the process
// exits.
struct LiveSerials {
  std::mutex lock;
  std::unordered_set<std::uint64_t> serials;  // under lock
};

// In static storage, so that no allocation can fail here.
LiveSerials& Live() noexcept {
  alignas(LiveSerials) static unsigned char storage[sizeof(LiveSerials)];
  static LiveSerials* const live = new (storage) LiveSerials;
  return *live;
}

}  // namespace

std::uint64_t NewSerial() noexcept {
  const std::uint64_t serial =
      gNextSerial.fetch_add(1, std::memory_order_relaxed);
  // A channel made by a signal handler on a thread that holds the lock
  // reads as destroyed too.
  if (HoldsLock(kHeldSerials)) return serial;
  try {
    const Holding noted(kHeldSerials);
    LiveSerials& live = Live();
    const std::lock_guard<std::mutex> hold(live.lock);
    live.serials.insert(serial);
  } catch (const std::exception&) {
    // Read as destroyed: a thread then finishes its line of the channel
    // first when it needs room, which costs that line its end at worst.
  }
  return serial;
}

void ForgetSerial(std::uint64_t serial) noexcept {
  // One destroyed by a signal handler on a thread that holds the lock stays
  // noted, which costs a serial's room.
  if (HoldsLock(kHeldSerials)) return;
  const Holding noted(kHeldSerials);
  LiveSerials& live = Live();
  const std::lock_guard<std::mutex> hold(live.lock);
  live.serials.erase(serial);
}

bool SerialIsLive(std::uint64_t serial) noexcept {
  if (HoldsLock(kHeldSerials)) return true;
  const Holding noted(kHeldSerials);
  LiveSerials& live = Live();
  const std::lock_guard<std::mutex> hold(live.lock);
  return live.serials.count(serial) != 0;
}

}  // namespace qimhost
