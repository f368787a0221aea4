#include "internal/QIMTraceFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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

// What the warnings about a trace file name it by: the variables, or the
// function that set it.
struct TraceFileSource {
  const char* path;
  const char* limit;
  const char* noPath;  // why a limit alone is ignored
};
constexpr TraceFileSource kVariables = {
    "QIM_TRACE_FILE", "QIM_TRACE_FILE_LIMIT", "QIM_TRACE_FILE is not set"};
constexpr TraceFileSource kFunction = {
    "QIMTraSetTraceFile", "QIMTraSetTraceFile limit", "no path is given"};

class TraceFile {
 public:
  TraceFile(const TraceFileSource& source, std::string pattern,
            std::string folder, const TraceFileLimit& limit, TraceFileName name,
            OutputHandle output)
      : source_(source),
        pattern_(std::move(pattern)),
        folder_(std::move(folder)),
        limit_(limit),
        perProcess_(name.perProcess),
        path_(std::move(name.path)),
        output_(output) {
    IdentifyOutput(output, identity_);
    followsPath_ = identity_.regular;
    nextCheck_.store(NowMilliseconds() + kCheckMilliseconds,
                     std::memory_order_relaxed);
  }

  // Returns 1, the line handed on.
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

  // A thread writes a line to the file only while it counts itself among
  // its users (WriteToTraceFile), so that the file is closed once none is
  // on its way there.
  std::atomic<int>& users() noexcept { return users_; }

  // Once lines go elsewhere and no line is on its way to the file any
  // more, closes it.
  void close() {
    for (int round = 0; users_.load(std::memory_order_seq_cst) != 0; ++round) {
      // A line takes microseconds; one that waits for a slow output (a FIFO
      // whose reader lags, for seconds at most) is waited for asleep.
      if (round < 100) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    CloseOutput(output_.load(std::memory_order_relaxed));
  }

  std::string shownPath() {
    const std::lock_guard<std::mutex> hold(lock_);
    return TextForDisplay(path_);
  }

  // The file closed before this one, and kept as this one is.
  TraceFile* closedBefore = nullptr;

  void prepareFork() noexcept { lock_.lock(); }

  void afterFork() noexcept {
    // A child has a process id of its own. Sharing the parent's open file
    // would also share its lock, which then excludes neither of them.
    const unsigned long id = CurrentProcessId();
    if (id != processId_) {
      processId_ = id;
      // The threads that were writing lines in the parent are not in the
      // child.
      users_.store(0, std::memory_order_relaxed);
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

  // Starts writing to the file at path_, a new one if there is none.
  bool reopenLocked() {
    std::string reason;
    const OutputHandle fresh = OpenForAppending(path_.c_str(), reason);
    if (fresh == kNoOutput) {
      if (!reopenFailing_) {
        reopenFailing_ = true;
        Warn(std::string(source_.path) + ": cannot reopen \"" +
             TextForDisplay(path_) + "\": " + reason +
             "; lines go to the file opened before");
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

  // The first line of a forked child: a file of its own.
  void startChildLocked() {
    forked_.store(false, std::memory_order_relaxed);
    if (perProcess_) {
      path_ = folder_ + ExpandTraceFileName(pattern_, processId_).path;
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
  // writes to it or rotates it.
  bool rotateLocked() {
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
        Warn(std::string(source_.limit) + ": cannot rename \"" +
             TextForDisplay(path_) + "\": " + reason +
             "; lines go on into it past its limit");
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

  [[gnu::noinline]] void reportChange(bool written) {
    if (written) {
      if (failing_.load(std::memory_order_relaxed)) {
        failing_.store(false, std::memory_order_relaxed);
      }
      return;
    }
    if (failing_.exchange(true, std::memory_order_relaxed)) return;
    Warn(std::string(source_.path) + ": cannot write to \"" +
         TextForDisplay(path_) + "\": " + LastWriteFailure() +
         "; lines are dropped until writing succeeds again");
  }

  const TraceFileSource& source_;
  const std::string pattern_;
  // What makes the pattern's paths absolute: the working folder at start,
  // when the pattern is relative.
  const std::string folder_;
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
  std::atomic<int> users_{0};
};

// What a malformed limit leaves in force, for its warning.
std::string WhatLimitHolds(const TraceFileLimit& limit) {
  if (limit.size == 0) return "the trace file has no limit";
  return "the trace file is limited to " + std::to_string(limit.size) +
         " bytes and keeps " + std::to_string(limit.keep) + " older files";
}

// The trace file that lines go to, or null: set when the facility starts
// and whenever a program sets another (ReplaceTraceFile). No trace file is
// ever destroyed, as threads still tracing while the process exits must
// find it intact, and a thread that found a file in force may still count
// itself among its users a moment after it was replaced.
std::atomic<TraceFile*> gTraceFile{nullptr};

// Serialises the changes of the trace file; fork() takes it too, before
// the lock of the file in force.
std::mutex gChangeLock;
TraceFile* gClosed = nullptr;  // the files closed, under gChangeLock

// Under gChangeLock. Where lines stay when a file cannot be opened.
std::string WhereLinesStay() {
  TraceFile* const file = gTraceFile.load(std::memory_order_relaxed);
  if (file == nullptr) return "traces stay on their channels' outputs";
  return "traces stay in \"" + file->shownPath() + "\"";
}

// Under gChangeLock. Sends the lines to `file` (null: the channels'
// outputs), then closes the file they went to before.
void Publish(TraceFile* file) {
  TraceFile* const before =
      gTraceFile.exchange(file, std::memory_order_seq_cst);
  if (before == nullptr) return;
  before->close();
  before->closedBefore = gClosed;
  gClosed = before;
}

// Makes the lines go to the file that `pattern` names, limited by `limit`,
// or with a null `pattern` to the channels' outputs; each problem is warned
// about under the names of `source`.
TraceFileChange ReplaceTraceFile(const char* pattern, const char* limit,
                                 const TraceFileSource& source) {
  const std::lock_guard<std::mutex> hold(gChangeLock);
  if (pattern == nullptr) {
    if (limit != nullptr) {
      Warn(std::string(source.limit) + ": ignored: " + source.noPath);
    }
    Publish(nullptr);
    return TraceFileChange::kDone;
  }
  // A relative path is taken from the working folder of now, once: a
  // program that changes its folder later still writes to the same file.
  std::string folder = FolderOfRelativePath(pattern);
  TraceFileName name = ExpandTraceFileName(pattern, CurrentProcessId());
  name.path = folder + name.path;
  if (name.unknownSequence) {
    Warn(std::string(source.path) + ": \"" + TextForDisplay(pattern) +
         "\" holds a '%' that is neither %p (the process id) nor %% (a '%'); "
         "it is used as written");
  }
  TraceFileChange change = TraceFileChange::kDone;
  TraceFileLimit parsedLimit;
  if (limit != nullptr) {
    std::string reason;
    if (!ParseTraceFileLimit(limit, parsedLimit, reason)) {
      Warn(std::string(source.limit) + ": malformed value \"" +
           EscapeForDisplay(limit) + "\": " + reason + "; " +
           WhatLimitHolds(parsedLimit));
      change = TraceFileChange::kLimitMalformed;
    }
  }
  // Nothing is written to a device that a file's name stands for: the
  // lines stay where they were, with the warning.
  std::string reason;
  const OutputHandle file = NamesADevice(name.path, reason)
                                ? kNoOutput
                                : OpenForAppending(name.path.c_str(), reason);
  if (file == kNoOutput) {
    Warn(std::string(source.path) + ": cannot open \"" +
         TextForDisplay(name.path) + "\": " + reason + "; " + WhereLinesStay());
    return TraceFileChange::kNotOpened;
  }
  Publish(new TraceFile(source, pattern, std::move(folder), parsedLimit,
                        std::move(name), file));
  return change;
}

// The trace file in force, with the caller counted among its users until
// it counts itself out; null when lines go to the channels' outputs. Once
// counted, the caller reads the file in force again: if another took its
// place meanwhile, the one replaced may be closing, and the caller counts
// itself among the users of the new one instead.
TraceFile* Acquire() noexcept {
  TraceFile* file = gTraceFile.load(std::memory_order_seq_cst);
  while (file != nullptr) {
    file->users().fetch_add(1, std::memory_order_seq_cst);
    TraceFile* const now = gTraceFile.load(std::memory_order_seq_cst);
    if (now == file) return file;
    file->users().fetch_sub(1, std::memory_order_release);
    file = now;
  }
  return nullptr;
}

}  // namespace

void StartTraceFile(const char* pattern, const char* limit) {
  ReplaceTraceFile(pattern, limit, kVariables);
}

TraceFileChange ChangeTraceFile(const char* pattern, const char* limit) {
  return ReplaceTraceFile(pattern, limit, kFunction);
}

bool WriteToTraceFile(const char* data, std::size_t size) {
  TraceFile* const file = Acquire();
  if (file == nullptr) return false;
  // Counted out even if the line's warning cannot be made: a file that
  // keeps a user is never closed.
  struct Release {
    TraceFile* file;
    ~Release() { file->users().fetch_sub(1, std::memory_order_release); }
  } release{file};
  file->write(data, size);
  return true;
}

void TraceFilePrepareFork() noexcept {
  gChangeLock.lock();
  if (TraceFile* file = gTraceFile.load(std::memory_order_relaxed)) {
    file->prepareFork();
  }
}

void TraceFileAfterFork() noexcept {
  if (TraceFile* file = gTraceFile.load(std::memory_order_relaxed)) {
    file->afterFork();
  }
  gChangeLock.unlock();
}

}  // namespace qimhost
