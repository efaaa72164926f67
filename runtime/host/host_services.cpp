// Small process-wide services the shell, the frame loop, the in-game menu, mods and the renderer
// share: the host pause stack, the overlay and HUD draw slots (called from whichever thread
// presents), the input sink, the UI capture flag, command-line quoting and the relaunch of the
// running program, and the in-game menu's registry slots.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host.h"
#include "netplay.h"
#include "sio.h"

// The run's command line, kept for a relaunch.
int g_main_argc;
char **g_main_argv;

namespace {

// Pauses nest up to eight deep; a ninth push is turned down with 0.
constexpr int kPauseMax = 8;
// Holds the caller's pointers, not copies, so a reason string must stay valid as long as its entry
// is on the stack.
const char *s_pause[kPauseMax];
int s_pause_depth;
PsxHostPauseRefuse s_refuse;

// Callback and user pointer share one heap record, so a single atomic exchange replaces both and a
// draw can't pair a new callback with an old pointer.
struct DrawSlot {
    PsxHostDrawCb cb;
    void *user;
};
std::atomic<DrawSlot *> s_overlay{nullptr};
std::atomic<int> s_overlay_in_flight{0};
// Records replaced from inside a draw, freed once no overlay draw is in flight.
std::mutex s_retired_lock;
std::vector<DrawSlot *> s_retired;

void free_retired() {
    std::vector<DrawSlot *> gone;
    {
        std::lock_guard<std::mutex> lock(s_retired_lock);
        gone.swap(s_retired);
    }
    for (DrawSlot *d : gone)
        delete d;
}
// Set per thread, so a setter can tell that it was called from inside its own draw. Waiting there
// for the in-flight count to reach zero would never end, as that draw is itself counted.
thread_local bool t_in_overlay_draw = false;

std::atomic_flag s_hud_lock = ATOMIC_FLAG_INIT;
PsxHostDrawCb s_hud_cb;
void *s_hud_user;
std::atomic<int> s_hud_in_flight{0};
thread_local bool t_in_hud_draw = false;

PsxHostInputSink s_sink;
void *s_sink_user;
int s_ui_capture;
const PsxMenuProvider *s_provider;
const void *s_disc_ops;

// The acquire load pairs with the release half of a draw's decrement, so what the callback wrote
// is visible once zero is read.
void wait_until_zero(const std::atomic<int> &counter) {
    while (counter.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

} // namespace

extern "C" {

int psx_host_pause_push(const char *reason) {
    if (!reason) reason = "host";
    // A full stack refuses before the probe is asked. A nonzero answer from the probe also
    // refuses, and the caller must then not pop, since nothing was pushed.
    if (s_pause_depth >= kPauseMax || (s_refuse && s_refuse(reason))) return 0;
    s_pause[s_pause_depth++] = reason;
    return 1;
}
void psx_host_pause_pop(void) {
    // A pop on an empty stack is ignored, so the depth can't go negative.
    if (s_pause_depth > 0) --s_pause_depth;
}
int psx_host_pause_depth(void) { return s_pause_depth; }
const char *psx_host_pause_reason(void) { return s_pause_depth ? s_pause[s_pause_depth - 1] : nullptr; }
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuse probe) { s_refuse = probe; }
int host_pause_refuse_netplay(const char *) { return psx_netplay_active() != 0; }

// Replaces the overlay callback; a null one removes it. Called outside a draw it blocks until
// running draws have left, so the caller must not hold a lock that the callback needs.
void psx_host_overlay_set_draw_cb(PsxHostDrawCb cb, void *user) {
    DrawSlot *fresh = nullptr;
    if (cb) {
        fresh = new (std::nothrow) DrawSlot{cb, user};
        // When allocation fails, the previous callback stays installed and the caller isn't told.
        if (!fresh) return;
    }
    // The exchange comes before the wait, so draws that start later load the new record while the
    // setter waits for the earlier ones.
    DrawSlot *old = s_overlay.exchange(fresh, std::memory_order_acq_rel);
    if (t_in_overlay_draw) { // the running draw still uses it
        if (old) {
            std::lock_guard<std::mutex> lock(s_retired_lock);
            s_retired.push_back(old);
        }
        return;
    }
    wait_until_zero(s_overlay_in_flight);
    delete old;
    free_retired();
}
int psx_host_overlay_has_draw(void) { return s_overlay.load(std::memory_order_acquire) != nullptr; }
int psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return 0;
    // The count goes up before the slot is loaded, because the setter reads it before deleting.
    // Loading first would leave a moment when the record is held but not counted.
    s_overlay_in_flight.fetch_add(1, std::memory_order_acq_rel);
    int ran = 0;
    if (const DrawSlot *slot = s_overlay.load(std::memory_order_acquire)) {
        t_in_overlay_draw = true;
        slot->cb(width, height, slot->user);
        t_in_overlay_draw = false;
        ran = 1;
    }
    // The last draw to leave frees what was replaced meanwhile; no new draw can load it.
    if (s_overlay_in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1) free_retired();
    return ran;
}

// The HUD slot keeps its two fields as plain variables under a spin lock, so nothing is allocated
// or retired. A callback may replace itself: the setter then skips the wait that would block on
// its own draw.
void psx_host_set_hud_draw_cb(PsxHostDrawCb cb, void *user) {
    while (s_hud_lock.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    s_hud_cb = cb;
    s_hud_user = user;
    s_hud_lock.clear(std::memory_order_release);
    if (!t_in_hud_draw) wait_until_zero(s_hud_in_flight);
}
int psx_host_hud_draw(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    while (s_hud_lock.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    const PsxHostDrawCb cb = s_hud_cb;
    void *user = s_hud_user;
    // Counted while the lock is still held: a setter that takes the lock afterwards sees this draw
    // and waits for it. The lock is dropped before the callback, which may therefore call the
    // setter.
    s_hud_in_flight.fetch_add(1, std::memory_order_acq_rel);
    s_hud_lock.clear(std::memory_order_release);
    if (cb) {
        t_in_hud_draw = true;
        cb(width, height, user);
        t_in_hud_draw = false;
    }
    s_hud_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    return cb ? 1 : 0;
}

void psx_host_set_input_sink(PsxHostInputSink sink, void *user) {
    s_sink = sink;
    s_sink_user = user;
}
// A null event or no sink gives 0, and any nonzero answer from the sink becomes 1.
int psx_host_input_sink_dispatch(const void *event) { return event && s_sink && s_sink(event, s_sink_user) ? 1 : 0; }
void psx_host_set_ui_capture(int flag) { s_ui_capture = flag != 0; }
int psx_host_ui_capture_active(void) { return s_ui_capture; }

// Returns the full quoted length without the terminator, even when dst is null or too small, so a
// first call can measure. An argument without blanks or quotes passes unchanged, backslashes
// included; an empty one becomes a pair of quotes, length 2.
size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t size) {
    if (!arg) arg = "";
    std::string q;
    if (*arg && !std::strpbrk(arg, " \t\n\v\"")) {
        q = arg;
    } else {
        q = "\"";
        for (const char *p = arg;;) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++p;
                ++slashes;
            }
            if (!*p) {
                // Backslashes before the closing quote are doubled, or the last would escape that
                // quote. With a blank elsewhere in the argument, one trailing backslash becomes
                // two.
                q.append(2 * slashes, '\\');
                break;
            }
            if (*p == '"') {
                // Doubles the run and adds one backslash for the quote itself: one backslash
                // before a quote becomes three. Runs before other characters stay as they are.
                q.append(2 * slashes + 1, '\\');
                q += '"';
            } else {
                q.append(slashes, '\\');
                q += *p;
            }
            ++p;
        }
        q += '"';
    }
    if (dst && size) std::snprintf(dst, size, "%s", q.c_str());
    return q.size();
}

char *psx_win_cmdline_join(int argc, char **argv) {
    // Starts at 1 for the terminator. The arguments a and b c need 1 + 1 + 5 + 1 for the space, 8
    // bytes in all. The result comes from malloc and is the caller's to free.
    size_t need = 1;
    for (int i = 0; i < argc; ++i)
        need += psx_win_cmdline_quote(argv[i], nullptr, 0) + (i ? 1 : 0);
    char *out = static_cast<char *>(std::malloc(need));
    if (!out) return nullptr;
    size_t at = 0;
    out[0] = 0;
    for (int i = 0; i < argc; ++i) {
        if (i) out[at++] = ' ';
        at += psx_win_cmdline_quote(argv[i], out + at, need - at);
    }
    return out;
}

void psx_relaunch_self(int argc, char **argv) {
    if (!argv || argc <= 0) return;
    // exec skips the exit handlers that would save these: save them first.
    game_options_save_now();
    memcard_flush_all();
    std::fflush(nullptr);
    // execv needs a null pointer after the last argument, so the list is copied and extended
    // rather than relying on argv to have one within argc.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data()); // returns only on failure
}

// Accepts interface version 1 only; a refused provider leaves the current one in place. Null
// clears the slot. The pointer is kept, so the provider must outlive its registration.
int psx_menu_set_provider(const PsxMenuProvider *provider) {
    if (provider && provider->version != 1) return 0;
    s_provider = provider;
    return 1;
}
const PsxMenuProvider *psx_menu_provider(void) { return s_provider; }
void psx_menu_set_disc_ops(const void *ops) { s_disc_ops = ops; }
const void *psx_menu_disc_ops(void) { return s_disc_ops; }

} // extern "C"
