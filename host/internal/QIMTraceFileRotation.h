// The rotation of a size-limited trace file FILE: its kept files FILE.1 ...
// FILE.keep, newest first, and FILE.0, where a rotation puts the file it
// takes away until it has moved the kept files up. The names are looked up
// in the folder as the rule of trust walks it, once for each step, so that
// a link put in the path meanwhile leads no rename elsewhere. A name that
// is not a plain file of the user's own or root's, which another user may
// have put there, is passed by with a warning and never renamed onto. And the
// bound of a file that cannot be rotated: it takes lines up to twice its limit,
// then drops them, and says how many once it can take lines again.
#ifndef HOST_INTERNAL_QIMTRACEFILEROTATION_H
#define HOST_INTERNAL_QIMTRACEFILEROTATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/QIMTraceFileLimit.h"
#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

/// The longest that a line waits for another process that holds the lock
/// of a limited file and lets nobody else have it, or that still moves its
/// kept files up: one stopped meanwhile (by a debugger, by Ctrl-Z) holds up
/// no other for longer, and only once until it lets go. A lock that changes
/// hands is waited for ten times as long.
constexpr std::int64_t kLockWaitMilliseconds = 100;

/// One trace file's rotation. Used under the trace file's own lock, but for
/// MoveUp and AwaitRotation, which need none.
class Rotation {
 public:
  /// `source` names the limit in warnings ("QIM_TRACE_FILE_LIMIT").
  Rotation(const char* source, const TraceFileLimit& limit) noexcept
      : source_(source), limit_(limit) {}

  /// What stage did.
  enum class Staging {
    kStaged,   // FILE is FILE.0 now
    kPlanted,  // FILE.0 is a name that is no file of the user's own or
               // root's (warned about): FILE is to be moved up at once, as
               // moveUp(path, kNoOutput, true) does, without FILE.0
    kFailed,   // warned about once until it works again
  };

  /// The trace file's group, when the writers of several users share it
  /// (SharingGroup): their kept files are this rotation's too.
  void sharesWith(long group) noexcept { group_ = group; }

  /// Renames FILE (`path`) to FILE.0.
  Staging stage(const std::string& path) noexcept;

  /// Moves FILE.1 ... FILE.(keep-1) one up, the last over the oldest, then
  /// FILE.0 (FILE itself, when `live`) to FILE.1, passing by the names that
  /// are no kept files; then lets go of `staged`, a handle of FILE.0 that
  /// holds the rotation's lock, if any.
  void moveUp(const std::string& path, OutputHandle staged,
              bool live) const noexcept;

  /// Waits, until `deadline` at most, for the rotation whose file waits at
  /// `stagedPath` to move it up.
  static void AwaitRotation(const std::string& stagedPath,
                            std::int64_t deadline) noexcept;

  /// Whether another process's rotation held FILE.0 past one wait: no line
  /// waits for it again until a rotation goes through.
  bool held() const noexcept { return held_; }
  /// Says so, warned about once for each time it does.
  void heldUp(const std::string& path) noexcept;
  /// A rotation went through.
  void wentThrough() noexcept { held_ = false; }

  /// Whether a line of `size` bytes is dropped, the file being `used` bytes
  /// long: when it would take the file past twice its limit. Counted.
  bool drops(std::uint64_t used, std::size_t size) noexcept;
  /// Before a line that goes in, `used` bytes in the file: once it fits in
  /// the limit again, says how many were dropped, if any.
  void resumes(const std::string& path, std::uint64_t used,
               std::size_t size) noexcept;

 private:
  void warnPlanted(const std::string& name) const;

  const char* const source_;
  const TraceFileLimit limit_;
  bool failing_ = false;  // renaming FILE failed, and has not worked since
  bool held_ = false;
  unsigned long dropped_ = 0;
  long group_ = -1;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILEROTATION_H
