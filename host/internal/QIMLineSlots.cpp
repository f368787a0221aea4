/*
 * Keeps one thread's lines under way in slots that never move and finds them by serial through an
 * open-addressed hash index of pointers. A lookup that misses the last used slot probes the index;
 * taking a slot may add a mapped page, and then the index is rebuilt for the larger count.
 * Releasing a slot closes the gap it leaves in the index, and pages go back to the system only
 * when asked. Serial 0 marks a free slot, which the index never holds.
 */
#include "internal/QIMLineSlots.h"

#include <new>

#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {

LineSlots::LineSlots() noexcept = default;

LineSlots::~LineSlots() {
  Page* page = first_.next;
  while (page != nullptr) {
    Page* const next = page->next;
    // Runs first because each slot's text may hold mapped pages of its own.
    page->~Page();
    UnmapMemory(page, sizeof(Page));
    page = next;
  }
  unmapIndex();
}

unsigned LineSlots::home(std::uint64_t serial) const noexcept {
  return static_cast<unsigned>((serial * 0x9e3779b97f4a7c15ULL) >>
                               (64 - indexBits_));
}

// The probe ends because the index has at least twice as many positions as there are slots, so an
// empty one always turns up.
std::size_t LineSlots::positionOf(std::uint64_t serial) const noexcept {
  const std::size_t mask = (std::size_t{1} << indexBits_) - 1;
  std::size_t at = home(serial);
  while (index_[at] != nullptr && index_[at]->serial != serial) {
    at = (at + 1) & mask;
  }
  return at;
}

PendingLine* LineSlots::findInIndex(std::uint64_t serial) noexcept {
  PendingLine* const line = index_[positionOf(serial)];
  if (line != nullptr) recent_ = line;
  return line;
}

void LineSlots::unmapIndex() noexcept {
  if (index_ != firstIndex_) {
    // The size comes from indexBits_, so this must run before the new width is stored.
    UnmapMemory(index_, sizeof(void*) << indexBits_);
  }
  index_ = firstIndex_;
  indexBits_ = kFirstIndexBits;
}

// Two pages make 128 slots, hence 256 positions and 8 bits. The new index is mapped before the old
// one goes, so a failure leaves the old one usable.
bool LineSlots::reindex(std::size_t slots) noexcept {
  unsigned bits = kFirstIndexBits;
  while ((std::size_t{1} << bits) < 2 * slots) ++bits;
  PendingLine** index = firstIndex_;
  if (bits != kFirstIndexBits) {
    index = static_cast<PendingLine**>(MapMemory(sizeof(void*) << bits));
    if (index == nullptr) return false;
  }
  unmapIndex();
  index_ = index;
  indexBits_ = bits;
  for (std::size_t at = 0; at < (std::size_t{1} << bits); ++at) {
    index_[at] = nullptr;
  }
  forEach([this](PendingLine& line) {
    if (line.serial != 0) index_[positionOf(line.serial)] = &line;
  });
  return true;
}

PendingLine* LineSlots::take(std::uint64_t serial) noexcept {
  PendingLine* free = nullptr;
  Page* last = &first_;
  for (Page* page = &first_; page != nullptr && free == nullptr;
       page = page->next) {
    for (PendingLine& line : page->slots) {
      if (line.serial == 0) {
        free = &line;
        break;
      }
    }
    last = page;
  }
  if (free == nullptr) {
    void* const memory = MapMemory(sizeof(Page));
    if (memory == nullptr) return nullptr;
    auto* const page = new (memory) Page;
    last->next = page;
    ++pages_;
    // The page is linked and counted first, as the rebuild walks the pages; failure undoes both.
    if (!reindex(pages_ * kSlotsPerPage)) {
      last->next = nullptr;
      --pages_;
      page->~Page();
      UnmapMemory(page, sizeof(Page));
      return nullptr;
    }
    free = &page->slots[0];
  }
  free->serial = serial;
  index_[positionOf(serial)] = free;
  return recent_ = free;
}

void LineSlots::release(PendingLine& line) noexcept {
  const std::size_t mask = (std::size_t{1} << indexBits_) - 1;
  std::size_t at = positionOf(line.serial);
  index_[at] = nullptr;
  // Moves back the entries after it that would not be found past the gap.
  for (std::size_t next = (at + 1) & mask; index_[next] != nullptr;
       next = (next + 1) & mask) {
    const std::size_t from = home(index_[next]->serial);
    // An entry moves only if its home is at or before the gap: with the gap at 5, an entry at 6
    // moves if its home is 5, but stays if it is 6. The mask keeps distances right across the
    // wrap.
    if (((next - from) & mask) >= ((next - at) & mask)) {
      index_[at] = index_[next];
      index_[next] = nullptr;
      at = next;
    }
  }
  if (recent_ == &line) recent_ = nullptr;
  line.serial = 0;
  line.entry = nullptr;
  line.state = LineState::kIdle;
  line.text.clear();
  line.details = kNoDetails;
  line.memo = LineDetailsMemo();
}

void LineSlots::givePagesBack() noexcept {
  bool gave = false;
  Page* before = &first_;
  while (Page* const page = before->next) {
    bool free = true;
    for (const PendingLine& line : page->slots) free = free && line.serial == 0;
    if (!free) {
      before = page;
      continue;
    }
    // No index entry or recent_ points into a page of free slots, since release() cleared them.
    before->next = page->next;
    page->~Page();
    UnmapMemory(page, sizeof(Page));
    --pages_;
    gave = true;
  }
  // The index for fewer slots; without memory for it, the larger one stays.
  if (gave) static_cast<void>(reindex(pages_ * kSlotsPerPage));
}

}  // namespace qimhost
