#include "internal/QIMRecentLines.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace qimhost {

std::atomic<bool> gRecorderKeeps{false};

namespace {

constexpr std::size_t kWords = kRecentLineBytes / sizeof(std::uint64_t);
static_assert(kWords * sizeof(std::uint64_t) == kRecentLineBytes,
              "a kept line fills whole words");

// A slot's stamp: bit 0 set while a writer fills it, bits 1 to 11 the size
// of its line, and above them the ticket of its line plus one (0: empty).
// Readers check it before and after they copy the words, as a sequence
// lock: the words are atomics, so that a reader racing a writer reads
// values, torn perhaps, that the stamp then rejects.
constexpr unsigned kSizeShift = 1;
constexpr std::uint64_t kSizeMask = 0x7ff;
constexpr unsigned kTicketShift = 12;
static_assert(kRecentLineBytes <= kSizeMask, "the size fits its bits");

struct Slot {
  std::atomic<std::uint64_t> stamp{0};
  std::atomic<std::uint64_t> words[kWords] = {};
};

// Lines take tickets in the order they end, and the slot of their ticket
// modulo the count: the ring holds the last `count` tickets.
struct Ring {
  explicit Ring(std::size_t lines, Slot* memory) noexcept
      : count(lines), slots(memory) {}
  const std::size_t count;
  Slot* const slots;
  alignas(64) std::atomic<std::uint64_t> next{0};
  Ring* made = nullptr;  // the ring made before this one
};

// The ring in force, or null. A ring replaced by another of a different
// count is never freed, as a thread may still be keeping a line there; a
// count set again takes its ring back, so that their memory stays bounded
// by the counts a program asks for.
std::atomic<Ring*> gRing{nullptr};
Ring* gMade = nullptr;  // under RingLock()

std::mutex& RingLock() noexcept {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* const lock = new (storage) std::mutex;
  return *lock;
}

Ring* MakeRing(std::size_t count) noexcept {
  auto* const slots = new (std::nothrow) Slot[count];
  if (slots == nullptr) return nullptr;
  auto* const ring = new (std::nothrow) Ring(count, slots);
  if (ring == nullptr) delete[] slots;
  return ring;
}

void StoreWords(Slot& slot, const char* data, std::size_t size) noexcept {
  for (std::size_t word = 0; word * sizeof(std::uint64_t) < size; ++word) {
    std::uint64_t value = 0;
    const std::size_t at = word * sizeof value;
    std::memcpy(&value, data + at,
                size - at < sizeof value ? size - at : sizeof value);
    slot.words[word].store(value, std::memory_order_relaxed);
  }
}

}  // namespace

bool SetRecentLines(int count) noexcept {
  const std::lock_guard<std::mutex> hold(RingLock());
  if (count <= 0) {
    gRecorderKeeps.store(false, std::memory_order_relaxed);
    gRing.store(nullptr, std::memory_order_release);
    return true;
  }
  const auto wanted = static_cast<std::size_t>(count);
  Ring* ring = gMade;
  while (ring != nullptr && ring->count != wanted) ring = ring->made;
  if (ring == nullptr) {
    ring = MakeRing(wanted);
    if (ring == nullptr) return false;
    ring->made = gMade;
    gMade = ring;
  }
  gRing.store(ring, std::memory_order_release);
  gRecorderKeeps.store(true, std::memory_order_relaxed);
  return true;
}

int RecentLinesCount() noexcept {
  const Ring* const ring = gRing.load(std::memory_order_acquire);
  return ring != nullptr ? static_cast<int>(ring->count) : 0;
}

void KeepRecentLine(const char* data, std::size_t size) noexcept {
  Ring* const ring = gRing.load(std::memory_order_acquire);
  if (ring == nullptr) return;
  const std::uint64_t ticket =
      ring->next.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = ring->slots[ticket % ring->count];
  const std::uint64_t mine = (ticket + 1) << kTicketShift;
  std::uint64_t seen = slot.stamp.load(std::memory_order_relaxed);
  // A writer there now, or a later line that came first: this one is
  // already older than what the ring keeps.
  if ((seen & 1) != 0 || seen >= mine) return;
  if (!slot.stamp.compare_exchange_strong(seen, mine | 1,
                                          std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
    return;
  }
  std::atomic_thread_fence(std::memory_order_release);
  std::size_t kept = size;
  if (size > kRecentLineBytes) {
    constexpr std::size_t kMark = sizeof kRecentCutMark - 1;
    kept = kRecentLineBytes;
    StoreWords(slot, data, kRecentLineBytes - kMark);
    char tail[sizeof(std::uint64_t) * 3] = {};
    // The mark's bytes go in after the words that the cut text fills
    // whole, with the few bytes of the text that share its first word.
    const std::size_t markAt = kRecentLineBytes - kMark;
    const std::size_t wordAt =
        markAt / sizeof(std::uint64_t) * sizeof(std::uint64_t);
    std::memcpy(tail, data + wordAt, markAt - wordAt);
    std::memcpy(tail + (markAt - wordAt), kRecentCutMark, kMark);
    for (std::size_t at = wordAt; at < kRecentLineBytes;
         at += sizeof(std::uint64_t)) {
      std::uint64_t value = 0;
      std::memcpy(&value, tail + (at - wordAt), sizeof value);
      slot.words[at / sizeof value].store(value, std::memory_order_relaxed);
    }
  } else {
    StoreWords(slot, data, size);
  }
  slot.stamp.store(mine | (static_cast<std::uint64_t>(kept) << kSizeShift),
                   std::memory_order_release);
}

int VisitRecentLines(RecentLineVisitor visit, void* context) noexcept {
  const Ring* const ring = gRing.load(std::memory_order_acquire);
  if (ring == nullptr) return 0;
  const std::uint64_t end = ring->next.load(std::memory_order_acquire);
  const std::uint64_t begin = end > ring->count ? end - ring->count : 0;
  // Copied a batch at a time before they are handed on, as handing a line
  // on writes it, meanwhile other threads keep lines in the slots after it.
  constexpr std::size_t kBatch = 16;
  char texts[kBatch][kRecentLineBytes];
  std::size_t sizes[kBatch];
  int visited = 0;
  for (std::uint64_t ticket = begin; ticket < end;) {
    std::size_t copied = 0;
    for (; ticket < end && copied < kBatch; ++ticket) {
      const Slot& slot = ring->slots[ticket % ring->count];
      const std::uint64_t before = slot.stamp.load(std::memory_order_acquire);
      if ((before & 1) != 0 || before >> kTicketShift != ticket + 1) continue;
      const auto size =
          static_cast<std::size_t>((before >> kSizeShift) & kSizeMask);
      char* const text = texts[copied];
      for (std::size_t word = 0; word * sizeof(std::uint64_t) < size; ++word) {
        const std::uint64_t value =
            slot.words[word].load(std::memory_order_relaxed);
        std::memcpy(text + word * sizeof value, &value, sizeof value);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.stamp.load(std::memory_order_relaxed) != before) continue;
      sizes[copied++] = size;
    }
    for (std::size_t i = 0; i < copied; ++i) visit(texts[i], sizes[i], context);
    visited += static_cast<int>(copied);
  }
  return visited;
}

}  // namespace qimhost
