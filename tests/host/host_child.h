// A started process for the program tests: killed and reaped when the test leaves it behind, so
// that no test leaves a program running on any path.
#ifndef PSX_TESTS_HOST_CHILD_H
#define PSX_TESTS_HOST_CHILD_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "platform.h"

// A started process, killed and reaped when the test leaves it behind.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const Velkaroth::platform::ProcessOptions &o) {
        pid_ = Velkaroth::platform::spawn_process(argv, o, err_);
    }
    ~Child() {
        if (running()) end(SIGKILL, std::chrono::seconds(30));
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    const std::string &error() const { return err_; }
    // Still running: not yet reaped and no exit found now.
    bool running() { return pid_ > 0 && !reaped_ && !reap(WNOHANG); }
    // Waits until the process ends, at most until the deadline: whether it ended.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pid_ > 0;
    }
    // Sends the signal and waits for the end; a process that outlives the wait gets SIGKILL.
    void end(int sig, std::chrono::milliseconds wait) {
        if (!running()) return;
        ::kill(static_cast<pid_t>(pid_), sig);
        if (!wait_until(std::chrono::steady_clock::now() + wait)) {
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
            reap(0);
        }
    }
    int exit_code() const { return code_; }

  private:
    // One waitpid: true once the process is reaped (its code kept).
    bool reap(int flags) {
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(static_cast<pid_t>(pid_), &status, flags);
        while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        reaped_ = true;
        code_ = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    int64_t pid_ = -1;
    bool reaped_ = false;
    int code_ = -1;
    std::string err_;
};

#endif
