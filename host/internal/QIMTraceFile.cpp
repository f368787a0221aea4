#include "internal/QIMTraceFile.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "internal/QIMPlatformFiles.h"
#include "internal/QIMPlatformOutput.h"
#include "internal/QIMPlatformProcess.h"
#include "internal/QIMTraceFileLimit.h"
#include "internal/QIMTraceFileName.h"
#include "internal/QIMTraceWarnings.h"

namespace qimhost {
namespace {

// How often the path is looked at, when nothing else makes the facility
// look at it.
constexpr std::int64_t kCheckMilliseconds = 1000;

// Reopenings for one line, when other processes keep rotating the file
// under it; then the line goes to the file at hand, unchecked. A small
// limit fills a file in about a millisecond, less than one time slice of
// a busy machine, so a process that is not scheduled for a while can find
// the file at the path moved on several times in a row: the bound only
// guards against a path that never names the file just opened.
constexpr int kMostReopenings = 64;

class TraceFile {
 public:
  TraceFile(std::string pattern, const TraceFileLimit& limit,
            TraceFileName name, OutputHandle output)
      : pattern_(std::move(pattern)),
        limit_(limit),
        perProcess_(name.perProcess),
        path_(std::move(name.path)),
        output_(output) {
    IdentifyOutput(output, identity_);
    followsPath_ = identity_.regular;
    nextCheck_.store(NowMilliseconds() + kCheckMilliseconds,
                     std::memory_order_relaxed);
  }

  // Returns 1, as WriteToTraceFile.
  int write(const char* data, std::size_t size) {
    // Nearly every line without a limit: no lock, no system call but the
    // write, and a look at the path once a second.
    if (kReplacesInPlace && limit_.size == 0 &&
        !forked_.load(std::memory_order_relaxed)) {
      // A device or a pipe stays what it is: no clock to read for it.
      if (followsPath_) {
        const std::int64_t now = NowMilliseconds();
        if (now >= nextCheck_.load(std::memory_order_relaxed)) {
          lookAtPath(now);
        }
      }
      report(
          WriteToHandle(output_.load(std::memory_order_relaxed), data, size));
      return 1;
    }
    return writeLocked(data, size);
  }

  void prepareFork() noexcept { lock_.lock(); }

  void afterFork() noexcept {
    // A child has a process id of its own. Sharing the parent's open file
    // would also share its lock, which then excludes neither of them.
    const unsigned long id = CurrentProcessId();
    if (id != processId_) {
      processId_ = id;
      if (perProcess_ || limit_.size != 0) {
        forked_.store(true, std::memory_order_relaxed);
      }
    }
    lock_.unlock();
  }

 private:
  // The rest of write, out of line so that the usual line sets up no frame
  // for it.
  [[gnu::noinline]] void lookAtPath(std::int64_t now) {
    if (!lock_.try_lock()) return;
    const std::lock_guard<std::mutex> hold(lock_, std::adopt_lock);
    followPathLocked(now);
  }

  [[gnu::noinline]] int writeLocked(const char* data, std::size_t size) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (forked_.load(std::memory_order_relaxed)) startChildLocked();
    if (limit_.size == 0) {
      followPathLocked(NowMilliseconds());
      report(
          WriteToHandle(output_.load(std::memory_order_relaxed), data, size));
    } else {
      writeLimitedLocked(data, size);
    }
    return 1;
  }

  // Under lock_, as every *Locked function.
  void followPathLocked(std::int64_t now) {
    if (now < nextCheck_.load(std::memory_order_relaxed)) return;
    nextCheck_.store(now + kCheckMilliseconds, std::memory_order_relaxed);
    // A device or a pipe stays what it is.
    if (!identity_.regular) return;
    FileIdentity atPath;
    if (IdentifyPath(path_, atPath) && atPath.SameFile(identity_)) return;
    reopenLocked();
  }

  // Starts writing to the file at path_, a new one if there is none. False
  // when it cannot, or memory does not allow.
  bool reopenLocked() noexcept {
    try {
      return reopenOrWarnLocked();
    } catch (const std::exception&) {
      return false;
    }
  }

  bool reopenOrWarnLocked() {
    std::string reason;
    const OutputHandle fresh = OpenForAppending(path_.c_str(), reason);
    if (fresh == kNoOutput) {
      if (!reopenFailing_) {
        reopenFailing_ = true;
        WarnLimited(WarningKind::kCannotReopen, CauseCode(reason),
                    "QIM_TRACE_FILE", [&] {
                      return "QIM_TRACE_FILE: cannot reopen \"" +
                             EscapeForDisplay(path_) + "\": " + reason +
                             "; lines go to the file opened before";
                    });
      }
      return false;
    }
    reopenFailing_ = false;
    const OutputHandle output =
        ReplaceOutput(output_.load(std::memory_order_relaxed), fresh);
    output_.store(output, std::memory_order_relaxed);
    IdentifyOutput(output, identity_);
    followsPath_ = identity_.regular;
    return true;
  }

  // The first line of a forked child: a file of its own, or, when memory
  // does not allow its name, the parent's.
  void startChildLocked() noexcept {
    forked_.store(false, std::memory_order_relaxed);
    try {
      if (perProcess_) path_ = ExpandTraceFileName(pattern_, processId_).path;
    } catch (const std::exception&) {
      return;
    }
    reopenLocked();
  }

  // Each line under the file's lock, in the file at the path, so that the
  // processes sharing it see its size as it is and rotate it once between
  // them: the first that finds the line does not fit renames it, and the
  // others, finding another file at the path once they hold the lock,
  // follow it there.
  void writeLimitedLocked(const char* data, std::size_t size) {
    for (int reopenings = 0;; ++reopenings) {
      const OutputHandle output = output_.load(std::memory_order_relaxed);
      if (!identity_.regular) break;
      const bool locked = LockFile(output);
      FileIdentity atPath;
      if (!IdentifyPath(path_, atPath) || !atPath.SameFile(identity_)) {
        if (locked) UnlockFile(output);
        if (reopenings < kMostReopenings && reopenLocked()) continue;
        break;
      }
      if (atPath.size > 0 && atPath.size + size > limit_.size &&
          reopenings < kMostReopenings) {
        // Let go of the old file before the new one takes its handle:
        // a forked child may still share it, lock included.
        if (rotateLocked()) {
          if (locked) UnlockFile(output);
          if (reopenLocked()) continue;
          break;
        }
      }
      report(WriteToHandle(output, data, size));
      if (locked) UnlockFile(output);
      return;
    }
    report(WriteToHandle(output_.load(std::memory_order_relaxed), data, size));
  }

  // Shifts FILE.1 ... FILE.(keep-1) one up, the last over the oldest, and
  // FILE to FILE.1. While the caller holds the lock of FILE, no process
  // writes to it or rotates it. False when FILE stays, memory having run
  // out for the names of the older files too.
  bool rotateLocked() noexcept {
    try {
      return rotateOrWarnLocked();
    } catch (const std::exception&) {
      return false;
    }
  }

  bool rotateOrWarnLocked() {
    std::string reason;
    for (int n = limit_.keep - 1; n >= 1; --n) {
      const std::string older = path_ + "." + std::to_string(n);
      FileIdentity present;
      if (IdentifyPath(older, present)) {
        RenameFile(older, path_ + "." + std::to_string(n + 1), reason);
      }
    }
    if (!RenameFile(path_, path_ + ".1", reason)) {
      if (!rotationFailing_) {
        rotationFailing_ = true;
        WarnLimited(WarningKind::kCannotRename, CauseCode(reason),
                    "QIM_TRACE_FILE_LIMIT", [&] {
                      return "QIM_TRACE_FILE_LIMIT: cannot rename \"" +
                             EscapeForDisplay(path_) + "\": " + reason +
                             "; lines go on into it past its limit";
                    });
      }
      return false;
    }
    rotationFailing_ = false;
    return true;
  }

  // Warns about the first line that could not be written since the last
  // that could.
  // Says when writing starts failing, and when it works again.
  void report(bool written) {
    if (written && !failing_.load(std::memory_order_relaxed)) return;
    reportChange(written);
  }

  [[gnu::noinline]] void reportChange(bool written) noexcept {
    try {
      reportChangeOrWarn(written);
    } catch (const std::exception&) {
      // Memory ran out for the warning alone.
    }
  }

  void reportChangeOrWarn(bool written) {
    if (written) {
      if (failing_.load(std::memory_order_relaxed)) {
        failing_.store(false, std::memory_order_relaxed);
      }
      return;
    }
    if (failing_.exchange(true, std::memory_order_relaxed)) return;
    const std::string reason = LastWriteFailure();
    WarnLimited(WarningKind::kCannotWrite, CauseCode(reason), "QIM_TRACE_FILE",
                [&] {
                  return "QIM_TRACE_FILE: cannot write to \"" +
                         EscapeForDisplay(path_) + "\": " + reason +
                         "; lines are dropped until writing succeeds again";
                });
  }

  const std::string pattern_;
  const TraceFileLimit limit_;
  const bool perProcess_;
  // The file opened first was a plain file, whose path is followed.
  bool followsPath_ = false;
  unsigned long processId_ = CurrentProcessId();  // changed at fork only

  // Serialises the lines of a limited file, every line where ReplaceOutput
  // cannot replace in place, and every change below. path_ changes only in
  // a forked child before its first line.
  std::mutex lock_;
  std::string path_;
  std::atomic<OutputHandle> output_;
  FileIdentity identity_;         // under lock_
  bool reopenFailing_ = false;    // under lock_
  bool rotationFailing_ = false;  // under lock_
  std::atomic<std::int64_t> nextCheck_{0};
  std::atomic<bool> failing_{false};
  std::atomic<bool> forked_{false};
};

// Set once, before any line can be written; never destroyed, as threads
// still tracing while the process exits must find it intact.
TraceFile* gTraceFile = nullptr;

}  // namespace

bool StartTraceFile(const char* pattern, const char* limit) {
  if (pattern == nullptr) {
    if (limit != nullptr) {
      Warn("QIM_TRACE_FILE_LIMIT: ignored: QIM_TRACE_FILE is not set");
    }
    return false;
  }
  TraceFileName name = ExpandTraceFileName(pattern, CurrentProcessId());
  if (name.unknownSequence) {
    Warn("QIM_TRACE_FILE: \"" + EscapeForDisplay(pattern) +
         "\" holds a '%' that is neither %p (the process id) nor %% (a '%'); "
         "it is used as written");
  }
  TraceFileLimit parsedLimit;
  if (limit != nullptr) {
    std::string reason;
    if (!ParseTraceFileLimit(limit, parsedLimit, reason)) {
      Warn("QIM_TRACE_FILE_LIMIT: ignoring malformed value \"" +
           EscapeForDisplay(limit) + "\": " + reason +
           "; the trace file has no limit");
      parsedLimit = TraceFileLimit();
    }
  }
  std::string reason;
  const OutputHandle file = OpenForAppending(name.path.c_str(), reason);
  if (file == kNoOutput) {
    Warn("QIM_TRACE_FILE: cannot open \"" + EscapeForDisplay(name.path) +
         "\": " + reason + "; traces stay on their channels' outputs");
    return false;
  }
  gTraceFile = new TraceFile(pattern, parsedLimit, std::move(name), file);
  return true;
}

int WriteToTraceFile(const char* data, std::size_t size) {
  return gTraceFile->write(data, size);
}

void TraceFilePrepareFork() noexcept {
  if (gTraceFile != nullptr) gTraceFile->prepareFork();
}

void TraceFileAfterFork() noexcept {
  if (gTraceFile != nullptr) gTraceFile->afterFork();
}

}  // namespace qimhost
