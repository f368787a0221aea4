/*
 * Puts the refusal causes into words and recognises the names taken as they are, both from their
 * arguments alone, without a look at the file system.
 */
#include "internal/platform/QIMFileTrust.h"

#include <cstring>

namespace qimhost {

const char* LinkRefusal(int cause) noexcept {
  switch (cause) {
    case kLinkOfAnotherUser:
      return kLinkOfAnotherUserRefusal;
    case kLinkInSharedFolder:
      return "a symbolic link in a folder that other users can write to";
    case kHardLinkInSharedFolder:
      return "a file with more than one hard link in a folder that other "
             "users can write to";
    case kFileOfAnotherUser:
      return "a file of another user in a folder that other users can write "
             "to";
    case kSpecialOfAnotherUser:
      return "a FIFO, socket or device that belongs to neither this user nor "
             "root";
    default:
      return nullptr;
  }
}

bool IsStandardName(const std::string& path) noexcept {
  // Only these exact spellings match: "/dev//null" is walked like any other path.
  if (path == "/dev/stdout" || path == "/dev/stderr" || path == "/dev/null" ||
      path == "/dev/tty") {
    return true;
  }
  constexpr const char kDescriptors[] = "/proc/self/fd/";
  constexpr std::size_t kLength = sizeof kDescriptors - 1;
  // A path shorter than the 14-character prefix compares unequal, and the bare prefix names no
  // descriptor.
  if (path.compare(0, kLength, kDescriptors) != 0 || path.size() == kLength) {
    return false;
  }
  // Digits to the very end: "/proc/self/fd/3/x" must fail, since the walk opens a standard name
  // without its link and owner checks.
  for (std::size_t i = kLength; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

}  // namespace qimhost
