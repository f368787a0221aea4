// How the trace facility starts, once, at the first channel, trace control
// or settings change of the process (StartedRegistry):
//
//   the per-thread lines (QIMTraceLines.h)
//   -> the fork hooks, one registration (below)
//   -> QIM_TRACE, parsed (QIMTraceSettings.h) and applied to the registry
//      (QIMTraceChannels.h), its names kept for hints about near names
//   -> QIM_TRACE_FILE and QIM_TRACE_FILE_LIMIT: the trace file
//      (QIMTraceFile.h), which a program may set again later
//   -> QIM_TRACE_CONFIG: the settings file, read and applied after
//      QIM_TRACE so that its entries win, then watched
//      (QIMSettingsFileWatcher.h), which applies every later reading
//      through ApplyReading.
#include "internal/QIMTraceFacility.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "internal/QIMCrashReport.h"
#include "internal/QIMSettingsFileWatcher.h"
#include "internal/QIMTraceFile.h"
#include "internal/QIMTraceLines.h"
#include "internal/QIMTraceSettings.h"
#include "internal/QIMTraceWarnings.h"
#include "internal/platform/QIMHeldLocks.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

// Set once the registry exists, before anything can read a setting.
ChannelRegistry* gRegistry = nullptr;

void ForgetRecentChannel() noexcept;

// Applies the settings, then what they ask of the crash report and the
// recent lines, which write lines and so come once the registry's lock is
// let go of. Returns the count of malformed entries.
int ApplyParsed(ChannelRegistry& registry, const ParsedSettings& parsed) {
  const int malformed = registry.apply(parsed);
  if (parsed.crash) SetCrashReport(*parsed.crash);
  if (parsed.writeRecent) WriteRecentLinesNow();
  return malformed;
}

// The settings file's readings after the first, from the watcher's thread.
void ApplyReading(const ParsedSettings& read) {
  static_cast<void>(ApplyParsed(*gRegistry, read));
}

// fork(): the facility's locks, taken in this order before it and let go
// of in the reverse order after it, so that neither process finds one held
// by a thread that did not follow it:
//   1. the settings file watcher's, held while it looks at the file;
//   2. the registry's, held while settings change or a channel is added;
//   3. the list of every thread's lines, held while a thread joins or
//      leaves it.
// No thread that holds one of them takes an earlier one. The writer's locks
// of the outputs are not taken: fork() never waits for a line on its way,
// perhaps to a reader that stalls; the child frees them instead. Nor are
// the trace file's and that of its changes: a thread may hold them while it
// waits for another process's lock of a limited file, or for the lines on
// their way to a file being replaced, and fork() waits for no other
// process; the child makes its own. A signal handler on the forking thread
// meanwhile finds the registry's noted as held.
void PrepareFork() {
  WatcherPrepareFork();
  NoteHeld(kHeldRegistry);
  gRegistry->lock().lock();
  LinesPrepareFork();
}

void AfterForkInParent() {
  LinesAfterForkInParent();
  gRegistry->lock().unlock();
  NoteLetGo(kHeldRegistry);
  WatcherAfterForkInParent();
}

void AfterForkInChild() {
  ForgetThreadIdInChild();
  ResetOutputLocksInChild();
  LinesAfterForkInChild();
  TraceFileAfterForkInChild();
  gRegistry->lock().unlock();
  NoteLetGo(kHeldRegistry);
  WatcherAfterForkInChild();
  // The forking thread is the child's only one: its next channel goes
  // through the registry, which resumes the watcher.
  ForgetRecentChannel();
}

// Each step of the start that memory did not allow is left out, and said.
template <typename Step>
void StartStep(const char* notice, Step step) noexcept {
  try {
    step();
  } catch (const std::exception&) {
    Warn(notice);
  }
}

ChannelRegistry* Start() noexcept {
  InitThreadLines();
  // In static storage, so that no allocation can fail here.
  alignas(
      ChannelRegistry) static unsigned char storage[sizeof(ChannelRegistry)];
  gRegistry = new (storage) ChannelRegistry;
  AtFork(&PrepareFork, &AfterForkInParent, &AfterForkInChild);
  StartStep("QIM_TRACE: memory ran out while it was read; ignored", [] {
    const ParsedSettings settings =
        ParseTraceSettings(ReadEnvironment("QIM_TRACE"), "QIM_TRACE");
    ApplyParsed(*gRegistry, settings);
    gRegistry->hintNear(settings.entries);
  });
  StartStep(
      "QIM_TRACE_FILE: memory ran out while the trace file was opened; "
      "traces stay on their channels' outputs",
      [] {
        StartTraceFile(ReadEnvironment("QIM_TRACE_FILE"),
                       ReadEnvironment("QIM_TRACE_FILE_LIMIT"));
      });
  StartStep(
      "QIM_TRACE_CONFIG: memory ran out while the settings file was read; "
      "it is not watched",
      [] {
        const char* const settingsFile = ReadEnvironment("QIM_TRACE_CONFIG");
        if (settingsFile != nullptr && *settingsFile != '\0') {
          ApplyParsed(*gRegistry,
                      WatchSettingsFile(settingsFile, &ApplyReading));
        }
      });
  return gRegistry;
}

// The entry of every channel obtained while memory ran out: it shows
// nothing, even once activated, as its range holds no level.
ChannelEntry& EntryWithoutMemory() noexcept {
  alignas(ChannelEntry) static unsigned char storage[sizeof(ChannelEntry)];
  static ChannelEntry* const entry = [] {
    auto* const made = new (storage) ChannelEntry("");
    made->range.store(kEmptyRange, std::memory_order_relaxed);
    return made;
  }();
  return *entry;
}

// The entry this thread obtained last: a trace control is built for every
// level test, nearly always for the channel this thread asked for last.
thread_local ChannelEntry* tlsRecentEntry QIMHOST_FAST_TLS = nullptr;

void ForgetRecentChannel() noexcept { tlsRecentEntry = nullptr; }

[[gnu::noinline]] ChannelEntry& ObtainAndRemember(const char* name) noexcept {
  // A signal handler on a thread that holds the registry's lock: only a
  // name that has its entry already.
  if (HoldsLock(kHeldRegistry)) {
    ChannelEntry* const known = StartedRegistry().lookup(name);
    return known != nullptr ? *known : EntryWithoutMemory();
  }
  try {
    ResumeSettingsFileWatcher();
    ChannelEntry& entry = StartedRegistry().obtain(name);
    tlsRecentEntry = &entry;
    return entry;
  } catch (const std::exception&) {
    return EntryWithoutMemory();
  }
}

}  // namespace

ChannelRegistry& StartedRegistry() {
  static ChannelRegistry* const registry = Start();
  return *registry;
}

ChannelEntry& ObtainChannel(const char* name) noexcept {
  const char* const key = name != nullptr ? name : "";
  ChannelEntry* const recent = tlsRecentEntry;
  // An entry's name never changes nor goes away: its own text is that entry
  // with no comparison.
  if (recent != nullptr && (recent->name.data() == key ||
                            std::strcmp(recent->name.data(), key) == 0)) {
    return *recent;
  }
  return ObtainAndRemember(key);
}

int ApplySettings(const char* text, const char* source) noexcept {
  try {
    return ApplyParsed(StartedRegistry(), ParseTraceSettings(text, source));
  } catch (const std::exception&) {
    return -1;
  }
}

TraceFileChange SetTraceFile(const char* path, const char* limit) noexcept {
  try {
    // Started first, so that QIM_TRACE_FILE, read at the start, comes
    // before.
    StartedRegistry();
    return ChangeTraceFile(path, limit);
  } catch (const std::exception&) {
    // Memory ran out: lines go on where they went.
    return TraceFileChange::kNotOpened;
  }
}

}  // namespace qimhost
