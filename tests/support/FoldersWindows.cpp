/*
 * These are the Windows versions of the folder helpers: each path goes from UTF-8 to UTF-16 for
 * the wide system calls, and names found come back as UTF-8.
 */
#include <windows.h>

#include <algorithm>

#include "support/ChildProcess.h"
#include "support/Folders.h"

namespace qimtest {

bool MakeFolder(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so it is handled before asking for the
  // next.
  do {
    const std::string name = Utf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadNamedFile(const std::string& path) {
  std::string content;
  // Sharing all three kinds of access lets a file be read while another handle has it open for
  // writing.
  HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return content;
  char buffer[65536];
  DWORD got = 0;
  // A successful read of 0 bytes marks the end; a failed read also stops here, keeping what came
  // before.
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

void RemovePath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (DeleteFileW(wide.c_str()) == 0) RemoveDirectoryW(wide.c_str());
}

}  // namespace qimtest
