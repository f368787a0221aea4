#include "internal/QIMTraceFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "internal/QIMTraceFileLimit.h"
#include "internal/QIMTraceFileName.h"
#include "internal/QIMTraceFileRotation.h"
#include "internal/QIMTraceFileSharing.h"
#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMPlatformFiles.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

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

// The counters of a file's users, one per stripe of threads.
constexpr unsigned kUserStripes = 16;

// The calling thread's stripe, handed out in turn at its first line: 1 to
// kUserStripes, 0 until then.
thread_local unsigned tlsUserStripe QIMHOST_FAST_TLS = 0;
std::atomic<unsigned> gNextUserStripe{0};

unsigned ThisThreadStripe() noexcept {
  unsigned stripe = tlsUserStripe;
  if (stripe == 0) {
    stripe =
        gNextUserStripe.fetch_add(1, std::memory_order_relaxed) % kUserStripes +
        1;
    tlsUserStripe = stripe;
  }
  return stripe - 1;
}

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
        output_(output),
        rotation_(source.limit, limit) {
    IdentifyOutput(output, identity_);
    followsPath_ = identity_.regular;
    nextCheck_.store(NowMilliseconds() + kCheckMilliseconds,
                     std::memory_order_relaxed);
    if (limit_.size != 0) {
      sharing_ = ShareLimitedFile(path_, perProcess_, output);
      rotation_.sharesWith(SharingGroup(output));
    }
  }

  // For the crash report, which writes to it without a lock.
  OutputHandle handle() const noexcept {
    return output_.load(std::memory_order_relaxed);
  }

  // Returns 1, the line handed on.
  int write(const char* data, std::size_t size) noexcept {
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
  // on its way there. Each thread counts on a counter of its own stripe:
  // threads writing lines at once do not pass one cache line to and fro.
  std::atomic<int>& users() noexcept {
    return users_[ThisThreadStripe()].count;
  }

  // Once lines go elsewhere and no line is on its way to the file any
  // more, closes it.
  void close() {
    for (int round = 0; inUse(); ++round) {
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
    return QuotedForDisplay(path_);
  }

  // The file closed before this one, and kept as this one is.
  TraceFile* closedBefore = nullptr;

  // fork() takes no lock of the trace file: a thread of this process may
  // hold it while it waits for another process. The child, whose only
  // thread is the one that forked, has a lock of its own, and a file of its
  // own from its first line on.
  void afterForkInChild() noexcept {
    new (&lock_) std::mutex;
    stuck_ = false;
    // A child has a process id of its own. Sharing the parent's open file
    // would also share its lock, which then excludes neither of them.
    const unsigned long id = CurrentProcessId();
    if (id != processId_) {
      processId_ = id;
      // The threads that were writing lines in the parent are not in the
      // child.
      for (UserCount& users : users_) {
        users.count.store(0, std::memory_order_relaxed);
      }
      if (perProcess_ || limit_.size != 0) {
        forked_.store(true, std::memory_order_relaxed);
      }
    }
  }

 private:
  // The rest of write, out of line so that the usual line sets up no frame
  // for it.
  [[gnu::noinline]] void lookAtPath(std::int64_t now) noexcept {
    if (!lock_.try_lock()) return;
    const std::lock_guard<std::mutex> hold(lock_, std::adopt_lock);
    followPathLocked(now);
  }

  [[gnu::noinline]] int writeLocked(const char* data,
                                    std::size_t size) noexcept {
    // Its opens and waits are cancellation points: a thread cancelled
    // meanwhile ends at its next one after the line.
    const NoCancellation held;
    OutputHandle staged = kNoOutput;
    {
      // As a Windows process ends, a thread gone may hold the lock: the
      // line is dropped rather than waited for.
      std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
      if (!hold.try_lock()) {
        if (ProcessEnds()) return 0;
        hold.lock();
      }
      if (forked_.load(std::memory_order_relaxed)) startChildLocked();
      if (limit_.size == 0) {
        followPathLocked(NowMilliseconds());
        report(
            WriteToHandle(output_.load(std::memory_order_relaxed), data, size));
      } else {
        staged = writeLimitedLocked(data, size);
      }
      if (AppendLockWasHeld()) warnAppendsHeldLocked();
    }
    // The file this line rotated away: the other lines go on meanwhile.
    if (staged != kNoOutput) rotation_.moveUp(path_, staged, false);
    return 1;
  }

  void warnAppendsHeldLocked() noexcept {
    try {
      WarnLimited(WarningKind::kLockHeld, 2, source_.path, [&] {
        return std::string(source_.path) +
               ": another process has held the append lock of \"" +
               QuotedForDisplay(path_) + "\" for over " +
               std::to_string(kLockWaitMilliseconds) +
               " ms; lines go in without it until it lets go";
      });
    } catch (const std::exception&) {
      // Memory ran out for the warning alone.
    }
  }

  // Under lock_, as every *Locked function.
  void followPathLocked(std::int64_t now) noexcept {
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
    const OutputHandle before = output_.load(std::memory_order_relaxed);
    OutputHandle fresh = OpenForAppending(path_.c_str(), reason);
    // Under a limit, the file that another writer of the group rotated to,
    // and the group's rights on the one this process rotated to.
    if (fresh == kNoOutput && limit_.size != 0) {
      fresh = OpenSharedWithGroup(path_, before);
    } else if (limit_.size != 0) {
      ShareAsBefore(fresh, before);
    }
    if (fresh == kNoOutput) {
      if (!reopenFailing_) {
        reopenFailing_ = true;
        WarnLimited(WarningKind::kCannotReopen, CauseCode(reason), source_.path,
                    [&] {
                      return std::string(source_.path) + ": cannot reopen \"" +
                             QuotedForDisplay(path_) + "\": " + reason +
                             "; lines go to the file opened before";
                    });
      }
      return false;
    }
    reopenFailing_ = false;
    const OutputHandle output = ReplaceOutput(before, fresh);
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
      if (perProcess_) {
        path_ = folder_ + ExpandTraceFileName(pattern_, processId_).path;
      }
    } catch (const std::exception&) {
      return;
    }
    reopenLocked();
    if (sharing_ == nullptr) return;
    if (perProcess_) {
      try {
        sharing_ = ShareLimitedFile(path_, true, kNoOutput);
      } catch (const std::exception&) {
        // The parent's way, which the next lines share with it.
      }
    } else {
      sharing_->afterForkInChild(path_);
    }
  }

  // Takes the lock that the processes writing the file share, waiting for
  // another that holds it kLockWaitMilliseconds at most, and not at all once
  // one held it that long, until it comes back. False when it stays taken,
  // warned about once for each time it does.
  bool lockSharedLocked() noexcept {
    const std::int64_t wait = stuck_ ? 0 : kLockWaitMilliseconds;
    if (sharing_->lock(wait, output_.load(std::memory_order_relaxed))) {
      stuck_ = false;
      return true;
    }
    if (!stuck_) {
      stuck_ = true;
      try {
        WarnLimited(WarningKind::kLockHeld, 0, source_.limit, [&] {
          return std::string(source_.limit) +
                 ": another process has held the lock "
                 "of \"" +
                 QuotedForDisplay(path_) + "\" for over " +
                 std::to_string(kLockWaitMilliseconds) +
                 " ms; lines go into the file without rotating it until it "
                 "lets go";
        });
      } catch (const std::exception&) {
        // Memory ran out for the warning alone.
      }
    }
    return false;
  }

  // The file that lines go to now, under the shared lock: the one the
  // processes last said, or this process alone, as the path showed it
  // within a second (a program such as logrotate may have renamed it); or,
  // where the processes say nothing, the one at the path now, with its
  // size.
  bool currentFileLocked(FileIdentity& current) noexcept {
    if (sharing_->looksAtPath()) return IdentifyPath(path_, current);
    bool known = sharing_->current(current);
    const std::int64_t now = NowMilliseconds();
    if (!known || sharing_->holderDied() ||
        now >= nextCheck_.load(std::memory_order_relaxed)) {
      nextCheck_.store(now + kCheckMilliseconds, std::memory_order_relaxed);
      known = IdentifyPath(path_, current);
      if (known) sharing_->setCurrent(current);
    }
    return known;
  }

  // Starts writing to the file at the path, the shared lock held, which
  // on the file itself goes with it. False when it cannot.
  bool followLocked() noexcept {
    if (sharing_->locksTheFile()) {
      sharing_->unlock();
      const bool opened = reopenLocked();
      return lockSharedLocked() && opened;
    }
    if (!reopenLocked()) return false;
    if (!sharing_->looksAtPath()) sharing_->setCurrent(identity_);
    return true;
  }

  // What stageLocked did.
  enum class Staged { kDone, kWaited, kFailed };

  // Each line under the lock that the processes writing the file share, in
  // the file that is current, so that they see its size as it is and
  // rotate it once between them: the first that finds the line does not
  // fit renames it, and the others, finding another file current once they
  // hold the lock, follow it there. A file that cannot be rotated takes
  // lines up to twice its limit, then drops them (Rotation). Returns the
  // handle of the file that this line rotated away, to move up with the
  // kept files once the locks are let go of.
  OutputHandle writeLimitedLocked(const char* data, std::size_t size) noexcept {
    OutputHandle staged = kNoOutput;
    bool locked = lockSharedLocked();
    // How long the line may wait for other rotations to move their files up.
    const std::int64_t waitUntil = NowMilliseconds() + kLockWaitMilliseconds;
    std::uint64_t used = 0;
    bool sized = false;
    for (int reopenings = 0; locked && reopenings < kMostReopenings;
         ++reopenings) {
      sized = false;
      if (!identity_.regular) break;
      FileIdentity current;
      if (!currentFileLocked(current) || !current.SameFile(identity_)) {
        if (followLocked()) continue;
        // Lines go on in the file at hand; the next look at the path tries
        // again.
        if (!sharing_->looksAtPath()) sharing_->setCurrent(identity_);
        locked = sharing_->holds();
        break;
      }
      used = current.size;
      if (!sharing_->looksAtPath() &&
          !SizeOfOutput(output_.load(std::memory_order_relaxed), used)) {
        break;
      }
      sized = true;
      if (used == 0 || used + size <= limit_.size) break;
      if (staged != kNoOutput) {
        // Locking the file itself, others may have filled the new one
        // before this process reached it: its files are moved up first,
        // which is rare enough to do under the lock.
        rotation_.moveUp(path_, staged, false);
        staged = kNoOutput;
      }
      switch (stageLocked(staged, waitUntil)) {
        case Staged::kDone:
          continue;
        case Staged::kWaited:
          locked = lockSharedLocked();
          continue;
        case Staged::kFailed:
          break;
      }
      break;
    }
    const OutputHandle output = output_.load(std::memory_order_relaxed);
    if (!sized) sized = identity_.regular && SizeOfOutput(output, used);
    if (!sized || !rotation_.drops(used, size)) {
      if (sized) rotation_.resumes(path_, used, size);
      report(WriteToHandle(output, data, size));
    }
    if (locked) sharing_->unlock();
    return staged;
  }

  // Renames the current file FILE to FILE.0, which this line's rotation
  // then moves to FILE.1 after the kept files (Rotation::moveUp), and goes
  // on in a new FILE. A rotation still moving its files up keeps FILE.0:
  // its end is waited for until `waitUntil`, the shared lock let go of
  // meanwhile (kWaited), and not again until a rotation goes through; one
  // that ended with its process before it was done is done here.
  Staged stageLocked(OutputHandle& staged, std::int64_t waitUntil) noexcept {
    try {
      const std::string stagedPath = path_ + ".0";
      int cause = 0;
      const OutputHandle pending =
          OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
      if (pending != kNoOutput) {
        if (!TryLockRotation(pending)) {
          CloseOutput(pending);
          if (rotation_.held() || NowMilliseconds() >= waitUntil) {
            rotation_.heldUp(path_);
            return Staged::kFailed;
          }
          sharing_->unlock();
          Rotation::AwaitRotation(stagedPath, waitUntil);
          return Staged::kWaited;
        }
        rotation_.moveUp(path_, pending, false);
      }
      switch (rotation_.stage(path_)) {
        case Rotation::Staging::kStaged:
          break;
        case Rotation::Staging::kPlanted:
          // FILE.0 is taken: the file is moved up at once, under the lock.
          rotation_.moveUp(path_, kNoOutput, true);
          rotation_.wentThrough();
          return followLocked() ? Staged::kDone : Staged::kFailed;
        case Rotation::Staging::kFailed:
          return Staged::kFailed;
      }
      rotation_.wentThrough();
      // The lock of this rotation, until its files are moved up.
      staged = OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
      if (staged != kNoOutput && !TryLockRotation(staged)) {
        CloseOutput(staged);
        staged = kNoOutput;
      }
      if (staged == kNoOutput) {
        // Nothing to hold the rotation's lock with: moved up at once.
        rotation_.moveUp(path_, kNoOutput, false);
      }
      return followLocked() ? Staged::kDone : Staged::kFailed;
    } catch (const std::exception&) {
      return Staged::kFailed;
    }
  }

  // Warns about the first line that could not be written since the last
  // that could.
  // Says when writing starts failing, and when it works again.
  void report(bool written) noexcept {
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
    WarnLimited(WarningKind::kCannotWrite, CauseCode(reason), source_.path,
                [&] {
                  return std::string(source_.path) + ": cannot write to \"" +
                         QuotedForDisplay(path_) + "\": " + reason +
                         "; lines are dropped until writing succeeds again";
                });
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
  FileIdentity identity_;       // under lock_
  bool reopenFailing_ = false;  // under lock_
  std::atomic<std::int64_t> nextCheck_{0};
  std::atomic<bool> failing_{false};
  std::atomic<bool> forked_{false};
  struct alignas(64) UserCount {
    std::atomic<int> count{0};
  };
  UserCount users_[kUserStripes];

  bool inUse() const noexcept {
    for (const UserCount& users : users_) {
      if (users.count.load(std::memory_order_seq_cst) != 0) return true;
    }
    return false;
  }

  // A limited file's, under lock_: how its processes share it (null
  // without a limit), and its rotation.
  std::unique_ptr<FileSharing> sharing_;
  Rotation rotation_;
  // Another process held the shared lock for kLockWaitMilliseconds: lines
  // take it only when it is free at once, until it is.
  bool stuck_ = false;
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

// Serialises the changes of the trace file. fork() does not take it: a
// change waits for the lines on their way to the file it replaces, which
// may wait for another process.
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
    Warn(std::string(source.path) + ": \"" + QuotedForDisplay(pattern) +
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
         QuotedForDisplay(name.path) + "\": " + reason + "; " +
         WhereLinesStay());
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

void TraceFileAfterForkInChild() noexcept {
  // A thread of the parent may have been changing the trace file: the
  // child, whose only thread is the one that forked, has a lock of its own.
  new (&gChangeLock) std::mutex;
  if (TraceFile* file = gTraceFile.load(std::memory_order_relaxed)) {
    file->afterForkInChild();
  }
}

OutputHandle TraceFileHandle() noexcept {
  const TraceFile* const file = gTraceFile.load(std::memory_order_acquire);
  return file != nullptr ? file->handle() : kNoOutput;
}

}  // namespace qimhost
