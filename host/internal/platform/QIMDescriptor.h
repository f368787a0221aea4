// A file descriptor that closes itself, for the POSIX platform files.
#ifndef HOST_INTERNAL_PLATFORM_QIMDESCRIPTOR_H
#define HOST_INTERNAL_PLATFORM_QIMDESCRIPTOR_H

#include <unistd.h>

namespace qimhost {

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset(int fd) noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMDESCRIPTOR_H
