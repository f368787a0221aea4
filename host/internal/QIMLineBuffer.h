// The text of a line that a thread gathers, in memory mapped from the
// system (QIMPlatformThreads.h) rather than taken from the allocator: a
// signal handler's line, on a thread interrupted inside malloc or free,
// takes and gives back room without waiting on the allocator's lock.
#ifndef HOST_INTERNAL_QIMLINEBUFFER_H
#define HOST_INTERNAL_QIMLINEBUFFER_H

#include <cstddef>
#include <cstring>

#include "QIMInlineText.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {

/// NUL-terminated text in room of its owner's, up to `bytes` with its NUL,
/// and beyond it in mapped pages, as long as memory allows. Nothing here
/// throws: a failure to grow says false.
class LineBuffer {
 public:
  LineBuffer(char* room, std::size_t bytes) noexcept
      : data_(room), capacity_(bytes - 1), room_(room), roomBytes_(bytes) {
    room[0] = '\0';
  }
  ~LineBuffer() { release(); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

  /// Appends `size` bytes, at most 32 and with the room for them, with no
  /// call; false, with nothing appended, otherwise.
  bool appendShort(const char* text, std::size_t size) noexcept {
    const std::size_t used = size_;
    if (size > 32 || size > capacity_ - used) return false;
    char* const data = data_;
    MoveShortBytes(data + used, text, size);
    data[used + size] = '\0';
    size_ = used + size;
    return true;
  }

  /// Appends `size` bytes, growing as needed; false when memory ran out.
  bool append(const char* text, std::size_t size) noexcept {
    if (size > capacity_ - size_ && !grow(size_ + size)) return false;
    std::memcpy(data_ + size_, text, size);
    size_ += size;
    data_[size_] = '\0';
    return true;
  }

  /// Replaces the text; false when memory ran out.
  bool assign(const char* text, std::size_t size) noexcept {
    clear();
    return append(text, size);
  }

  /// Replaces the `count` bytes at `at` with room for `size` bytes, whose
  /// start it returns; null, with nothing changed, when memory ran out.
  char* makeRoom(std::size_t at, std::size_t count, std::size_t size) noexcept {
    const std::size_t resized = size_ - count + size;
    if (resized > capacity_ && !grow(resized)) return nullptr;
    std::memmove(data_ + at + size, data_ + at + count, size_ - at - count + 1);
    size_ = resized;
    return data_ + at;
  }

  /// Room for at least `capacity` bytes; false when memory ran out.
  bool reserve(std::size_t capacity) noexcept {
    return capacity <= capacity_ || grow(capacity);
  }

  void clear() noexcept {
    size_ = 0;
    data_[0] = '\0';
  }

  /// Empties the text and leaves its bytes where they are, for a write
  /// of them that follows.
  void clearLeavingBytes() noexcept { size_ = 0; }

  /// Gives back the pages, if any, for the owner's room.
  void release() noexcept {
    UnmapMemory(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    data_ = room_;
    capacity_ = roomBytes_ - 1;
    clear();
  }

 private:
  static constexpr std::size_t kPage = 4096;

  // Whole pages, at least twice the room before.
  bool grow(std::size_t needed) noexcept {
    std::size_t bytes = mappedBytes_ != 0 ? 2 * mappedBytes_ : kPage;
    while (bytes < needed + 1) bytes *= 2;
    auto* const data = static_cast<char*>(MapMemory(bytes));
    if (data == nullptr) return false;
    std::memcpy(data, data_, size_ + 1);
    UnmapMemory(mapped_, mappedBytes_);
    data_ = mapped_ = data;
    mappedBytes_ = bytes;
    capacity_ = bytes - 1;
    return true;
  }

  char* data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  char* const room_;
  const std::size_t roomBytes_;
  char* mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMLINEBUFFER_H
