// The debug server under test: the real server started in-process on a free loopback port, a
// fake emulation loop thread that reaches the safe point about every millisecond (or stands
// still for a while, as a busy emulation thread does), and real TCP clients. The later debug
// families' tests use it too.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "debug.h"
#include "debug_recorders.h"
#include "gpu.h"
#include "platform.h"
#include "sio.h"

namespace debug_test {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A port nothing listens on right now: bind port 0, read it back, close.
inline int free_port() {
    const PsxSocket s = psx_sock_tcp(nullptr);
    psx_sock_bind_loopback(s, 0, nullptr);
    const int port = psx_sock_local_port_for_test(s);
    psx_sock_close(s);
    return port;
}

inline bool send_all(PsxSocket s, const std::string &data) {
    for (size_t sent = 0; sent < data.size();) {
        const i64 n = psx_sock_send(s, data.data() + sent, data.size() - sent, nullptr);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Connects, retrying a refused or failed connect for up to 10 s (a full backlog, a server just starting).
inline PsxSocket connect_to(int port) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const PsxSocket s = psx_sock_connect_loopback_for_test(static_cast<u16>(port), nullptr);
        if (s != PSX_SOCKET_NONE || Clock::now() > end) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Everything the server sends until it closes the connection; *reset tells a connection reset
// before any byte arrived.
inline std::string read_all(PsxSocket s, bool *reset = nullptr) {
    std::string out;
    char buf[65536];
    for (;;) {
        if (psx_sock_wait_for_test(s, 0, 60000) <= 0) break;
        int err = 0;
        const i64 n = psx_sock_recv(s, buf, sizeof buf, &err);
        if (n < 0 && reset) *reset = out.empty() && err == ECONNRESET;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// One request on its own connection: raw bytes sent as they are (no line break added), then the
// sending side shut, as a client that has said everything does. A connection reset before any
// reply byte is one the listener never took (its backlog was full, and the kernel resets the
// client's connection then instead of refusing the connect), so it is tried again.
inline std::string round_trip(int port, const std::string &raw) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const PsxSocket s = connect_to(port);
        if (s == PSX_SOCKET_NONE) return "<no connection>";
        send_all(s, raw);
        psx_sock_shutdown_write(s);
        bool reset = false;
        std::string reply = read_all(s, &reset);
        psx_sock_close(s);
        if (!reset || Clock::now() > end) return reply;
    }
}

// The first line of a reply parsed as JSON; a parse failure fails the test and gives null.
inline Json parse_line(const std::string &reply) {
    const std::string line = reply.substr(0, reply.find('\n'));
    Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    return j.is_discarded() ? Json() : j;
}

// The fake emulation loop: polls about every millisecond; block_ms makes it stand still. The
// devices the commands read are reset once, as the program's start-up does before any request.
class FakeEmulation {
  public:
    FakeEmulation() : thread_([this] { run(); }) {
        run_on([] {
            static bool once = [] {
                gpu_init();
                sio_init();
                return true;
            }();
            (void)once;
        });
    }
    ~FakeEmulation() {
        stop_ = true;
        thread_.join();
    }
    // Returns once the loop stands still, so that no poll comes between.
    void block(int ms) {
        const u64 seen = blocks_.load();
        block_ms_ = ms;
        while (blocks_.load() == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The longest single poll so far, in microseconds, and the number of polls.
    u64 longest_poll_us() const { return longest_us_.load(); }
    u64 polls() const { return polls_.load(); }
    void reset_stats() {
        longest_us_ = 0;
        polls_ = 0;
    }
    // Runs fn on the emulation thread between two polls and waits for it.
    void run_on(std::function<void()> fn) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> lock(mu_);
            task_ = [&] {
                fn();
                done = true;
            };
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    void run() {
        while (!stop_) {
            if (const int ms = block_ms_.exchange(0)) {
                ++blocks_;
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (task_) {
                    task_();
                    task_ = nullptr;
                }
            }
            const auto t0 = Clock::now();
            debug_server_poll();
            const u64 us = static_cast<u64>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
            ++polls_;
            if (us > longest_us_) longest_us_ = us;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> block_ms_{0};
    std::atomic<u64> longest_us_{0}, polls_{0}, blocks_{0};
    std::mutex mu_;
    std::function<void()> task_;
    std::thread thread_;
};

// A test with the server listening on a free port and the fake emulation loop running.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        debug_server_timing_for_test(0, 0, 0, 0);
        port_ = free_port();
        debug_server_init(static_cast<u16>(port_));
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        ASSERT_EQ(listening, 1);
        emu_ = std::make_unique<FakeEmulation>();
    }
    void TearDown() override {
        emu_.reset();
        debug_server_shutdown();
        debug_server_timing_for_test(0, 0, 0, 0);
        debug_server_clear_exit_for_test();
    }
    std::string ask(const std::string &line) { return round_trip(port_, line + "\n"); }
    Json ask_json(const std::string &line) { return parse_line(ask(line)); }

    int port_ = 0;
    std::unique_ptr<FakeEmulation> emu_;
};

using Ordered = nlohmann::ordered_json;

// A reply's members in the order they were written.
inline std::vector<std::string> keys_of(const Ordered &j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

// The display families' tests: their commands installed as the program's start-up installs them,
// replies read in member order, refusals checked by their text.
class DisplayServerTest : public ServerTest {
  protected:
    void SetUp() override {
        debug_display_commands_install();
        ServerTest::SetUp();
    }
    // The reply's first line.
    Ordered ask_ordered(const std::string &line) {
        const std::string reply = ask(line);
        Ordered j = Ordered::parse(reply.substr(0, reply.find('\n')), nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line << " -> " << reply;
        return j;
    }
    void expect_error(const std::string &line, const std::string &error) {
        const Json j = ask_json(line);
        EXPECT_EQ(j.value("ok", true), false) << line;
        EXPECT_EQ(j.value("error", ""), error) << line;
    }
};

// The same with a scratch state folder of its own (`dir_`), named from `prefix` and the process.
class DisplayFolderTest : public DisplayServerTest {
  protected:
    explicit DisplayFolderTest(const char *prefix) : prefix_(prefix) {}
    void SetUp() override {
        DisplayServerTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        debug_server_set_state_dir(dir_.c_str());
    }
    void TearDown() override {
        debug_server_set_state_dir(nullptr);
        std::filesystem::remove_all(dir_);
        DisplayServerTest::TearDown();
    }
    std::string prefix_;
    std::filesystem::path dir_;
};

} // namespace debug_test
