// The debug benchmarks' client side: a run of psx-runtime-debug-bench over the demo disc in a
// folder of its own, one request to its server at a time, and the numbers of its report.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "debug.h"
#include "platform.h"

namespace demo_client {

inline int free_port() {
    const PsxSocket s = psx_sock_tcp(nullptr);
    psx_sock_bind_loopback(s, 0, nullptr);
    const int port = psx_sock_local_port_for_test(s);
    psx_sock_close(s);
    return port;
}

// One request: connect, the line, the whole reply, close. Empty when the server is not there.
inline std::string round_trip(int port, const std::string &line) {
    const PsxSocket s = psx_sock_connect_loopback_for_test(static_cast<u16>(port), nullptr);
    if (s == PSX_SOCKET_NONE) return "";
    const std::string raw = line + "\n";
    psx_sock_send(s, raw.data(), raw.size(), nullptr);
    psx_sock_shutdown_write(s);
    std::string out;
    thread_local std::vector<char> buf(1 << 20); // a large reply in few reads
    for (i64 n;
         psx_sock_wait_for_test(s, 0, 30000) > 0 && (n = psx_sock_recv(s, buf.data(), buf.size(), nullptr)) > 0;)
        out.append(buf.data(), static_cast<size_t>(n));
    psx_sock_close(s);
    return out;
}

// A number member of a one-line JSON text (the first of that name); -1 when absent.
inline double member(const std::string &json, const std::string &name) {
    const size_t at = json.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

// Asks line again, 10 ms apart and for at most a minute, until the number member name of its
// reply reaches at_least (the demo under way, a ring filled).
inline void wait_for_member(int port, const std::string &line, const std::string &name, double at_least) {
    for (int i = 0; i < 6000 && member(round_trip(port, line), name) < at_least; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline std::string slurp(const std::filesystem::path &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

#ifdef PSX_DEBUG_BENCH_RUNTIME
// A run of the demo in a folder of its own; report() is its report once it has ended. mode is how
// the program shows the game (headless by default).
class DemoRun {
  public:
    DemoRun(int port, u64 frames, const char *program = PSX_DEBUG_BENCH_RUNTIME, std::vector<std::string> env = {},
            std::vector<std::string> mode = {"--headless"}) {
        char tmpl[] = "/tmp/psx_debug_bench_XXXXXX";
        dir_ = mkdtemp(tmpl);
        Velkaroth::platform::ProcessOptions o;
        o.cwd = dir_;
        o.env = {"PSX_BENCH_REPORT=" + (dir_ / "report.json").string(),
                 "PSX_BENCH_FRAMES=" + std::to_string(frames), "PSX_FPS_TELEMETRY", "PSX_FRAME_REPORT_MS"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.stdout_file = dir_ / "stdout.txt";
        o.stderr_file = dir_ / "stderr.txt";
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), mode.begin(), mode.end());
        for (const char *a : {"--disc", PSX_DEBUG_BENCH_DISC, "--memcard-dir"})
            argv.emplace_back(a);
        argv.push_back((dir_ / "state").string());
        if (port >= 0) {
            argv.push_back("--debug-port");
            argv.push_back(std::to_string(port));
        }
        std::string err;
        pid_ = Velkaroth::platform::spawn_process(argv, o, err);
        if (port >= 0) // until it listens
            for (int i = 0; i < 3000 && !listening(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DemoRun(const DemoRun &) = delete;
    DemoRun &operator=(const DemoRun &) = delete;
    ~DemoRun() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool listening() const { return output().find("LISTENING") != std::string::npos; }
    std::string output() const { return slurp(dir_ / "stdout.txt"); }
    std::string report() {
        if (pid_ > 0) Velkaroth::platform::wait_process(pid_);
        pid_ = -1;
        return slurp(dir_ / "report.json");
    }

  private:
    std::filesystem::path dir_;
    int64_t pid_ = -1;
};
#endif

} // namespace demo_client
