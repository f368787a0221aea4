#include "internal/QIMTraceFacility.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "QIMTrace.h"
#include "internal/QIMPlatform.h"
#include "internal/QIMTraceWriter.h"

namespace qimhost {
namespace {

// ---- Level ranges, packed in one 64-bit word -------------------------------

constexpr std::uint64_t Pack(int min, int max) noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(min)) << 32) |
         static_cast<std::uint32_t>(max);
}
constexpr int UnpackMin(std::uint64_t word) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(word >> 32));
}
constexpr int UnpackMax(std::uint64_t word) noexcept {
  return static_cast<int>(static_cast<std::uint32_t>(word));
}

// Valid settings always have min <= max, which leaves the words with
// min > max free for these two states.
constexpr std::uint64_t kEmptyRange = Pack(INT_MAX, INT_MIN);
// A channel nobody configured: every level while its flag is set, none
// while it is clear.
constexpr std::uint64_t kFollowsFlag = Pack(INT_MAX, INT_MIN + 1);
constexpr std::uint64_t kEveryLevel = Pack(INT_MIN, INT_MAX);

std::uint64_t EffectiveRange(const ChannelEntry& entry) noexcept {
  const std::uint64_t word = entry.range.load(std::memory_order_relaxed);
  if (word != kFollowsFlag) return word;
  return entry.flag.load(std::memory_order_relaxed) != 0 ? kEveryLevel
                                                         : kEmptyRange;
}

bool Shows(const ChannelEntry& entry, int level) noexcept {
  if (entry.flag.load(std::memory_order_relaxed) == 0) return false;
  const std::uint64_t word = entry.range.load(std::memory_order_relaxed);
  // The range first, as every configured channel has one: kFollowsFlag,
  // whose minimum lies above its maximum, holds no level.
  if (level >= UnpackMin(word) && level <= UnpackMax(word)) return true;
  return word == kFollowsFlag;
}

// ---- Observer (test seam) ---------------------------------------------------

std::atomic<TraceObserver*> gObserver{nullptr};
std::atomic<int> gOpenChannels{0};

TraceObserver* Observer() noexcept {
  return gObserver.load(std::memory_order_acquire);
}

// ---- The facility ----------------------------------------------------------

void EndThread(void* lines);

// Process-wide state. Built on first use and never destroyed: threads that
// still trace while the process exits must find it intact.
class Facility {
 public:
  Facility() {
    InitThreadValue(EndThread);
    AtFork(&Facility::PrepareFork, &Facility::AfterFork);
    apply(ReadEnvironment("QIM_TRACE"), "QIM_TRACE");
    openTraceFile(ReadEnvironment("QIM_TRACE_FILE"));
  }

  static Facility& Get() {
    static Facility* const facility = new Facility;
    return *facility;
  }

  ChannelEntry& obtain(const char* name) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char* p = name; *p != '\0'; ++p) {
      hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    }
    std::atomic<ChannelEntry*>& bucket = buckets_[hash % kBuckets];
    if (ChannelEntry* found = find(bucket, name)) return *found;
    const std::lock_guard<std::mutex> hold(lock_);
    if (ChannelEntry* found = find(bucket, name)) return *found;
    auto* entry = new ChannelEntry(name);
    const auto own = named_.find(name);
    if (own != named_.end()) {
      entry->hasOwnSetting = true;
      Set(*entry, own->second);
    } else if (hasStar_) {
      Set(*entry, star_);
    } else {
      entry->range.store(kFollowsFlag, std::memory_order_relaxed);
    }
    entry->next.store(bucket.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
    bucket.store(entry, std::memory_order_release);
    return *entry;
  }

  int apply(const char* text, const char* source) {
    const ParsedSettings parsed = ParseTraceSettings(text, source);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      applyLocked(parsed.entries);
    }
    // Outside the lock: a standard error that blocks must not hold up the
    // channels and settings of other threads.
    for (const std::string& warning : parsed.warnings) Warn(warning);
    return static_cast<int>(parsed.warnings.size());
  }

  std::mutex& lock() { return lock_; }

  OutputHandle outputFor(Output output) const noexcept {
    if (traceFile_ != kNoOutput) return traceFile_;
    return output == Output::kStandardOutput ? StandardOutputHandle()
                                             : StandardErrorHandle();
  }

 private:
  static constexpr std::size_t kBuckets = 64;

  static ChannelEntry* find(const std::atomic<ChannelEntry*>& bucket,
                            const char* name) noexcept {
    for (ChannelEntry* entry = bucket.load(std::memory_order_acquire);
         entry != nullptr;
         entry = entry->next.load(std::memory_order_acquire)) {
      if (std::strcmp(entry->name.data(), name) == 0) return entry;
    }
    return nullptr;
  }

  static void Set(ChannelEntry& entry, const ChannelSetting& setting) noexcept {
    switch (setting.kind) {
      case ChannelSetting::Kind::kAllLevels:
        entry.range.store(kEveryLevel, std::memory_order_relaxed);
        entry.flag.store(1, std::memory_order_relaxed);
        break;
      case ChannelSetting::Kind::kRange:
        entry.range.store(Pack(setting.min, setting.max),
                          std::memory_order_relaxed);
        entry.flag.store(1, std::memory_order_relaxed);
        break;
      case ChannelSetting::Kind::kOff:
        entry.flag.store(0, std::memory_order_relaxed);
        entry.range.store(kEmptyRange, std::memory_order_relaxed);
        break;
    }
  }

  // Under lock_. Later entries override earlier ones, as they are applied in
  // order; "*" reaches only the channels that no entry named.
  void applyLocked(const std::vector<SettingEntry>& entries) {
    for (const SettingEntry& setting : entries) {
      const bool star = setting.name == "*";
      if (star) {
        hasStar_ = true;
        star_ = setting.setting;
      } else {
        named_[setting.name] = setting.setting;
      }
      for (auto& bucket : buckets_) {
        for (ChannelEntry* entry = bucket.load(std::memory_order_relaxed);
             entry != nullptr;
             entry = entry->next.load(std::memory_order_relaxed)) {
          if (star ? !entry->hasOwnSetting
                   : setting.name == entry->name.data()) {
            entry->hasOwnSetting = entry->hasOwnSetting || !star;
            Set(*entry, setting.setting);
          }
        }
      }
    }
  }

  void openTraceFile(const char* path) {
    if (path == nullptr) return;
    std::string reason;
    const OutputHandle file = OpenForAppending(path, reason);
    if (file == kNoOutput) {
      Warn("QIM_TRACE_FILE: cannot open \"" + EscapeForDisplay(path) +
           "\": " + reason + "; traces stay on their channels' outputs");
      return;
    }
    traceFile_ = file;
  }

  static void Warn(const std::string& line) {
    const std::string text = line + "\n";
    WriteLine(StandardErrorHandle(), text.data(), text.size());
  }

  static void PrepareFork() {
    Get().lock_.lock();
    WriterPrepareFork();
  }
  static void AfterFork() {
    WriterAfterFork();
    Get().lock_.unlock();
  }

  std::mutex lock_;
  std::atomic<ChannelEntry*> buckets_[kBuckets] = {};
  std::unordered_map<std::string, ChannelSetting> named_;  // under lock_
  bool hasStar_ = false;                                   // under lock_
  ChannelSetting star_;                                    // under lock_
  OutputHandle traceFile_ = kNoOutput;  // set before any line can be written
};

// ---- Lines gathered per thread and channel ----------------------------------

struct PendingLine {
  const ChannelEntry* entry;
  Output output;
  bool begun;
  InlineText text;
};

// A line far longer than usual leaves its buffer behind; beyond this size
// the buffer is given back once the line is out.
constexpr std::size_t kKeptCapacity = std::size_t{64} * 1024;

int LineLength(int requested) noexcept {
  constexpr int kLargestReserve = 1 << 20;
  if (requested < 0) return 0;
  return requested > kLargestReserve ? kLargestReserve : requested;
}

// Gives back the buffer of a line far longer than usual, keeping the room
// its channel asks for.
[[gnu::noinline]] void Shrink(PendingLine& line, int lineLength) {
  line.text = InlineText();
  line.text.reserve(static_cast<std::size_t>(LineLength(lineLength)));
}

// Ends the line and writes it out. Returns 1, a line written.
int Emit(PendingLine& line, int lineLength) {
  line.text.append("\n", 1);
  if (TraceObserver* observer = Observer()) {
    observer->onOutput(line.text.data(), line.text.size());
  } else {
    WriteLine(Facility::Get().outputFor(line.output), line.text.data(),
              line.text.size());
  }
  line.begun = false;
  if (line.text.capacity() > kKeptCapacity) {
    Shrink(line, lineLength);
  } else {
    line.text.clear();
  }
  return 1;
}

class ThreadLines {
 public:
  // The line used last is tried first: a thread mostly writes to one
  // channel at a time.
  PendingLine* find(const ChannelEntry* entry) noexcept {
    if (recent_ != nullptr && recent_->entry == entry) return recent_;
    return findOther(entry);
  }
  PendingLine* recent() const noexcept { return recent_; }

  PendingLine& obtain(const ChannelEntry* entry, Output output,
                      int lineLength) {
    PendingLine* line = find(entry);
    if (line == nullptr) line = &add(entry, lineLength);
    line->output = output;
    return *line;
  }

  // Writes every unfinished line, each with a line end of its own.
  void flushAll() {
    for (PendingLine& line : lines_) {
      if (line.begun) static_cast<void>(Emit(line, 0));
    }
  }

  // The list of every thread's lines, under the facility's lock.
  ThreadLines* previous = nullptr;
  ThreadLines* next = nullptr;

 private:
  [[gnu::noinline]] PendingLine* findOther(const ChannelEntry* entry) noexcept {
    for (PendingLine& line : lines_) {
      if (line.entry == entry) return recent_ = &line;
    }
    return nullptr;
  }

  // Once per thread and channel: kept out of the path of every piece.
  [[gnu::noinline]] PendingLine& add(const ChannelEntry* entry,
                                     int lineLength) {
    // Adding may move every line.
    recent_ = nullptr;
    lines_.push_back(
        PendingLine{entry, Output::kStandardError, false, InlineText()});
    PendingLine& line = lines_.back();
    line.text.reserve(static_cast<std::size_t>(lineLength));
    return *(recent_ = &line);
  }

  std::vector<PendingLine> lines_;
  PendingLine* recent_ = nullptr;  // in lines_, or null
};

// The thread's lines are the thread's value (QIMPlatform.h): it stays
// readable while the thread's other thread_local objects are destroyed, so
// tracing from their destructors works.
ThreadLines* ThisThreadLines() noexcept {
  return static_cast<ThreadLines*>(ThreadValue());
}

// The entry this thread obtained last.
thread_local ChannelEntry* tlsRecentEntry QIMHOST_FAST_TLS = nullptr;

// Every thread's lines, under the facility's lock. In the child of a fork(),
// the lines of the threads that did not follow it are theirs to write, in
// the parent, and cannot be freed safely either (a thread may have been
// changing them): this list keeps them reachable rather than lost.
ThreadLines* gAllLines = nullptr;

void Unlink(ThreadLines* lines) noexcept {
  (lines->previous != nullptr ? lines->previous->next : gAllLines) =
      lines->next;
  if (lines->next != nullptr) lines->next->previous = lines->previous;
}

// Flushes and frees the lines of a thread that ends.
void Release(ThreadLines* lines) {
  lines->flushAll();
  {
    const std::lock_guard<std::mutex> hold(Facility::Get().lock());
    Unlink(lines);
  }
  delete lines;
}

[[gnu::noinline]] ThreadLines& StartThreadLines() {
  auto* lines = new ThreadLines;
  {
    const std::lock_guard<std::mutex> hold(Facility::Get().lock());
    lines->next = gAllLines;
    if (gAllLines != nullptr) gAllLines->previous = lines;
    gAllLines = lines;
  }
  // EndThread flushes and frees it when the thread ends.
  SetThreadValue(lines);
  return *lines;
}

ThreadLines& CurrentLines() {
  ThreadLines* const lines = ThisThreadLines();
  return lines != nullptr ? *lines : StartThreadLines();
}

void EndThread(void* lines) {
  auto* ending = static_cast<ThreadLines*>(lines);
  if (ThisThreadLines() == ending) SetThreadValue(nullptr);
  Release(ending);
}

// At exit, after the program's own static objects (which were built after
// this library was loaded) are gone: write the exiting thread's unfinished
// lines.
struct ExitFlush {
  ExitFlush() = default;
  ExitFlush(const ExitFlush&) = delete;
  ExitFlush& operator=(const ExitFlush&) = delete;
  ~ExitFlush() {
    ThreadLines* lines = ThisThreadLines();
    if (lines == nullptr) return;
    SetThreadValue(nullptr);
    Release(lines);
  }
};
ExitFlush gExitFlush;

// Looks `name` up in the facility, and makes it this thread's recent entry.
[[gnu::noinline]] ChannelEntry& ObtainAndRemember(const char* name) {
  ChannelEntry& entry = Facility::Get().obtain(name);
  tlsRecentEntry = &entry;
  return entry;
}

// This thread's line of the channel, started when it has none, with its
// output taken from the channel that writes to it now.
[[gnu::noinline]] PendingLine& ObtainLine(const ChannelEntry& entry,
                                          Output output, int lineLength) {
  return CurrentLines().obtain(&entry, output, LineLength(lineLength));
}

PendingLine& LineOf(const ChannelEntry& entry, Output output, int lineLength) {
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->recent() : nullptr;
  if (line == nullptr || line->entry != &entry) {
    return ObtainLine(entry, output, lineLength);
  }
  line->output = output;
  return *line;
}

// A piece that the channel shows.
int AppendPiece(const ChannelEntry& entry, Output output, int lineLength,
                const char* text) {
  PendingLine& line = LineOf(entry, output, lineLength);
  line.text.append(text, std::strlen(text));
  line.begun = true;
  return 1;
}

// A piece while a test observes the channels. Apart, so that the path of
// every other piece makes no call before its copy.
[[gnu::noinline]] int PutObserved(TraceObserver& observer, ChannelEntry& entry,
                                  Output output, int lineLength, int level,
                                  const char* text) {
  observer.onPut(entry.name.data(), level, text);
  if (!Shows(entry, level)) return 0;
  return AppendPiece(entry, output, lineLength, text);
}

// Adds `text` to this thread's current line of the channel when the
// channel shows `level`. Returns 1 when the text was shown.
int PutPiece(ChannelEntry& entry, Output output, int lineLength, int level,
             const char* text) {
  if (text == nullptr) return 0;
  if (TraceObserver* observer = Observer()) {
    return PutObserved(*observer, entry, output, lineLength, level, text);
  }
  if (!Shows(entry, level)) return 0;
  return AppendPiece(entry, output, lineLength, text);
}

// Writes this thread's line of the channel (`line`, or a new one when
// null), after `text` when it is not null.
[[gnu::noinline]] int FinishLine(PendingLine* line, const ChannelEntry& entry,
                                 Output output, int lineLength,
                                 const char* text) {
  if (line == nullptr) line = &ObtainLine(entry, output, lineLength);
  line->output = output;
  if (text != nullptr) line->text.append(text, std::strlen(text));
  return Emit(*line, lineLength);
}

int EndUnobserved(const ChannelEntry& entry, Output output, int lineLength,
                  int level, const char* text) {
  const bool shown = Shows(entry, level);
  ThreadLines* const lines = ThisThreadLines();
  PendingLine* const line = lines != nullptr ? lines->find(&entry) : nullptr;
  if (!shown && (line == nullptr || !line->begun)) return 0;
  // The module ends its lines with "": then the line is written as it is.
  if (line != nullptr && (!shown || text == nullptr || text[0] == '\0')) {
    line->output = output;
    return Emit(*line, lineLength);
  }
  return FinishLine(line, entry, output, lineLength, shown ? text : nullptr);
}

[[gnu::noinline]] int EndObserved(TraceObserver& observer, ChannelEntry& entry,
                                  Output output, int lineLength, int level,
                                  const char* text) {
  observer.onLineEnd(entry.name.data(), level, text != nullptr ? text : "");
  return EndUnobserved(entry, output, lineLength, level, text);
}

// Ends this thread's current line of the channel and writes it: when
// `level` is shown (`text` then ends the line), or when the line has
// already begun to be shown. Returns 1 when a line was written.
int EndLine(ChannelEntry& entry, Output output, int lineLength, int level,
            const char* text) {
  if (TraceObserver* observer = Observer()) {
    return EndObserved(*observer, entry, output, lineLength, level, text);
  }
  return EndUnobserved(entry, output, lineLength, level, text);
}

}  // namespace

ChannelEntry& ObtainChannel(const char* name) {
  const char* const key = name != nullptr ? name : "";
  // A trace control is built for every level test, nearly always for the
  // channel this thread asked for last. Entries live as long as the
  // process, so the pointer stays valid.
  ChannelEntry* const recent = tlsRecentEntry;
  if (recent != nullptr && std::strcmp(recent->name.data(), key) == 0) {
    return *recent;
  }
  return ObtainAndRemember(key);
}

int LevelMin(const ChannelEntry& entry) noexcept {
  return UnpackMin(EffectiveRange(entry));
}

int LevelMax(const ChannelEntry& entry) noexcept {
  return UnpackMax(EffectiveRange(entry));
}

int ApplySettings(const char* text, const char* source) {
  return Facility::Get().apply(text, source);
}

void SetChannelRange(ChannelEntry& entry, int min, int max) noexcept {
  entry.range.store(min <= max ? Pack(min, max) : kEmptyRange,
                    std::memory_order_relaxed);
}

void CountChannel(int change) noexcept {
  gOpenChannels.fetch_add(change, std::memory_order_relaxed);
}

int OpenChannels() noexcept {
  return gOpenChannels.load(std::memory_order_relaxed);
}

void SetTraceObserver(TraceObserver* observer) noexcept {
  gObserver.store(observer, std::memory_order_release);
}

ChannelState SaveChannel(ChannelEntry& entry) {
  const std::lock_guard<std::mutex> hold(Facility::Get().lock());
  return ChannelState{entry.flag.load(std::memory_order_relaxed),
                      entry.range.load(std::memory_order_relaxed),
                      entry.hasOwnSetting};
}

void RestoreChannel(ChannelEntry& entry, const ChannelState& state) {
  const std::lock_guard<std::mutex> hold(Facility::Get().lock());
  entry.range.store(state.range, std::memory_order_relaxed);
  entry.flag.store(state.flag, std::memory_order_relaxed);
  entry.hasOwnSetting = state.hasOwnSetting;
}

}  // namespace qimhost

// A channel's pieces and line ends are defined here, beside the lines they
// fill, so that each is one call into the host.
int QIMTrace::TraPut(int level, const char* text) {
  return qimhost::PutPiece(*entry_, static_cast<qimhost::Output>(output_),
                           lineLength_, level, text);
}

int QIMTrace::TraPutLN(int level, const char* text) {
  return qimhost::EndLine(*entry_, static_cast<qimhost::Output>(output_),
                          lineLength_, level, text);
}
