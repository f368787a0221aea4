// How the processes that write one size-limited trace file keep their lines
// and rotations apart: one way of sharing for each file, chosen when it is
// opened, behind one interface. Every lock and every state they share
// belongs to the writer's user, in a place no other user can write, or is
// the trace file itself when no other user can open it, or when only the
// members of its group can and its group writes it; where there is none
// of these, nothing is locked at all, as a lock another user could hold
// would let them hold up the writer or lift its limit.
#ifndef HOST_INTERNAL_QIMTRACEFILESHARING_H
#define HOST_INTERNAL_QIMTRACEFILESHARING_H

#include <cstdint>
#include <memory>
#include <string>

#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

/// One way of sharing. Used under the trace file's own lock.
class FileSharing {
 public:
  FileSharing() = default;
  FileSharing(const FileSharing&) = delete;
  FileSharing& operator=(const FileSharing&) = delete;
  virtual ~FileSharing() = default;

  /// Takes the lock that excludes the other processes' lines, waiting
  /// `milliseconds` at most for one that holds it (LockFile,
  /// LockSharedLimit); `output` is the trace file's handle now. False when
  /// it stayed taken. A way with nothing to lock says true.
  virtual bool lock(std::int64_t milliseconds,
                    OutputHandle output) noexcept = 0;
  virtual void unlock() noexcept = 0;

  /// Whether a lock is held now, once lock() said true.
  virtual bool holds() const noexcept { return true; }
  /// Whether the lock goes with the trace file's handle: let go of before
  /// the file is reopened, and taken on the new one.
  virtual bool locksTheFile() const noexcept { return false; }

  /// Whether the processes say nothing of the file that lines go to, and
  /// each line looks at the path for it, with its size.
  virtual bool looksAtPath() const noexcept = 0;
  /// The file that lines go to now, as the processes last said; false while
  /// none said.
  virtual bool current(FileIdentity& /*file*/) noexcept { return false; }
  virtual void setCurrent(const FileIdentity& /*file*/) noexcept {}
  /// True, once, after a process died holding the lock: what the processes
  /// said may be out of date.
  virtual bool holderDied() noexcept { return false; }

  /// In a forked child, before its first line: a lock of its own, as the
  /// parent's open file would let both hold it at once.
  virtual void afterForkInChild(const std::string& /*path*/) noexcept {}
};

/// The way of sharing for the limited trace file at `path`, whose handle is
/// `output`: a file of this process alone (`perProcess`, the %p names); else
/// the lock of the trace file itself when writers of several users share it
/// (SharedWithGroup); else
/// the state of QIMPlatformFiles.h that the user's processes share; else a
/// lock file of the user's own; else the lock of the trace file itself,
/// when no other user can open it; else none. Throws std::bad_alloc when
/// memory does not allow one.
std::unique_ptr<FileSharing> ShareLimitedFile(const std::string& path,
                                              bool perProcess,
                                              OutputHandle output);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILESHARING_H
