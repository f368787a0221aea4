/*
 * Starts a child with fork and execve, its output going into pipes, and later collects that output
 * and its exit status. StartChild hands the reading ends to the caller in a RunningChild;
 * ReadAvailable may take output from them early. FinishChild closes them and reaps the process, so
 * it must come last and only once per child.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qimtest {
namespace {

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them; the null ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Reads errno, so it must directly follow the call it checks.
void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " +
                             std::generic_category().message(errno));
  }
}

// Reads both pipes to their ends without letting either fill up.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  // poll skips a negative descriptor, so an errFd of -1 needs no special case here.
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = errFd >= 0 ? 2 : 1;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup without data also sets revents; the read below then returns 0 and closes that
      // end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    result.emplace_back(*entry);
  }
  return result;
}

RunningChild StartChild(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& environment,
                        ErrorOutput errorOutput, int input) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(environment);
  // Built before fork, so that the child allocates nothing between fork and execve.
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envpPointers = Pointers(envp);

  int outPipe[2];
  // Close-on-exec keeps these ends out of other children; the copies dup2 makes lack the flag and
  // survive execve.
  Check(pipe2(outPipe, O_CLOEXEC) == 0, "pipe");
  int errPipe[2] = {-1, -1};
  int errTarget = -1;
  switch (errorOutput) {
    case ErrorOutput::kCaptured:
    case ErrorOutput::kClosedPipe:
      Check(pipe2(errPipe, O_CLOEXEC) == 0, "pipe");
      errTarget = errPipe[1];
      if (errorOutput == ErrorOutput::kClosedPipe) {
        close(errPipe[0]);
        errPipe[0] = -1;
      }
      break;
    case ErrorOutput::kDevFull:
      errTarget = open("/dev/full", O_WRONLY | O_CLOEXEC);
      Check(errTarget >= 0, "open /dev/full");
      break;
    case ErrorOutput::kClosed:
      break;
  }

  const pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    // The child starts with the default SIGPIPE disposition, whatever the
    // test runner set.
    signal(SIGPIPE, SIG_DFL);
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    if (errTarget >= 0) {
      dup2(errTarget, STDERR_FILENO);
    } else {
      close(STDERR_FILENO);
    }
    execve(program.c_str(), argvPointers.data(), envpPointers.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a writing end, reading the pipe would never reach its end.
  close(outPipe[1]);
  if (errTarget >= 0) close(errTarget);
  return RunningChild{pid, outPipe[0], errPipe[0]};
}

ChildResult FinishChild(const RunningChild& child) {
  ChildResult result;
  result.pid = child.pid;
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  Drain(child.outFd, child.errFd, result.out, result.err);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

void ReadAvailable(int fd, std::string& sink) {
  struct pollfd ready = {fd, POLLIN, 0};
  // The zero timeout makes poll return at once when nothing is waiting.
  while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sink.append(buffer, static_cast<std::size_t>(n));
  }
}

bool OpenPipe(int (&ends)[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

}  // namespace qimtest
