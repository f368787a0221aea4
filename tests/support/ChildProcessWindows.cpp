// The pseudo console, which came with Windows 10 1809.
#define NTDDI_VERSION 0x0A000006
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace qimtest {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(
        std::string(what) + ": " +
        std::system_category().message(static_cast<int>(GetLastError())));
  }
}

// CreateProcessW, tried again a few times when it fails with
// ERROR_INTERNAL_ERROR: under wine a busy machine makes a process start fail
// that way now and then, and a test must not fail for it.
BOOL CreateChildProcess(std::wstring& commandLine, BOOL inherit, DWORD flags,
                        std::wstring& environment, STARTUPINFOW* startup,
                        PROCESS_INFORMATION* process) {
  for (int attempt = 1;; ++attempt) {
    const BOOL created =
        CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, inherit,
                       flags, &environment[0], nullptr, startup, process);
    if (created != 0 || GetLastError() != ERROR_INTERNAL_ERROR ||
        attempt == 5) {
      return created;
    }
    Sleep(200);
  }
}

// One argument as the C runtime of the child splits its command line back:
// quoted when it holds blanks or quotes, with the backslashes before a
// quote doubled.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// Closes the handle when it goes, if there is one.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose writing end the child inherits and whose reading end it
// does not.
void MakePipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Check(CreatePipe(read.out(), write.out(), &inherited, 0) != 0, "CreatePipe");
  Check(SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != 0,
        "SetHandleInformation");
}

// The handle behind a descriptor of the C runtime, which gives it as an
// integer.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

// The environment block that CreateProcessW takes with
// CREATE_UNICODE_ENVIRONMENT.
std::wstring EnvironmentBlock(const std::vector<std::string>& changes) {
  std::wstring block;
  for (const std::string& entry : ChildEnvironment(changes)) {
    block += Wide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::wstring CommandLine(const std::string& program,
                         const std::vector<std::string>& args) {
  std::string commandLine = Quote(program);
  for (const std::string& arg : args) commandLine += " " + Quote(arg);
  return Wide(commandLine);
}

// The C runtime's descriptor for a pipe's reading end, which it then owns.
int Descriptor(Handle& read) {
  if (read.get() == nullptr) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(read.get()),
                                 _O_RDONLY | _O_BINARY);
  Check(fd >= 0, "_open_osfhandle");
  read.release();
  return fd;
}

// Reads the pipe to its end, until every writer has closed it, and closes
// it.
void ReadAll(int fd, std::string& sink) {
  HANDLE pipe = HandleOf(fd);
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    sink.append(buffer, got);
  }
  _close(fd);
}

}  // namespace

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], needed);
  return wide;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], needed,
                      nullptr, nullptr);
  return narrow;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> result;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) return result;
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    // The entries of the drives' current folders ("=C:=C:\\") are no
    // variables.
    if (entry[0] != L'=') result.push_back(Utf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return result;
}

ChildResult RunDesktopChild(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& environment) {
  std::wstring commandLine = CommandLine(program, args);
  std::wstring block = EnvironmentBlock(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  Check(CreateChildProcess(commandLine, FALSE,
                           DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block,
                           &startup, &process) != 0,
        "CreateProcess");
  const Handle threadHandle(process.hThread);
  const Handle processHandle(process.hProcess);
  ChildResult result;
  result.pid = static_cast<int>(process.dwProcessId);
  if (WaitForSingleObject(processHandle.get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(processHandle.get(), 1);
    WaitForSingleObject(processHandle.get(), INFINITE);
    return result;
  }
  DWORD code = 0;
  Check(GetExitCodeProcess(processHandle.get(), &code) != 0,
        "GetExitCodeProcess");
  result.exitCode = static_cast<int>(code);
  return result;
}

namespace {

// StartChild, with `attributes` for the child when not null.
RunningChild StartWith(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       ErrorOutput errorOutput, int input,
                       LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
  std::wstring commandLine = CommandLine(program, args);
  std::wstring block = EnvironmentBlock(environment);

  Handle outRead;
  Handle outWrite;
  MakePipe(outRead, outWrite);
  Handle errRead;
  Handle errWrite;
  switch (errorOutput) {
    case ErrorOutput::kCaptured:
    case ErrorOutput::kClosedPipe:
      MakePipe(errRead, errWrite);
      if (errorOutput == ErrorOutput::kClosedPipe) errRead.reset();
      break;
    case ErrorOutput::kDevFull: {
      // The program's own file, for reading only: every write fails.
      SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      *errWrite.out() = CreateFileW(
          Wide(program).c_str(), GENERIC_READ,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      Check(errWrite.get() != INVALID_HANDLE_VALUE, "CreateFile");
      break;
    }
    case ErrorOutput::kClosed:
      break;
  }

  Handle inputCopy;
  if (input >= 0) {
    // The child's copy of `input`, which only it inherits.
    Check(DuplicateHandle(GetCurrentProcess(), HandleOf(input),
                          GetCurrentProcess(), inputCopy.out(), 0, TRUE,
                          DUPLICATE_SAME_ACCESS) != 0,
          "DuplicateHandle");
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb =
      attributes != nullptr ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inputCopy.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  Check(CreateChildProcess(
            commandLine, TRUE,
            CREATE_UNICODE_ENVIRONMENT |
                (attributes != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0),
            block, &startup.StartupInfo, &process) != 0,
        "CreateProcess");
  const Handle threadHandle(process.hThread);
  // The child holds the writing ends now: the pipes end when it does.
  outWrite.reset();
  errWrite.reset();
  inputCopy.reset();

  RunningChild child;
  child.pid = static_cast<int>(process.dwProcessId);
  child.process = process.hProcess;
  child.outFd = Descriptor(outRead);
  child.errFd = Descriptor(errRead);
  return child;
}

// A pseudo console: no window shows it, its input has nothing, and its
// output is read to its end, so that it never waits for room.
class PseudoConsole {
 public:
  PseudoConsole() {
    Handle inputRead;
    Handle outputWrite;
    Check(CreatePipe(inputRead.out(), input_.out(), nullptr, 0) != 0,
          "CreatePipe");
    Check(CreatePipe(output_.out(), outputWrite.out(), nullptr, 0) != 0,
          "CreatePipe");
    Check(CreatePseudoConsole(COORD{80, 25}, inputRead.get(), outputWrite.get(),
                              0, &console_) == S_OK,
          "CreatePseudoConsole");
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    Check(InitializeProcThreadAttributeList(attributes(), 1, 0, &size) != 0,
          "InitializeProcThreadAttributeList");
    Check(UpdateProcThreadAttribute(
              attributes(), 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_,
              sizeof console_, nullptr, nullptr) != 0,
          "UpdateProcThreadAttribute");
    reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) !=
                 0 &&
             got > 0) {
      }
    });
  }
  // Closing the console ends its output, and the reader.
  ~PseudoConsole() {
    DeleteProcThreadAttributeList(attributes());
    ClosePseudoConsole(console_);
    reader_.join();
  }
  PseudoConsole(const PseudoConsole&) = delete;
  PseudoConsole& operator=(const PseudoConsole&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  Handle input_;
  Handle output_;
  HPCON console_ = nullptr;
  std::thread reader_;
  std::vector<char> storage_;
};

}  // namespace

RunningChild StartChild(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& environment,
                        ErrorOutput errorOutput, int input) {
  return StartWith(program, args, environment, errorOutput, input, nullptr);
}

ChildResult RunConsoleChild(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& environment) {
  PseudoConsole console;
  return FinishChild(StartWith(program, args, environment,
                               ErrorOutput::kCaptured, -1,
                               console.attributes()));
}

ChildResult FinishChild(const RunningChild& child) {
  ChildResult result;
  result.pid = child.pid;
  // A reader per pipe, so that neither fills up while the other is read.
  std::thread errReader;
  if (child.errFd >= 0) {
    errReader = std::thread(ReadAll, child.errFd, std::ref(result.err));
  }
  ReadAll(child.outFd, result.out);
  if (errReader.joinable()) errReader.join();
  const Handle process(child.process);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  Check(GetExitCodeProcess(process.get(), &code) != 0, "GetExitCodeProcess");
  result.exitCode = static_cast<int>(code);
  return result;
}

void ReadAvailable(int fd, std::string& sink) {
  const HANDLE pipe = HandleOf(fd);
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != 0 &&
         available > 0) {
    char buffer[65536];
    DWORD got = 0;
    const DWORD wanted =
        available < sizeof buffer ? available : DWORD{sizeof buffer};
    if (ReadFile(pipe, buffer, wanted, &got, nullptr) == 0 || got == 0) return;
    sink.append(buffer, got);
  }
}

bool OpenPipe(int (&ends)[2]) {
  return _pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

}  // namespace qimtest
