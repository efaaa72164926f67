// Starting programs with an argument vector (posix_spawn: nothing goes through a shell, so no
// text of a path can become a command), waiting for them, whether one still runs, and the
// ownership test for files a program is about to trust.
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

extern char **environ;

namespace Velkaroth::platform {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Our environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> merged_environment(const std::vector<std::string> &changes) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const std::string &c : changes) {
        const size_t eq = c.find('=');
        if (eq == std::string::npos)
            vars.erase(c);
        else
            vars[c.substr(0, eq)] = c.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto &[k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

// The exit code of a status, 128 + the signal that ended the process, or -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (std::string &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

int64_t spawn_process(const std::vector<std::string> &argv, const ProcessOptions &options, std::string &err,
                      int *output) {
    if (argv.empty() || argv[0].empty()) {
        err = "no program to start";
        return -1;
    }
    if (options.capture_output && !output) {
        err = "no place for the output of " + argv[0];
        return -1;
    }
    int pipe_fds[2] = {-1, -1};
    if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        err = "cannot start " + argv[0] + ": " + errno_text(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int rc = 0;
    if (options.new_session)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    else if (options.own_group) {
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc && options.capture_output) {
        rc = posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    }
    // Nothing of ours beyond 0 to 2 reaches the child, close-on-exec or not.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!rc && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    if (!rc && !options.stdout_file.empty())
        rc = posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!rc && !options.stderr_file.empty()) {
        if (options.stderr_file == options.stdout_file)
            rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            rc = posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env);
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    pid_t pid = -1;
    // A bare name is looked up on PATH, as a shell would; a path is used as it is.
    const bool bare = argv[0].find('/') == std::string::npos;
    if (!rc)
        rc = (bare ? posix_spawnp : posix_spawn)(&pid, argv[0].c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (rc) {
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
        err = "cannot start " + argv[0] + ": " + errno_text(rc);
        errno = rc;
        return -1;
    }
    if (options.nice) {
        // Ten steps below ours, set as soon as it runs: what it starts from then on inherits it
        // (anything started in the moment before keeps ours, which costs nothing but speed).
        errno = 0;
        const int ours = ::getpriority(PRIO_PROCESS, 0);
        if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), ours + 10 > 19 ? 19 : ours + 10);
    }
    if (output) *output = options.capture_output ? pipe_fds[0] : -1;
    return pid;
}

int wait_process(int64_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_code_of(status);
}

namespace {

void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// 1 when reaped (code set), 0 while it runs, -1 when it cannot be waited for.
int try_reap(pid_t pid, int &code) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            code = exit_code_of(status);
            return 1;
        }
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

} // namespace

bool wait_process_for(int64_t pid, int timeout_ms, int *status) {
    if (pid <= 0) {
        if (status) *status = -1;
        return true;
    }
    // Polled: a commit waits for one child at a time, and a few milliseconds do not matter there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    long pause = 1;
    for (;;) {
        int code = -1;
        const int r = try_reap(static_cast<pid_t>(pid), code);
        if (r != 0) {
            if (status) *status = r > 0 ? code : -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pause_ms(pause);
        pause = pause < 20 ? pause * 2 : 20;
    }
}

void kill_process_group(int64_t pid) {
    if (pid <= 0 || pid > INT_MAX) return;
    const pid_t group = static_cast<pid_t>(pid);
    ::kill(-group, SIGTERM);
    // The leader is reaped as it ends, so that only members still running keep the group alive.
    int code = 0;
    bool reaped = false;
    for (int waited = 0; waited < 2000; waited += 10) {
        if (!reaped) reaped = try_reap(group, code) != 0;
        if (reaped && ::kill(-group, 0) != 0 && errno == ESRCH) return;
        pause_ms(10);
    }
    ::kill(-group, SIGKILL);
    if (!reaped) wait_process(pid);
}

bool process_running(uint64_t pid) {
    if (pid == 0 || pid > uint64_t(INT_MAX)) return false;
    // Signal 0 only asks; a process of another user answers EPERM, and it runs too.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool path_is_private(const std::filesystem::path &path, std::string &why) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        why = path.string() + ": " + errno_text(errno);
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        why = path.string() + " is owned by another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = path.string() + " is writable by " + ((st.st_mode & S_IWOTH) ? "others" : "its group");
        return false;
    }
    return true;
}

} // namespace Velkaroth::platform
