// Listens to the debugger output of every process, as DebugView does: the
// DBWIN_BUFFER shared memory and its two events. Windows only.
#ifndef TESTS_SUPPORT_DEBUGOUTPUTLISTENER_H
#define TESTS_SUPPORT_DEBUGOUTPUTLISTENER_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qimtest {

/// One message of the debugger output: the process that wrote it and its
/// text, as the system handed it over (in the ANSI code page).
struct DebugMessage {
  int pid;
  std::string text;
};

/// Collects the debugger output from its construction until stop(). Only
/// one listener may exist in the system at a time: a listener waits (at
/// most a minute) for any other, in this process or another, to stop.
class DebugOutputListener {
 public:
  DebugOutputListener();
  ~DebugOutputListener();
  DebugOutputListener(const DebugOutputListener&) = delete;
  DebugOutputListener& operator=(const DebugOutputListener&) = delete;

  /// Whether it listens; false when another listener kept the buffer.
  bool listening() const { return listening_; }

  /// Stops listening, after taking the message that a process that has
  /// ended may have left, and returns the texts of the messages of `pid`.
  std::vector<std::string> stop(int pid);

 private:
  void run();

  void* turn_ = nullptr;  // the mutex that orders listeners
  void* buffer_ = nullptr;
  void* bufferReady_ = nullptr;
  void* dataReady_ = nullptr;
  void* stopped_ = nullptr;
  const char* view_ = nullptr;
  bool listening_ = false;
  std::thread reader_;
  std::mutex lock_;
  std::vector<DebugMessage> messages_;  // under lock_
};

/// `text` (UTF-8) as the debugger output hands it to a listener: through
/// the ANSI code page, which may lack some characters, back to UTF-8.
std::string AsDebugOutputShowsIt(const std::string& text);

/// `text` in the ANSI code page as UTF-8.
std::string Utf8FromAnsi(const std::string& text);

}  // namespace qimtest

#endif  // TESTS_SUPPORT_DEBUGOUTPUTLISTENER_H
