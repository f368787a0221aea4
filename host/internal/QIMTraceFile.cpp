#include "internal/QIMTraceFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "internal/QIMTraceFileLimit.h"
#include "internal/QIMTraceFileName.h"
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

// The longest that a line waits for another process that holds the lock
// of a limited file and lets nobody else have it, or that still moves its
// kept files up: one stopped meanwhile (by a debugger, by Ctrl-Z) holds up
// no other for longer. A lock that changes hands is waited for ten times
// as long.
constexpr std::int64_t kLockWaitMilliseconds = 100;

// How the processes that write a limited file keep their lines and
// rotations apart.
enum class Sharing {
  kShared,  // the shared state of QIMPlatformFiles.h: its lock, its file
  kAlone,   // a file of this process alone (%p): its own lock suffices
  kFile,    // a lock on the file itself, and a look at the path each line
};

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
        output_(output) {
    IdentifyOutput(output, identity_);
    followsPath_ = identity_.regular;
    nextCheck_.store(NowMilliseconds() + kCheckMilliseconds,
                     std::memory_order_relaxed);
    if (limit_.size != 0) shareLocked();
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
    return TextForDisplay(path_);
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
    }
    // The file this line rotated away: the other lines go on meanwhile.
    if (staged != kNoOutput) moveKeptFilesUp(staged);
    return 1;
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
    const OutputHandle fresh = OpenForAppending(path_.c_str(), reason);
    if (fresh == kNoOutput) {
      if (!reopenFailing_) {
        reopenFailing_ = true;
        WarnLimited(WarningKind::kCannotReopen, CauseCode(reason), source_.path,
                    [&] {
                      return std::string(source_.path) + ": cannot reopen \"" +
                             TextForDisplay(path_) + "\": " + reason +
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
      if (perProcess_) {
        path_ = folder_ + ExpandTraceFileName(pattern_, processId_).path;
      }
    } catch (const std::exception&) {
      return;
    }
    reopenLocked();
    if (limit_.size != 0) shareLocked();
  }

  // How this process keeps its lines of the limited file apart from those
  // of other processes.
  void shareLocked() noexcept {
    currentKnown_ = false;
    if (perProcess_) {
      sharing_ = Sharing::kAlone;
    } else if (shared_ != nullptr ||
               (shared_ = OpenSharedLimit(path_)) != nullptr) {
      sharing_ = Sharing::kShared;
    } else {
      sharing_ = Sharing::kFile;
    }
  }

  // Takes the lock that the processes writing the file share, waiting for
  // another that holds it kLockWaitMilliseconds at most, and not at all once
  // one held it that long, until it comes back. False when it stays taken,
  // warned about once for each time it does.
  bool lockSharedLocked() noexcept {
    const std::int64_t wait = stuck_ ? 0 : kLockWaitMilliseconds;
    bool locked = true;
    if (sharing_ == Sharing::kShared) {
      locked = LockSharedLimit(*shared_, wait, holderDied_);
    } else if (sharing_ == Sharing::kFile) {
      const OutputHandle output = output_.load(std::memory_order_relaxed);
      const FileLock lock = LockFile(output, wait);
      lockedFile_ = lock == FileLock::kHeld ? output : kNoOutput;
      locked = lock != FileLock::kBusy;
    }
    if (locked) {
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
                 TextForDisplay(path_) + "\" for over " +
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

  void unlockSharedLocked() noexcept {
    if (sharing_ == Sharing::kShared) {
      UnlockSharedLimit(*shared_);
    } else if (lockedFile_ != kNoOutput) {
      UnlockFile(lockedFile_);
      lockedFile_ = kNoOutput;
    }
  }

  // The file that lines go to now, under the shared lock: the one the
  // processes last said, or this process alone, as the path showed it
  // within a second (a program such as logrotate may have renamed it); or,
  // locking the file itself, the one at the path now, with its size.
  bool currentFileLocked(FileIdentity& current) noexcept {
    if (sharing_ == Sharing::kFile) return IdentifyPath(path_, current);
    bool known = sharing_ == Sharing::kShared
                     ? SharedCurrentFile(*shared_, current)
                     : (current = current_, currentKnown_);
    const std::int64_t now = NowMilliseconds();
    if (!known || holderDied_ ||
        now >= nextCheck_.load(std::memory_order_relaxed)) {
      nextCheck_.store(now + kCheckMilliseconds, std::memory_order_relaxed);
      holderDied_ = false;
      known = IdentifyPath(path_, current);
      if (known) setCurrentFileLocked(current);
    }
    return known;
  }

  void setCurrentFileLocked(const FileIdentity& file) noexcept {
    if (sharing_ == Sharing::kShared) {
      SetSharedCurrentFile(*shared_, file);
    } else {
      current_ = file;
      currentKnown_ = true;
    }
  }

  // Starts writing to the file at the path, the shared lock held, which
  // on the file itself goes with it. False when it cannot.
  bool followLocked() noexcept {
    if (sharing_ == Sharing::kFile) {
      unlockSharedLocked();
      const bool opened = reopenLocked();
      return lockSharedLocked() && opened;
    }
    if (!reopenLocked()) return false;
    setCurrentFileLocked(identity_);
    return true;
  }

  // What stageLocked did.
  enum class Staged { kDone, kWaited, kFailed };

  // Each line under the lock that the processes writing the file share, in
  // the file that is current, so that they see its size as it is and
  // rotate it once between them: the first that finds the line does not
  // fit renames it, and the others, finding another file current once they
  // hold the lock, follow it there. Returns the handle of the file that
  // this line rotated away, to move up with the kept files once the locks
  // are let go of.
  OutputHandle writeLimitedLocked(const char* data, std::size_t size) noexcept {
    OutputHandle staged = kNoOutput;
    bool locked = lockSharedLocked();
    // How long the line may wait for other rotations to move their files up.
    const std::int64_t waitUntil = NowMilliseconds() + kLockWaitMilliseconds;
    for (int reopenings = 0; locked && reopenings < kMostReopenings;
         ++reopenings) {
      if (!identity_.regular) break;
      FileIdentity current;
      if (!currentFileLocked(current) || !current.SameFile(identity_)) {
        if (followLocked()) continue;
        // Lines go on in the file at hand; the next look at the path tries
        // again.
        if (sharing_ != Sharing::kFile) setCurrentFileLocked(identity_);
        locked = lockedFile_ != kNoOutput || sharing_ != Sharing::kFile;
        break;
      }
      std::uint64_t used = current.size;
      if (sharing_ != Sharing::kFile &&
          !SizeOfOutput(output_.load(std::memory_order_relaxed), used)) {
        break;
      }
      if (used == 0 || used + size <= limit_.size) break;
      if (staged != kNoOutput) {
        // Locking the file itself, others may have filled the new one
        // before this process reached it: its files are moved up first,
        // which is rare enough to do under the lock.
        moveKeptFilesUp(staged);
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
    report(WriteToHandle(output_.load(std::memory_order_relaxed), data, size));
    if (locked) unlockSharedLocked();
    return staged;
  }

  // Renames the current file FILE to FILE.0, which this line's rotation
  // then moves to FILE.1 after the kept files (moveKeptFilesUp), and goes on
  // in a new FILE. A rotation still moving its files up keeps FILE.0: its
  // end is waited for until `waitUntil`, the shared lock let go of
  // meanwhile (kWaited); one that ended with its process before it was
  // done is done here.
  Staged stageLocked(OutputHandle& staged, std::int64_t waitUntil) noexcept {
    try {
      const std::string stagedPath = path_ + ".0";
      int cause = 0;
      const OutputHandle pending =
          OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
      if (pending != kNoOutput) {
        if (!TryLockRotation(pending)) {
          CloseOutput(pending);
          if (NowMilliseconds() >= waitUntil) return Staged::kFailed;
          unlockSharedLocked();
          awaitRotation(stagedPath, waitUntil);
          return Staged::kWaited;
        }
        moveKeptFilesUp(pending);
      }
      std::string reason;
      if (!RenameFile(path_, stagedPath, reason)) {
        if (!rotationFailing_) {
          rotationFailing_ = true;
          WarnLimited(WarningKind::kCannotRename, CauseCode(reason),
                      source_.limit, [&] {
                        return std::string(source_.limit) +
                               ": cannot rename \"" + TextForDisplay(path_) +
                               "\": " + reason +
                               "; lines go on into it past its limit";
                      });
        }
        return Staged::kFailed;
      }
      rotationFailing_ = false;
      // The lock of this rotation, until its files are moved up.
      staged = OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
      if (staged != kNoOutput && !TryLockRotation(staged)) {
        CloseOutput(staged);
        staged = kNoOutput;
      }
      if (staged == kNoOutput) {
        // Nothing to hold the rotation's lock with: moved up at once.
        moveKeptFilesUp(kNoOutput);
      }
      return followLocked() ? Staged::kDone : Staged::kFailed;
    } catch (const std::exception&) {
      return Staged::kFailed;
    }
  }

  // Waits, until `deadline` at most, for the rotation whose file waits at
  // `stagedPath` to move it up.
  static void awaitRotation(const std::string& stagedPath,
                            std::int64_t deadline) noexcept {
    do {
      int cause = 0;
      const OutputHandle pending =
          OpenUnderLinkRules(stagedPath.c_str(), OpenFor::kLocking, cause);
      if (pending == kNoOutput) return;
      const bool ended = TryLockRotation(pending);
      CloseOutput(pending);
      if (ended) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (NowMilliseconds() < deadline);
  }

  // Moves FILE.1 ... FILE.(keep-1) one up, the last over the oldest, then
  // FILE.0 to FILE.1, and lets go of the rotation's lock, held through
  // `staged`, a handle of FILE.0, if any. path_ changes only in a forked
  // child before its first line: no lock is needed to read it.
  void moveKeptFilesUp(OutputHandle staged) noexcept {
    try {
      // The kept files are FILE.1 up to the first one missing.
      int kept = 0;
      FileIdentity present;
      while (kept < limit_.keep - 1 &&
             IdentifyPath(path_ + "." + std::to_string(kept + 1), present)) {
        ++kept;
      }
      std::string reason;
      for (int n = kept; n >= 1; --n) {
        RenameFile(path_ + "." + std::to_string(n),
                   path_ + "." + std::to_string(n + 1), reason);
      }
      RenameFile(path_ + ".0", path_ + ".1", reason);
    } catch (const std::exception&) {
      // FILE.0 stays, for the next rotation to move up.
    }
    if (staged != kNoOutput) CloseOutput(staged);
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
                         TextForDisplay(path_) + "\": " + reason +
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
  FileIdentity identity_;         // under lock_
  bool reopenFailing_ = false;    // under lock_
  bool rotationFailing_ = false;  // under lock_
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

  // A limited file's, under lock_.
  Sharing sharing_ = Sharing::kFile;
  SharedLimit* shared_ = nullptr;  // kShared: mapped for good
  FileIdentity current_;           // kAlone: the file lines go to now
  bool currentKnown_ = false;
  bool holderDied_ = false;  // a process died holding the shared lock
  OutputHandle lockedFile_ = kNoOutput;  // kFile: the file locked now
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

void TraceFileAfterForkInChild() noexcept {
  // A thread of the parent may have been changing the trace file: the
  // child, whose only thread is the one that forked, has a lock of its own.
  new (&gChangeLock) std::mutex;
  if (TraceFile* file = gTraceFile.load(std::memory_order_relaxed)) {
    file->afterForkInChild();
  }
}

}  // namespace qimhost
