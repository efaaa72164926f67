// Thread priorities over Linux nice values: each thread has its own, set through setpriority on
// its thread id, and the process's main thread carries the value the process was started with.
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform.h"

namespace Velkaroth::platform {

namespace {
// How much nicer than the process a below-normal thread runs: each step is about a quarter less
// processor share, so four steps leave it well behind the threads that draw.
constexpr int kBelowNormalSteps = 4;
} // namespace

void set_current_thread_priority(ThreadPriority priority) {
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    const int nice = priority == ThreadPriority::below_normal   ? base + kBelowNormalSteps
                     : priority == ThreadPriority::above_normal ? base - 1
                                                                : base;
    const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, nice > 19 ? 19 : nice < -20 ? -20 : nice);
}

} // namespace Velkaroth::platform
