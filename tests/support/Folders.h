// Folders and files named in UTF-8, whatever the platform's own encoding
// of names: the bytes on POSIX systems, UTF-16 on Windows.
#ifndef TESTS_SUPPORT_FOLDERS_H
#define TESTS_SUPPORT_FOLDERS_H

#include <string>
#include <vector>

namespace qimtest {

/// Creates the folder `path`. True when it was made.
bool MakeFolder(const std::string& path);

/// The names in the folder `path`, but "." and "..", sorted.
std::vector<std::string> FolderEntries(const std::string& path);

/// The whole content of the file `path`; empty when it cannot be read.
std::string ReadNamedFile(const std::string& path);

/// Removes the file `path`, then the folder `path`, whichever it is.
void RemovePath(const std::string& path);

}  // namespace qimtest

#endif  // TESTS_SUPPORT_FOLDERS_H
