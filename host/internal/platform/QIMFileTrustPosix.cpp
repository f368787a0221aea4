// The rule of trust of QIMFileTrust.h on POSIX systems: the walk of a path
// from folder to folder with openat(), each component opened without
// following a link, so that what a link leads to is decided here, by who
// owns it and its folder, and never by the system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "internal/platform/QIMDescriptor.h"
#include "internal/platform/QIMFileTrust.h"

namespace qimhost {
namespace {

#if defined(O_PATH)
// Enough to look at a folder and open files in it, even one we may not list.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// As the system has it for a path's resolution.
constexpr int kMostLinks = 40;

bool OfUserOrRoot(uid_t owner) noexcept {
  return owner == 0 || owner == geteuid();
}

// A folder that another user can write to: they can put a name of their
// choosing there. Its owner can give itself the right to at any time.
bool OthersCanWrite(const struct stat& folder) noexcept {
  return !OfUserOrRoot(folder.st_uid) ||
         (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The walk of one path: the folder reached so far, and what is left of the
// path after it.
class Walk {
 public:
  Walk(const char* path, int flags, bool create)
      : flags_(flags), create_(create), left_(path) {}

  int open(int& cause) {
    if (left_.empty()) {
      cause = ENOENT;
      return -1;
    }
    if (IsStandardName(left_)) return openStandard(left_, cause);
    if (!restart(left_[0] == '/', cause)) return -1;
    while (true) {
      std::string name;
      const bool last = nextComponent(name);
      if (name.empty() || name == ".") {
        if (!last) continue;
        // A path that ends in a folder: the system says why it is none.
        const int fd = openat(folder_.get(), ".", flags_ & ~O_CREAT);
        if (fd < 0) cause = errno;
        return fd;
      }
      struct stat folderInfo {};
      if (fstat(folder_.get(), &folderInfo) != 0) {
        cause = errno;
        return -1;
      }
      if (!last) {
        const int next =
            openat(folder_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next >= 0) {
          folder_.reset(next);
          continue;
        }
        const int error = errno;
        if ((error != ENOTDIR && error != ELOOP) ||
            !isLink(name, folderInfo, error, cause)) {
          if (cause == 0) cause = error;
          return -1;
        }
        int opened = -1;
        if (!follow(name, cause, opened)) return opened;
        continue;
      }
      int opened = -1;
      if (!openLast(name, folderInfo, cause, opened)) return opened;
    }
  }

 private:
  // False, with `cause`, when the file at `name` is no link, or one the
  // rule does not follow; a link of the folder's own kind of trust is
  // followed.
  bool isLink(const std::string& name, const struct stat& folderInfo, int error,
              int& cause) const {
    struct stat link {};
    if (fstatat(folder_.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
      cause = error;
      return false;
    }
    if (!OfUserOrRoot(link.st_uid)) {
      cause = kLinkOfAnotherUser;
      return false;
    }
    if (OthersCanWrite(folderInfo)) {
      cause = kLinkInSharedFolder;
      return false;
    }
    return true;
  }

  // Puts what the link at `name` says before the rest of the path. False
  // when the walk ends here: with `opened` a standard name's descriptor, or
  // -1 and `cause`.
  bool follow(const std::string& name, int& cause, int& opened) {
    if (++links_ > kMostLinks) {
      cause = ELOOP;
      return false;
    }
    char target[4096];
    const ssize_t length =
        readlinkat(folder_.get(), name.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      cause = length < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string to(target, static_cast<std::size_t>(length));
    if (left_.empty() && IsStandardName(to)) {
      opened = openStandard(to, cause);
      return false;
    }
    left_ = left_.empty() ? to : to + "/" + left_;
    return !(to[0] == '/') || restart(true, cause);
  }

  // Opens `name`, the last component. False when the walk ends: with
  // `opened` the file, or -1 and `cause`; true when it goes on where a link
  // leads.
  bool openLast(const std::string& name, const struct stat& folderInfo,
                int& cause, int& opened) {
    const bool shared = OthersCanWrite(folderInfo);
    struct stat found {};
    const bool exists =
        fstatat(folder_.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
    // A device is not opened at all, as opening one may act on it.
    if (exists && !S_ISLNK(found.st_mode) && !S_ISREG(found.st_mode) &&
        !S_ISDIR(found.st_mode) && !OfUserOrRoot(found.st_uid)) {
      cause = kSpecialOfAnotherUser;
      return false;
    }
    if (shared && create_ && !exists) {
      // Made here and now: no other user can have made it first.
      opened = openat(folder_.get(), name.c_str(),
                      flags_ | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (opened >= 0) return false;
      if (errno != EEXIST) {
        cause = errno;
        return false;
      }
    }
    // In a folder that others can write, an existing file only: one of
    // theirs made there is refused below, whatever the system's own
    // protection of such folders says.
    const int flags = (shared ? flags_ & ~O_CREAT : flags_) | O_NOFOLLOW;
    Descriptor file(openat(folder_.get(), name.c_str(), flags, 0644));
    if (file.get() < 0) {
      const int error = errno;
      if (error != ELOOP || !isLink(name, folderInfo, error, cause)) {
        if (cause == 0) cause = error;
        return false;
      }
      return follow(name, cause, opened);
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) {
      cause = errno;
      return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
        !OfUserOrRoot(info.st_uid)) {
      cause = kSpecialOfAnotherUser;
      return false;
    }
    if (shared && !S_ISDIR(info.st_mode)) {
      // Root's own, such as a shared trace file made for a group, cannot
      // have been planted by another user.
      if (!OfUserOrRoot(info.st_uid)) {
        cause = kFileOfAnotherUser;
        return false;
      }
      if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
        cause = kHardLinkInSharedFolder;
        return false;
      }
    }
    opened = file.release();
    return false;
  }

  int openStandard(const std::string& path, int& cause) const {
    const int fd = ::open(path.c_str(), flags_ & ~O_CREAT);
    if (fd < 0) cause = errno;
    return fd;
  }

  // Starts again at the root, or at the working folder.
  bool restart(bool atRoot, int& cause) {
    folder_.reset(::open(atRoot ? "/" : ".", kFolderFlags));
    if (folder_.get() < 0) cause = errno;
    return folder_.get() >= 0;
  }

  // Takes the next component off what is left; true when it is the last.
  bool nextComponent(std::string& name) {
    std::size_t start = left_.find_first_not_of('/');
    if (start == std::string::npos) {
      left_.clear();
      return true;
    }
    const std::size_t end = left_.find('/', start);
    if (end == std::string::npos) {
      name = left_.substr(start);
      left_.clear();
      return true;
    }
    name = left_.substr(start, end - start);
    const std::size_t after = left_.find_first_not_of('/', end);
    if (after == std::string::npos) {
      // "name/": a folder, or nothing.
      left_ = ".";
      return false;
    }
    left_.erase(0, after);
    return false;
  }

  const int flags_;
  const bool create_;
  std::string left_;
  Descriptor folder_{-1};
  int links_ = 0;
};

}  // namespace

const char* const kLinkOfAnotherUserRefusal =
    "a symbolic link that belongs to neither this user nor root";

OutputHandle OpenUnderLinkRules(const char* path, OpenFor purpose,
                                int& cause) noexcept {
  try {
    const int access = purpose == OpenFor::kReading     ? O_RDONLY
                       : purpose == OpenFor::kAppending ? O_WRONLY | O_CREAT
                                                        : O_WRONLY;
    const int flags = access | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    cause = 0;
    Walk walk(path, flags, purpose == OpenFor::kAppending);
    const int fd = walk.open(cause);
    return fd >= 0 ? fd : kNoOutput;
  } catch (const std::bad_alloc&) {
    cause = ENOMEM;
    return kNoOutput;
  }
}

OutputHandle OpenFolderUnderLinkRules(const std::string& path,
                                      int& cause) noexcept {
  try {
    const std::size_t slash = path.rfind('/');
    // The folder's own entry, ".", opened as the walk's last component.
    const std::string folder = slash == std::string::npos ? "./."
                               : slash == 0               ? "/."
                                            : path.substr(0, slash) + "/.";
    cause = 0;
    Walk walk(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, false);
    const int fd = walk.open(cause);
    return fd >= 0 ? fd : kNoOutput;
  } catch (const std::bad_alloc&) {
    cause = ENOMEM;
    return kNoOutput;
  }
}

}  // namespace qimhost
