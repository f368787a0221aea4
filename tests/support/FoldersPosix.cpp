/*
 * These are the POSIX versions of the folder helpers, which hand the UTF-8 path to the system byte
 * for byte. Failures show only in the results: false, an empty list or an empty string.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/Folders.h"

namespace qimtest {

bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return names;
  // One thread reads this folder: readdir's buffer is its alone.
  while (const dirent* entry =
             readdir(folder)) {  // NOLINT(concurrency-mt-unsafe)
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  // readdir promises no order, so sorting gives callers a list they can compare directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadNamedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void RemovePath(const std::string& path) {
  // rmdir runs only when remove fails; a folder must be empty to go.
  if (std::remove(path.c_str()) != 0) rmdir(path.c_str());
}

}  // namespace qimtest
