// What the trace facility needs of the file system besides writing: which
// file a path or an output is, a cheap look that tells when a file changed,
// a lock on a file that processes share, renaming, replacing an output by
// another file, and reading a small text file whole. Paths are UTF-8.
// Implemented by QIMPlatformFilesPosix.cpp with QIMPlatformFilesLinux.cpp,
// and by QIMPlatformFilesWindows.cpp.
#ifndef HOST_INTERNAL_PLATFORM_QIMPLATFORMFILES_H
#define HOST_INTERNAL_PLATFORM_QIMPLATFORMFILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/platform/QIMFileTrust.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"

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

/// What one look at a path saw. Two looks are equal when nothing that a
/// change of the file's contents, a replacement or a removal alters has
/// changed in between.
struct FileLook {
  int error = 0;  // an errno value when the path could not be looked at
  /// The file; on Windows, where a look opens nothing, its size alone.
  FileIdentity file;
  std::uint64_t attributes = 0;  // the mode; on Windows the attributes
  std::int64_t modified = 0;     // the time of the last write, finest unit
  std::int64_t changed = 0;      // of the last status change; on Windows of
                                 // the creation

  bool operator==(const FileLook& other) const noexcept {
    return error == other.error && file.SameFile(other.file) &&
           file.size == other.file.size && attributes == other.attributes &&
           modified == other.modified && changed == other.changed;
  }
  bool operator!=(const FileLook& other) const noexcept {
    return !(*this == other);
  }
};

/// Looks at the file at `path`, following symbolic links; one system call.
FileLook LookAt(const std::string& path);

/// Why a file could not be read, besides errno values.
constexpr int kNotARegularFile = -1;
constexpr int kLargerThanLimit = -2;

/// Reads the regular file at `path` whole into `text`, when it holds at
/// most `limit` bytes; opened under the rule of trust (QIMFileTrust.h), and
/// never blocks on a FIFO or a device. Returns 0, or why not: an errno value
/// (EISDIR for a folder), kNotARegularFile, kLargerThanLimit or a refusal of
/// the rules.
int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text);

/// `path` made absolute from the working directory of now, so that a
/// program that changes its working directory later still finds the file.
std::string AbsolutePath(const char* path);

/// The working directory of now, with a separator after it, when `path`
/// is relative to it: put before `path`, it makes the path absolute as it
/// is written, with no character of it read. Empty when `path` is empty or
/// absolute, and on Windows when it starts with a drive or at the root of
/// the current drive ("C:t.log", "\t.log"), which name no folder of their
/// own to put before them.
std::string FolderOfRelativePath(const char* path);

/// True when `path` names a device that the system keeps in every folder,
/// and says which in `reason`: on Windows CON, PRN, AUX, NUL, COM0 to COM9,
/// LPT0 to LPT9 (and with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in
/// any case, with or without an extension ("C:\Traces\aux.log", "nul.txt"),
/// where writing would reach the device. Never on POSIX systems, whose
/// devices have paths of their own.
bool NamesADevice(const std::string& path, std::string& reason);

/// How long a lock of a file that another process holds is waited for,
/// where the lock can only be tried again and again: while the file grows,
/// its holders taking turns to write lines, up to ten times `milliseconds`
/// in all; once it has not grown for `milliseconds`, the holder is taken
/// for stopped (by a debugger, by Ctrl-Z) and waited for no longer.
class LockPatience {
 public:
  LockPatience(std::int64_t milliseconds, std::uint64_t size) noexcept
      : window_(milliseconds),
        size_(size),
        deadline_(NowMilliseconds() + milliseconds),
        last_(deadline_ + 9 * milliseconds) {}

  /// Whether to try again, the file being `size` bytes long now.
  bool lasts(std::uint64_t size) noexcept {
    const std::int64_t now = NowMilliseconds();
    if (now < deadline_) return true;
    if (size == size_ || now >= last_) return false;
    size_ = size;
    deadline_ = now + window_;
    return true;
  }

 private:
  const std::int64_t window_;
  std::uint64_t size_;
  std::int64_t deadline_;
  const std::int64_t last_;
};

/// What LockFile found.
enum class FileLock {
  kHeld,  // the lock is held
  kBusy,  // another process held it all the while
  kNone,  // the file system has no locks: nothing is held
};

/// Takes a lock on the file that `output` writes to, which excludes the
/// other processes that take it through a handle of their own (not the
/// threads of this process), waiting at most `milliseconds` for one that
/// holds it and writes nothing (LockPatience): no process stopped while it
/// holds the lock holds up another for longer. What they write is seen in
/// `written`, the file they write to, when the lock is that of another
/// file (a lock file); else in the file itself. The wait is no
/// cancellation point.
/// UnlockFile lets go of it.
FileLock LockFile(OutputHandle output, std::int64_t milliseconds,
                  OutputHandle written = kNoOutput) noexcept;
void UnlockFile(OutputHandle output) noexcept;

/// Takes, without waiting, a second lock on the file that `output` writes
/// to, apart from LockFile's: the one a rotation holds while it moves the
/// kept files up, until `output` is closed. It excludes every other handle
/// of the file, of this process too. False when another holds it, or the
/// file system has no locks.
bool TryLockRotation(OutputHandle output) noexcept;

/// The size of the file that `output` writes to, now; no look at its path.
bool SizeOfOutput(OutputHandle output, std::uint64_t& size) noexcept;

/// Lets go of a handle that OpenUnderLinkRules gave, with its locks.
void CloseFile(OutputHandle output) noexcept;

/// What the processes that write to one size-limited trace file share in
/// memory, beside the file, where the system allows: a lock that excludes
/// every thread of all of them and costs no system call while nobody else
/// wants it, and the file their lines go to now, which a rotation changes.
/// So a line under a limit costs its write and a look at its file's size.
/// The processes of one user share it, in a place that no other user can
/// write, enter or make a name in first; its memory is reserved before it
/// is mapped and its fields checked when it is.
struct SharedLimit;

/// The state shared for the trace file at `path`, made when there is none
/// yet; null where there is none to be had (Windows; no place of the user's
/// own; a full tmpfs; an object in its place that is not the user's own).
SharedLimit* OpenSharedLimit(const std::string& path) noexcept;

/// In place of the shared state: a lock file for the trace file at `path`,
/// empty, mode 0600, in the same place of the user's own, or else in the
/// trace file's folder when only the user or root can write it, for
/// LockFile. kNoOutput where there is none (Windows, or no such place).
OutputHandle OpenPrivateLock(const std::string& path) noexcept;

/// True when a user other than this one may open the file of `output`,
/// and so hold a lock on it: a lock that must then never be waited for.
bool OthersCanOpen(OutputHandle output) noexcept;

/// Takes the shared lock, waiting `milliseconds` for another thread that
/// holds it, and as long again each time the lock changed hands meanwhile,
/// ten times at most; false when it stayed taken. Sets `holderDied` when a
/// process died holding it: what it shares may then be out of date. The
/// wait is no cancellation point.
bool LockSharedLimit(SharedLimit& shared, std::int64_t milliseconds,
                     bool& holderDied) noexcept;
void UnlockSharedLimit(SharedLimit& shared) noexcept;

/// The file that lines go to now, as the process that last opened or
/// rotated it says; under the shared lock. False while none has said.
bool SharedCurrentFile(const SharedLimit& shared, FileIdentity& file) noexcept;
void SetSharedCurrentFile(SharedLimit& shared,
                          const FileIdentity& file) noexcept;

/// What is at the name of a kept file: nothing, a plain file of this
/// user's own or root's, or anything else (a folder, a link, a FIFO, a file
/// of another user), which is no kept file of this user's: a name that another
/// user may have planted to stop the rotation or have it renamed onto. With
/// `folder`, the handle of the folder that holds `path`
/// (OpenFolderUnderLinkRules), the name is looked up there.
enum class KeptName { kFree, kOwn, kPlanted };
KeptName LookAtKeptName(OutputHandle folder, const std::string& path) noexcept;

/// Renames `from` to `to`, replacing `to` if it exists, even while
/// processes hold either open: with `folder`, the handle of the folder that
/// holds both (OpenFolderUnderLinkRules), by their names in it; else by
/// their paths. On failure says why in `reason`.
bool RenameFile(OutputHandle folder, const std::string& from,
                const std::string& to, std::string& reason);

/// True where ReplaceOutput keeps the handle's value: threads that write
/// to the handle meanwhile reach either file, never a closed handle, and
/// need no lock. Elsewhere the caller must keep writers out.
extern const bool kReplacesInPlace;

/// Makes `output` write to the file of `fresh` and lets go of `fresh` and
/// of the file `output` wrote to. Returns the handle to write to from now.
OutputHandle ReplaceOutput(OutputHandle output, OutputHandle fresh) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMPLATFORMFILES_H
