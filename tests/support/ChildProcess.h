// Runs a helper program as a child process and collects what it wrote:
// fork and exec on POSIX systems (ChildProcessPosix.cpp), CreateProcess on
// Windows (ChildProcessWindows.cpp).
#ifndef TESTS_SUPPORT_CHILDPROCESS_H
#define TESTS_SUPPORT_CHILDPROCESS_H

#include <string>
#include <vector>

namespace qimtest {

/// What the child's standard error is.
enum class ErrorOutput {
  kCaptured,    // a pipe read to its end
  kClosedPipe,  // a pipe whose reading end is closed before the child starts
  kDevFull,     // /dev/full, where every write fails with ENOSPC; on
                // Windows a file opened for reading only, where every
                // write fails too
  kClosed,      // descriptor 2 closed; on Windows no standard error handle
};

struct ChildResult {
  int pid = -1;
  int exitCode = -1;   // -1 when the child did not exit normally; on
                       // Windows, a crash's exception code
  int termSignal = 0;  // the signal that ended it, if any (POSIX only)
  std::string out;     // standard output
  std::string err;     // standard error, when captured
};

/// A child that StartChild started and FinishChild has not yet waited for.
/// The descriptors are the C runtime's on Windows too.
struct RunningChild {
  int pid = -1;
  int outFd = -1;  // reading end of its standard output
  int errFd = -1;  // reading end of its standard error, when captured
#if defined(_WIN32)
  void* process = nullptr;  // its handle, which FinishChild closes
#endif
};

/// Starts `program` with `args` and the current environment changed by
/// `environment` ("NAME=value" sets, "NAME" removes). `input`, when not -1,
/// becomes the child's standard input.
RunningChild StartChild(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& environment,
                        ErrorOutput errorOutput = ErrorOutput::kCaptured,
                        int input = -1);

/// Reads the child's output to its end and waits for it to end.
ChildResult FinishChild(const RunningChild& child);

/// Appends to `sink` what the child has written so far to the pipe whose
/// reading end is `fd` (outFd or errFd), without waiting for more.
/// FinishChild then gives only what came after.
void ReadAvailable(int fd, std::string& sink);

/// StartChild, then FinishChild.
ChildResult RunChild(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& environment,
                     ErrorOutput errorOutput = ErrorOutput::kCaptured);

/// Opens a pipe whose ends no child inherits unless given it, as StartChild
/// gives `input`. True when that worked.
bool OpenPipe(int (&ends)[2]);

/// The current environment changed by `changes`, as StartChild gives it to
/// the child: "NAME=value" sets, "NAME" removes.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::string>& changes);

/// The current environment, "NAME=value" in UTF-8.
std::vector<std::string> CurrentEnvironment();

/// The helper program built with the tests.
std::string TraceChildPath();

#if defined(_WIN32)
/// Runs `program` (built for the GUI subsystem) as the desktop starts a
/// program: detached from any console, with no standard handles. The
/// environment is changed by `environment`; waits for the child for at
/// most a minute. The result has its pid and exit code (-1 when it had to
/// be ended).
ChildResult RunDesktopChild(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& environment);

/// The helper program built for the GUI subsystem.
std::string DesktopTraceChildPath();

/// RunChild with a console of its own for the child, a pseudo console that
/// no one shows: the child may make screen buffers there and read them
/// back. Its standard output and error are captured pipes, as RunChild's.
ChildResult RunConsoleChild(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& environment);

/// `text` (UTF-8) as UTF-16, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);
#endif

/// Splits `text` at '\n'; a final piece without a line end is kept too.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qimtest

#endif  // TESTS_SUPPORT_CHILDPROCESS_H
