// The trace file of long-running programs: per-process names, the size
// limit and its rotation, following a file that another program renamed,
// removed or truncated, and warnings when lines cannot be written. Child
// processes trace; the test reads the files they leave.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "endtoend/EndToEnd.h"
#include "support/ChildProcess.h"
#include "support/ChildTexts.h"
#include "support/Folders.h"

namespace {

namespace fs = std::filesystem;
using qimtest::ChildResult;
using qimtest::ErrorOutput;
using qimtest::SplitLines;
using qimtest::TraceChildPath;
using Strings = std::vector<std::string>;

// The head of a WARNING line of the services, and its length.
const std::regex kTaggedLine(
    R"(\[FLPTRACES\] - \d\d-\d\d-\d\d \d\d:\d\d:\d\d - WARNING - (.+) - (\d+))");
constexpr std::size_t kHeadLength = 41;

Strings TraceEnvironment(const Strings& given) {
  Strings env = {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE",
                 "QIM_TRACE_FILE_LIMIT"};
  env.insert(env.end(), given.begin(), given.end());
  return env;
}

ChildResult RunWithFlpTraces(const Strings& args, const Strings& environment) {
  return qimtest::RunChild(TraceChildPath(), args,
                           TraceEnvironment(environment));
}

// Runs `processes` children with `args` + "pN" at once: each waits for the
// end of its input, so they start writing together once all are running.
// `whileRunning` runs once they are let go. `wrapper`, when given, is the
// command that runs each child.
std::vector<ChildResult> RunTogether(
    int processes, const Strings& args, const Strings& environment,
    const std::function<void()>& whileRunning = [] {},
    const Strings& wrapper = {}) {
  int gate[2];
  EXPECT_TRUE(qimtest::OpenPipe(gate));
  std::vector<qimtest::RunningChild> children;
  for (int p = 0; p < processes; ++p) {
    Strings all(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
    if (!wrapper.empty()) all.push_back(TraceChildPath());
    all.push_back("gated");
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("p" + std::to_string(p));
    children.push_back(qimtest::StartChild(
        wrapper.empty() ? TraceChildPath() : wrapper[0], all,
        TraceEnvironment(environment), ErrorOutput::kCaptured, gate[0]));
  }
  close(gate[0]);
  close(gate[1]);
  whileRunning();
  std::vector<ChildResult> results;
  results.reserve(children.size());
  for (const qimtest::RunningChild& child : children) {
    results.push_back(qimtest::FinishChild(child));
  }
  return results;
}

// The command that runs a child with a read-only /dev/shm of its own, in a
// mount namespace of its own; empty where this process may not make one
// (only root may, with unshare(1)), or on Windows, which has none.
// With `alsoRun`, /run too is read-only: root has no folder of its own for
// what the processes share.
Strings ReadOnlySharedMemory(bool alsoRun = false) {
#if defined(_WIN32)
  static_cast<void>(alsoRun);
  return {};
#else
  const Strings command = {
      "/usr/bin/unshare",
      "-m",
      "/bin/sh",
      "-c",
      std::string("mount -t tmpfs -o ro none /dev/shm && ") +
          (alsoRun ? "mount -t tmpfs -o ro none /run && " : "") + "exec \"$@\"",
      "sh"};
  if (geteuid() != 0 || access(command[0].c_str(), X_OK) != 0) return {};
  const ChildResult probe =
      qimtest::RunChild(command[0], Strings(command.begin() + 1, command.end()),
                        {}, ErrorOutput::kCaptured);
  return probe.exitCode == 0 ? command : Strings{};
#endif
}

std::string ReadFile(const fs::path& path) {
  return qimtest::ReadNamedFile(path.u8string());
}

// A folder of its own for each test, removed with everything in it.
class Folder {
 public:
  explicit Folder(const char* name)
      : path_(fs::path(testing::TempDir()) /
              ("qimflp-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  // Paths and names in UTF-8.
  std::string path() const { return path_.u8string(); }
  std::string file(const std::string& name) const {
    return (path_ / fs::u8path(name)).u8string();
  }
  // The names of the files in the folder, sorted.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) {
      found.insert(entry.path().filename().u8string());
    }
    return found;
  }

 private:
  fs::path path_;
};

// The tagged lines of one file, in order: tag and index of each.
struct TaggedLines {
  std::vector<std::pair<std::string, int>> lines;
  std::vector<std::string> other;  // lines that are not tagged lines
  bool endsWithLineEnd = true;
};

TaggedLines ReadTagged(const std::string& text) {
  TaggedLines read;
  read.endsWithLineEnd = text.empty() || text.back() == '\n';
  std::smatch match;
  for (const std::string& line : SplitLines(text)) {
    // Far longer than a tagged line; std::regex would recurse through it.
    if (line.size() < 256 && std::regex_match(line, match, kTaggedLine)) {
      read.lines.emplace_back(match[1], std::stoi(match[2]));
    } else {
      read.other.push_back(line);
    }
  }
  return read;
}

// The files of a rotated trace file FILE, FILE.1 ... FILE.n, newest first.
struct RotatedFiles {
  Strings names;
  std::vector<std::uint64_t> sizes;
  std::vector<TaggedLines> contents;
};

RotatedFiles ReadRotated(const Folder& folder, const std::string& name) {
  RotatedFiles files;
  const std::set<std::string> present = folder.names();
  for (int n = 0;; ++n) {
    const std::string file = n == 0 ? name : name + "." + std::to_string(n);
    if (present.count(file) == 0) break;
    files.names.push_back(file);
    const std::string text = ReadFile(folder.file(file));
    files.sizes.push_back(text.size());
    files.contents.push_back(ReadTagged(text));
  }
  return files;
}

// Checks that the files hold whole lines only, each tag's lines in order
// from the oldest file to the newest, each index once, and for each tag of
// `written` its last `expected` indices exactly (all of them, the latest
// ones kept, or none when it has no entry). Counts the lines found in
// `found`.
testing::AssertionResult LinesInOrder(
    const RotatedFiles& files, const std::map<std::string, int>& written,
    const std::map<std::string, int>& expected, int& found) {
  std::map<std::string, int> next;  // the index each tag must show next
  std::map<std::string, int> counts;
  found = 0;
  for (std::size_t i = files.contents.size(); i-- > 0;) {
    const TaggedLines& file = files.contents[i];
    if (!file.other.empty() || !file.endsWithLineEnd) {
      return testing::AssertionFailure()
             << files.names[i] << " holds a torn line: "
             << (file.other.empty() ? "its last" : file.other.front());
    }
    for (const auto& [tag, index] : file.lines) {
      const auto first = next.find(tag);
      if (first != next.end() && index != first->second) {
        return testing::AssertionFailure()
               << files.names[i] << ": " << tag << " - " << index << " where "
               << first->second << " was due";
      }
      next[tag] = index + 1;
      ++counts[tag];
      ++found;
    }
  }
  for (const auto& [tag, lines] : written) {
    const auto kept = expected.find(tag);
    const int want = kept != expected.end() ? kept->second : 0;
    if (counts[tag] != want || (want != 0 && next[tag] != lines)) {
      return testing::AssertionFailure()
             << tag << ": " << counts[tag] << " lines up to " << next[tag] - 1
             << ", expected the last " << want << " of " << lines;
    }
  }
  return testing::AssertionSuccess();
}

// The lines "many" writes: "HEAD - line - INDEX\n".
std::size_t ManyLineLength(int index) {
  return kHeadLength + std::string(" - line - ").size() +
         std::to_string(index).size() + 1;
}

// How many of `lines` lines of "many" each file holds, newest first, when
// a limit of `size` bytes keeps `keep` older files.
std::vector<int> ExpectedRotation(int lines, std::uint64_t size, int keep) {
  std::vector<int> oldestFirst = {0};
  std::uint64_t used = 0;
  for (int i = 0; i < lines; ++i) {
    const std::size_t length = ManyLineLength(i);
    if (used > 0 && used + length > size) {
      oldestFirst.push_back(0);
      used = 0;
    }
    used += length;
    ++oldestFirst.back();
  }
  std::vector<int> newestFirst(oldestFirst.rbegin(), oldestFirst.rend());
  if (newestFirst.size() > static_cast<std::size_t>(keep) + 1) {
    newestFirst.resize(static_cast<std::size_t>(keep) + 1);
  }
  return newestFirst;
}

TEST(TraceFileTest, NamesAndLimitsGiveTheseFilesAndWarnings) {
  const std::string sizeHelp =
      " is not a whole number of bytes of at least 1 with an optional unit: "
      "K, KB or KiB (1024 bytes), M, MB or MiB (1024 KiB), G, GB or GiB (1024 "
      "MiB), in any case";
  const std::string keepHelp = " is not a number of files from 1 to 1000";
  // A malformed SIZE leaves no limit; a malformed KEEP, SIZE with 3 older
  // files kept.
  const struct {
    std::string name;   // QIM_TRACE_FILE in the folder
    const char* limit;  // QIM_TRACE_FILE_LIMIT, or null
    std::string file;   // the file written ('#' for the process id)
    std::uint64_t size;
    int keep;
    std::string warning;
  } kCases[] = {
      {"plain.log", nullptr, "plain.log", 0, 0, ""},
      {"pid-%p.log", nullptr, "pid-#.log", 0, 0, ""},
      {"%p.%p", nullptr, "#.#", 0, 0, ""},
      {"percent-%%.log", nullptr, "percent-%.log", 0, 0, ""},
      {"percent-%%p.log", nullptr, "percent-%p.log", 0, 0, ""},
      {"other-%x.log", nullptr, "other-%x.log", 0, 0, "%x"},
      {"other-%p-%d-%.log", nullptr, "other-#-%d-%.log", 0, 0, "%d"},
      {"ends-with-%", nullptr, "ends-with-%", 0, 0, "%"},
      {"t.log", "1000", "t.log", 1000, 3, ""},
      {"t.log", "1K", "t.log", 1024, 3, ""},
      {"t.log", "1K,1", "t.log", 1024, 1, ""},
      {"t.log", " 2K , 5 ", "t.log", 2048, 5, ""},
      {"t.log", "3000,1000", "t.log", 3000, 1000, ""},
      {"t.log", "1M", "t.log", 1U << 20, 3, ""},
      {"t.log", "1G,2", "t.log", 1U << 30, 2, ""},
      // Each unit, in any case, with blanks before it or none.
      {"t.log", "10k", "t.log", 10240, 3, ""},
      {"t.log", "10 K", "t.log", 10240, 3, ""},
      {"t.log", "2KB,2", "t.log", 2048, 2, ""},
      {"t.log", "2kb", "t.log", 2048, 3, ""},
      {"t.log", "1KiB,1", "t.log", 1024, 1, ""},
      {"t.log", "3 KIB", "t.log", 3072, 3, ""},
      {"t.log", "1m", "t.log", 1U << 20, 3, ""},
      {"t.log", "1 MB", "t.log", 1U << 20, 3, ""},
      {"t.log", "1MiB,5", "t.log", 1U << 20, 5, ""},
      {"t.log", "1g", "t.log", 1U << 30, 3, ""},
      {"t.log", "1GB,2", "t.log", 1U << 30, 2, ""},
      {"t.log", "1GiB", "t.log", 1U << 30, 3, ""},
      {"t.log", "", "t.log", 0, 0, "\"\": no SIZE"},
      {"t.log", ",3", "t.log", 0, 0, "\",3\": no SIZE"},
      {"t.log", "0", "t.log", 0, 0, "\"0\": SIZE \"0\"" + sizeHelp},
      {"t.log", "0K", "t.log", 0, 0, "\"0K\": SIZE \"0K\"" + sizeHelp},
      {"t.log", "K", "t.log", 0, 0, "\"K\": SIZE \"K\"" + sizeHelp},
      {"t.log", "KB", "t.log", 0, 0, "\"KB\": SIZE \"KB\"" + sizeHelp},
      {"t.log", "10X", "t.log", 0, 0, "\"10X\": SIZE \"10X\"" + sizeHelp},
      {"t.log", "10B", "t.log", 0, 0, "\"10B\": SIZE \"10B\"" + sizeHelp},
      {"t.log", "10KBB", "t.log", 0, 0, "\"10KBB\": SIZE \"10KBB\"" + sizeHelp},
      {"t.log", "10Ki", "t.log", 0, 0, "\"10Ki\": SIZE \"10Ki\"" + sizeHelp},
      {"t.log", "10 K B", "t.log", 0, 0,
       "\"10 K B\": SIZE \"10 K B\"" + sizeHelp},
      {"t.log", "-1", "t.log", 0, 0, "\"-1\": SIZE \"-1\"" + sizeHelp},
      {"t.log", "1.5K", "t.log", 0, 0, "\"1.5K\": SIZE \"1.5K\"" + sizeHelp},
      {"t.log", "9999999999G", "t.log", 0, 0,
       "\"9999999999G\": SIZE \"9999999999G\"" + sizeHelp},
      {"t.log", "1K\x1b", "t.log", 0, 0,
       "\"1K\\x1b\": SIZE \"1K\\x1b\"" + sizeHelp},
      {"t.log", "10K,", "t.log", 10240, 3, "\"10K,\": KEEP \"\"" + keepHelp},
      {"t.log", "10K,0", "t.log", 10240, 3, "\"10K,0\": KEEP \"0\"" + keepHelp},
      {"t.log", "10K,1001", "t.log", 10240, 3,
       "\"10K,1001\": KEEP \"1001\"" + keepHelp},
      {"t.log", "10K,x", "t.log", 10240, 3, "\"10K,x\": KEEP \"x\"" + keepHelp},
      {"t.log", "10K,3,4", "t.log", 10240, 3,
       "\"10K,3,4\": KEEP \"3,4\"" + keepHelp},
  };
  constexpr int kLines = 300;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + " " + (c.limit != nullptr ? c.limit : "(no limit)"));
    const Folder folder("names");
    Strings env = {"QIM_TRACE_FILE=" + folder.file(c.name)};
    if (c.limit != nullptr) {
      env.push_back(std::string("QIM_TRACE_FILE_LIMIT=") + c.limit);
    }
    const ChildResult result =
        RunWithFlpTraces({"many", std::to_string(kLines)}, env);
    EXPECT_EQ(0, result.exitCode);
    std::string warning;
    if (!c.warning.empty() && c.limit == nullptr) {
      warning = "QIM_TRACE_FILE: \"" + folder.file(c.name) +
                "\" holds a '%' that is neither %p (the process id) nor %% "
                "(a '%'); it is used as written\n";
    } else if (!c.warning.empty()) {
      warning = "QIM_TRACE_FILE_LIMIT: malformed value " + c.warning + "; " +
                (c.size == 0 ? std::string("the trace file has no limit")
                             : "the trace file is limited to " +
                                   std::to_string(c.size) +
                                   " bytes and keeps 3 older files") +
                "\n";
    }
    EXPECT_EQ(warning, result.err);

    // The pattern of the file's name, '#' a process id.
    std::string pattern;
    for (const char ch : c.file) {
      pattern +=
          ch == '#' ? std::string("[0-9]+") : std::string("[") + ch + "]";
    }
    const std::set<std::string> names = folder.names();
    std::string name;
    for (const std::string& present : names) {
      if (std::regex_match(present, std::regex(pattern))) name = present;
    }
    if (name.empty()) {
      ADD_FAILURE() << "no file " << c.file;
      continue;
    }
    const RotatedFiles files = ReadRotated(folder, name);
    EXPECT_EQ(names.size(), files.names.size());
    std::vector<int> counts;
    for (const TaggedLines& file : files.contents) {
      counts.push_back(static_cast<int>(file.lines.size()));
    }
    EXPECT_EQ(c.size == 0 ? std::vector<int>{kLines}
                          : ExpectedRotation(kLines, c.size, c.keep),
              counts);
    int found = 0;
    const int kept = std::accumulate(counts.begin(), counts.end(), 0);
    EXPECT_TRUE(
        LinesInOrder(files, {{"line", kLines}}, {{"line", kept}}, found));
  }
}

TEST(TraceFileTest, LimitWithoutTraceFileIsWarnedAbout) {
  const ChildResult result =
      RunWithFlpTraces({"stream-activated"}, {"QIM_TRACE_FILE_LIMIT=1M"});
  EXPECT_EQ(
      "QIM_TRACE_FILE_LIMIT: ignored: QIM_TRACE_FILE is not set\n"
      "alpha 42\nbeta\n",
      result.err);
}

// Processes and threads appending to one limited file rotate it once
// between them: every line lands whole in exactly one file, in order, no
// file is above the limit, and KEEP older files are kept.
TEST(TraceFileTest, ProcessesRotateOneFileWithoutLosingLines) {
#if defined(_WIN32)
  constexpr int kLines = 1000;  // wine's locks are slow
#else
  constexpr int kLines = 2500;
#endif
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr std::uint64_t kLimit = std::uint64_t{16} * 1024;
  const struct {
    int keep;
    bool allKept;
    // Each process in a world of its own where nothing can be made in
    // /dev/shm, which shares no memory: they lock the file itself.
    bool withoutSharedMemory;
    // Nor in /run: a lock file in the trace file's folder, which only root
    // can write.
    bool withoutRun = false;
  } kCases[] = {{1000, true, false},
                {3, false, false},
                {1000, true, true},
                {1000, true, true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "KEEP " << c.keep
                 << (c.withoutSharedMemory ? ", without shared memory" : "")
                 << (c.withoutRun ? " nor /run" : ""));
    const Strings wrapper =
        c.withoutSharedMemory ? ReadOnlySharedMemory(c.withoutRun) : Strings{};
    if (c.withoutSharedMemory && wrapper.empty()) {
      std::printf(
          "[ SKIPPED  ] without shared memory: no world of its own "
          "can be made\n");
      continue;
    }
    const Folder folder("rotation");
    const std::vector<ChildResult> results = RunTogether(
        kProcesses,
        {"threads", std::to_string(kThreads), std::to_string(kLines)},
        {"QIM_TRACE_FILE=" + folder.file("t.log"),
         "QIM_TRACE_FILE_LIMIT=16K," + std::to_string(c.keep)},
        [] {}, wrapper);
    for (const ChildResult& result : results) {
      EXPECT_EQ(0, result.exitCode);
      EXPECT_EQ("", result.err);
    }
    const RotatedFiles files = ReadRotated(folder, "t.log");
    // Besides the lock file that stands in for /run: a hidden name.
    std::set<std::string> names = folder.names();
    if (c.withoutRun) {
      EXPECT_EQ(1U, names.erase(".t.log.qimflp-lock"));
    }
    EXPECT_EQ(names.size(), files.names.size());
    for (std::size_t i = 0; i < files.names.size(); ++i) {
      EXPECT_LE(files.sizes[i], kLimit) << files.names[i];
    }
    std::map<std::string, int> written;
    std::map<std::string, int> expected;
    for (int p = 0; p < kProcesses; ++p) {
      for (int t = 0; t < kThreads; ++t) {
        written["p" + std::to_string(p) + "t" + std::to_string(t)] = kLines;
      }
    }
    if (c.allKept) {
      expected = written;
    } else {
      // The older files hold the lines that went before; the kept ones, the
      // last lines of each writer.
      EXPECT_EQ(static_cast<std::size_t>(c.keep) + 1, files.names.size());
      for (const TaggedLines& file : files.contents) {
        for (const auto& line : file.lines) ++expected[line.first];
      }
    }
    int found = 0;
    EXPECT_TRUE(LinesInOrder(files, written, expected, found));
    if (c.allKept) {
      // Full files: a file was rotated only when the next line did not fit.
      for (std::size_t i = 1; i < files.names.size(); ++i) {
        EXPECT_GT(files.sizes[i] + 64, kLimit) << files.names[i];
      }
    }
    std::printf("KEEP %d%s: %d lines written, %d found in %zu files\n", c.keep,
                c.withoutSharedMemory ? " without shared memory" : "",
                kProcesses * kThreads * kLines, found, files.names.size());
  }
}

#if defined(_WIN32)
// The name of the mapping that the processes of one user share for the
// trace file `file`: its folder's volume and index, and a hash of its name
// in capitals.
std::wstring SharedMappingName(const Folder& folder, const std::string& file) {
  HANDLE handle =
      CreateFileW(fs::u8path(folder.path()).wstring().c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  std::wstring name = fs::u8path(file).wstring();
  CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
  std::uint64_t hash = 14695981039346656037ULL;
  for (const wchar_t c : name) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ULL;
  }
  wchar_t text[128];
  swprintf(text, 128, L"Local\\qimflp-limit-3-%llx-%llx-%llx",
           static_cast<unsigned long long>(info.dwVolumeSerialNumber),
           (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
               info.nFileIndexLow,
           static_cast<unsigned long long>(hash));
  return text;
}

// A mapping of the name the processes share, made first and filled with
// what is no state of theirs: they lock the file itself instead, and still
// rotate it between them without losing a line.
TEST(TraceFileTest, ProcessesRotateOneFileWhoseSharedNameWasTaken) {
  constexpr int kLines = 500;
  constexpr std::uint64_t kLimit = std::uint64_t{16} * 1024;
  const Folder folder("taken-name");
  HANDLE planted =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                         SharedMappingName(folder, "t.log").c_str());
  ASSERT_NE(nullptr, planted);
  ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  void* view = MapViewOfFile(planted, FILE_MAP_ALL_ACCESS, 0, 0, 4096);
  ASSERT_NE(nullptr, view);
  std::memset(view, 0xa5, 4096);
  const std::vector<ChildResult> results =
      RunTogether(4, {"threads", "2", std::to_string(kLines)},
                  {"QIM_TRACE_FILE=" + folder.file("t.log"),
                   "QIM_TRACE_FILE_LIMIT=16K,1000"});
  UnmapViewOfFile(view);
  CloseHandle(planted);
  for (const ChildResult& result : results) {
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
  }
  const RotatedFiles files = ReadRotated(folder, "t.log");
  EXPECT_EQ(folder.names().size(), files.names.size());
  std::map<std::string, int> written;
  for (int p = 0; p < 4; ++p) {
    for (int t = 0; t < 2; ++t) {
      written["p" + std::to_string(p) + "t" + std::to_string(t)] = kLines;
    }
  }
  int found = 0;
  EXPECT_TRUE(LinesInOrder(files, written, written, found));
  for (std::size_t i = 0; i < files.names.size(); ++i) {
    EXPECT_LE(files.sizes[i], kLimit) << files.names[i];
    if (i > 0) {
      EXPECT_GT(files.sizes[i] + 64, kLimit) << files.names[i];
    }
  }
}
#endif

TEST(TraceFileTest, LineLongerThanTheLimitGetsAFileOfItsOwn) {
  const Folder folder("long");
  const ChildResult result = RunWithFlpTraces(
      {"large", "2000"}, {"QIM_TRACE_FILE=" + folder.file("t.log"),
                          "QIM_TRACE_FILE_LIMIT=64K,1000"});
  EXPECT_EQ(0, result.exitCode);
  const std::string message = qimtest::LargeMessage();
  const RotatedFiles files = ReadRotated(folder, "t.log");
  int large = 0;
  int shortLines = 0;
  for (std::size_t i = 0; i < files.names.size(); ++i) {
    const std::string text = ReadFile(folder.file(files.names[i]));
    if (text.size() > message.size()) {
      ++large;
      // The long line alone, whole.
      EXPECT_EQ(1U, files.contents[i].other.size());
      EXPECT_EQ(0U, files.contents[i].lines.size());
      EXPECT_EQ(text.find('\n'), text.size() - 1);
      continue;
    }
    EXPECT_LE(files.sizes[i], 64U * 1024) << files.names[i];
    EXPECT_TRUE(files.contents[i].other.empty()) << files.names[i];
    shortLines += static_cast<int>(files.contents[i].lines.size());
  }
  EXPECT_EQ(1, large);
  EXPECT_EQ(2000, shortLines);
}

// Another program renames, removes or truncates the file while processes
// trace into it: each goes on into a new file at the path (or at the new
// end of the truncated one) within about a second, every line whole.
TEST(TraceFileTest, FileRenamedRemovedOrTruncatedIsFollowed) {
  enum class Change { kRename, kRemove, kTruncate };
  const struct {
    const char* what;
    Change change;
    const char* limit;
  } kCases[] = {
      {"renamed", Change::kRename, nullptr},
      {"renamed, with a limit", Change::kRename, "1G"},
      {"removed", Change::kRemove, nullptr},
      {"truncated", Change::kTruncate, nullptr},
  };
  constexpr int kProcesses = 3;
  constexpr int kLines = 300;  // one each 10 ms: 3 s
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Folder folder("follow");
    const std::string path = folder.file("t.log");
    const std::string moved = folder.file("moved.log");
    Strings env = {"QIM_TRACE_FILE=" + path};
    if (c.limit != nullptr) {
      env.push_back(std::string("QIM_TRACE_FILE_LIMIT=") + c.limit);
    }
    const auto change = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      switch (c.change) {
        case Change::kRename:
          fs::rename(path, moved);
          break;
        case Change::kRemove:
          fs::remove(path);
          break;
        case Change::kTruncate:
          fs::resize_file(path, 0);
          break;
      }
    };
    const std::vector<ChildResult> results = RunTogether(
        kProcesses, {"paced", std::to_string(kLines), "10"}, env, change);
    std::map<std::string, int> written;
    for (int p = 0; p < kProcesses; ++p) {
      EXPECT_EQ(0, results[static_cast<std::size_t>(p)].exitCode);
      EXPECT_EQ("", results[static_cast<std::size_t>(p)].err);
      written["p" + std::to_string(p)] = kLines;
    }
    const std::string text = ReadFile(path);
    EXPECT_EQ(std::string::npos, text.find('\0')) << "NUL bytes";
    const TaggedLines after = ReadTagged(text);
    RotatedFiles files;
    files.names = {"t.log"};
    files.contents = {after};
    std::map<std::string, int> expected;
    if (c.change == Change::kRename) {
      files.names.push_back("moved.log");
      files.contents.push_back(ReadTagged(ReadFile(moved)));
      expected = written;
    } else {
      for (const auto& line : after.lines) ++expected[line.first];
    }
    int found = 0;
    EXPECT_TRUE(LinesInOrder(files, written, expected, found));
    // The last second, at least, went to the file at the path.
    for (const auto& [tag, count] : expected) {
      int lines = 0;
      for (const auto& line : after.lines) lines += line.first == tag;
      EXPECT_GE(lines, 50) << tag;
      EXPECT_LT(lines, kLines) << tag << ": the change came after the end";
    }
  }
}

// A relative QIM_TRACE_FILE is taken from the working folder at start: a
// program that changes its folder later (a daemon's chdir("/"), a file
// dialog on Windows) still writes every line to that file, and a child that
// fork() makes afterwards writes to a file of its own beside it.
TEST(TraceFileTest, RelativeTraceFileStaysInTheFolderOfTheStart) {
  using Lines = std::vector<std::pair<std::string, int>>;
  const struct {
    const char* what;
    const char* name;
    const char* limit;  // a limited file looks at its path on every line
    const char* mode;
    Lines lines;  // of the file named for this process
    Lines child;  // of a forked child's file, if any
  } kCases[] = {
    {"one file",
     "trace.log",
     "1G",
     "stay",
     {{"before", 0},
      {"before", 1},
      {"before", 2},
      {"after", 0},
      {"after", 1},
      {"after", 2}},
     {}},
#if !defined(_WIN32)
    {"a file per process",
     "trace-%p.log",
     nullptr,
     "fork",
     {{"before", 0}, {"before", 1}, {"before", 2}},
     {{"child", 0}, {"child", 1}, {"child", 2}}},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Folder first("start-folder");
    const Folder second("later-folder");
    Strings env = {std::string("QIM_TRACE_FILE=") + c.name};
    if (c.limit != nullptr) {
      env.push_back(std::string("QIM_TRACE_FILE_LIMIT=") + c.limit);
    }
    // The child starts in the folder of this process.
    const fs::path here = fs::current_path();
    fs::current_path(first.path());
    const ChildResult result =
        RunWithFlpTraces({"across-folders", second.path(), c.mode}, env);
    fs::current_path(here);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(std::set<std::string>{}, second.names());
    const std::set<std::string> names = first.names();
    EXPECT_EQ(c.child.empty() ? 1U : 2U, names.size());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const TaggedLines read = ReadTagged(ReadFile(first.file(name)));
      EXPECT_EQ(Strings{}, read.other);
      const bool own = name == std::regex_replace(c.name, std::regex("%p"),
                                                  std::to_string(result.pid));
      EXPECT_EQ(own ? c.lines : c.child, read.lines);
    }
  }
}

// A program sets its trace file from its own configuration: the lines
// after each call go where it said, the file before is closed, and each
// problem is warned about as for the variables and told by the result.
TEST(TraceFileTest, ProgramSetsItsTraceFileWhileRunning) {
  const Folder folder("set");
  const std::string a = folder.file("a.log");
  const std::string b = folder.file("b.log");
  const std::string c = folder.file("c.log");
  const ChildResult result =
      RunWithFlpTraces({"set-trace-files", b, "-", "/nonexistent-dir/x.log",
                        "-", c, "10X", "-", "1M", a, "1K,1"},
                       {"QIM_TRACE_FILE=" + a});
  EXPECT_EQ(0, result.exitCode);
#if defined(__linux__)
  EXPECT_EQ(
      "result 0, open b.log\nresult 2, open b.log\nresult 1, open c.log\n"
      "result 0, open none\nresult 0, open a.log\n",
      result.out);
#else
  EXPECT_EQ(
      "result 0, open -\nresult 2, open -\nresult 1, open -\n"
      "result 0, open -\nresult 0, open -\n",
      result.out);
#endif
  EXPECT_EQ(
      "QIMTraSetTraceFile: cannot open \"/nonexistent-dir/x.log\": No such "
      "file or directory; traces stay in \"" +
          b +
          "\"\n"
          "QIMTraSetTraceFile limit: malformed value \"10X\": SIZE \"10X\" is "
          "not a whole number of bytes of at least 1 with an optional unit: K, "
          "KB or KiB (1024 bytes), M, MB or MiB (1024 KiB), G, GB or GiB (1024 "
          "MiB), in any case; the trace file has no limit\n"
          "QIMTraSetTraceFile limit: ignored: no path is given\n"
          "[FLPTRACES] - TIME - WARNING - s3 - 0\n"
          "[FLPTRACES] - TIME - WARNING - s3 - 1\n"
          "[FLPTRACES] - TIME - WARNING - s3 - 2\n",
      qimtest::MaskTime(result.err));
  using Lines = std::vector<std::pair<std::string, int>>;
  const auto tagged = [](const char* tag, int step) {
    const std::string name = tag + (step < 0 ? "" : std::to_string(step));
    return Lines{{name, 0}, {name, 1}, {name, 2}};
  };
  const auto joined = [](Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  EXPECT_EQ(joined(tagged("start", -1), tagged("s", 4)),
            ReadTagged(ReadFile(a)).lines);
  EXPECT_EQ(joined(tagged("s", 0), tagged("s", 1)),
            ReadTagged(ReadFile(b)).lines);
  EXPECT_EQ(tagged("s", 2), ReadTagged(ReadFile(c)).lines);
  EXPECT_EQ((std::set<std::string>{"a.log", "b.log", "c.log"}), folder.names());
}

// Threads trace while the program sets the trace file again and again, to
// one file, to another with a limit, and to none: every line is whole, in
// one of them, once, and each thread's lines are in order in each.
TEST(TraceFileTest, LinesStayWholeWhileTheTraceFileChanges) {
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  const Folder folder("switching");
  const std::string first = folder.file("first.log");
  const std::string second = folder.file("second.log");
  const ChildResult result =
      RunWithFlpTraces({"switching", std::to_string(kThreads),
                        std::to_string(kLines), first, second},
                       {});
  EXPECT_EQ(0, result.exitCode);
  int changes = 0;
  ASSERT_EQ(1, std::sscanf(result.out.c_str(), "changes %d", &changes))
      << result.out;
  EXPECT_GE(changes, 3);
  std::map<std::string, std::vector<int>> seen;
  for (const std::string& text :
       {ReadFile(first), ReadFile(second), result.err}) {
    const TaggedLines read = ReadTagged(text);
    EXPECT_TRUE(read.endsWithLineEnd);
    EXPECT_EQ(Strings{}, read.other);
    std::map<std::string, int> last;
    for (const auto& [tag, index] : read.lines) {
      const auto before = last.find(tag);
      EXPECT_TRUE(before == last.end() || before->second < index)
          << tag << " - " << index;
      last[tag] = index;
      seen[tag].push_back(index);
    }
  }
  ASSERT_EQ(static_cast<std::size_t>(kThreads), seen.size());
  std::vector<int> every(kLines);
  std::iota(every.begin(), every.end(), 0);
  for (auto& [tag, indices] : seen) {
    SCOPED_TRACE(tag);
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(every, indices);
  }
  std::printf("%d changes of the trace file while %d lines were traced\n",
              changes, kThreads * kLines);
}

#if !defined(_WIN32)
// The file refuses lines twice within a few seconds: the first failure is
// warned about, the second held back, as warnings of one cause are.
TEST(TraceFileTest, LinesThatCannotBeWrittenAreWarnedAboutOnceInAWhile) {
  const Folder folder("refused");
  const std::string path = folder.file("t.log");
  const std::string warning =
      "QIM_TRACE_FILE: cannot write to \"" + path +
      "\": File too large; lines are dropped until writing succeeds again\n";
  for (const char* limit : {"", "1G"}) {
    SCOPED_TRACE(*limit != '\0' ? "with a limit" : "without a limit");
    fs::remove(path);
    Strings env = {"QIM_TRACE_FILE=" + path};
    if (*limit != '\0')
      env.push_back(std::string("QIM_TRACE_FILE_LIMIT=") + limit);
    const ChildResult result = RunWithFlpTraces({"refused-lines"}, env);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(warning, result.err);
    RotatedFiles files;
    files.names = {"t.log"};
    files.contents = {ReadTagged(ReadFile(path))};
    int found = 0;
    EXPECT_TRUE(LinesInOrder(files, {{"before", 5}, {"free", 5}, {"end", 1}},
                             {{"before", 5}, {"free", 5}, {"end", 1}}, found));
    EXPECT_EQ(11, found);
  }
  // A full disk, for good.
  const ChildResult full =
      RunWithFlpTraces({"many", "200"}, {"QIM_TRACE_FILE=/dev/full"});
  EXPECT_EQ(0, full.exitCode);
  EXPECT_EQ(
      "QIM_TRACE_FILE: cannot write to \"/dev/full\": No space left on device; "
      "lines are dropped until writing succeeds again\n",
      full.err);
}

// A user who can write to the trace folder plants a link at the trace
// file's path, to a file of another's, before the program starts or while
// it runs: nothing is written through it, one warning says why, and the
// lines go where they would go without it. A link that the process's own
// user made in a folder nobody else can write is followed, and a hard link
// is refused only where others can write.
TEST(TraceFileTest, PlantedLinksAreNeverWrittenThrough) {
  enum class Plant { kSymbolicLink, kHardLink, kForeignSymbolicLink };
  const std::string kSymbolic =
      "a symbolic link in a folder that other users can write to";
  const std::string kHard =
      "a file with more than one hard link in a folder that other users can "
      "write to";
  const std::string kForeign =
      "a symbolic link that belongs to neither this user nor root";
  const struct Row {
    const char* what;
    mode_t folderMode;
    Plant plant;
    bool whileRunning;   // planted once the child runs, else before
    const char* limit;   // QIM_TRACE_FILE_LIMIT, or null
    std::string reason;  // of the refusal; empty when the link is followed
  } kRows[] = {
      {"symbolic link, group-writable folder", 0775, Plant::kSymbolicLink,
       false, nullptr, kSymbolic},
      {"hard link, group-writable folder", 0775, Plant::kHardLink, false,
       nullptr, kHard},
      {"another user's symbolic link", 0755, Plant::kForeignSymbolicLink, false,
       nullptr, kForeign},
      {"hard link, group-writable folder, limit", 0775, Plant::kHardLink, false,
       "1G", kHard},
      {"symbolic link while running", 0775, Plant::kSymbolicLink, true, nullptr,
       kSymbolic},
      {"symbolic link while running, limit", 0775, Plant::kSymbolicLink, true,
       "1G", kSymbolic},
      {"hard link while running, limit", 0775, Plant::kHardLink, true, "1G",
       kHard},
      {"own symbolic link, private folder", 0755, Plant::kSymbolicLink, false,
       nullptr, ""},
      {"hard link, private folder", 0755, Plant::kHardLink, false, nullptr, ""},
  };
  constexpr int kLines = 200;  // one each 10 ms: 2 s
  const std::string kTargetText = "another's file\n";
  struct Running {
    const Row* row;
    std::unique_ptr<Folder> folder;
    qimtest::RunningChild child;
  };
  std::vector<Running> runs;
  const auto plant = [](const Row& row, const std::string& target,
                        const std::string& at) {
    if (row.plant == Plant::kHardLink) {
      ASSERT_EQ(0, link(target.c_str(), at.c_str()));
      return;
    }
    ASSERT_EQ(0, symlink(target.c_str(), at.c_str()));
    if (row.plant == Plant::kForeignSymbolicLink) {
      ASSERT_EQ(0, lchown(at.c_str(), 1, 1));
    }
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    if (row.plant == Plant::kForeignSymbolicLink && geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: only root makes a link of another user\n",
                  row.what);
      continue;
    }
    const std::string name = "links-" + std::to_string(runs.size());
    Running run{&row, std::make_unique<Folder>(name.c_str()), {}};
    const std::string path = run.folder->file("t.log");
    const std::string target = run.folder->file("target");
    std::ofstream(target, std::ios::binary) << kTargetText;
    if (chmod(run.folder->path().c_str(), row.folderMode) != 0) {
      ADD_FAILURE() << "chmod " << run.folder->path();
      continue;
    }
    if (!row.whileRunning) plant(row, target, path);
    Strings env = {"QIM_TRACE_FILE=" + path};
    if (row.limit != nullptr) {
      env.push_back(std::string("QIM_TRACE_FILE_LIMIT=") + row.limit);
    }
    run.child = qimtest::StartChild(
        TraceChildPath(), {"paced", std::to_string(kLines), "10", "line"},
        TraceEnvironment(env));
    runs.push_back(std::move(run));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const Running& run : runs) {
    if (!run.row->whileRunning) continue;
    const std::string path = run.folder->file("t.log");
    fs::rename(path, run.folder->file("moved.log"));
    plant(*run.row, run.folder->file("target"), path);
  }
  for (Running& run : runs) {
    const Row& row = *run.row;
    SCOPED_TRACE(row.what);
    const ChildResult result = qimtest::FinishChild(run.child);
    EXPECT_EQ(0, result.exitCode);
    const std::string path = run.folder->file("t.log");
    const std::string target = ReadFile(run.folder->file("target"));
    RotatedFiles files;
    std::string warning;
    if (row.reason.empty()) {
      // Followed: the lines are in the file the link leads to.
      EXPECT_EQ(kTargetText, target.substr(0, kTargetText.size()));
      files.names = {"target"};
      files.contents = {ReadTagged(target.substr(kTargetText.size()))};
    } else if (row.whileRunning) {
      warning = "QIM_TRACE_FILE: cannot reopen \"" + path +
                "\": " + row.reason + "; lines go to the file opened before\n";
      EXPECT_EQ(kTargetText, target);
      files.names = {"moved.log"};
      files.contents = {ReadTagged(ReadFile(run.folder->file("moved.log")))};
    } else {
      warning = "QIM_TRACE_FILE: cannot open \"" + path + "\": " + row.reason +
                "; traces stay on their channels' outputs\n";
      EXPECT_EQ(kTargetText, target);
      files.names = {"standard error"};
      files.contents = {ReadTagged(result.err.substr(
          result.err.compare(0, warning.size(), warning) == 0 ? warning.size()
                                                              : 0))};
    }
    if (row.reason.empty() || row.whileRunning) {
      EXPECT_EQ(warning, result.err);
    } else {
      EXPECT_EQ(warning, result.err.substr(0, warning.size()));
    }
    int found = 0;
    EXPECT_TRUE(
        LinesInOrder(files, {{"line", kLines}}, {{"line", kLines}}, found));
  }
}

TEST(TraceFileTest, ForkedChildWritesToAFileOfItsOwn) {
  // Four threads keep writing while the main thread forks eight children,
  // each of which writes 100 lines and one left unfinished.
  const Folder folder("fork");
  const ChildResult result = RunWithFlpTraces(
      {"fork", "8", "100"}, {"QIM_TRACE_FILE=" + folder.file("t-%p.log")});
  EXPECT_EQ(0, result.exitCode);
  std::map<std::string, int> parent;
  for (const std::string& line : SplitLines(result.err)) {
    const std::size_t wrote = line.find(" wrote ");
    if (line[0] == 't' && wrote != std::string::npos) {
      parent[line.substr(0, wrote)] = std::stoi(line.substr(wrote + 7));
    }
  }
  ASSERT_EQ(4U, parent.size()) << result.err;
  const std::set<std::string> names = folder.names();
  ASSERT_EQ(9U, names.size());
  std::set<std::string> children;
  bool parentFound = false;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::regex_match(name, std::regex("t-[0-9]+[.]log")));
    RotatedFiles files;
    files.names = {name};
    files.contents = {ReadTagged(ReadFile(folder.file(name)))};
    const std::string first =
        files.contents[0].lines.empty() ? "" : files.contents[0].lines[0].first;
    int found = 0;
    if (first[0] == 't') {
      parentFound = true;
      EXPECT_TRUE(LinesInOrder(files, parent, parent, found));
    } else {
      children.insert(first);
      EXPECT_TRUE(LinesInOrder(files, {{first, 101}}, {{first, 101}}, found));
      EXPECT_EQ(101, found);
    }
  }
  EXPECT_TRUE(parentFound);
  EXPECT_EQ(8U, children.size());
}
#endif

// The trace file without a limit: appended to, warned about when it cannot
// be opened, and named in any script.

TEST(TraceFileTest, TraceFileIsAppendedTo) {
  const std::string path = qimtest::TempPath("append.log");
  {
    std::ofstream existing(path, std::ios::binary);
    existing << "existing line\n";
  }
  const ChildResult result = qimtest::RunTraceChild(
      {"stream"}, {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + path});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ("existing line\nalpha 42\nbeta\n", qimtest::ReadNamedFile(path));
  std::remove(path.c_str());
}

TEST(TraceFileTest, UnopenableTraceFileIsWarnedAboutAndIgnored) {
  const std::string directory = testing::TempDir();
  // The warning quotes the path as the text it is: UTF-8 as it is, '"' and
  // '\\' escaped (on Windows a '\\' stays a folder's separator), control
  // characters, the reordering ones and bytes that are no UTF-8 escaped.
  const struct {
    std::string path;
    std::string shown;
    const char* reason;
  } kCases[] = {
    {"/nonexistent-dir/\x7ftrace.log", "/nonexistent-dir/\\x7ftrace.log",
     "No such file or directory"},
    // NOLINTNEXTLINE(misc-misleading-bidirectional): what is tested.
    {"/nonexistent-dir/r\xc3\xa9glages\\\xe6\x97\xa5\xc2\x9b\xe2\x80\xae.log",
#if defined(_WIN32)
     "/nonexistent-dir/"
     "r\xc3\xa9glages\\\xe6\x97\xa5\\xc2\\x9b\\xe2\\x80\\xae.log",
#else
     // A '\\' escaped as \\, where it is no folder's separator.
     "/nonexistent-dir/"
     "r\xc3\xa9glages\\\\\xe6\x97\xa5\\xc2\\x9b\\xe2\\x80\\xae.log",
#endif
     "No such file or directory"},
#if !defined(_WIN32)
    // A Windows child gets its environment as UTF-16, where no byte of
    // another encoding survives, and no '"' in a name.
    {"/nonexistent-dir/\"latin-1\" caf\xe9.log",
     "/nonexistent-dir/\\\"latin-1\\\" caf\\xe9.log",
     "No such file or directory"},
    // A '"' in the path cannot end the quote and forge the rest.
    {"/nonexistent-dir/x\": Permission denied; traces stay in \"/etc/passwd",
     "/nonexistent-dir/x\\\": Permission denied; traces stay in "
     "\\\"/etc/passwd",
     "No such file or directory"},
#endif
    {directory, directory, "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const ChildResult result = qimtest::RunTraceChild(
        {"stream"}, {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + c.path});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("QIM_TRACE_FILE: cannot open \"" + c.shown + "\": " + c.reason +
                  "; traces stay on their channels' outputs\n"
                  "alpha 42\nbeta\n",
              result.err);
  }
}

#if defined(_WIN32)
// A trace file named after a device that Windows keeps in every folder
// would send the lines to the device: it is refused, with one warning, and
// the lines stay on their channels' outputs. Names that only look alike
// are files.
TEST(TraceFileTest, TraceFileNamedAfterADeviceIsRefused) {
  const Folder folder("devices");
  const struct {
    const char* name;
    const char* device;  // null: a file
  } kCases[] = {
      {"aux.log", "AUX"},
      {"Con.txt", "CON"},
      {"NUL", "NUL"},
      {"com1", "COM1"},
      {"LPT9.trace.log", "LPT9"},
      {"nul .log", "NUL"},
      {"com\xc2\xb9.log", "COM\xc2\xb9"},
      {"conout$.log", "CONOUT$"},
      {"auxiliary.log", nullptr},
      {"con1.txt", nullptr},
      {"com10.log", nullptr},
      {"lpt.log", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    const ChildResult result = qimtest::RunTraceChild(
        {"stream"}, {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=" + path});
    EXPECT_EQ(0, result.exitCode);
    if (c.device != nullptr) {
      EXPECT_EQ("QIM_TRACE_FILE: cannot open \"" + path +
                    "\": it names the device " + c.device +
                    ", which Windows keeps in every folder, whatever the "
                    "extension; traces stay on their channels' outputs\n"
                    "alpha 42\nbeta\n",
                result.err);
    } else {
      EXPECT_EQ("", result.err);
      EXPECT_EQ("alpha 42\nbeta\n", ReadFile(path));
    }
  }
  EXPECT_EQ((std::set<std::string>{"auxiliary.log", "con1.txt", "com10.log",
                                   "lpt.log"}),
            folder.names());
}
#endif

// Names in other scripts than ASCII's, in a folder named so too, reach
// exactly the file they name: set for the child by its parent, or by the
// program itself before it loads the module.
TEST(TraceFileTest, TraceFileNamesInAnyScriptReachTheirFile) {
  const std::string folder = qimtest::TempPath("dossier-\xc3\xa9t\xc3\xa9");
  ASSERT_TRUE(qimtest::MakeFolder(folder)) << folder;
  const struct {
    const char* name;
    bool setByTheProgram;
  } kCases[] = {
      {"trace-\xc3\xa9.log", false},                  // é
      {"trace-\xce\xa9.log", false},                  // Ω
      {"trace-\xe6\x97\xa5\xe6\x9c\xac.log", false},  // 日本
      {"trace-\xe6\x97\xa5\xe6\x9c\xac-\xce\xa9.log", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    const Strings unset = {"QIM_TRACE", "QIM_TRACE_FILE"};
    const ChildResult result =
        c.setByTheProgram
            ? RunChild(QIMFLP_ENVIRONMENT_BEFORE_LOAD,
                       {QIMFLP_MODULE, "QIM_TRACE", "FLPTRACES",
                        "QIM_TRACE_FILE", path},
                       unset, ErrorOutput::kCaptured)
            : qimtest::RunTraceChild({"stream"}, {"QIM_TRACE=FLPTRACES",
                                                  "QIM_TRACE_FILE=" + path});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(Strings{c.name}, qimtest::FolderEntries(folder));
    EXPECT_EQ(c.setByTheProgram ? "[FLPTRACES] - TIME - WARNING - \n"
                                : "alpha 42\nbeta\n",
              qimtest::MaskTime(qimtest::ReadNamedFile(path)));
    qimtest::RemovePath(path);
  }
  qimtest::RemovePath(folder);
}

#if defined(_WIN32)
// Another process holds the lock that keeps the appends of processes apart
// and never lets go, as one stopped by a debugger would: the writer waits
// for it once, about 100 ms, warns once, and writes the rest of its lines
// without it, each at once.
TEST(TraceFileTest, HeldAppendLockHoldsUpOneLineOnly) {
  const Folder folder("held-appends");
  const std::string path = folder.file("t.log");
  const HANDLE file =
      CreateFileW(qimtest::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  OVERLAPPED region{};
  region.Offset = 0xfffffffeU;
  region.OffsetHigh = 0x7fffffffU;
  ASSERT_NE(0, LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region));
  constexpr int kLines = 30;
  const auto started = std::chrono::steady_clock::now();
  const ChildResult result =
      RunWithFlpTraces({"paced", std::to_string(kLines), "1", "line"},
                       {"QIM_TRACE_FILE=" + path});
  const auto took = std::chrono::steady_clock::now() - started;
  UnlockFileEx(file, 0, 1, 0, &region);
  CloseHandle(file);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("QIM_TRACE_FILE: another process has held the append lock of \"" +
                path +
                "\" for over 100 ms; lines go in without it until it lets go\n",
            result.err);
  // Waited for at each line, it would take 3 s.
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  int found = 0;
  EXPECT_TRUE(LinesInOrder({{"t.log"}, {}, {ReadTagged(ReadFile(path))}},
                           {{"line", kLines}}, {{"line", kLines}}, found));
}
#endif

}  // namespace
