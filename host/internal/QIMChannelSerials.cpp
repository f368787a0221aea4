#include "internal/QIMChannelSerials.h"

#include <atomic>
#include <mutex>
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

bool SerialIsLive(std::uint64_t serial) {
  LiveSerials& live = Live();
  const std::lock_guard<std::mutex> hold(live.lock);
  return live.serials.count(serial) != 0;
}

}  // namespace qimhost
