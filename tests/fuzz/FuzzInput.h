// Reads the bytes a fuzzer gives as the values of one run, and stops a run
// whose result is wrong.
#ifndef TESTS_FUZZ_FUZZINPUT_H
#define TESTS_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qimfuzz {

/// Numbers of fixed size first, then texts, each ended by a NUL byte (the
/// last one by the end of the input). What the input lacks reads as 0 or
/// as an empty text.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }

  std::uint8_t takeByte() {
    std::uint8_t byte = 0;
    takeBytes(&byte, 1);
    return byte;
  }
  int takeInt() {
    std::int32_t value = 0;
    takeBytes(&value, sizeof value);
    return value;
  }
  /// Any bit pattern, NaNs and infinities included.
  double takeDouble() {
    double value = 0;
    takeBytes(&value, sizeof value);
    return value;
  }
  std::string takeText() {
    const void* end = std::memchr(data_, '\0', size_);
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(
                             static_cast<const std::uint8_t*>(end) - data_)
                       : size_;
    std::string text(reinterpret_cast<const char*>(data_), length);
    const std::size_t used = end != nullptr ? length + 1 : length;
    data_ += used;
    size_ -= used;
    return text;
  }

 private:
  void takeBytes(void* out, std::size_t count) {
    const std::size_t n = count < size_ ? count : size_;
    if (n != 0) std::memcpy(out, data_, n);
    data_ += n;
    size_ -= n;
  }

  const std::uint8_t* data_;
  std::size_t size_;
};

/// Ends the run as a crash, which the fuzzer reports with its input, when
/// `ok` is false.
inline void Require(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace qimfuzz

#endif  // TESTS_FUZZ_FUZZINPUT_H
