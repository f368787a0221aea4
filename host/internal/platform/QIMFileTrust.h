// The one rule of trust for every file the facility opens: the trace file
// and its kept files, the settings file, and what the processes of one
// size-limited trace file share. A user who can write to some folder of a
// path must not be able to make the process write, read or lock a file of
// their choosing, nor one they can write or hold themselves.
// - A path is walked one component at a time, never letting the system
//   follow a link. A symbolic link, in any component, is followed only when
//   it belongs to root or to this process's user and the folder holding it
//   belongs to one of them and no other user (group or world) can write it.
// - In a folder that others can write, the file is one this process has
//   just made itself, or one of the user's own (or root's) with a single
//   link.
// - A FIFO, socket or device is taken only when it belongs to root or to
//   the user; /dev/stdout, /dev/stderr, /dev/null, /dev/tty and
//   /proc/self/fd/N are taken as they are.
// Implemented by QIMFileTrustPosix.cpp, and on Windows, for reparse
// points and access lists, by QIMPlatformFilesWindows.cpp.
#ifndef HOST_INTERNAL_PLATFORM_QIMFILETRUST_H
#define HOST_INTERNAL_PLATFORM_QIMFILETRUST_H

#include <string>

#include "internal/platform/QIMPlatformOutput.h"

namespace qimhost {

/// Why the rule refused a file, besides errno values: each names the part
/// of the rule that the file broke.
constexpr int kLinkOfAnotherUser = -3;
constexpr int kLinkInSharedFolder = -4;
constexpr int kHardLinkInSharedFolder = -5;
constexpr int kFileOfAnotherUser = -6;
constexpr int kSpecialOfAnotherUser = -7;

/// What the refusal of a link of another user says: who may own one that
/// is followed differs between systems.
extern const char* const kLinkOfAnotherUserRefusal;

/// What a refusal of the rule says, or null for any other cause.
const char* LinkRefusal(int cause) noexcept;

/// True for the names that are taken as they are, whatever they lead to:
/// /dev/stdout, /dev/stderr, /dev/null, /dev/tty and /proc/self/fd/N.
bool IsStandardName(const std::string& path) noexcept;

/// What OpenUnderLinkRules opens a file for.
enum class OpenFor {
  kReading,
  kAppending,  // created when missing, mode 0644 less the umask
  kLocking,    // written to, but only when it exists: for TryLockRotation
};

/// Opens the file that `path` names for `purpose` under the rule above,
/// never waiting for a FIFO or a device, not inherited by child processes.
/// Returns the handle, or kNoOutput with `cause` an errno value or one of
/// the refusals above.
OutputHandle OpenUnderLinkRules(const char* path, OpenFor purpose,
                                int& cause) noexcept;

/// The folder that holds the file `path` names, walked under the same rule,
/// for looking at and renaming the files in it by their names alone
/// (LookAtKeptName, RenameFile), so that no link put in its path since the
/// file was opened can lead them elsewhere. kNoOutput with `cause` when the
/// rule refuses it; on Windows, which renames by path, always kNoOutput.
OutputHandle OpenFolderUnderLinkRules(const std::string& path,
                                      int& cause) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_PLATFORM_QIMFILETRUST_H
