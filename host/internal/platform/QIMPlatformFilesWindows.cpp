// The files of QIMPlatformFiles.h on Windows. Paths are UTF-8, as the
// variables give them, and reach the system as UTF-16 (QIMWideText.h).
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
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

  // The process's user, or null when it cannot be told.
  PSID user() const noexcept {
    return user_[0] != 0 ? reinterpret_cast<const TOKEN_USER*>(user_)->User.Sid
                         : nullptr;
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

// The state that the processes of one user writing one size-limited trace
// file share: a mutex and a mapping, named in the session's own namespace
// (Local\\) after the trace file's folder and name, each made with a
// security descriptor that names the user as owner and lets nobody else in.
// An object of that name that another made first, whose owner is not the
// user or cannot be told, is not used: its processes lock the file itself.
struct SharedView {
  std::uint32_t magic;  // kSharedMagic once one process took it up
  std::uint32_t version;
  // The file that lines go to now; index 0 while no process said.
  std::uint64_t volume;
  std::uint64_t index;
  // The times the lock was let go of: a waiter that sees it change knows
  // that its holders take turns, none of them stopped.
  volatile LONG64 turns;
};

struct SharedLimit {
  HANDLE mutex;
  // Kept open with the view: the name lasts only as long as a handle does.
  HANDLE mapping;
  SharedView* view;
};

namespace {

constexpr std::uint32_t kSharedMagic = 0x514d4c53;
constexpr std::uint32_t kSharedVersion = 3;

// The user's own security descriptor: the user as owner, and the only one
// let in. Null when it cannot be had; LocalFree frees it.
PSECURITY_DESCRIPTOR UsersOwnDescriptor(PSID user) noexcept {
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(user, &text) == 0) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  try {
    const std::wstring sid(text);
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
      descriptor = nullptr;
    }
  } catch (...) {
    descriptor = nullptr;
  }
  LocalFree(text);
  return descriptor;
}

// Whether the system says that `object` belongs to `user`.
bool OwnedBy(HANDLE object, PSID user) noexcept {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool owned =
      GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr,
                      &descriptor) == ERROR_SUCCESS &&
      owner != nullptr && EqualSid(owner, user) != 0;
  if (descriptor != nullptr) LocalFree(descriptor);
  return owned;
}

std::uint64_t NameHash(const std::wstring& text) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const wchar_t c : text) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ULL;
  }
  return hash;
}

// What the trace file at `path` is known by: its folder's volume and index
// and a hash of its name as Windows compares names, without case.
bool SharedName(const std::string& path, std::wstring& name) {
  const std::size_t slash = path.find_last_of("\\/");
  // A drive's root keeps its separator: "C:" alone is a working folder.
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
  const std::string folder = slash == std::string::npos ? "."
                             : root ? path.substr(0, slash + 1)
                                    : path.substr(0, slash);
  FileIdentity identity;
  if (!IdentifyPath(folder, identity)) return false;
  std::wstring file =
      Wide(slash == std::string::npos ? path : path.substr(slash + 1));
  CharUpperBuffW(&file[0], static_cast<DWORD>(file.size()));
  wchar_t text[96];
  swprintf(text, 96, L"-%u-%llx-%llx-%llx",
           static_cast<unsigned>(kSharedVersion),
           static_cast<unsigned long long>(identity.volume),
           static_cast<unsigned long long>(identity.index),
           static_cast<unsigned long long>(NameHash(file)));
  name = text;
  return true;
}

}  // namespace

SharedLimit* OpenSharedLimit(const std::string& path) noexcept {
  static const TrustedSids sids;
  PSID const user = sids.user();
  if (user == nullptr) return nullptr;
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
  void* view = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SharedLimit* shared = nullptr;
  try {
    std::wstring name;
    descriptor = UsersOwnDescriptor(user);
    if (descriptor != nullptr && SharedName(path, name)) {
      SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
      mutex = CreateMutexW(&attributes, FALSE,
                           (L"Local\\qimflp-lock" + name).c_str());
      mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes,
                                   PAGE_READWRITE, 0, sizeof(SharedView),
                                   (L"Local\\qimflp-limit" + name).c_str());
    }
    if (mutex != nullptr && mapping != nullptr && OwnedBy(mutex, user) &&
        OwnedBy(mapping, user)) {
      view =
          MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedView));
    }
    if (view != nullptr)
      shared = new SharedLimit{mutex, mapping, static_cast<SharedView*>(view)};
  } catch (...) {
    shared = nullptr;
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  if (shared == nullptr) {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    if (mutex != nullptr) CloseHandle(mutex);
    return nullptr;
  }
  // A new view is all zeros, which says no file yet: the first process
  // marks it, under the lock, and each checks what it finds.
  bool died = false;
  SharedView& state = *shared->view;
  if (LockSharedLimit(*shared, 1000, died)) {
    if (state.magic == 0 && state.version == 0) {
      state.version = kSharedVersion;
      state.magic = kSharedMagic;
    }
    const bool usable =
        state.magic == kSharedMagic && state.version == kSharedVersion;
    UnlockSharedLimit(*shared);
    if (usable) return shared;
  }
  UnmapViewOfFile(shared->view);
  CloseHandle(shared->mapping);
  CloseHandle(shared->mutex);
  delete shared;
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

bool LockSharedLimit(SharedLimit& shared, std::int64_t milliseconds,
                     bool& holderDied) noexcept {
  // Waited for in spells of `milliseconds`, as long as the lock changes
  // hands meanwhile, up to ten spells.
  DWORD taken = WaitForSingleObject(shared.mutex, 0);
  if (taken == WAIT_TIMEOUT && milliseconds <= 0) return false;
  for (int spell = 0; taken == WAIT_TIMEOUT && spell < 10; ++spell) {
    const LONG64 turns = shared.view->turns;
    taken = WaitForSingleObject(shared.mutex, static_cast<DWORD>(milliseconds));
    if (taken == WAIT_TIMEOUT && shared.view->turns == turns) break;
  }
  if (taken == WAIT_ABANDONED) {
    // What the process that died holding it said may be out of date.
    holderDied = true;
    return true;
  }
  return taken == WAIT_OBJECT_0;
}

void UnlockSharedLimit(SharedLimit& shared) noexcept {
  InterlockedIncrement64(&shared.view->turns);
  ReleaseMutex(shared.mutex);
}

bool SharedCurrentFile(const SharedLimit& shared, FileIdentity& file) noexcept {
  if (shared.view->index == 0) return false;
  file.volume = shared.view->volume;
  file.index = shared.view->index;
  return true;
}

void SetSharedCurrentFile(SharedLimit& shared,
                          const FileIdentity& file) noexcept {
  shared.view->volume = file.volume;
  shared.view->index = file.index;
}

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
