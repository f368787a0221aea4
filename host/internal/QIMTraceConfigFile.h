// The settings file that QIM_TRACE_CONFIG names: read when the facility
// starts, then looked at by a watcher thread of the host layer, and applied
// again after every change.
#ifndef HOST_INTERNAL_QIMTRACECONFIGFILE_H
#define HOST_INTERNAL_QIMTRACECONFIGFILE_H

#include <cstddef>
#include <string>

#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// The most that a settings file may hold; a larger one is not read.
constexpr std::size_t kSettingsFileLimit = std::size_t{64} * 1024;

/// The most malformed entries that one reading warns about; one more line
/// counts the others.
constexpr std::size_t kMostSettingsFileWarnings = 20;

/// Reads the text of a settings file: entries in the QIM_TRACE syntax,
/// separated by commas or line ends ("\n" or "\r\n"), with blank lines and
/// comments from '#' to the end of the line. Each warning starts with
/// `shownPath` and the line number ("flp.conf:3: ignoring ..."), and at most
/// kMostSettingsFileWarnings of them are kept, then a line that counts the
/// others.
ParsedSettings ParseSettingsFile(const std::string& text,
                                 const std::string& shownPath);

/// Starts following the settings file at `path`, a UTF-8 path: reads it at
/// once, and returns what it holds (with the warnings about it) for the
/// caller to apply, then starts the watcher thread, which applies every
/// later reading with ApplyParsedSettings. A file that cannot be read is
/// warned about once per cause. Called once, when the facility starts, and
/// only when QIM_TRACE_CONFIG names a file.
ParsedSettings FollowSettingsFile(const char* path);

/// Starts the watcher again in a child process that fork() made, where it
/// did not survive, once the child traces. Called wherever a thread obtains
/// a channel through the registry; does nothing anywhere else.
void ResumeSettingsFileWatcher();

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACECONFIGFILE_H
