// Every outside program the host starts goes through here: an argument vector (no shell), the
// host's child-environment overlay on top of our environment, a process group of its own and a
// time limit after which the whole group is killed. Our own environment is never changed, since
// other threads read it while set-up runs.
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "platform.h"

namespace Velkaroth::codegen_host {

std::optional<std::string> host_getenv(const char *name) {
    const auto &overlay = state().env_overlay;
    if (const auto it = overlay.find(name); it != overlay.end()) return it->second;
    if (const char *v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

void host_set_child_env(const std::string &name, const std::string &value) {
    state().env_overlay[name] = value;
}

std::vector<std::string> child_env() {
    std::vector<std::string> out;
    for (const auto &[k, v] : state().env_overlay)
        out.push_back(k + "=" + v);
    return out;
}

std::optional<std::string> find_on_path(const std::string &name) {
    if (name.empty()) return std::nullopt;
    auto runnable = [](const std::string &p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? std::optional(name) : std::nullopt;
    const std::string path = host_getenv("PATH").value_or("/usr/bin:/bin");
    size_t b = 0;
    for (;;) {
        const size_t e = path.find(':', b);
        const std::string dir = path.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (!dir.empty() && runnable(join_path(dir, name))) return join_path(dir, name);
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return std::nullopt;
}

std::string temp_dir() {
    const char *t = std::getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
}

ChildResult run_child(const std::vector<std::string> &argv, const std::string &cwd, unsigned timeout_s,
                      const char *what, const std::function<void(const std::string &line)> &on_line,
                      size_t max_line, const std::vector<std::string> &extra_env) {
    ChildResult r;
    if (argv.empty()) return r;
    std::vector<std::string> args = argv;
    // A bare name is looked up on the children's PATH, which the overlay may have changed.
    if (const auto found = find_on_path(args[0])) args[0] = *found;
    platform::ProcessOptions o;
    o.cwd = cwd;
    o.env = child_env();
    o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
    o.own_group = true;
    o.capture_output = static_cast<bool>(on_line);
    int fd = -1;
    const int64_t pid = platform::spawn_process(args, o, r.error, o.capture_output ? &fd : nullptr);
    if (pid <= 0) return r;
    r.started = true;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
    auto left_ms = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms < 0 ? 0 : static_cast<int>(ms > 1000000 ? 1000000 : ms);
    };
    bool expired = false;
    if (fd >= 0) {
        std::string line;
        bool cut = false;
        char buf[512];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ms = left_ms();
            if (ms == 0) {
                expired = true;
                break;
            }
            const int n = ::poll(&p, 1, ms);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) continue;
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                const char c = buf[i];
                if (c == '\r') continue;
                if (c == '\n') {
                    on_line(line);
                    line.clear();
                    cut = false;
                } else if (!cut) {
                    if (line.size() < max_line)
                        line += c;
                    else
                        cut = true;
                }
            }
        }
        ::close(fd);
        if (!expired && !line.empty()) on_line(line);
    }
    while (!expired) {
        int status = 0;
        const int ms = left_ms();
        if (platform::wait_process_for(pid, ms > 500 ? 500 : ms, &status)) {
            r.exit_code = status < 0 ? 1 : status;
            return r;
        }
        if (left_ms() == 0) expired = true;
    }
    platform::kill_process_group(pid);
    r.timed_out = true;
    r.exit_code = 1;
    char text[160];
    std::snprintf(text, sizeof text, "%s timed out after %u s", what, timeout_s);
    r.error = text;
    return r;
}

} // namespace Velkaroth::codegen_host
