// The files of QIMPlatformFiles.h on Windows. Paths are UTF-8, as the
// variables give them, and reach the system as UTF-16 (QIMWideText.h).
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMWideText.h"

namespace qimhost {
namespace {

HANDLE AsHandle(OutputHandle output) noexcept {
  return reinterpret_cast<HANDLE>(output);  // NOLINT(performance-no-int-to-ptr)
}

// A sequence that is not UTF-8 becomes U+FFFD, as Windows converts it.
std::wstring Wide(const std::string& path) {
  bool valid = false;
  return WideFromUtf8(path.data(), path.size(), false, valid);
}

// The last error in the words of errno, as the POSIX systems report it.
int LastErrorAsErrno() noexcept {
  return std::system_category()
      .default_error_condition(static_cast<int>(GetLastError()))
      .value();
}

std::int64_t Ticks(const FILETIME& moment) noexcept {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(moment.dwHighDateTime) << 32) |
      moment.dwLowDateTime);
}

// Closes the handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool Identify(HANDLE handle, FileIdentity& identity) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                   info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                  info.nFileSizeLow;
  identity.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

// A byte far beyond any data, apart from the one the writer locks for each
// line (QIMPlatformOutputWindows.cpp): a handle cannot take the same region
// twice.
OVERLAPPED LockedRegion() noexcept {
  OVERLAPPED region{};
  region.Offset = 0xfffffffcU;
  region.OffsetHigh = 0x7fffffffU;
  return region;
}

// The last error in the words of errno, kept as the last error too.
int FailureCause() noexcept {
  const DWORD error = GetLastError();
  const int cause = std::system_category()
                        .default_error_condition(static_cast<int>(error))
                        .value();
  SetLastError(error);
  return cause;
}

// The security identifiers that may own a link or write to a folder the
// process relies on: its own user, the administrators and the system.
class TrustedSids {
 public:
  TrustedSids() noexcept {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
      DWORD size = 0;
      if (GetTokenInformation(token, TokenUser, user_, sizeof user_, &size) ==
          0) {
        user_[0] = 0;
      }
      CloseHandle(token);
    }
    DWORD size = sizeof admins_;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_,
                           &size) == 0) {
      admins_[0] = 0;
    }
    size = sizeof system_;
    if (CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size) == 0) {
      system_[0] = 0;
    }
  }

  bool trusts(PSID sid) const noexcept {
    const auto* const user = reinterpret_cast<const TOKEN_USER*>(user_);
    return (user_[0] != 0 && EqualSid(sid, user->User.Sid) != 0) ||
           (admins_[0] != 0 && EqualSid(sid, const_cast<BYTE*>(admins_))) ||
           (system_[0] != 0 && EqualSid(sid, const_cast<BYTE*>(system_)));
  }

 private:
  alignas(
      TOKEN_USER) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
};

// What lets a holder of an access put a name of its choosing in a folder.
constexpr ACCESS_MASK kWritesFolder =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
    WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The folder of `file` (a full path) can be written by someone other than
// the trusted: its owner is another, or its access list lets another add
// or replace names. A folder that cannot be looked at counts as such.
bool OthersCanWrite(const std::wstring& file, const TrustedSids& trusted) {
  const std::size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return true;
  const std::wstring folder = file.substr(0, slash + 1);
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(
          folder.c_str(), SE_FILE_OBJECT,
          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
          nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> hold(descriptor,
                                                         &LocalFree);
  // No access list at all lets everyone in.
  if (owner == nullptr || !trusted.trusts(owner) || access == nullptr) {
    return true;
  }
  for (DWORD i = 0; i < access->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(access, i, &entry) == 0) return true;
    const auto* const header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWritesFolder) != 0 &&
        !trusted.trusts(reinterpret_cast<PSID>(&allowed->SidStart))) {
      return true;
    }
  }
  return false;
}

// The link at `path` itself belongs to a trusted owner.
bool TrustedOwner(const std::wstring& path, const TrustedSids& trusted) {
  const Handle link(CreateFileW(
      path.c_str(), READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (link.get() == INVALID_HANDLE_VALUE ||
      GetSecurityInfo(link.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool trusts = owner != nullptr && trusted.trusts(owner);
  LocalFree(descriptor);
  return trusts;
}

HANDLE OpenHandle(const std::wstring& path, OpenFor purpose, DWORD flags) {
  // Append access alone puts every write at the file's end, as O_APPEND
  // does; no security attributes, so no child inherits it.
  return CreateFileW(
      path.c_str(),
      purpose == OpenFor::kReading ? GENERIC_READ : FILE_APPEND_DATA,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      purpose == OpenFor::kAppending ? OPEN_ALWAYS : OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

HANDLE OpenFollowingRules(const std::wstring& path, OpenFor purpose,
                          int& cause) {
  // The link itself, if it is one, rather than what it leads to.
  HANDLE file = OpenHandle(path, purpose, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) {
    cause = FailureCause();
    return file;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool link = GetFileInformationByHandleEx(file, FileAttributeTagInfo,
                                                 &tag, sizeof tag) != 0 &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    IsReparseTagNameSurrogate(tag.ReparseTag);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool linked = !link && GetFileType(file) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(file, &info) != 0 &&
                      info.nNumberOfLinks > 1;
  if (!link && !linked) return file;
  const TrustedSids trusted;
  const wchar_t* const name = path.c_str();
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length = GetFullPathNameW(name, static_cast<DWORD>(full.size()),
                                        &full[0], nullptr);
  full.resize(length < full.size() ? length : 0);
  const bool shared = OthersCanWrite(full, trusted);
  if (linked) {
    if (!shared) return file;
    cause = kHardLinkInSharedFolder;
  } else if (!TrustedOwner(path, trusted)) {
    cause = kLinkOfAnotherUser;
  } else if (shared) {
    cause = kLinkInSharedFolder;
  } else {
    CloseHandle(file);
    file = OpenHandle(path, purpose, 0);
    if (file == INVALID_HANDLE_VALUE) cause = FailureCause();
    return file;
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

const char* const kLinkOfAnotherUserRefusal =
    "a symbolic link that belongs to neither this user nor the "
    "administrators";

OutputHandle OpenUnderLinkRules(const char* path, OpenFor purpose,
                                int& cause) noexcept {
  try {
    // A name to write to must be valid UTF-8; one to read is converted as
    // Windows converts any other.
    const bool strict = purpose != OpenFor::kReading;
    bool valid = false;
    const std::wstring wide =
        WideFromUtf8(path, std::char_traits<char>::length(path), strict, valid);
    if (strict && !valid) {
      cause = EILSEQ;
      return kNoOutput;
    }
    const HANDLE file = OpenFollowingRules(wide, purpose, cause);
    return file == INVALID_HANDLE_VALUE ? kNoOutput
                                        : reinterpret_cast<OutputHandle>(file);
  } catch (const std::bad_alloc&) {
    cause = ENOMEM;
    return kNoOutput;
  }
}

KeptName LookAtKeptName(OutputHandle /*folder*/, const std::string& path,
                        long /*group*/) noexcept {
  try {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? KeptName::kFree
                 : KeptName::kPlanted;
    }
    return (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
               ? KeptName::kPlanted
               : KeptName::kOwn;
  } catch (...) {
    return KeptName::kPlanted;
  }
}

bool IdentifyPath(const std::string& path, FileIdentity& identity) noexcept {
  try {
    // Opened for no access at all, with every sharing: it disturbs none of
    // the processes that have the file open, and it may be renamed.
    HANDLE file = CreateFileW(
        Wide(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = Identify(file, identity);
    CloseHandle(file);
    return known;
  } catch (...) {
    return false;
  }
}

bool IdentifyOutput(OutputHandle output, FileIdentity& identity) noexcept {
  return Identify(AsHandle(output), identity);
}

bool NamesADevice(const std::string& path, std::string& reason) {
  // The last part of the path, after its folders or its drive.
  std::size_t start = path.find_last_of("\\/");
  if (start != std::string::npos) {
    ++start;
  } else {
    start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  }
  // The name before its extension (or the colon of a stream), less the
  // blanks that Windows drops at its end.
  std::size_t end = path.find_first_of(".:", start);
  if (end == std::string::npos) end = path.size();
  while (end > start && path[end - 1] == ' ') --end;
  std::string name;
  for (std::size_t i = start; i < end; ++i) {
    const char c = path[i];
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string port = name.substr(0, 3);
  const std::string number = name.size() > 3 ? name.substr(3) : "";
  const bool numbered =
      (port == "COM" || port == "LPT") &&
      ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
       number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3");
  if (!numbered && name != "CON" && name != "PRN" && name != "AUX" &&
      name != "NUL" && name != "CONIN$" && name != "CONOUT$") {
    return false;
  }
  reason = "it names the device " + name +
           ", which Windows keeps in every folder, whatever the extension";
  return true;
}

FileLock LockFile(OutputHandle output, std::int64_t milliseconds,
                  OutputHandle written) noexcept {
  // No call waits for a lock with a bound: tries, a millisecond apart.
  if (written == kNoOutput) written = output;
  std::uint64_t size = 0;
  SizeOfOutput(written, size);
  LockPatience patience(milliseconds, size);
  for (;;) {
    OVERLAPPED region = LockedRegion();
    if (LockFileEx(AsHandle(output),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &region) != 0) {
      return FileLock::kHeld;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return FileLock::kNone;
    if (milliseconds <= 0) return FileLock::kBusy;
    SizeOfOutput(written, size);
    if (!patience.lasts(size)) return FileLock::kBusy;
    Sleep(1);
  }
}

bool TryLockRotation(OutputHandle output) noexcept {
  OVERLAPPED region = LockedRegion();
  --region.Offset;
  return LockFileEx(AsHandle(output),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &region) != 0;
}

bool SizeOfOutput(OutputHandle output, std::uint64_t& size) noexcept {
  LARGE_INTEGER bytes{};
  if (GetFileSizeEx(AsHandle(output), &bytes) == 0) return false;
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

void CloseFile(OutputHandle output) noexcept { CloseHandle(AsHandle(output)); }

// Windows has no state of a limit that processes share: each line takes
// LockFile on the file itself.
struct SharedLimit {};

SharedLimit* OpenSharedLimit(const std::string& /*path*/) noexcept {
  return nullptr;
}

OutputHandle OpenFolderUnderLinkRules(const std::string& /*path*/,
                                      int& cause) noexcept {
  cause = 0;
  return kNoOutput;
}

OutputHandle OpenPrivateLock(const std::string& /*path*/) noexcept {
  return kNoOutput;
}

// Windows has no lock file of the user's own here: the lines lock the trace
// file itself (LockFile), whoever else may open it.
bool OthersCanOpen(OutputHandle /*output*/) noexcept { return false; }

bool SharedWithGroup(OutputHandle /*output*/) noexcept { return false; }

long SharingGroup(OutputHandle /*output*/) noexcept { return -1; }

void ShareAsBefore(OutputHandle /*fresh*/, OutputHandle /*before*/) noexcept {}

OutputHandle OpenSharedWithGroup(const std::string& /*path*/,
                                 OutputHandle /*before*/) noexcept {
  return kNoOutput;
}

bool LockSharedLimit(SharedLimit& /*shared*/, std::int64_t /*milliseconds*/,
                     bool& /*holderDied*/) noexcept {
  return false;
}

void UnlockSharedLimit(SharedLimit& /*shared*/) noexcept {}

bool SharedCurrentFile(const SharedLimit& /*shared*/,
                       FileIdentity& /*file*/) noexcept {
  return false;
}

void SetSharedCurrentFile(SharedLimit& /*shared*/,
                          const FileIdentity& /*file*/) noexcept {}

void UnlockFile(OutputHandle output) noexcept {
  OVERLAPPED region = LockedRegion();
  UnlockFileEx(AsHandle(output), 0, 1, 0, &region);
}

bool RenameFile(OutputHandle /*folder*/, const std::string& from,
                const std::string& to, std::string& reason) {
  // Works while processes hold either file open, as every one opens it
  // with FILE_SHARE_DELETE.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  reason = std::system_category()
               .default_error_condition(static_cast<int>(GetLastError()))
               .message();
  return false;
}

// A HANDLE cannot take another file's place: the caller keeps writers out
// while it closes the old one.
const bool kReplacesInPlace = false;

OutputHandle ReplaceOutput(OutputHandle output, OutputHandle fresh) noexcept {
  CloseHandle(AsHandle(output));
  return fresh;
}

FileLook LookAt(const std::string& path) {
  FileLook look;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ==
      0) {
    look.error = LastErrorAsErrno();
    return look;
  }
  look.attributes = data.dwFileAttributes;
  look.file.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                   data.nFileSizeLow;
  look.modified = Ticks(data.ftLastWriteTime);
  look.changed = Ticks(data.ftCreationTime);
  return look;
}

int ReadSmallFile(const std::string& path, std::size_t limit,
                  std::string& text) {
  const std::wstring wide = Wide(path);
  // Shared every way, so that an editor can still save and replace it.
  int cause = 0;
  const OutputHandle opened =
      OpenUnderLinkRules(path.c_str(), OpenFor::kReading, cause);
  const Handle file(opened == kNoOutput ? INVALID_HANDLE_VALUE
                                        : AsHandle(opened));
  if (file.get() == INVALID_HANDLE_VALUE) {
    if (LinkRefusal(cause) != nullptr) return cause;
    const int error = cause;
    // Windows refuses a folder as a file it may not open.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? EISDIR
               : error;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return kNotARegularFile;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) == 0) return LastErrorAsErrno();
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return kLargerThanLimit;
  }
  // A file that grew past the limit meanwhile is refused too.
  text.clear();
  char chunk[4096];
  while (text.size() <= limit) {
    DWORD got = 0;
    if (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) == 0) {
      const int error = LastErrorAsErrno();
      text.clear();
      return error;
    }
    if (got == 0) return 0;
    text.append(chunk, got);
  }
  text.clear();
  return kLargerThanLimit;
}

std::string AbsolutePath(const char* path) {
  const std::wstring wide = Wide(path);
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return Utf8FromWide(full.data(), full.size());
}

std::string FolderOfRelativePath(const char* path) {
  const bool rooted = path[0] == '\\' || path[0] == '/';
  const bool drive = path[0] != '\0' && path[1] == ':';
  if (path[0] == '\0' || rooted || drive) return "";
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, &folder[0]);
  if (written == 0 || written >= length) return "";
  folder.resize(written);
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return Utf8FromWide(folder.data(), folder.size());
}

}  // namespace qimhost
