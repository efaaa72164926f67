// Rewind: a raw snapshot of the whole machine every few frames, kept in the snapshot ring with a
// thumbnail each, and a view that slides in over the game to pick an earlier moment; loading one
// drops everything newer. Captures and loads happen at guest safe points through the poll. The view
// image is drawn into a back buffer and published under a lock for presenters on other threads.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "gpu.h"
#include "host.h"
#include "mdec.h"
#include "present.h"
#include "state_internal.h"

using namespace psx_state;

namespace {

constexpr int VW = REWIND_VIEW_W, VH = REWIND_VIEW_H;
constexpr int TW = SAVESTATE_THUMB_W, TH = SAVESTATE_THUMB_H;
constexpr u32 kBackground = 0xE0101218u;

// One history entry's picture. The tick is the key shared with the ring, so a thumbnail and its
// raw snapshot are matched by it and not by position. 128 x 96 pixels at 4 bytes make 49152, plus
// 4 for the tick.
struct Thumb {
    u32 tick;
    u32 px[TW * TH];
};
static_assert(sizeof(Thumb) == 49156, "a thumbnail entry is its tick and 128 x 96 pixels");

// Preferences and what was resolved from them and the environment.
int s_pref_enabled;
int s_pref_interval = 15, s_pref_depth = 50;
int s_enabled = -1; // -1 until resolved
u32 s_interval = 15, s_fmv_interval = 4, s_depth = 50;
// True when PSX_REWIND decided the enabled state; a later settings change then alters the
// preference but not the result.
bool s_env_enabled_set;

// History.
u32 s_bios, s_entry;
RbeSnapRing *s_ring;
Thumb *s_thumbs; // oldest first
// s_store_depth is the capacity the ring and thumbnails were allocated with. It is separate from
// s_depth, which a settings change can move while the old arrays are still in use.
u32 s_store_depth, s_count;
// Counts frames on which capturing was allowed, so it stands still while the view is open. It also
// serves as the tick of each snapshot and goes back when one is loaded.
u32 s_frame;
// Signed and wider than the tick so that -1 can mean no capture yet, which makes the next counted
// frame due at once.
i64 s_last_capture = -1;
bool s_capture_due, s_configured, s_blocked;

// View.
bool s_open;
int s_sel;
std::atomic<float> s_slide{0.0f};
// Direction of the slide: 1 opening, -1 closing, 0 at rest. s_anim_start stays 0 until the first
// present tick supplies a time.
int s_anim;
u64 s_anim_start;
bool s_load_pending;
u32 s_load_tick;
// False when the drawn view no longer matches the history or the selection; the next overlay
// request then redraws it.
bool s_panel_ok;
bool s_prev[4]; // left, right, accept, cancel
int s_repeat_dir;
u64 s_next_repeat;
// Two images: s_front indexes the published one and the other is free to draw into. s_publish
// guards the index and the copying of the front image.
u32 s_view[2][VW * VH];
int s_front;
std::mutex s_publish;

// Returns the nearest allowed value. The comparison is strict, so a tie keeps the earlier choice:
// depth 75 is 25 away from both 50 and 100 and gives 50.
int snap_to(int v, const int *choices, int n) {
    int best = choices[0];
    for (int i = 1; i < n; ++i)
        if (std::abs(v - choices[i]) < std::abs(v - best)) best = choices[i];
    return best;
}
int snap_depth(int v) {
    static const int c[] = {50, 100, 150, 200};
    return snap_to(v, c, 4);
}
int snap_interval(int v) {
    static const int c[] = {1, 4, 8, 12, 15};
    return snap_to(v, c, 5);
}

// An empty variable counts as unset, so callers need to test for null and nothing else.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The environment wins over the preference. Text that is not a number parses as 0 and becomes 1; a
// negative or large value becomes 60, which then snaps to 15. A value of 10 ties between 8 and 12
// and gives 8.
u32 resolved_interval() {
    long v = s_pref_interval > 0 ? s_pref_interval : 15;
    if (const char *e = env("PSX_REWIND_INTERVAL")) {
        v = std::strtol(e, nullptr, 10);
        if (v == 0) v = 1;
        if (v < 0 || v > 60) v = 60;
    }
    return static_cast<u32>(snap_interval(static_cast<int>(v)));
}

// Same order as the interval: clamp first, then snap. A value of 2 becomes 4 and snaps to 50, 130
// snaps to 150, and 900 is cut to 200.
u32 resolved_depth() {
    long v = s_pref_depth > 0 ? s_pref_depth : 50;
    if (const char *e = env("PSX_REWIND_DEPTH")) {
        v = std::strtol(e, nullptr, 10);
        if (v < 5) v = 4;
        if (v > 200) v = 200;
    }
    return static_cast<u32>(snap_depth(static_cast<int>(v)));
}

// Resolves the settings on the first call and then answers from the stored result, so the
// environment is not read again for the enabled state. Code that reads the resolved values calls
// this first.
bool wanted() {
    if (s_enabled < 0) {
        const char *e = env("PSX_REWIND");
        s_env_enabled_set = e != nullptr;
        // Only the first character is looked at: a value starting with 0 turns rewind off and any
        // other non-empty text turns it on.
        s_enabled = e ? e[0] != '0' : s_pref_enabled != 0;
        s_interval = resolved_interval();
        s_fmv_interval = 4;
        if (const char *f = env("PSX_REWIND_FMV_INTERVAL")) {
            long v = std::strtol(f, nullptr, 10);
            if (v == 0) v = 1;
            if (v < 0 || v > 16) v = 16;
            s_fmv_interval = static_cast<u32>(v);
        }
        s_depth = resolved_depth();
    }
    return s_enabled > 0;
}

// Starts the closing slide if the view is open or still sliding in. A close already under way
// keeps its start time, so repeated calls do not restart it.
void close_view() {
    if (s_open || s_anim > 0) {
        s_anim = -1;
        s_anim_start = 0;
    }
    s_open = false;
}

// Drops the view at once with no closing slide, and forgets a pending load, since the history it
// refers to is being replaced or freed.
void reset_view() {
    s_open = false;
    s_anim = 0;
    s_anim_start = 0;
    s_slide.store(0.0f);
    s_sel = 0;
    s_load_pending = false;
    s_panel_ok = false;
    s_repeat_dir = 0;
}

void free_history() {
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_thumbs);
    s_thumbs = nullptr;
    s_store_depth = s_count = 0;
    s_configured = false;
}

// The upper bound goes first: with an empty history it yields -1, which the second test lifts to
// 0. Reversing the two would leave -1 as an index.
void clamp_selection() {
    if (s_sel > static_cast<int>(s_count) - 1) s_sel = static_cast<int>(s_count) - 1;
    if (s_sel < 0) s_sel = 0;
}

bool capturing_allowed() { return !s_open && !s_blocked && !psx_netplay_active(); }

// Takes one snapshot and its thumbnail under the current tick. The thumbnail array is changed
// after the ring has accepted the blob, so a failure on the way leaves the thumbnails as they
// were.
void capture(CPUState *cpu, u32 resume_pc) {
    const u32 pc = choose_resume_pc(cpu, resume_pc, nullptr);
    if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc)) return; // the next safe point retries
    // The resume pc goes into a copy so that the running CPU state is not altered by taking a
    // snapshot.
    CPUState copy = *cpu;
    copy.pc = pc;
    u8 *blob = nullptr;
    size_t len = 0;
    // Cleared after the safe-point test, so an unsafe pc leaves the request standing. If saving
    // fails below, s_last_capture is unchanged and the next counted frame raises the request
    // again.
    s_capture_due = false;
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &blob, &len)) return;
    // The blob is freed here when the ring refuses it; after a successful store it belongs to the
    // ring.
    if (!rbe_snap_ring_store(s_ring, s_frame, blob, len)) {
        std::free(blob);
        return;
    }
    // A thumbnail with the same tick is overwritten in place, which keeps one entry per tick.
    u32 at = s_count;
    for (u32 i = 0; i < s_count; ++i)
        if (s_thumbs[i].tick == s_frame) at = i;
    if (at == s_count) {
        if (s_count == s_store_depth) {
            // When full, the oldest entry is shifted out and the new one takes the last slot: with
            // a depth of 50 the count goes to 49, then back to 50.
            std::memmove(s_thumbs, s_thumbs + 1, sizeof(Thumb) * (s_count - 1));
            --s_count;
        }
        at = s_count++;
    }
    s_thumbs[at].tick = s_frame;
    capture_display_thumb(s_thumbs[at].px, 0);
    s_sel = static_cast<int>(at);
    s_panel_ok = false;
    s_last_capture = s_frame;
}

// Loads the chosen snapshot; the pc to resume at, 0 when nothing was loaded.
u32 load_chosen(CPUState *cpu) {
    // Cleared before anything can fail, so a load that cannot be done is not tried again at each
    // poll.
    s_load_pending = false;
    close_view();
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "velkaroth: rewind load needs HLE scheduler\n");
        return 0;
    }
    size_t len = 0;
    const u8 *blob = rbe_snap_ring_peek(s_ring, s_load_tick, &len);
    if (!blob || !boot_state_load_buffer(blob, len, s_bios, s_entry, cpu)) return 0;
    // Newer snapshots go after the load has succeeded; a failed load keeps the whole history. The
    // loop below applies the same cut to the thumbnails, packing the kept ones to the front in
    // order.
    rbe_snap_ring_drop_after(s_ring, s_load_tick);
    u32 kept = 0;
    for (u32 i = 0; i < s_count; ++i)
        if (s_thumbs[i].tick <= s_load_tick) {
            if (kept != i) s_thumbs[kept] = s_thumbs[i];
            ++kept;
        }
    s_count = kept;
    clamp_selection();
    s_panel_ok = false;
    // Counting restarts from the loaded moment. With ticks 100, 115 and 130, loading 115 keeps two
    // entries, and at an interval of 15 the next capture is due at 130 again.
    s_frame = s_load_tick;
    s_last_capture = s_load_tick;
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    psx_projection_reset_session(); // the loaded frame pairs with no capture from before it
    psx_frontend_on_savestate_loaded();
    host_osd_push("Rewind loaded", 1200);
    return cpu->pc;
}

void draw_card(Canvas &c, int i, const Thumb &t) {
    const bool sel = i == s_sel;
    const int w = sel ? 120 : 96, h = sel ? 90 : 72, y = sel ? 20 : 28, border = sel ? 3 : 1;
    // Cards sit 106 apart, and those right of the selection move 24 more to clear its wider card.
    // The selected card spans 260 to 380, its neighbours start at 154 and 390, which leaves a gap
    // of 10 on both sides.
    const int x = 260 + 106 * (i - s_sel) + (i > s_sel ? 24 : 0);
    if (x + w <= 0 || x >= VW) return;
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k)
            c.put(x + k, y + j, t.px[(j * TH / h) * TW + k * TW / w]);
    for (int b = 0; b < border; ++b)
        c.stroke_rect(x + b, y + b, w - 2 * b, h - 2 * b, sel ? 0xFFFFD24Du : 0xFF3A3A3Au);
}

void redraw_view(u32 *px) {
    Canvas c{px, VW, VH};
    c.fill_rect(0, 0, VW, VH, kBackground);
    c.text(12, 8, "REWIND", 0xFFFFD24Du, 1);
    char line[64];
    if (s_count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, s_count, s_thumbs[s_sel].tick);
        c.text(120, 8, line, 0xFFE8E8E8u, 1);
    } else {
        c.text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u, 1);
    }
    constexpr int kCentre = 163;
    c.button(12, kCentre, 'd', kBackground, false);
    c.text(36, 159, "SEEK", 0xFFE2E5EBu, 1);
    c.button(116, kCentre, 'x', kBackground, false);
    c.text(140, 159, "LOAD", 0xFFE2E5EBu, 1);
    c.button(216, kCentre, 'o', kBackground, false);
    c.text(240, 159, "CLOSE", 0xFFE2E5EBu, 1);
    char key[32];
    const char *label = host_keymap_label(5, key, sizeof key);
    std::snprintf(line, sizeof line, "%s MENU", label && *label ? label : "F8");
    c.text(512, 159, line, 0xFFAAAAAAu, 1);
    for (u32 i = 0; i < s_count; ++i)
        draw_card(c, static_cast<int>(i), s_thumbs[i]);
}

void step_selection(int dir) {
    const int n = static_cast<int>(s_count);
    int s = s_sel + dir;
    if (s > n - 1) s = n - 1;
    if (s < 0) s = 0;
    if (s != s_sel) s_panel_ok = false;
    s_sel = s;
}

} // namespace

extern "C" {

// [SECTION] Settings ---------------------------------------------------------------------------

void psx_rewind_set_enabled(int on) {
    s_pref_enabled = on != 0;
    // Before the first resolution the preference is just stored and wanted() picks it up later.
    // Turning rewind on here allocates nothing; captures still need a successful
    // psx_rewind_configure.
    if (s_enabled >= 0 && !s_env_enabled_set) s_enabled = s_pref_enabled;
}

void psx_rewind_set_depth(int depth) {
    s_pref_depth = snap_depth(depth);
    // This changes the resolved depth but not the existing arrays; they keep s_store_depth until
    // the next configure.
    if (s_enabled >= 0) s_depth = resolved_depth();
}

void psx_rewind_set_interval(int frames) {
    s_pref_interval = snap_interval(frames);
    if (s_enabled >= 0) s_interval = resolved_interval();
}

// Starts a fresh history for one BIOS and entry point, which are passed along with each save and
// load. Any earlier history is freed first, and the depth in force now fixes the capacity.
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc) {
    if (!wanted()) return;
    free_history();
    reset_view();
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_ring = rbe_snap_ring_create(s_depth);
    s_thumbs = static_cast<Thumb *>(std::calloc(s_depth, sizeof(Thumb)));
    if (!s_ring || !s_thumbs) {
        // Releases whichever of the two allocations succeeded, so rewind is either fully set up or
        // not at all.
        free_history();
        std::fprintf(stderr, "velkaroth: rewind alloc failed — disabled\n");
        s_enabled = 0;
        return;
    }
    s_store_depth = s_depth;
    s_configured = true;
    s_frame = 0;
    s_last_capture = -1;
    s_count = 0;
    s_sel = 0;
    s_capture_due = false;
    // The time covered is depth times interval over 60 frames a second: 50 x 15 / 60 is 12.5
    // seconds.
    std::fprintf(stderr, "velkaroth: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
                 s_fmv_interval, s_depth, s_depth * s_interval / 60.0);
}

void psx_rewind_shutdown(void) {
    free_history();
    reset_view();
    s_capture_due = false;
    s_last_capture = -1;
}

// Empties the history but keeps the allocations and the frame counter, so capturing goes on with
// the next counted frame. A load already chosen is cancelled because its snapshot is gone.
int psx_rewind_discard_history(void) {
    const int dropped = static_cast<int>(s_count);
    rbe_snap_ring_clear(s_ring);
    s_count = 0;
    s_sel = 0;
    s_last_capture = -1;
    s_load_pending = false;
    s_panel_ok = false;
    return dropped;
}

// Blocking stops captures and closes the view but keeps the snapshots already taken.
void psx_rewind_set_title_blocked(int blocked) {
    s_blocked = blocked != 0;
    if (s_blocked) {
        s_capture_due = false;
        close_view();
    }
}

int psx_rewind_title_blocked(void) { return s_blocked; }

void psx_rewind_test_support_reset(void) {
    free_history();
    reset_view();
    s_pref_enabled = 0;
    s_pref_interval = 15;
    s_pref_depth = 50;
    // Back to unresolved, so the next query reads the environment again.
    s_enabled = -1;
    s_env_enabled_set = false;
    s_blocked = false;
    s_capture_due = false;
    s_frame = 0;
    s_last_capture = -1;
    std::memset(s_prev, 0, sizeof s_prev);
}

// [SECTION] Queries ----------------------------------------------------------------------------

int psx_rewind_enabled(void) { return wanted() && s_configured && s_ring; }
int psx_rewind_is_open(void) { return s_open; }
int psx_rewind_snap_count(void) { return static_cast<int>(s_count); }
int psx_rewind_needs_present(void) { return s_anim != 0 || s_slide.load() > 0.01f || s_open; }
float psx_rewind_slide(void) { return s_slide.load(); }
// The comma runs wanted() first for its side effect, so the value is resolved even if nothing
// asked for it before.
u32 psx_rewind_effective_interval(void) { return (wanted(), s_interval); }
u32 psx_rewind_effective_depth(void) { return (wanted(), s_depth); }
u32 psx_rewind_frame(void) { return s_frame; }
int psx_rewind_selected(void) { return s_sel; }
u32 psx_rewind_thumb_tick(int index) {
    return index >= 0 && static_cast<u32>(index) < s_count ? s_thumbs[index].tick : 0u;
}

// [SECTION] Per frame --------------------------------------------------------------------------

void psx_rewind_note_frame(void) {
    if (!wanted() || !s_configured || !capturing_allowed()) return;
    ++s_frame;
    u32 interval = s_interval;
    // During video or streamed audio the shorter of the two intervals applies; an s_interval of 1
    // is not lengthened to 4.
    if ((gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active()) && s_fmv_interval < interval)
        interval = s_fmv_interval;
    if (s_last_capture < 0 || static_cast<i64>(s_frame) - s_last_capture >= static_cast<i64>(interval))
        s_capture_due = true;
}

void psx_rewind_present_tick(u64 now_ms) {
    if (s_anim == 0) return;
    // The slide is timed from the first tick that sees it. A clock reading of 0 is stored as 1
    // because 0 means not started.
    if (s_anim_start == 0) s_anim_start = now_ms ? now_ms : 1;
    float t = static_cast<float>(now_ms > s_anim_start ? now_ms - s_anim_start : 0) / 180.0f;
    if (t > 1.0f) t = 1.0f;
    // Eases out over 180 ms: at 90 ms t is 0.5 and e is 0.75, so an opening view is three quarters
    // in and a closing one a quarter.
    const float e = 1.0f - (1.0f - t) * (1.0f - t);
    float slide = s_anim > 0 ? e : 1.0f - e;
    if (s_anim > 0 && slide >= 0.999f) {
        slide = 1.0f;
        s_anim = 0;
    } else if (s_anim < 0 && slide <= 0.001f) {
        slide = 0.0f;
        s_anim = 0;
    }
    s_slide.store(slide);
}

int psx_rewind_overlay_image(const u32 **out_pixels, int *out_width, int *out_height) {
    if (s_slide.load() <= 0.01f) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return 0;
    }
    if (!s_panel_ok) {
        // Drawing goes to the back image without the lock; just the swap is locked. A copy in
        // progress therefore reads a finished image. The pointer handed out below keeps its pixels
        // through the next redraw and is overwritten by the one after.
        const int back = 1 - s_front;
        redraw_view(s_view[back]);
        std::lock_guard<std::mutex> lock(s_publish);
        s_front = back;
        s_panel_ok = true;
    }
    if (out_pixels) *out_pixels = s_view[s_front];
    if (out_width) *out_width = VW;
    if (out_height) *out_height = VH;
    return 1;
}

// For presenters on other threads: the lock is held for the whole copy, so the front image cannot
// be swapped and redrawn halfway through.
int psx_rewind_copy_image(u32 *dst, size_t capacity_pixels, float *out_slide) {
    if (!dst || capacity_pixels < static_cast<size_t>(VW) * VH) return 0;
    std::lock_guard<std::mutex> lock(s_publish);
    std::memcpy(dst, s_view[s_front], sizeof s_view[0]);
    if (out_slide) *out_slide = s_slide.load();
    return 1;
}

// [SECTION] View control -----------------------------------------------------------------------

int psx_rewind_toggle(void) {
    if (!wanted() || !s_configured) {
        host_osd_push("Rewind is off - enable it in Settings", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_blocked && !s_open) {
        host_osd_push("Rewind is off in this mode", 1500);
        return 0;
    }
    if (s_open) {
        close_view();
        return 1;
    }
    s_open = true;
    s_anim = 1;
    s_anim_start = 0;
    for (bool &p : s_prev)
        p = true; // a button still down from the toggle does not act
    s_repeat_dir = 0;
    // Opens on the newest snapshot, or on 0 when there is none.
    s_sel = s_count ? static_cast<int>(s_count) - 1 : 0;
    s_panel_ok = false;
    host_osd_push(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

int psx_rewind_cancel(void) {
    if (!s_open) return 0;
    close_view();
    return 1;
}

// Records the choice; the load itself happens in psx_rewind_poll. With no snapshots it returns 0
// and leaves the view open.
int psx_rewind_accept(void) {
    if (!s_open || s_count == 0) return 0;
    s_load_tick = s_thumbs[s_sel].tick;
    s_load_pending = true;
    close_view();
    return 1;
}

int psx_rewind_move(int delta) {
    if (!s_open) return 0;
    long s = static_cast<long>(s_sel) + delta;
    if (s > static_cast<long>(s_count) - 1) s = static_cast<long>(s_count) - 1;
    if (s < 0) s = 0;
    if (s != s_sel) s_panel_ok = false;
    s_sel = static_cast<int>(s);
    return 1;
}

// Acts on presses, not on held buttons, apart from the repeat for directions. Cancel goes before
// accept and accept before movement, and left wins over right. Returns 1 when something was done.
int psx_rewind_nav_held(int left, int right, int accept, int cancel, u64 now_ms) {
    if (!s_open) return 0;
    const bool now[4] = {left != 0, right != 0, accept != 0, cancel != 0};
    auto pressed = [&](int i) { return now[i] && !s_prev[i]; };
    int acted = 0;
    if (pressed(3)) {
        close_view();
        acted = 1;
    } else if (pressed(2)) {
        acted = psx_rewind_accept();
    } else if (pressed(0) || pressed(1)) {
        const int dir = pressed(0) ? -1 : 1;
        step_selection(dir);
        s_repeat_dir = dir;
        // The first repeat comes 280 ms after the press and later ones every 70 ms at the
        // earliest: a press at 1000 steps then, at 1280 and at 1350.
        s_next_repeat = now_ms + 280;
        acted = 1;
    } else {
        const int held = now[0] ? -1 : now[1] ? 1 : 0;
        // Repeating needs the direction of an earlier press in this view, so a direction held
        // since before opening does nothing until it is released and pressed again.
        if (held != 0 && held == s_repeat_dir && now_ms >= s_next_repeat) {
            step_selection(held);
            s_next_repeat = now_ms + 70;
            acted = 1;
        } else if (held == 0) {
            s_repeat_dir = 0;
        }
    }
    std::memcpy(s_prev, now, sizeof s_prev);
    return acted;
}

// [SECTION] Safe point -------------------------------------------------------------------------

void psx_rewind_poll(CPUState *cpu, u32 resume_pc) {
    if (!cpu || !s_configured) return;
    // A pending load goes before a due capture. Capturing is checked again here because the view
    // may have opened since the frame was counted. Both run in functions that have returned before
    // the resume, so their locals are gone by then.
    u32 resume = 0;
    if (s_load_pending)
        resume = load_chosen(cpu);
    else if (s_capture_due && capturing_allowed())
        capture(cpu, resume_pc);
    // Nothing with a destructor may be alive here: the resume unwinds to the scheduler loop.
    if (resume) psx_scheduler_resume_at(resume);
}

} // extern "C"
