/*
 * Splits a rotation into a quick rename of the full file and a slower shuffle of the kept ones.
 * stage() changes the object's state, so it runs under the caller's lock; moveUp() only reads
 * members and can run after that lock is released. The handle passed to moveUp() carries the
 * rotation's lock, which AwaitRotation() probes through FILE.0 to learn that the shuffle has
 * ended. When no rotation goes through, drops() and resumes() bound the file and keep the count of
 * lost lines.
 */
#include "internal/QIMTraceFileRotation.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMFileTrust.h"
#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformProcess.h"

namespace qimhost {
namespace {

// The folder of `path`, as the rule of trust walks it, closed with it.
class TrustedFolder {
 public:
  explicit TrustedFolder(const std::string& path) noexcept
      : handle_(OpenFolderUnderLinkRules(path, cause_)) {}
  ~TrustedFolder() {
    if (handle_ != kNoOutput) CloseFile(handle_);
  }
  // A copy would close the same handle a second time.
  TrustedFolder(const TrustedFolder&) = delete;
  TrustedFolder& operator=(const TrustedFolder&) = delete;

  // False, with why in `reason`, when the rule refused it.
  bool usable(std::string& reason) const {
    // No handle with a cause of 0 passes too, so get() may return kNoOutput to the calls that
    // follow.
    if (handle_ != kNoOutput || cause_ == 0) return true;
    const char* const refusal = LinkRefusal(cause_);
    reason = refusal != nullptr ? refusal : "its folder cannot be opened";
    return false;
  }
  OutputHandle get() const noexcept { return handle_; }

 private:
  // Must stay declared before handle_: members are initialized in this order, and opening the
  // folder writes the cause here. The other way round, the 0 would wipe out a refusal and usable()
  // would return true.
  int cause_ = 0;
  const OutputHandle handle_;
};

}  // namespace

Rotation::Staging Rotation::stage(const std::string& path) noexcept {
  try {
    const TrustedFolder folder(path);
    const std::string staged = path + ".0";
    std::string reason;
    if (folder.usable(reason)) {
      // Looked at before the rename, which could otherwise replace whatever has that name.
      if (LookAtKeptName(folder.get(), staged, group_) == KeptName::kPlanted) {
        warnPlanted(staged);
        return Staging::kPlanted;
      }
      if (RenameFile(folder.get(), path, staged, reason)) {
        failing_ = false;
        return Staging::kStaged;
      }
    }
    if (!failing_) {
      failing_ = true;
      WarnLimited(WarningKind::kCannotRename, CauseCode(reason), source_, [&] {
        return std::string(source_) + ": cannot rename \"" +
               QuotedForDisplay(path) + "\": " + reason +
               "; lines go on into it up to twice its limit";
      });
    }
  } catch (const std::exception&) {
    // Memory ran out: the next line tries again.
  }
  return Staging::kFailed;
}

void Rotation::moveUp(const std::string& path, OutputHandle staged,
                      bool live) const noexcept {
  try {
    const TrustedFolder folder(path);
    std::string reason;
    if (folder.usable(reason)) {
      // The names that take the kept files, the first free one last: the
      // kept files move up to it, or the oldest is let go of.
      std::vector<std::string> slots;
      // With keep 3 and FILE.2 free, the slots are FILE.1 and FILE.2, and FILE.3 is left alone.
      // With FILE.2 planted, they are FILE.1 and FILE.3, so FILE.1 moves straight to FILE.3.
      for (int n = 1; n <= limit_.keep; ++n) {
        std::string slot = path + "." + std::to_string(n);
        const KeptName at = LookAtKeptName(folder.get(), slot, group_);
        if (at == KeptName::kPlanted) {
          warnPlanted(slot);
          continue;
        }
        slots.push_back(std::move(slot));
        if (at == KeptName::kFree) break;
      }
      // Runs from the last slot down, so that each file has moved on before the one below takes
      // its name. With no slot or one, nothing moves here.
      for (std::size_t n = slots.size(); n-- > 1;) {
        RenameFile(folder.get(), slots[n - 1], slots[n], reason);
      }
      if (!slots.empty()) {
        RenameFile(folder.get(), live ? path : path + ".0", slots[0], reason);
      }
    }
  } catch (const std::exception&) {
    // FILE.0 stays, for the next rotation to move up.
  }
  // Outside the try, so that the lock is let go of even when memory ran out, and after the
  // renames, so that waiters see them done.
  if (staged != kNoOutput) CloseOutput(staged);
}

void Rotation::AwaitRotation(const std::string& stagedPath,
                             std::int64_t deadline) noexcept {
  // Tries at least once, even past the deadline. FILE.0 is opened afresh each time, as it may have
  // been renamed; getting its lock means that the holder let go, and closing the handle gives the
  // lock back.
  do {
    int cause = 0;
    const OutputHandle pending =
        OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
    if (pending == kNoOutput) return;
    const bool ended = TryLockRotation(pending);
    CloseOutput(pending);
    if (ended) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (NowMilliseconds() < deadline);
}

void Rotation::heldUp(const std::string& path) noexcept {
  if (held_) return;
  held_ = true;
  try {
    WarnLimited(WarningKind::kLockHeld, 1, source_, [&] {
      return std::string(source_) +
             ": another process has held the rotation of \"" +
             QuotedForDisplay(path) + "\" for over " +
             std::to_string(kLockWaitMilliseconds) +
             " ms; lines go into it up to twice its limit until it lets go";
    });
  } catch (const std::exception&) {
    // Memory ran out for the warning alone.
  }
}

bool Rotation::drops(std::uint64_t used, std::size_t size) noexcept {
  // An empty file takes a line of any length. With a limit of 1000 and 1900 bytes used, a line of
  // 100 goes in and one of 101 is dropped.
  if (used == 0 || used + size <= 2 * limit_.size) return false;
  ++dropped_;
  return true;
}

void Rotation::resumes(const std::string& path, std::uint64_t used,
                       std::size_t size) noexcept {
  // The count is kept until a line fits within the limit itself, not twice it, so lines let in
  // above the limit bring no notice.
  if (dropped_ == 0 || used + size > limit_.size) return;
  const unsigned long dropped = dropped_;
  dropped_ = 0;
  try {
    Warn(std::string(source_) + ": " + std::to_string(dropped) +
         (dropped == 1 ? " line" : " lines") + " dropped while \"" +
         QuotedForDisplay(path) +
         "\" could not be rotated and was twice its limit");
  } catch (const std::exception&) {
    // Memory ran out for the notice alone.
  }
}

// May throw when memory runs out, so it is called inside the callers' try blocks.
void Rotation::warnPlanted(const std::string& name) const {
  WarnLimited(WarningKind::kPlantedName, CauseCode(name), source_, [&] {
    return std::string(source_) + ": \"" + QuotedForDisplay(name) +
           "\" is no plain file of this user's own or root's, a name that "
           "another user may have put there; the rotation passes it by";
  });
}

}  // namespace qimhost
