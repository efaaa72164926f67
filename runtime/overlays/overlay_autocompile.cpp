// The automatic compiler: runs the compile command as a child in a process group of its own, reads
// what it prints, loads each shard it announces on a thread of its own and hands it to the loader
// on the emulation thread, one a frame. A run that fails slows the next one down; three in a row
// say why nothing turns native.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug.h"
#include "overlay_autocompile.h"
#include "overlay_capture.h"
#include "overlays.h"
#include "platform.h"

namespace fs = std::filesystem;
namespace platform = Velkaroth::platform;

namespace {

constexpr size_t kCommandMax = 8191;
// A longer line is not cut to fit but dropped whole and counted as a parse failure.
constexpr size_t kLineMax = 1023;
constexpr size_t kTailMax = 8192;
// The longest accepted path has 767 characters.
constexpr size_t kPublishPathMax = 768;
constexpr const char *kPublish = "PSX_SHARD_PUBLISHED ";

// autocompile_request moves idle to running, the prepare thread sets done when no input is left,
// and autocompile_poll_main returns to idle after the last commit.
enum State { kIdle, kRunning, kDone };

// In s_raw prepared is null. In s_ready it is set and owned by the queue until it is committed or
// discarded.
struct Node {
    std::string path;
    OverlayPrepared *prepared = nullptr;
};

// Reset for each run. Apart from ok and skipped, a nonzero count here makes the run count as
// failed.
struct Run {
    u32 ok = 0, failed = 0, skipped = 0;
    bool result_seen = false;
    u32 drops = 0, parse_failures = 0, load_failures = 0;
};

struct Publish {
    u32 ready_high = 0, prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    u64 total_us = 0, max_us = 0, last_us = 0;
};

std::vector<std::string> s_argv; // the command as started: a built vector or /bin/sh -c <command>
std::string s_command_text;      // for messages and the status
std::string s_cwd, s_cache, s_captures, s_game_id, s_tag;
std::atomic<int> s_state{kIdle};
// Never destroyed: a prepare thread may still wait on them when the process exits without the
// runtime's shutdown.
struct Sync {
    std::mutex lock;
    std::condition_variable cv;
};
Sync &s_sync = *new Sync;
std::mutex &s_lock = s_sync.lock;
std::condition_variable &s_cv = s_sync.cv;
// The running child, or -1; guarded by s_lock because the watch thread clears it while shutdown
// may want to kill it.
int64_t s_pid = -1;
ovl::ModuleThread s_watch, s_prepare;
int s_last_exit = -1;
u32 s_runs = 0, s_fails = 0, s_consecutive = 0, s_rescans = 0, s_shard_fail_total = 0;
u64 s_retry_at_ms = 0;
bool s_warned = false;
Run s_run;
Publish s_pub;
std::string s_tail, s_line;
bool s_line_overflow = false;
// s_ready holds at most one node, because the prepare thread adds one only when it is empty.
std::deque<Node> s_raw, s_ready;
u32 s_preparing = 0, s_committing = 0;
// s_input_done means the child has ended and its output was read to the end; s_stop tells the
// prepare thread to leave, whatever is still queued.
bool s_input_done = false, s_stop = false;

u64 now_ms() {
    using namespace std::chrono;
    return static_cast<u64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

u32 timeout_s() {
    const char *v = std::getenv("PSX_OVERLAY_AUTOCOMPILE_TIMEOUT_S");
    // Unset or empty gives 900 seconds. A value of 0, or text without leading digits, gives 0,
    // which turns the time limit off in watch_thread.
    if (!v || !*v) return 900;
    return static_cast<u32>(std::strtoul(v, nullptr, 10));
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and nothing after it but NAME=DIGITS tokens.
bool parse_shard_result(const char *line, u32 &ok, u32 &failed, u32 &skipped) {
    // Filled in by %n only if the match got past the third number, and %n does not add to the
    // return value of 3.
    int used = -1;
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &ok, &failed, &skipped, &used) !=
            3 ||
        used < 0)
        return false;
    const char *p = line + used;
    // After the three counts, "ms=17 jobs=4" is accepted, while "done" fails for want of an equals
    // sign and "ms=17x" because the digits must end at a blank or the end of the line.
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r')
            ++p;
        if (!*p) return true;
        const char *name = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            ++p;
        if (p == name || *p != '=') return false;
        const char *digits = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == digits || (*p && *p != ' ' && *p != '\t' && *p != '\r')) return false;
    }
}

// A finished output line, under the lock.
void take_line() {
    if (s_line_overflow) {
        ++s_run.parse_failures;
    } else if (u32 ok = 0, failed = 0, skipped = 0; parse_shard_result(s_line.c_str(), ok, failed, skipped)) {
        // A later result line replaces the counts of an earlier one. Lines that are neither a
        // result nor a published path are ignored here and live on only in s_tail.
        s_run.ok = ok, s_run.failed = failed, s_run.skipped = skipped;
        s_run.result_seen = true;
    } else if (s_line.compare(0, std::strlen(kPublish), kPublish) == 0 &&
               s_line.size() > std::strlen(kPublish)) {
        const std::string path = s_line.substr(std::strlen(kPublish));
        if (path.size() >= kPublishPathMax) {
            ++s_run.parse_failures;
        } else {
            try {
                s_raw.push_back(Node{path, nullptr});
                s_cv.notify_one();
            } catch (const std::bad_alloc &) {
                // Out of memory loses the path but not the knowledge of it: a drop makes the run
                // count as failed.
                ++s_run.drops;
            }
        }
    }
    s_line.clear();
    s_line_overflow = false;
}

void feed(const char *data, size_t n) {
    // A line may arrive in pieces, so s_line keeps its unfinished part between calls. Carriage
    // returns are left out of the line but stay in the tail.
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n')
            take_line();
        else if (s_line.size() < kLineMax)
            s_line += c;
        else
            s_line_overflow = true;
    }
    s_tail.append(data, n);
    // Trims from the front, so the tail is the newest 8192 bytes.
    if (s_tail.size() > kTailMax) s_tail.erase(0, s_tail.size() - kTailMax);
}

void watch_thread(int fd, int64_t pid) {
    psx_thread_set_name("overlay-ac-watch");
    const u32 limit = timeout_s();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    bool killed = false;
    char buf[1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait of 200 ms lets the loop reach the deadline check while the child prints
        // nothing.
        const int r = ::poll(&p, 1, 200);
        if (r > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // Zero is the end of the output, once no process holds the write end any more; a read
            // error ends the loop in the same way.
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(s_lock);
            feed(buf, static_cast<size_t>(n));
            continue;
        }
        if (r < 0 && errno != EINTR) break;
        if (!killed && limit && std::chrono::steady_clock::now() >= deadline) {
            platform::kill_process_group(pid);
            // Keeps the kill and its note to one. The loop then goes on reading until the pipe
            // ends, so the last output still reaches the tail.
            killed = true;
            char note[64];
            std::snprintf(note, sizeof note, "[autocompile: killed after %u s]\n", limit);
            std::lock_guard<std::mutex> lock(s_lock);
            s_tail += note;
            if (s_tail.size() > kTailMax) s_tail.erase(0, s_tail.size() - kTailMax);
        }
    }
    ::close(fd);
    const u64 span = host_span_begin();
    int code = platform::wait_process(pid);
    // A killed run must not pass as good, whatever code the process returned; -1 makes
    // autocompile_poll_main count a failure.
    if (killed) code = -1;
    host_span_end(12, span, code);
    std::lock_guard<std::mutex> lock(s_lock);
    // Output that ends without a line feed leaves a piece here. It is not parsed but counted, so
    // even a complete result line without its line feed makes the run fail.
    if (!s_line.empty() || s_line_overflow) ++s_run.parse_failures;
    s_line.clear();
    s_line_overflow = false;
    // The process has been waited for, so a shutdown that takes the lock after this sends no kill
    // to its group.
    if (s_pid == pid) s_pid = -1;
    s_last_exit = code;
    // Set after all lines are queued; the prepare thread takes an empty s_raw as the end only
    // together with this flag.
    s_input_done = true;
    s_cv.notify_all();
}

void prepare_thread_main() {
    psx_thread_set_name("overlay-ac-prep");
    platform::set_current_thread_priority(platform::ThreadPriority::below_normal);
    std::unique_lock<std::mutex> lock(s_lock);
    for (;;) {
        // A new path is taken only when nothing is ready or being committed. Together with the
        // single ready node this means preparing and committing never overlap, and at most one
        // prepared shard waits for the emulation thread.
        s_cv.wait(lock, [] {
            return s_stop || (!s_raw.empty() && s_ready.empty() && !s_committing) ||
                   (s_raw.empty() && s_input_done);
        });
        if (s_stop) return;
        // Past the stop check an empty queue can only mean that the input is done. A shard may
        // still sit in s_ready at this point, so done does not yet mean that all is committed.
        if (s_raw.empty()) {
            s_state.store(kDone);
            return;
        }
        Node node = std::move(s_raw.front());
        s_raw.pop_front();
        ++s_preparing;
        // Loading runs without the lock, so the watch thread can go on queueing lines and the
        // emulation thread does not wait for a slow load.
        lock.unlock();
        OverlayPrepared *prepared = nullptr;
        u64 us = 0;
        // Up to three attempts with 100 ms between them, so a path that keeps failing costs two
        // retries and about 200 ms of sleep.
        for (int attempt = 0; attempt < 3 && !prepared; ++attempt) {
            if (attempt) {
                std::lock_guard<std::mutex> g(s_lock);
                ++s_pub.prepare_retry;
                // Leaves only the attempt loop. With nothing prepared the code below counts a
                // failure and goes back to the wait, which then returns because of s_stop.
                if (s_stop) break;
            }
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const u64 span = host_span_begin();
            const auto t0 = std::chrono::steady_clock::now();
            prepared = overlay_loader_prepare_published(node.path.c_str());
            // Overwritten by each attempt, so the statistics hold the time of the last one and not
            // the sum.
            us = static_cast<u64>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                    .count());
            host_span_end(11, span, prepared ? 1 : 0);
        }
        lock.lock();
        --s_preparing;
        ++s_pub.prepare_count;
        s_pub.total_us += us;
        s_pub.last_us = us;
        s_pub.max_us = std::max(s_pub.max_us, us);
        if (!prepared) {
            ++s_pub.prepare_fail;
            ++s_pub.prepare_giveup;
            // One shard that will not load does not end the run: the next path is still tried, but
            // the run as a whole counts as failed.
            ++s_run.load_failures;
            continue;
        }
        s_cv.wait(lock, [] { return s_stop || s_ready.empty(); });
        if (s_stop) {
            // The shard is not in a queue yet, so publish_discard_all could not find it; this
            // thread has to give it back itself.
            overlay_loader_discard_prepared(prepared);
            return;
        }
        node.prepared = prepared;
        s_ready.push_back(std::move(node));
        s_pub.ready_high = std::max<u32>(s_pub.ready_high, 1);
    }
}

// Only nodes in s_ready carry a prepared shard, so s_raw can simply be cleared.
void publish_discard_all() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_raw.clear();
    for (Node &n : s_ready)
        overlay_loader_discard_prepared(n.prepared);
    s_ready.clear();
}

// Call it without s_lock, which both threads still take, and only after the state is done or
// s_stop is set; otherwise the prepare thread may wait on for paths.
void join_threads() {
    if (s_prepare.joinable()) s_prepare.join();
    if (s_watch.joinable()) s_watch.join();
}

// Must be called without s_lock, because it takes the lock itself to copy the tail.
void note_failure() {
    ++s_fails;
    if (s_consecutive <= 30) ++s_consecutive;
    // The first failure waits 1 second, the second 2, the ninth 256, and from the tenth on the
    // limit of 300 seconds holds. The shift is capped at 18, so a long row of failures cannot
    // overflow it.
    const u64 backoff = std::min<u64>(1000ull << std::min<u32>(s_consecutive - 1, 18), 300000);
    s_retry_at_ms = now_ms() + backoff;
    if (s_consecutive < 3 || s_warned) return;
    s_warned = true;
    char reason[600];
    std::snprintf(
        reason, sizeof reason,
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
        "native code, so overlay execution stays in the interpreter. Check [runtime] "
        "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
        "directory.",
        s_consecutive, s_last_exit);
    autocompile_set_failure_reason(reason);
    std::string tail;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // Copied under the lock so that the slow printing below happens outside it.
        tail = s_tail.size() > 8191 ? s_tail.substr(s_tail.size() - 8191) : s_tail;
    }
    if (tail.empty())
        tail = "    (no output captured)\n";
    else if (tail.back() != '\n')
        tail += '\n';
    std::printf(
        "velkaroth: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
        "exist.\n"
        "  Last compiler output:\n%s",
        s_consecutive, s_last_exit, tail.c_str());
    std::fflush(stdout);
}

// Tab, line feed, quote and backslash escaped, carriage returns dropped, other bytes outside
// 0x20..0x7F as \u00XX; stops with fewer than 8 bytes of room left.
void json_escape_into(std::string &out, size_t capacity, const std::string &text) {
    const size_t start = out.size();
    for (const unsigned char c : text) {
        if (out.size() - start + 8 > capacity) break;
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            continue;
        else if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c > 0x7F) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else
            out += static_cast<char>(c);
    }
}

// Closes the quotes around each single quote and escapes it outside them: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

void autocompile_set_child_env(const char *game_id, const std::string &tag) {
    s_game_id = game_id ? game_id : "";
    s_tag = tag;
}

void autocompile_configure_argv(const std::vector<std::string> &argv, const char *working_folder) {
    s_cwd = working_folder ? working_folder : "";
    s_argv = argv;
    s_command_text.clear();
    // Quoted for the text only; the child is started from s_argv, whose elements reach it
    // unchanged and without a shell.
    for (const std::string &a : argv)
        s_command_text += (s_command_text.empty() ? "" : " ") + shell_quote(a);
    autocompile_check_argv(argv, working_folder);
}

void autocompile_reset_for_test() {
    // Comes first because it joins both threads; the fields below are then cleared without the
    // lock. The game id and tag from autocompile_set_child_env are kept.
    autocompile_shutdown();
    autocompile_clear_failure_reason();
    s_argv.clear();
    s_command_text.clear();
    s_cwd.clear();
    s_cache.clear();
    s_captures.clear();
    s_last_exit = -1;
    s_runs = s_fails = s_consecutive = s_rescans = s_shard_fail_total = 0;
    s_retry_at_ms = 0;
    s_warned = false;
    s_run = Run{};
    s_pub = Publish{};
    s_tail.clear();
}

void autocompile_skip_backoff_for_test() { s_retry_at_ms = 0; }

extern "C" {

void autocompile_configure(const char *command, const char *working_folder) {
    s_cwd = working_folder ? working_folder : "";
    const size_t n = command ? std::strlen(command) : 0;
    // Cleared before the checks, so an empty, null or overlong command leaves the compiler
    // unconfigured instead of keeping the earlier command.
    s_argv.clear();
    s_command_text.clear();
    if (n > kCommandMax) {
        std::fprintf(
            stderr,
            "velkaroth: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
            "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
            "on truncation.\n",
            n, kCommandMax);
        return;
    }
    if (!n) return;
    s_command_text = command;
    s_argv = {"/bin/sh", "-c", command}; // the user's own command line: running it is the point
    autocompile_check_command(command, working_folder);
}

void autocompile_set_cache_paths(const char *cache_folder, const char *captures_path) {
    s_cache = cache_folder ? cache_folder : "";
    s_captures = captures_path ? captures_path : "";
}

int autocompile_configured(void) { return !s_argv.empty(); }
// Done counts as busy too: until autocompile_poll_main has committed the last shard and joined the
// threads, no new run may start.
int autocompile_busy(void) { return s_state.load() != kIdle; }

int autocompile_request(void) {
    // Returns 1 only when the child and both threads are running. A refusal here is not a failure:
    // it changes no count and no waiting time.
    if (s_argv.empty() || s_state.load() != kIdle || (s_retry_at_ms && now_ms() < s_retry_at_ms)) return 0;
    publish_discard_all();
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_preparing || s_committing) return 0;
        // The state of the last run is cleared before the child is spawned, so the new threads
        // find empty buffers and no old stop or end flag.
        s_run = Run{};
        s_pub = Publish{};
        s_tail.clear();
        s_line.clear();
        s_line_overflow = false;
        s_input_done = s_stop = false;
        s_last_exit = -1;
    }
    const u64 span = host_span_begin();
    platform::ProcessOptions o;
    o.cwd = s_cwd;
    // The time limit and the shutdown kill by process group; a group of its own keeps that kill
    // away from this process.
    o.own_group = true;
    o.capture_output = true;
    o.nice = true;
    // The child's variables go into its own environment only: other threads read ours.
    if (!s_cache.empty()) o.env.push_back("PSX_OVERLAY_CACHE_DIR=" + s_cache);
    if (!s_captures.empty()) o.env.push_back("PSX_OVERLAY_CAPTURES=" + s_captures);
    o.env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    o.env.push_back("PSX_OVERLAY_FLAVOR=0");
    o.env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_loader_arch_abi());
    if (!s_tag.empty()) o.env.push_back("PSX_OVERLAY_TAG_DIR=" + s_tag);
    if (!s_game_id.empty()) o.env.push_back("PSX_OVERLAY_GAME_ID=" + s_game_id);
    // Temporary files go to a folder inside the cache. If it cannot be created nothing is started,
    // but the try counts as a failed run, so the next one waits.
    if (!s_cache.empty()) {
        const std::string tmp = s_cache + "/tmp";
        std::error_code ec;
        fs::create_directories(tmp, ec);
        if (ec) {
            ++s_runs;
            note_failure();
            return 0;
        }
        for (const char *name : {"TMPDIR", "TEMP", "TMP"})
            o.env.push_back(std::string(name) + "=" + tmp);
    }
    std::string err;
    int fd = -1;
    const int64_t pid = platform::spawn_process(s_argv, o, err, &fd);
    ++s_runs;
    if (pid < 0) {
        {
            std::lock_guard<std::mutex> lock(s_lock);
            // No output exists when the spawn fails, so its error text takes the tail's place in
            // the warning and the status.
            s_tail = err + "\n";
        }
        note_failure();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_pid = pid;
    }
    // Set before the threads start. A run that ends at once may store done from the prepare
    // thread, and a later store of running would overwrite it and leave the compiler busy for
    // good.
    s_state.store(kRunning);
    try {
        s_prepare = std::thread(prepare_thread_main);
        s_watch = std::thread(watch_thread, fd, pid);
    } catch (const std::exception &) {
        platform::kill_process_group(pid);
        {
            std::lock_guard<std::mutex> lock(s_lock);
            // If only the prepare thread came up, no watch thread will ever report the end of
            // input, and the join below would wait without this flag.
            s_stop = true;
            s_cv.notify_all();
        }
        join_threads();
        // The read end belongs to watch_thread once that runs; here it did not start, so the
        // descriptor is closed in its place.
        if (!s_watch.joinable()) ::close(fd);
        s_state.store(kIdle);
        note_failure();
        return 0;
    }
    host_span_end(9, span, 0);
    return 1;
}

void autocompile_poll_main(void) {
    Node node;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_ready.empty()) {
            node = std::move(s_ready.front());
            s_ready.pop_front();
            // Raised under the same lock that takes the node, so the prepare thread does not see
            // the empty s_ready as leave to begin the next shard during the commit.
            ++s_committing;
            have = true;
        }
    }
    if (have) {
        const u64 span = host_span_begin();
        const int r = overlay_loader_commit_published(node.prepared);
        host_span_end(3, span, r);
        std::lock_guard<std::mutex> lock(s_lock);
        if (r <= 0) ++s_run.load_failures;
        --s_committing;
        ++s_rescans;
        // Wakes the prepare thread, which may be waiting for s_committing to fall to zero.
        s_cv.notify_all();
    }
    if (s_state.load() != kDone) return;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // The last shard can become ready just before the state turns to done; a later call
        // commits it and then finishes the run.
        if (!s_raw.empty() || !s_ready.empty() || s_preparing || s_committing) return;
    }
    const u64 span = host_span_begin();
    join_threads();
    host_span_end(10, span, 0);
    // Second chance for a result the line reader did not take, for example one printed after other
    // text on the same line: the last occurrence in the tail is parsed.
    if (!s_run.result_seen) {
        std::lock_guard<std::mutex> lock(s_lock);
        const size_t at = s_tail.rfind("PSX_SHARD_RESULT");
        if (at != std::string::npos) {
            // Without a line feed after it, find gives npos and the difference is huge, so the
            // minimum limits the piece to 255 characters.
            const std::string line = s_tail.substr(at, std::min<size_t>(s_tail.find('\n', at) - at, 255));
            u32 ok, failed, skipped;
            if (parse_shard_result(line.c_str(), ok, failed, skipped)) {
                s_run.ok = ok, s_run.failed = failed, s_run.skipped = skipped;
                s_run.result_seen = true;
            }
        }
    }
    if (s_run.result_seen) s_shard_fail_total += s_run.failed;
    s_state.store(kIdle);
    overlay_loader_rescan();
    ++s_rescans;
    // Exit code 0 alone is not enough: a run with no result line, or with failed=1, also slows the
    // next one down. Skipped shards do no harm.
    if (s_last_exit != 0 || !s_run.result_seen || s_run.failed || s_run.drops || s_run.load_failures ||
        s_run.parse_failures) {
        note_failure();
    } else {
        // One good run ends the row, so the next failure waits 1 second again.
        s_consecutive = 0;
        s_retry_at_ms = 0;
        autocompile_clear_failure_reason();
    }
}

void autocompile_shutdown(void) {
    int64_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // Stays set until the next autocompile_request clears it. The order matters: stop and kill
        // first, so that both threads can end, then join, and discard only when no thread can
        // queue anything more.
        s_stop = true;
        s_cv.notify_all();
        pid = s_pid;
    }
    if (pid > 0) platform::kill_process_group(pid); // the whole group, the tool's own children too
    join_threads();
    publish_discard_all();
    s_state.store(kIdle);
}

// Returns the length of the whole text, not of what fitted, so a result of size or more means that
// buf was cut short. A null buf just asks for the length.
int autocompile_status_json(char *buf, int size) {
    const char *reason = autocompile_degraded_reason();
    std::string r;
    json_escape_into(r, 720, reason ? reason : "");
    static const char *const names[] = {"idle", "running", "done"};
    const u64 now = now_ms();
    std::string tail;
    char head[2048];
    u32 ready, preparing;
    int last_exit;
    Publish pub;
    Run run;
    {
        // Copies what the worker threads change in one go, so that these values belong together;
        // the formatting is done outside the lock.
        std::lock_guard<std::mutex> lock(s_lock);
        last_exit = s_last_exit;
        preparing = s_preparing;
        json_escape_into(tail, 2048, s_tail.size() > 900 ? s_tail.substr(s_tail.size() - 900) : s_tail);
        ready = static_cast<u32>(s_ready.size());
        pub = s_pub;
        run = s_run;
    }
    std::snprintf(
        head, sizeof head,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,"
        "\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,"
        "\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,"
        "\"shard_result_seen\":%d,\"publish_ready\":%u,\"publish_ready_highwater\":%u,"
        "\"publish_preparing\":%u,\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,"
        "\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,"
        "\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,\"output_tail\":\"",
        reason && *reason ? 1 : 0, r.c_str(), autocompile_configured(), names[s_state.load()], s_runs,
        s_fails, s_rescans, last_exit, s_consecutive,
        static_cast<unsigned long long>(s_retry_at_ms > now ? s_retry_at_ms - now : 0), run.ok, run.failed,
        run.skipped, s_shard_fail_total, run.result_seen ? 1 : 0, ready, pub.ready_high, preparing,
        pub.prepare_count, pub.prepare_fail, pub.prepare_retry, pub.prepare_giveup,
        static_cast<unsigned long long>(pub.total_us), static_cast<unsigned long long>(pub.max_us),
        static_cast<unsigned long long>(pub.last_us));
    // The tail is joined on here rather than through head, whose 2048 bytes are meant for the
    // fixed fields and the reason of at most 720.
    const std::string text = std::string(head) + tail + "\"}";
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
}

} // extern "C"
