// What the trace file needs of the file system besides writing: which file
// a path or an output designates, a lock on a file that processes share,
// renaming, and replacing an output by another file. Each platform
// implements it in a file of its own (QIMTraceFileSystemPosix.cpp,
// QIMTraceFileSystemWindows.cpp).
#ifndef HOST_INTERNAL_QIMTRACEFILESYSTEM_H
#define HOST_INTERNAL_QIMTRACEFILESYSTEM_H

#include <cstdint>
#include <string>

#include "internal/QIMTraceWriter.h"

namespace qimhost {

/// One file of the file system, and its size when it was looked at.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;  // the inode, or Windows's file index
  std::uint64_t size = 0;
  bool regular = false;  // a plain file: one that can be renamed and rotated

  bool SameFile(const FileIdentity& other) const noexcept {
    return volume == other.volume && index == other.index;
  }
};

/// The file that `path` names now. False when there is none (removed) or it
/// cannot be looked at.
bool IdentifyPath(const std::string& path, FileIdentity& identity) noexcept;

/// The file that `output` writes to.
bool IdentifyOutput(OutputHandle output, FileIdentity& identity) noexcept;

/// Takes and lets go of a lock on the file that `output` writes to, which
/// excludes the other processes that take it through a handle of their own
/// (not the threads of this process). Where the file system has no locks,
/// Lock returns false and nothing is held.
bool LockFile(OutputHandle output) noexcept;
void UnlockFile(OutputHandle output) noexcept;

/// Renames `from` to `to`, replacing `to` if it exists, even while
/// processes hold either open. On failure says why in `reason`.
bool RenameFile(const std::string& from, const std::string& to,
                std::string& reason);

/// True where ReplaceOutput keeps the handle's value: threads that write
/// to the handle meanwhile reach either file, never a closed handle, and
/// need no lock. Elsewhere the caller must keep writers out.
extern const bool kReplacesInPlace;

/// Makes `output` write to the file of `fresh` and lets go of `fresh` and
/// of the file `output` wrote to. Returns the handle to write to from now.
OutputHandle ReplaceOutput(OutputHandle output, OutputHandle fresh) noexcept;

/// The calling process's id, as %p shows it.
unsigned long CurrentProcessId() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFILESYSTEM_H
