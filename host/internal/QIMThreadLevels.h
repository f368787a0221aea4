// The trace level of each thread on each channel object: a channel's level
// is the calling thread's own, so that another thread's level never cuts a
// line. Channel objects are told apart by serials that are never reused.
#ifndef HOST_INTERNAL_QIMTHREADLEVELS_H
#define HOST_INTERNAL_QIMTHREADLEVELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qimhost {

/// A serial no channel object had before; alive until ForgetSerial.
std::uint64_t NewSerial();
void ForgetSerial(std::uint64_t serial);

/// The levels one thread set, by channel serial. Only its thread touches
/// it: no lock.
class ThreadLevels {
 public:
  /// The level set for `serial`, or `initial` when none was.
  int get(std::uint64_t serial, int initial) const noexcept {
    int level = initial;
    return getIfRecent(serial, level) ? level : getOther(serial, initial);
  }

  /// The level set for `serial` when it is the one used last, with no
  /// call; else false.
  bool getIfRecent(std::uint64_t serial, int& level) const noexcept {
    if (recentSerial_ != serial) return false;
    level = slots_[recent_].level;
    return true;
  }

  /// Sets the level when `serial` is the one used last; else false.
  bool setIfRecent(std::uint64_t serial, int level) noexcept {
    if (recentSerial_ != serial) return false;
    slots_[recent_].level = level;
    return true;
  }

  void set(std::uint64_t serial, int level) {
    if (!setIfRecent(serial, level)) setOther(serial, level);
  }

 private:
  struct Slot {
    std::uint64_t serial;
    int level;
  };

  int getOther(std::uint64_t serial, int initial) const noexcept;
  void setOther(std::uint64_t serial, int level);
  // Drops the levels of channels destroyed since.
  void prune();

  std::vector<Slot> slots_;
  // The slot used last, and its serial; 0, which no channel has, while
  // there is none.
  mutable std::size_t recent_ = 0;
  mutable std::uint64_t recentSerial_ = 0;
  std::size_t pruneAt_ = 16;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTHREADLEVELS_H
