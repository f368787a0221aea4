// Fuzz target: the POSIX trace writer itself, built from its source against
// a fake of its system calls (QIMOutputCalls.h). Several threads write lines
// to one output while the fuzzer decides, call by call, what each write does
// (takes all, takes part, EINTR, EAGAIN, ENOSPC, EPIPE, EFBIG) and whether a
// wait for room ends in time. Every line of the result must be whole or
// visibly cut and on its own, never glued to or interleaved with another;
// a line reported written must be there whole, once, in its thread's order;
// and the writer must never wait long without the output taking anything.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "internal/platform/QIMOutputCalls.h"
#include "internal/platform/QIMPlatformOutput.h"
#include "internal/platform/QIMPlatformProcess.h"

namespace {

// The writer's documented bounds: the longest wait without the output
// taking anything, and the longest that one line waits in all.
constexpr std::int64_t kStallMilliseconds = 1000;
constexpr std::int64_t kLineMilliseconds = 10000;

// One descriptor for each kind of output, as the writer remembers a
// descriptor's kind.
constexpr int kFirstFakeFd = 8;
constexpr int kFakeFds = 4;
// The same kinds again, each another file that shares the writer's lock
// with the one kFakeFds before it, as any two files may: where a line
// could not be written, a warning goes there, as one goes to standard
// error when the trace file cannot be written to. It takes every write
// whole.
constexpr int kFirstWarningFd = kFirstFakeFd + 32;

// The output, the clock and the fuzzer's choices, shared by every thread.
struct Fake {
  std::mutex lock;
  const std::uint8_t* choices = nullptr;
  std::size_t left = 0;
  bool sizeLimited = false;
  std::string output;
  std::string warnings;
  std::int64_t now = 0;
  std::int64_t waitedSinceProgress = 0;
  std::string failure;  // the first broken bound, if any

  // The next choice; once they run out, every write and wait succeeds.
  int next() {
    if (left == 0) return 0;
    --left;
    return *choices++;
  }
};

Fake gFake;

// This thread's waits during its current line.
thread_local std::int64_t tlsWaitedThisLine = 0;

}  // namespace

namespace qimhost {

bool DescribeOutput(int fd, OutputKind& kind, FileIdentity& file) noexcept {
  if (fd >= kFirstWarningFd && fd < kFirstWarningFd + kFakeFds) {
    kind = static_cast<OutputKind>(fd - kFirstWarningFd);
  } else if (fd >= kFirstFakeFd && fd < kFirstFakeFd + kFakeFds) {
    kind = static_cast<OutputKind>(fd - kFirstFakeFd);
  } else {
    return false;
  }
  file.index = static_cast<std::uint64_t>(fd);
  return true;
}

ssize_t WriteOutput(int fd, const struct iovec* pieces, int count,
                    bool /*socket*/) noexcept {
  if (fd < kFirstFakeFd || fd >= kFirstWarningFd + kFakeFds) {
    errno = EBADF;
    return -1;
  }
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  const std::lock_guard<std::mutex> hold(gFake.lock);
  if (fd >= kFirstWarningFd) {
    for (int i = 0; i < count; ++i) {
      gFake.warnings.append(static_cast<const char*>(pieces[i].iov_base),
                            pieces[i].iov_len);
    }
    return static_cast<ssize_t>(total);
  }
  std::size_t taken = total;
  switch (gFake.next() % 9) {
    case 2:
      taken = 1 + static_cast<std::size_t>(gFake.next()) * 97 % total;
      break;
    case 3:
      errno = EINTR;
      return -1;
    case 4:
      errno = EAGAIN;
      return -1;
    case 5:
      errno = ENOSPC;
      return -1;
    case 6:
      errno = EPIPE;
      return -1;
    case 7:
      errno = EFBIG;
      return -1;
    default:
      break;
  }
  std::size_t left = taken;
  for (int i = 0; i < count && left > 0; ++i) {
    const std::size_t part =
        left < pieces[i].iov_len ? left : pieces[i].iov_len;
    gFake.output.append(static_cast<const char*>(pieces[i].iov_base), part);
    left -= part;
  }
  gFake.waitedSinceProgress = 0;
  return static_cast<ssize_t>(taken);
}

ssize_t WriteOnce(int fd, const char* data, std::size_t size) noexcept {
  const struct iovec piece = {const_cast<char*>(data), size};
  return WriteOutput(fd, &piece, 1, false);
}

int WaitForRoom(int /*fd*/, int milliseconds) noexcept {
  const std::lock_guard<std::mutex> hold(gFake.lock);
  const int choice = gFake.next();
  if (choice % 2 == 0) return 1;
  gFake.now += milliseconds;
  gFake.waitedSinceProgress += milliseconds;
  tlsWaitedThisLine += milliseconds;
  if (gFake.failure.empty() && gFake.waitedSinceProgress > kStallMilliseconds) {
    gFake.failure = "waited " + std::to_string(gFake.waitedSinceProgress) +
                    " ms without the output taking anything";
  }
  if (gFake.failure.empty() && tlsWaitedThisLine > kLineMilliseconds) {
    gFake.failure =
        "one line waited " + std::to_string(tlsWaitedThisLine) + " ms";
  }
  return 0;
}

std::int64_t NowMilliseconds() noexcept {
  const std::lock_guard<std::mutex> hold(gFake.lock);
  return gFake.now;
}

bool FileSizeLimited() noexcept {
  const std::lock_guard<std::mutex> hold(gFake.lock);
  return gFake.sizeLimited;
}

}  // namespace qimhost

namespace {

struct Line {
  std::string text;  // without its line end
  bool reported = false;
};

std::string LineText(int thread, int index, std::size_t length) {
  std::string text =
      "t" + std::to_string(thread) + " l" + std::to_string(index) + " ";
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>('a' + (i + static_cast<std::size_t>(index)) % 26);
  }
  return text;
}

const std::string kNoticeStart = "QIMTrace: ";
const std::string kNoticeEnd = " lines dropped while the output took nothing";

// A notice of dropped lines, whole or cut.
bool IsNotice(const std::string& line) {
  if (line.compare(0, kNoticeStart.size(), kNoticeStart) != 0) {
    return kNoticeStart.compare(0, line.size(), line) == 0;
  }
  std::size_t end = kNoticeStart.size();
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  if (end == line.size()) return true;  // cut in its count
  return end > kNoticeStart.size() &&
         kNoticeEnd.compare(0, line.size() - end, line, end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  qimfuzz::FuzzInput in(data, size);
  const std::uint8_t setup = in.takeByte();
  const int threads = 1 + in.takeByte() % 4;
  const int lines = 1 + in.takeByte() % 6;
  std::vector<std::size_t> lengths;
  lengths.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    lengths.push_back(static_cast<std::size_t>(in.takeByte()) * 23);
  }
  const std::size_t used = 3 + static_cast<std::size_t>(threads);
  const int fd = kFirstFakeFd + setup % kFakeFds;
  const bool warns = (setup & 8) != 0;
  const int warningFd = kFirstWarningFd + (setup >> 4) % kFakeFds;
  const std::string kWarning = "cannot write\n";
  {
    // A line that the output takes whole leaves the writer as it was
    // before any fault: no line end owed, no lines dropped.
    gFake.left = 0;
    const char kClean[] = "clean\n";
    qimhost::WriteToHandle(fd, kClean, sizeof kClean - 1);
    const std::lock_guard<std::mutex> hold(gFake.lock);
    gFake.choices = data + (used < size ? used : size);
    gFake.left = used < size ? size - used : 0;
    gFake.sizeLimited = (setup & 4) != 0;
    gFake.output.clear();
    gFake.warnings.clear();
    gFake.now = 0;
    gFake.waitedSinceProgress = 0;
    gFake.failure.clear();
  }

  std::vector<std::vector<Line>> written(static_cast<std::size_t>(threads));
  std::vector<std::thread> writers;
  writers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      std::vector<Line>& mine = written[static_cast<std::size_t>(t)];
      for (int i = 0; i < lines; ++i) {
        Line line{LineText(t, i, lengths[static_cast<std::size_t>(t)])};
        const std::string ended = line.text + "\n";
        tlsWaitedThisLine = 0;
        line.reported = qimhost::WriteToHandle(fd, ended.data(), ended.size());
        if (!line.reported && warns) {
          qimhost::WriteToHandle(warningFd, kWarning.data(), kWarning.size());
        }
        mine.push_back(line);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  const std::string output = gFake.output;
  qimfuzz::Require(gFake.failure.empty(), "a bound was broken", gFake.failure);
  // Written whole, each warning is a line of its own: nothing owed to the
  // other file ends up there.
  for (std::size_t at = 0; at < gFake.warnings.size(); at += kWarning.size()) {
    qimfuzz::Require(gFake.warnings.compare(at, kWarning.size(), kWarning) == 0,
                     "a line end owed to one file written to another",
                     gFake.warnings);
  }
  // Where each line of every thread stands, by its text.
  std::map<std::string, std::pair<int, int>> known;  // thread, index
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < lines; ++i) {
      known[written[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)]
                .text] = {t, i};
    }
  }
  std::vector<int> nextIndex(static_cast<std::size_t>(threads), 0);
  std::map<std::string, int> wholeCount;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    qimfuzz::Require(!line.empty(), "an empty line", output);
    const auto found = known.find(line);
    if (found != known.end() && end != std::string::npos) {
      const int thread = found->second.first;
      const int index = found->second.second;
      qimfuzz::Require(++wholeCount[line] == 1, "a line written twice", line);
      qimfuzz::Require(index >= nextIndex[static_cast<std::size_t>(thread)],
                       "a thread's lines out of order", line);
      nextIndex[static_cast<std::size_t>(thread)] = index + 1;
      continue;
    }
    if (IsNotice(line)) continue;
    // Cut, and then only the start of one line that was not reported
    // written, with nothing of another line after it.
    bool cut = false;
    for (const auto& thread : written) {
      for (const Line& candidate : thread) {
        cut = cut || (!candidate.reported &&
                      candidate.text.compare(0, line.size(), line) == 0);
      }
    }
    qimfuzz::Require(cut, "a line glued to or interleaved with another",
                     line + "\n--- in ---\n" += output);
  }
  for (const auto& thread : written) {
    for (const Line& line : thread) {
      qimfuzz::Require(!line.reported || wholeCount[line.text] == 1,
                       "a line reported written is not there whole",
                       line.text + "\n--- in ---\n" + output);
    }
  }
  return 0;
}
