#include "internal/QIMTraceConfigFile.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/QIMFileState.h"
#include "internal/QIMPlatform.h"
#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceOutput.h"

namespace qimhost {
namespace {

// A change is read once the file has looked the same for a whole interval:
// a writer in mid-write is not read, and a later write of the same size
// lands in a later tick of the file's clock, so it changes the look. A
// change is applied 250 to 500 ms after it is made.
constexpr auto kLookInterval = std::chrono::milliseconds(250);

// Besides those of ReadSmallFile.
constexpr int kNotText = -100;

// What the watcher knows of the file. The paths are set before the watcher
// starts and never change; the rest is guarded by `lock`, which fork()
// takes too, so that a child finds it whole. Never destroyed: the watcher
// may still run while the process exits.
struct Watch {
  std::mutex lock;
  std::string path;       // absolute
  std::string shownPath;  // as QIM_TRACE_CONFIG gives it, escaped
  FileLook seen;          // at the latest look
  bool unread = false;    // seen changed since the latest reading
  int warnedCause = 0;    // of the latest warning; 0 once a reading worked
};

Watch& TheWatch() {
  static Watch* const watch = new Watch;
  return *watch;
}

// Set in a child process that fork() made, until the child traces.
std::atomic<bool> gResumeInChild{false};

std::string Reason(int cause) {
  switch (cause) {
    case kNotARegularFile:
      return "not a regular file";
    case kLargerThanLimit:
      return "larger than " + std::to_string(kSettingsFileLimit) + " bytes";
    case kNotText:
      return "not a text file (it holds a NUL byte)";
    default:
      return std::generic_category().message(cause);
  }
}

// Under the watch's lock. The file's entries, or none, with a warning when
// the cause that keeps it from being read is new.
ParsedSettings ReadNow(Watch& watch) {
  std::string text;
  int cause = ReadSmallFile(watch.path, kSettingsFileLimit, text);
  if (cause == 0 && text.find('\0') != std::string::npos) cause = kNotText;
  if (cause == 0) {
    watch.warnedCause = 0;
    return ParseSettingsFile(text, watch.shownPath);
  }
  ParsedSettings none;
  if (cause != watch.warnedCause) {
    none.warnings.push_back("QIM_TRACE_CONFIG: cannot read \"" +
                            watch.shownPath + "\": " + Reason(cause) +
                            "; the settings in force stay");
  }
  watch.warnedCause = cause;
  return none;
}

[[noreturn]] void WatchFile() {
  Watch& watch = TheWatch();
  while (true) {
    std::this_thread::sleep_for(kLookInterval);
    ParsedSettings reading;
    bool read = false;
    {
      const std::lock_guard<std::mutex> hold(watch.lock);
      const FileLook look = LookAt(watch.path);
      if (look != watch.seen) {
        watch.seen = look;
        watch.unread = true;
      } else if (watch.unread) {
        watch.unread = false;
        reading = ReadNow(watch);
        read = true;
      }
    }
    if (read) ApplyParsedSettings(reading);
  }
}

bool StartWatcher() { return StartDetachedThread(&WatchFile, "qim-trace-cfg"); }

void PrepareFork() { TheWatch().lock.lock(); }
void AfterForkInParent() { TheWatch().lock.unlock(); }
void AfterForkInChild() {
  TheWatch().lock.unlock();
  gResumeInChild.store(true, std::memory_order_relaxed);
  // The forking thread is the child's only one: its next channel goes
  // through the registry, which resumes the watcher.
  ForgetRecentChannel();
}

std::string CannotWatch(const Watch& watch) {
  return "QIM_TRACE_CONFIG: cannot start watching \"" + watch.shownPath +
         "\"; its settings stay as read";
}

}  // namespace

ParsedSettings ParseSettingsFile(const std::string& text,
                                 const std::string& shownPath) {
  ParsedSettings parsed;
  std::size_t unwarned = 0;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    ParsedSettings ofLine = ParseTraceSettings(
        line.c_str(), (shownPath + ":" + std::to_string(number)).c_str());
    for (SettingEntry& entry : ofLine.entries) {
      parsed.entries.push_back(std::move(entry));
    }
    for (std::string& warning : ofLine.warnings) {
      if (parsed.warnings.size() < kMostSettingsFileWarnings) {
        parsed.warnings.push_back(std::move(warning));
      } else {
        ++unwarned;
      }
    }
  }
  if (unwarned > 0) {
    parsed.warnings.push_back(
        shownPath + ": " + std::to_string(unwarned) +
        " more malformed entries ignored without a warning");
  }
  return parsed;
}

ParsedSettings FollowSettingsFile(const char* path) {
  Watch& watch = TheWatch();
  watch.path = AbsolutePath(path);
  watch.shownPath = EscapeForDisplay(path);
  const std::lock_guard<std::mutex> hold(watch.lock);
  watch.seen = LookAt(watch.path);
  ParsedSettings first = ReadNow(watch);
  AtFork(&PrepareFork, &AfterForkInParent, &AfterForkInChild);
  if (!StartWatcher()) first.warnings.push_back(CannotWatch(watch));
  return first;
}

void ResumeSettingsFileWatcher() {
  if (!gResumeInChild.load(std::memory_order_relaxed) ||
      !gResumeInChild.exchange(false, std::memory_order_relaxed)) {
    return;
  }
  if (!StartWatcher()) Warn(CannotWatch(TheWatch()));
}

}  // namespace qimhost
