// Storage shared by the host's string classes: NUL-terminated text that
// lives inline up to kInlineCapacity bytes and on the heap beyond.
#ifndef HOST_INTERNAL_QIMINLINETEXT_H
#define HOST_INTERNAL_QIMINLINETEXT_H

#include <cstddef>
#include <cstdint>

namespace qimhost {

/// Text of any length with value semantics. Texts of up to kInlineCapacity
/// bytes need no heap allocation. Every operation keeps the text
/// NUL-terminated, so `data()` is always a valid C string.
class InlineText {
 public:
  static constexpr std::size_t kInlineCapacity = 47;

  InlineText() noexcept { inline_[0] = '\0'; }
  explicit InlineText(const char* text) : InlineText() { assign(text); }
  InlineText(const InlineText& other);
  InlineText(InlineText&& other) noexcept;
  InlineText& operator=(const InlineText& other);
  InlineText& operator=(InlineText&& other) noexcept;
  ~InlineText();

  /// Replaces the content with `text`; a null text empties the string.
  void assign(const char* text);
  void assign(const char* text, std::size_t size);
  /// Appends `size` bytes of `text`.
  void append(const char* text, std::size_t size);
  /// Room for at least `capacity` bytes (without the terminating NUL).
  void reserve(std::size_t capacity);
  void clear() noexcept;

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  bool isInline() const noexcept { return data_ == inline_; }
  void grow(std::size_t needed);

  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineCapacity;
  char inline_[kInlineCapacity + 1];
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMINLINETEXT_H
