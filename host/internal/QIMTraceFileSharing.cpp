#include "internal/QIMTraceFileSharing.h"

#include <new>
#include <utility>

namespace qimhost {
namespace {

// A file of this process alone: its own lock suffices, and it keeps the
// file it writes to itself.
class Alone final : public FileSharing {
 public:
  bool lock(std::int64_t /*milliseconds*/,
            OutputHandle /*output*/) noexcept override {
    return true;
  }
  void unlock() noexcept override {}
  bool looksAtPath() const noexcept override { return false; }
  bool current(FileIdentity& file) noexcept override {
    file = current_;
    return known_;
  }
  void setCurrent(const FileIdentity& file) noexcept override {
    current_ = file;
    known_ = true;
  }

 private:
  FileIdentity current_;
  bool known_ = false;
};

// The state that the user's processes share in memory: its lock, and the
// file they say lines go to. Mapped for good.
class SharedMemory final : public FileSharing {
 public:
  explicit SharedMemory(SharedLimit& shared) noexcept : shared_(shared) {}
  bool lock(std::int64_t milliseconds,
            OutputHandle /*output*/) noexcept override {
    return LockSharedLimit(shared_, milliseconds, holderDied_);
  }
  void unlock() noexcept override { UnlockSharedLimit(shared_); }
  bool looksAtPath() const noexcept override { return false; }
  bool current(FileIdentity& file) noexcept override {
    return SharedCurrentFile(shared_, file);
  }
  void setCurrent(const FileIdentity& file) noexcept override {
    SetSharedCurrentFile(shared_, file);
  }
  bool holderDied() noexcept override {
    const bool died = holderDied_;
    holderDied_ = false;
    return died;
  }

 private:
  SharedLimit& shared_;
  bool holderDied_ = false;
};

// A lock file of the user's own (OpenPrivateLock), where no state could be
// shared: a full tmpfs, which still makes an empty file.
class LockFileOfItsOwn final : public FileSharing {
 public:
  explicit LockFileOfItsOwn(OutputHandle lockFile) noexcept
      : lockFile_(lockFile) {}
  ~LockFileOfItsOwn() override { CloseFile(lockFile_); }
  bool lock(std::int64_t milliseconds, OutputHandle output) noexcept override {
    return LockFile(lockFile_, milliseconds, output) != FileLock::kBusy;
  }
  void unlock() noexcept override { UnlockFile(lockFile_); }
  bool looksAtPath() const noexcept override { return true; }
  void afterForkInChild(const std::string& path) noexcept override {
    const OutputHandle fresh = OpenPrivateLock(path);
    if (fresh == kNoOutput) return;
    CloseFile(lockFile_);
    lockFile_ = fresh;
  }

 private:
  OutputHandle lockFile_;
};

// The lock of the trace file itself, which no other user can open.
class TheFileItself final : public FileSharing {
 public:
  bool lock(std::int64_t milliseconds, OutputHandle output) noexcept override {
    const FileLock lock = LockFile(output, milliseconds);
    locked_ = lock == FileLock::kHeld ? output : kNoOutput;
    return lock != FileLock::kBusy;
  }
  void unlock() noexcept override {
    if (locked_ == kNoOutput) return;
    UnlockFile(locked_);
    locked_ = kNoOutput;
  }
  bool holds() const noexcept override { return locked_ != kNoOutput; }
  bool locksTheFile() const noexcept override { return true; }
  bool looksAtPath() const noexcept override { return true; }

 private:
  OutputHandle locked_ = kNoOutput;
};

// No lock that another user could not hold: each process rotates on its
// own, its lines never held up by another.
class Unlocked final : public FileSharing {
 public:
  bool lock(std::int64_t /*milliseconds*/,
            OutputHandle /*output*/) noexcept override {
    return true;
  }
  void unlock() noexcept override {}
  bool looksAtPath() const noexcept override { return true; }
};

}  // namespace

std::unique_ptr<FileSharing> ShareLimitedFile(const std::string& path,
                                              bool perProcess,
                                              OutputHandle output) {
  if (perProcess) return std::make_unique<Alone>();
  // Writers of several users: the lock of the file, which the user's own
  // shared state would not reach.
  if (output != kNoOutput && SharedWithGroup(output)) {
    return std::make_unique<TheFileItself>();
  }
  if (SharedLimit* const shared = OpenSharedLimit(path)) {
    return std::make_unique<SharedMemory>(*shared);
  }
  const OutputHandle lockFile = OpenPrivateLock(path);
  if (lockFile != kNoOutput) {
    try {
      return std::make_unique<LockFileOfItsOwn>(lockFile);
    } catch (const std::bad_alloc&) {
      CloseFile(lockFile);
      throw;
    }
  }
  if (!OthersCanOpen(output)) return std::make_unique<TheFileItself>();
  return std::make_unique<Unlocked>();
}

}  // namespace qimhost
