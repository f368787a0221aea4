// QIMInlineText: the storage shared by the host's string classes,
// NUL-terminated text that lives inline up to kInlineCapacity bytes and on the
// heap beyond. Header-only: the strings are inline classes, and a module that
// holds one imports nothing of it from the host library.
#ifndef HOST_QIMINLINETEXT_H
#define HOST_QIMINLINETEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qimhost {

/// Copies `size` bytes, from kChunk to 2 * kChunk of them, as two chunks
/// that may overlap, reading both before writing either.
template <std::size_t kChunk>
inline void MoveTwoChunks(char* to, const char* from,
                          std::size_t size) noexcept {
  char head[kChunk];
  char tail[kChunk];
  std::memcpy(head, from, kChunk);
  std::memcpy(tail, from + size - kChunk, kChunk);
  std::memcpy(to, head, kChunk);
  std::memcpy(to + size - kChunk, tail, kChunk);
}

/// Copies `size` bytes, at most 32, like memmove, with no call.
inline void MoveShortBytes(char* to, const char* from,
                           std::size_t size) noexcept {
  if (size >= 16) {
    MoveTwoChunks<16>(to, from, size);
  } else if (size >= 8) {
    MoveTwoChunks<8>(to, from, size);
  } else if (size >= 4) {
    MoveTwoChunks<4>(to, from, size);
  } else if (size != 0) {
    const char first = from[0];
    const char middle = from[size / 2];
    const char last = from[size - 1];
    to[0] = first;
    to[size / 2] = middle;
    to[size - 1] = last;
  }
}

/// Whether the `size` bytes, at most 32, at `a` and `b` are equal: as two
/// chunks that may overlap rather than a call, for the short texts that
/// every trace line compares.
inline bool SameShortBytes(const char* a, const char* b,
                           std::size_t size) noexcept {
  if (size >= 16) {
    return std::memcmp(a, b, 16) == 0 &&
           std::memcmp(a + size - 16, b + size - 16, 16) == 0;
  }
  if (size >= 8) {
    return std::memcmp(a, b, 8) == 0 &&
           std::memcmp(a + size - 8, b + size - 8, 8) == 0;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// Copies `size` bytes like memmove. The pieces of a trace line are mostly
/// a few bytes to a few dozen: up to 32 they are copied in place, reading
/// every byte before writing any, rather than through a call.
inline void MoveBytes(char* to, const char* from, std::size_t size) noexcept {
  if (size > 32) {
    std::memmove(to, from, size);
  } else {
    MoveShortBytes(to, from, size);
  }
}

/// Text of any length with value semantics. Texts of up to kInlineCapacity
/// bytes need no heap allocation. Every operation keeps the text
/// NUL-terminated, so `data()` is always a valid C string. Defined here in
/// whole, heap paths included: the host's strings are inline in their
/// callers, which then need nothing of the host library for them.
class InlineText {
 public:
  static constexpr std::size_t kInlineCapacity = 47;

  InlineText() noexcept { inline_[0] = '\0'; }
  explicit InlineText(const char* text) : InlineText() { assign(text); }
  InlineText(const InlineText& other) {
    if (other.isInline()) {
      // The whole inline buffer in fixed-size chunks: cheaper than sizing
      // the copy. What follows the terminating NUL is never read.
      std::memcpy(inline_, other.inline_, sizeof inline_);
      size_ = other.size_;
    } else {
      inline_[0] = '\0';
      assign(other.data_, other.size_);
    }
  }
  InlineText(InlineText&& other) noexcept {
    if (other.isInline()) {
      std::memcpy(inline_, other.inline_, other.size_ + 1);
      size_ = other.size_;
    } else {
      takeHeapBuffer(other);
    }
    other.clear();
  }
  InlineText& operator=(const InlineText& other) {
    if (this != &other) assign(other.data_, other.size_);
    return *this;
  }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this == &other) return *this;
    if (other.isInline()) {
      // Our own buffer is at least as large as the inline one.
      std::memcpy(data_, other.inline_, other.size_ + 1);
      size_ = other.size_;
    } else {
      if (!isInline()) delete[] data_;
      takeHeapBuffer(other);
    }
    other.clear();
    return *this;
  }
  ~InlineText() {
    if (!isInline()) delete[] data_;
  }

  // The short cases are inline: a trace line builds and copies many small
  // texts, and a call per copy would cost more than the copy.

  /// Replaces the content with `text`; a null text empties the string.
  void assign(const char* text) {
    assign(text, text != nullptr ? std::strlen(text) : 0);
  }
  void assign(const char* text, std::size_t size) {
    if (size > capacity_) {
      assignLonger(text, size);
      return;
    }
    // `text` may lie in our own buffer, or be null when `size` is 0. The
    // members are read once: the copy could change them, for all the
    // compiler knows.
    char* const data = data_;
    MoveBytes(data, text, size);
    data[size] = '\0';
    size_ = size;
  }
  /// Replaces the content with the first `size` bytes, at most kChunk, of
  /// the kChunk readable bytes at `text`: one copy of fixed size, for a
  /// short text built or kept in a buffer of the caller's.
  static constexpr std::size_t kShortChunk = 16;
  template <std::size_t kChunk = kShortChunk>
  void assignShort(const char* text, std::size_t size) noexcept {
    static_assert(kChunk <= kInlineCapacity, "a chunk fits any buffer");
    char* const data = data_;
    std::memcpy(data, text, kChunk);
    data[size] = '\0';
    size_ = size;
  }
  /// Appends `size` bytes of `text` (null when `size` is 0).
  void append(const char* text, std::size_t size) {
    const std::size_t used = size_;
    if (size > capacity_ - used) {
      appendGrowing(text, size);
      return;
    }
    char* const end = data_ + used;
    MoveBytes(end, text, size);
    end[size] = '\0';
    size_ = used + size;
  }
  /// Appends `size` bytes of `text` when they are at most 32 and fit in the
  /// room left, with no call; false, with nothing done, otherwise.
  bool appendShort(const char* text, std::size_t size) noexcept {
    const std::size_t used = size_;
    if (size > 32 || size > capacity_ - used) return false;
    char* const end = data_ + used;
    MoveShortBytes(end, text, size);
    end[size] = '\0';
    size_ = used + size;
    return true;
  }
  /// Replaces the `count` bytes at `at` (both within the text) with `size`
  /// bytes for the caller to write at the place returned, before any other
  /// use of the text.
  char* makeRoom(std::size_t at, std::size_t count, std::size_t size) {
    const std::size_t resized = size_ - count + size;
    if (resized > capacity_) grow(resized);
    MoveBytes(data_ + at + size, data_ + at + count, size_ - at - count + 1);
    size_ = resized;
    return data_ + at;
  }
  /// Room for at least `capacity` bytes (without the terminating NUL).
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }
  void clear() noexcept {
    size_ = 0;
    data_[0] = '\0';
  }
  /// Empties the text but leaves its bytes in place, readable at the
  /// former data() until the next change, for a text handed on after it is
  /// emptied. Until that change data() is not the empty string: only for a
  /// buffer that nothing else reads meanwhile.
  void clearLeavingBytes() noexcept { size_ = 0; }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  bool isInline() const noexcept { return data_ == inline_; }

  // The heap paths, out of line wherever they are compiled: the short cases
  // above stay small enough to be inlined.
  [[gnu::noinline]] void assignLonger(const char* text, std::size_t size) {
    // `text` may point into our own buffer, so keep it until it is copied.
    InlineText fresh;
    fresh.reserve(size);
    std::memcpy(fresh.data_, text, size);
    fresh.data_[size] = '\0';
    fresh.size_ = size;
    *this = static_cast<InlineText&&>(fresh);
  }

  [[gnu::noinline]] void appendGrowing(const char* text, std::size_t size) {
    // Growing may free the buffer `text` points into: remember its offset.
    const bool aliased = text >= data_ && text < data_ + size_;
    const std::size_t offset =
        aliased ? static_cast<std::size_t>(text - data_) : 0;
    grow(size_ + size);
    if (aliased) text = data_ + offset;
    std::memcpy(data_ + size_, text, size);
    size_ += size;
    data_[size_] = '\0';
  }

  [[gnu::noinline]] void grow(std::size_t needed) {
    std::size_t capacity = capacity_ * 2;
    if (capacity < needed) capacity = needed;
    char* fresh = new char[capacity + 1];
    std::memcpy(fresh, data_, size_ + 1);
    if (!isInline()) delete[] data_;
    data_ = fresh;
    capacity_ = capacity;
  }

  // Our own buffer is released or inline: `other` leaves its heap buffer to
  // us and falls back on its inline one.
  void takeHeapBuffer(InlineText& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = other.inline_;
    other.capacity_ = kInlineCapacity;
  }

  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineCapacity;
  char inline_[kInlineCapacity + 1];
};

}  // namespace qimhost

#endif  // HOST_QIMINLINETEXT_H
