// A deadline for a test step that could block for ever (a read of a FIFO, a program that never
// ends): past it the process ends with a message naming the step, so a regression fails the run
// instead of hanging it. Destroying the watchdog before its deadline disarms it. The message goes
// to standard error as it was when the watchdog was made, so a capture the step starts later does
// not swallow it.
#ifndef PSX_TESTS_WATCHDOG_H
#define PSX_TESTS_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit)
        : what_(std::move(what)), err_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)), thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
              ::dprintf(err_ >= 0 ? err_ : STDERR_FILENO, "watchdog: %s did not end within %lld s\n",
                        what_.c_str(), static_cast<long long>(limit.count()));
              std::_Exit(124);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
        if (err_ >= 0) ::close(err_);
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::string what_;
    int err_; // standard error as it was when made
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_; // last: it starts once the members it reads exist
};

} // namespace testsupport

#endif
