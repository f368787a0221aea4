#include "internal/QIMSettingsFileWatcher.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/QIMSettingsFileText.h"
#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

// A change is read once the file has looked the same for a whole interval:
// a writer in mid-write is not read, and a later write of the same size
// lands in a later tick of the file's clock, so it changes the look. A
// change is applied 250 to 500 ms after it is made.
constexpr auto kLookInterval = std::chrono::milliseconds(250);

// Besides those of ReadSmallFile.
constexpr int kNotText = -100;
constexpr int kNotUtf16 = -101;

// What the watcher knows of the file. The paths and `apply` are set before
// the watcher starts and never change; the rest is guarded by `lock`, which
// fork() takes too, so that a child finds it whole.
struct Watch {
  std::mutex lock;
  std::string path;       // absolute
  std::string shownPath;  // as QIM_TRACE_CONFIG gives it, for warnings
  void (*apply)(const ParsedSettings& read) = nullptr;
  FileLook seen;        // at the latest look
  bool unread = false;  // seen changed since the latest reading
  int warnedCause = 0;  // of the latest warning; 0 once a reading worked
};

// Set once, when the facility starts, or never; never destroyed: the
// watcher may still run while the process exits. Atomic, as another thread
// may fork while the facility starts.
std::atomic<Watch*> gWatch{nullptr};

Watch* TheWatch() noexcept { return gWatch.load(std::memory_order_acquire); }

// Set in a child process that fork() made, until the child traces.
std::atomic<bool> gResumeInChild{false};

std::string Reason(int cause) {
  if (const char* refusal = LinkRefusal(cause)) return refusal;
  switch (cause) {
    case kNotARegularFile:
      return "not a regular file";
    case kLargerThanLimit:
      return "larger than " + std::to_string(kSettingsFileLimit) + " bytes";
    case kNotText:
      return "not a text file (it holds a NUL byte)";
    case kNotUtf16:
      return "not a text file (it starts with the byte-order mark of UTF-16, "
             "but is no UTF-16)";
    default:
      return std::generic_category().message(cause);
  }
}

// Why the bytes read are no text, or 0; they are made UTF-8 text.
int CauseOfText(std::string& text) {
  switch (DecodeSettingsText(text)) {
    case SettingsText::kText:
      return 0;
    case SettingsText::kHoldsNul:
      return kNotText;
    case SettingsText::kBrokenUtf16:
      return kNotUtf16;
  }
  return kNotText;
}

// Under the watch's lock. The file's entries, or none, with a warning when
// the cause that keeps it from being read is new. A missing file is no
// fault: the file need not exist until someone switches traces on.
ParsedSettings ReadNow(Watch& watch) {
  std::string text;
  int cause = ReadSmallFile(watch.path, kSettingsFileLimit, text);
  if (cause == 0) cause = CauseOfText(text);
  if (cause == 0) {
    watch.warnedCause = 0;
    return ParseSettingsFile(text, watch.shownPath);
  }
  ParsedSettings none;
  unsigned long heldBack = 0;
  if (cause != watch.warnedCause && cause != ENOENT &&
      AdmitWarning(WarningKind::kCannotReadSettings, cause, heldBack)) {
    if (heldBack != 0) {
      none.warnings.push_back(HeldBackLine("QIM_TRACE_CONFIG", heldBack));
    }
    none.warnings.push_back("QIM_TRACE_CONFIG: cannot read \"" +
                            watch.shownPath + "\": " + Reason(cause) +
                            "; the settings in force stay");
  }
  watch.warnedCause = cause;
  return none;
}

[[noreturn]] void WatchFile() {
  Watch& watch = *TheWatch();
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
        try {
          reading = ReadNow(watch);
          watch.unread = false;
          read = true;
        } catch (const std::exception&) {
          // Memory ran out: the file is read again at the next look.
        }
      }
    }
    if (read) {
      try {
        watch.apply(reading);
      } catch (const std::exception&) {
        // Memory ran out while the reading was applied: what was applied
        // holds, and the next change of the file applies it again.
      }
    }
  }
}

bool StartWatcher() { return StartDetachedThread(&WatchFile, "qim-trace-cfg"); }

std::string CannotWatch(const Watch& watch) {
  return "QIM_TRACE_CONFIG: cannot start watching \"" + watch.shownPath +
         "\"; its settings stay as read";
}

}  // namespace

ParsedSettings WatchSettingsFile(const char* path,
                                 void (*apply)(const ParsedSettings& read)) {
  auto* watch = new Watch;
  watch->path = AbsolutePath(path);
  watch->shownPath = QuotedForDisplay(path);
  watch->apply = apply;
  const std::lock_guard<std::mutex> hold(watch->lock);
  watch->seen = LookAt(watch->path);
  ParsedSettings first = ReadNow(*watch);
  gWatch.store(watch, std::memory_order_release);
  if (!StartWatcher()) first.warnings.push_back(CannotWatch(*watch));
  return first;
}

void ResumeSettingsFileWatcher() {
  if (!gResumeInChild.load(std::memory_order_relaxed) ||
      !gResumeInChild.exchange(false, std::memory_order_relaxed)) {
    return;
  }
  if (!StartWatcher()) Warn(CannotWatch(*TheWatch()));
}

void WatcherPrepareFork() noexcept {
  if (Watch* watch = TheWatch()) watch->lock.lock();
}

void WatcherAfterForkInParent() noexcept {
  if (Watch* watch = TheWatch()) watch->lock.unlock();
}

void WatcherAfterForkInChild() noexcept {
  Watch* const watch = TheWatch();
  if (watch == nullptr) return;
  watch->lock.unlock();
  gResumeInChild.store(true, std::memory_order_relaxed);
}

}  // namespace qimhost
