/*
 * A background thread collects what processes write with OutputDebugString, and stop() ends that
 * thread and picks out the messages of one process. The constructor first takes a system-wide
 * mutex, then opens the shared buffer and its events, and starts the thread only if all of that
 * worked. The thread and stop() share messages_ under lock_. The two functions at the end convert
 * text through the ANSI code page, so that expected text can be compared with collected text.
 */
#include "support/DebugOutputListener.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace qimtest {
namespace {

// The buffer: the writer's process id, then its message and a NUL.
constexpr DWORD kBufferSize = 4096;

void CloseIfOpen(void*& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

DebugOutputListener::DebugOutputListener() {
  turn_ = CreateMutexW(nullptr, FALSE, L"QIMFLPTestsDebugOutputListener");
  if (turn_ == nullptr) throw std::runtime_error("CreateMutex");
  const DWORD waited = WaitForSingleObject(turn_, 60000);
  // An abandoned mutex, whose owner ended without releasing it, still passes to this waiter. After
  // a timeout the listener stays inert: no thread, and listening_ false.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
  buffer_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                               kBufferSize, L"DBWIN_BUFFER");
  // Another program (a DebugView) listens already.
  const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
  bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  // Manual reset, so the stop request stays set until the thread sees it, even when it is busy
  // copying a message.
  stopped_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (buffer_ != nullptr) {
    view_ = static_cast<const char*>(
        MapViewOfFile(buffer_, FILE_MAP_READ, 0, 0, kBufferSize));
  }
  listening_ = !taken && view_ != nullptr && bufferReady_ != nullptr &&
               dataReady_ != nullptr && stopped_ != nullptr;
  if (!listening_) return;
  reader_ = std::thread(&DebugOutputListener::run, this);
}

DebugOutputListener::~DebugOutputListener() {
  if (reader_.joinable()) stop(0);
  if (view_ != nullptr) UnmapViewOfFile(view_);
  CloseIfOpen(stopped_);
  CloseIfOpen(dataReady_);
  CloseIfOpen(bufferReady_);
  CloseIfOpen(buffer_);
  // A mutex belongs to the thread that took it, so the listener must be destroyed on the thread
  // that built it.
  ReleaseMutex(turn_);
  CloseIfOpen(turn_);
}

void DebugOutputListener::run() {
  HANDLE waits[] = {dataReady_, stopped_};
  for (;;) {
    // Invites the next writer only once the previous message has been copied, as the buffer holds
    // one at a time.
    SetEvent(bufferReady_);
    // The data first when both are set: a message left before the stop.
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) return;
    DWORD pid = 0;
    std::memcpy(&pid, view_, sizeof pid);
    const char* text = view_ + sizeof pid;
    // The bound keeps the read inside the view when no NUL is found: at most 4096 - 4 = 4092
    // bytes.
    const std::size_t length = strnlen(text, kBufferSize - sizeof pid);
    const std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(
        DebugMessage{static_cast<int>(pid), std::string(text, length)});
  }
}

std::vector<std::string> DebugOutputListener::stop(int pid) {
  // A second call skips this and filters the same stored messages again, for another pid if
  // wanted.
  if (reader_.joinable()) {
    SetEvent(stopped_);
    reader_.join();
  }
  std::vector<std::string> texts;
  const std::lock_guard<std::mutex> hold(lock_);
  for (const DebugMessage& message : messages_) {
    if (message.pid == pid) texts.push_back(message.text);
  }
  return texts;
}

std::string AsDebugOutputShowsIt(const std::string& text) {
  const std::wstring wide = Wide(text);
  const int size = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr,
                                         0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &ansi[0], needed, nullptr,
                      nullptr);
  return Utf8FromAnsi(ansi);
}

std::string Utf8FromAnsi(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], needed);
  return Utf8(wide);
}

}  // namespace qimtest
