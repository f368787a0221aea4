// The watcher of the settings file that QIM_TRACE_CONFIG names: it reads
// the file when the facility starts, then looks at it from a thread of its
// own, and hands every later reading to the facility to apply.
#ifndef HOST_INTERNAL_QIMSETTINGSFILEWATCHER_H
#define HOST_INTERNAL_QIMSETTINGSFILEWATCHER_H

#include <cstddef>

#include "internal/QIMTraceSettings.h"

namespace qimhost {

/// The most that a settings file may hold; a larger one is not read.
constexpr std::size_t kSettingsFileLimit = std::size_t{64} * 1024;

/// Starts watching the settings file at `path`, a UTF-8 path: reads it at
/// once, and returns what it holds (with the warnings about it) for the
/// caller to apply, then starts the watcher thread, which hands every later
/// reading to `apply`, from that thread. The file's text is UTF-8 or UTF-16
/// with a byte-order mark (QIMSettingsFileText.h). A file that cannot be
/// read is warned about once per cause, but a missing one, which holds no
/// setting yet, is not. Called once, when the facility starts.
ParsedSettings WatchSettingsFile(const char* path,
                                 void (*apply)(const ParsedSettings& read));

/// Starts the watcher again in a child process that fork() made, where it
/// did not survive, once the child traces. Called wherever a thread obtains
/// a channel through the registry; does nothing anywhere else.
void ResumeSettingsFileWatcher();

/// Keep what the watcher knows whole across fork(); in the child, the
/// watcher resumes at the next ResumeSettingsFileWatcher. They do nothing
/// while no file is watched.
void WatcherPrepareFork() noexcept;
void WatcherAfterForkInParent() noexcept;
void WatcherAfterForkInChild() noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMSETTINGSFILEWATCHER_H
