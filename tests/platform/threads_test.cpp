// Thread priorities: a thread that asks for below normal runs nicer than the process, only that
// thread changes, and asking for normal again takes it back where the system allows raising.
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform.h"

namespace {

using Velkaroth::platform::ThreadPriority;

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

TEST(ThreadPriority, BelowNormalIsNicerAndOnlyForTheCallingThread) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    int lowered = 0, restored = 0;
    std::thread worker([&] {
        Velkaroth::platform::set_current_thread_priority(ThreadPriority::below_normal);
        lowered = own_nice();
        Velkaroth::platform::set_current_thread_priority(ThreadPriority::normal);
        restored = own_nice();
    });
    worker.join();
    EXPECT_EQ(lowered, std::min(base + 4, 19));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())), base) << "the process is left alone";
    // Raising a thread's priority again needs the privilege to do so; without it the call is refused
    // and the thread stays where it was.
    if (::geteuid() == 0)
        EXPECT_EQ(restored, base);
    else
        EXPECT_TRUE(restored == base || restored == lowered) << restored;
}

} // namespace
