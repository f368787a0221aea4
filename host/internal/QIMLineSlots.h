// One thread's lines under way, a slot per channel object: the slots and
// the hash index that finds them. Which slot to give up when memory is
// short, and what becomes of its line, is QIMTraceLines.cpp's to decide.
//
// Slots never move, so that a line found stays where it is while its bytes
// go out; they come in pages of kSlotsPerPage, the first one inline and the
// others mapped (QIMPlatformThreads.h) as the thread has more lines under
// way at once, and given back once they are all free. The index is rebuilt,
// twice the slots in size, as they grow and shrink.
#ifndef HOST_INTERNAL_QIMLINESLOTS_H
#define HOST_INTERNAL_QIMLINESLOTS_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "internal/QIMLineBuffer.h"
#include "internal/QIMLineDetails.h"
#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceOutput.h"

namespace qimhost {

enum class LineState : unsigned char {
  kIdle,     // between lines: the next piece starts one
  kHidden,   // started by a piece its settings hide: hidden to its end
  kBegun,    // has begun to be shown: its text waits for the line end
  kDropped,  // memory ran out for it: dropped to its end, then counted
  kKept,     // hidden by the range while the recorder keeps: its text
             // goes to the recorder at the line end (QIMRecentLines.h)
};

/// The line of one thread and one channel object.
struct PendingLine {
  std::uint64_t serial = 0;  // the channel object's; 0 while the slot is free
  const ChannelEntry* entry = nullptr;
  Output output = Output::kStandardError;
  LineState state = LineState::kIdle;
  /// The thread's line count when the line last began or ended, which
  /// orders the slots by their last use.
  std::uint32_t used = 0;
  /// The levels the line shows, by the settings in force at its first
  /// piece; min above max while it shows none.
  int min = INT_MAX;
  int max = INT_MIN;
  /// Room for a line of the length that the module's channels ask for,
  /// with its line end; a longer line grows into pages of its own.
  char room[1032];
  LineBuffer text{room, sizeof room};
  /// The details the line shows, by the settings in force at its first
  /// piece, written after the time of its header as that piece goes in.
  LineDetails details = kNoDetails;
  LineDetailsMemo memo;
};

/// Whether the settings that `line` began with show `level`.
inline bool ShowsLevel(const PendingLine& line, int level) noexcept {
  return level >= line.min && level <= line.max;
}

class LineSlots {
 public:
  static constexpr int kSlotsPerPage = 64;

  LineSlots() noexcept;
  ~LineSlots();
  LineSlots(const LineSlots&) = delete;
  LineSlots& operator=(const LineSlots&) = delete;

  /// The slot of the channel object of `serial`, or null. The one used
  /// last is tried first: a thread mostly writes to one channel at a time.
  PendingLine* find(std::uint64_t serial) noexcept {
    if (recent_ != nullptr && recent_->serial == serial) return recent_;
    return findInIndex(serial);
  }

  /// The slot used last, or null.
  PendingLine* recent() const noexcept { return recent_; }

  /// A free slot taken for `serial`, which has none, made the one used
  /// last; null when every slot is taken and no page can be mapped.
  PendingLine* take(std::uint64_t serial) noexcept;

  /// Frees the slot, which keeps nothing of its line but the buffer.
  void release(PendingLine& line) noexcept;

  /// Gives back the pages after the first whose slots are all free.
  void givePagesBack() noexcept;

  /// Calls `visit` with every slot, free ones included.
  template <typename Visit>
  void forEach(Visit visit) {
    for (Page* page = &first_; page != nullptr; page = page->next) {
      for (PendingLine& line : page->slots) visit(line);
    }
  }

 private:
  struct Page {
    PendingLine slots[kSlotsPerPage];
    Page* next = nullptr;
  };

  [[gnu::noinline]] PendingLine* findInIndex(std::uint64_t serial) noexcept;
  unsigned home(std::uint64_t serial) const noexcept;
  // The index's position of `serial`, or of the empty one where it goes.
  std::size_t positionOf(std::uint64_t serial) const noexcept;
  // Builds the index anew for `slots` slots; false when memory ran out.
  bool reindex(std::size_t slots) noexcept;
  void unmapIndex() noexcept;

  static constexpr unsigned kFirstIndexBits = 7;
  static_assert((1U << kFirstIndexBits) >= 2 * kSlotsPerPage,
                "the index stays half empty");

  Page first_;
  std::size_t pages_ = 1;
  // Open addressing by serial; null for an empty position.
  PendingLine** index_ = firstIndex_;
  unsigned indexBits_ = kFirstIndexBits;
  PendingLine* firstIndex_[std::size_t{1} << kFirstIndexBits] = {};
  PendingLine* recent_ = nullptr;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMLINESLOTS_H
