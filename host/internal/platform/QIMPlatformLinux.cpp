// The thread id of QIMPlatformProcess.h on Linux, where a thread's id is the
// kernel's own.
#include <sys/syscall.h>
#include <unistd.h>

#include "internal/platform/QIMPlatformProcess.h"
#include "internal/platform/QIMPlatformThreads.h"

namespace qimhost {
namespace {

// 0 until learnt, which no thread's id is: the system call is made once
// per thread rather than once per line.
thread_local unsigned long tlsThreadId QIMHOST_FAST_TLS = 0;

}  // namespace

unsigned long CurrentThreadId() noexcept {
  if (tlsThreadId == 0) {
    tlsThreadId = static_cast<unsigned long>(syscall(SYS_gettid));
  }
  return tlsThreadId;
}

void ForgetThreadIdInChild() noexcept { tlsThreadId = 0; }

}  // namespace qimhost
