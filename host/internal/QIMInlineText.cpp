#include "internal/QIMInlineText.h"

#include <cstring>
#include <new>
#include <utility>

namespace qimhost {

InlineText::InlineText(InlineText&& other) noexcept {
  if (other.isInline()) {
    std::memcpy(inline_, other.inline_, other.size_ + 1);
    size_ = other.size_;
  } else {
    takeHeapBuffer(other);
  }
  other.clear();
}

InlineText& InlineText::operator=(const InlineText& other) {
  if (this != &other) assign(other.data_, other.size_);
  return *this;
}

InlineText& InlineText::operator=(InlineText&& other) noexcept {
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

// Our own buffer is released or inline: `other` leaves its heap buffer to us
// and falls back on its inline one.
void InlineText::takeHeapBuffer(InlineText& other) noexcept {
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = other.inline_;
  other.capacity_ = kInlineCapacity;
}

void InlineText::assignLonger(const char* text, std::size_t size) {
  // `text` may point into our own buffer, so keep it until it is copied.
  InlineText fresh;
  fresh.reserve(size);
  std::memcpy(fresh.data_, text, size);
  fresh.data_[size] = '\0';
  fresh.size_ = size;
  *this = std::move(fresh);
}

void InlineText::appendGrowing(const char* text, std::size_t size) {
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

void InlineText::reserve(std::size_t capacity) {
  if (capacity > capacity_) grow(capacity);
}

void InlineText::grow(std::size_t needed) {
  std::size_t capacity = capacity_ * 2;
  if (capacity < needed) capacity = needed;
  char* fresh = new char[capacity + 1];
  std::memcpy(fresh, data_, size_ + 1);
  if (!isInline()) delete[] data_;
  data_ = fresh;
  capacity_ = capacity;
}

}  // namespace qimhost
