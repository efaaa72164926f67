// Whether the current frame is presented at native 4:3 after all (movies, 24-bit stills, menus,
// 2D screens), whether the scene counts as gameplay, and the projection count the decision reads.
// Evaluated per primitive and per hook, so the movie test is cached per frame and the
// environment per process.
#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "mdec.h"
#include "widescreen_internal.h"

// Wraps to 1000 frames before frame 0. At start-up each stamp is therefore outside the windows
// used here, the longest of which is 45 frames.
static constexpr u32 kLongAgo = static_cast<u32>(-1000);

u32 ws_gte_frame = 0xFFFFFFFFu, ws_gte_count, ws_gte_prev_verts;
u32 ws_last_gte_stamp = kLongAgo, ws_last_world3d_stamp = kLongAgo, ws_sust_world3d_stamp = kLongAgo;

static WsScenePredicate s_world_scene_predicate, s_retained_scene_predicate, s_native_scene_predicate;

// (now - stamp) < n, counted unsigned so that stamps long past never look recent.
static inline bool within(u32 now, u32 stamp, u32 n) { return now - stamp < n; }

// The first call in a frame settles the answer for all later ones, so a change of display depth
// part-way through a frame shows from the next frame.
static int movie_test(u32 now) {
    if (ws_fmv_frame_cache != now) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        ws_fmv_cached = info.depth24 || mdec_recently_active(30) ? 1 : 0;
        ws_fmv_frame_cache = now;
    }
    return ws_fmv_cached;
}

static bool native_split_view(void) {
    return ws_local_viewport_cfg && ws_local_viewport_native && ws_vertical_split_active();
}

// Reads the guest's state word afresh on each call, so the answer can change within a frame.
static bool gameplay_gate_open(void) {
    const u32 v = psx_read_word(ws_gameplay_state_addr);
    for (int i = 0; i < ws_gameplay_state_value_count; ++i)
        if (ws_gameplay_state_values[i] == v) return true;
    return false;
}

extern "C" {

void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { s_world_scene_predicate = fn; }
// Also resets the hold, so a decision retained under the earlier predicate is not carried over to
// the new one.
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn) {
    s_retained_scene_predicate = fn;
    ws_scene_hold = WsSceneHold{0, 1, 0, 0};
}
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { s_native_scene_predicate = fn; }

int ws_game_mode(void) {
    if (ws_mode == 2 && s_world_scene_predicate && s_world_scene_predicate()) return 1;
    if (native_split_view()) return 1;
    if (ws_force_env() & 1) return 1;
    // A configured gate has the final word: when it is closed, recent tags or projections below
    // cannot turn the frame into gameplay.
    if (ws_gameplay_state_addr && ws_gameplay_state_value_count > 0) return gameplay_gate_open() ? 1 : 0;
    if (ws_full_2d_mode()) return 1;
    const u32 now = s_frame_count;
    if (ws_gte_game_mode_cfg && now - ws_last_gte_stamp <= 45) return 1;
    // Tags count for the frame they were made in and the two after it.
    return within(now, ws_last_tag_stamp, 3) ? 1 : 0;
}

// 1 to present this frame at 4:3, before any retained decision.
static int scene_decision(u32 now) {
    // Clearing the latch here means that, on return to gameplay, the scene counts as 2D until new
    // 3D evidence arrives.
    if (!ws_game_mode()) {
        ws_scene_latch_clear();
        return 1;
    }
    if ((ws_mode == 2 && s_world_scene_predicate && s_world_scene_predicate()) || native_split_view())
        return 0;
    if (ws_full_2d_mode() || ws_gte_game_mode_cfg) return 0;
    if (ws_bdx_vetoes(now)) {
        ws_scene_latch_clear();
        return 1;
    }
    // Overlay evidence can start a 3D scene, while a recent 3D world can only prolong one. If the
    // evidence ends and the world is last stamped at frame 110, the hold lasts to 112 and the
    // scene stays 3D through 118, turning 2D at 119.
    return ws_scene_is_2d(now, within(now, ws_sust_ovh_stamp, 7), within(now, ws_last_world3d_stamp, 3)) ? 1
                                                                                                         : 0;
}

int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    // Comes first among the tests, so this predicate overrides even the forced mode below, in
    // which only movies get 4:3.
    if (s_native_scene_predicate && s_native_scene_predicate()) return 1;
    const u32 now = s_frame_count;
    const int movie = movie_test(now);
    if (ws_force_env() & 1) return movie;
    // Evaluated even when a held value is returned below, so the scene latch keeps up with the
    // frames during a hold.
    const int s = scene_decision(now);
    if (!s_retained_scene_predicate || ws_mode != 2) return s ? 1 : movie_test(now);
    const int r = s_retained_scene_predicate();
    WsSceneHold &hold = ws_scene_hold;
    // A movie overrides any hold and records 4:3 as the retained value. Dropping the latch means
    // an answer of 2 cannot resume the hold afterwards, but an answer of 1 starts a new one that
    // keeps this 4:3.
    if (movie_test(now)) {
        hold.valid = hold.value = 1;
        hold.latch = 0;
        return 1;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Packs the display origin into one number, for example x 320, y 240 gives 246080. An answer
    // of 2 continues a hold only while the origin matches the one last seen with an answer of 1.
    const u32 key = (static_cast<u32>(info.display_y) << 10) | static_cast<u32>(info.display_x);
    const bool held = r == 1 || (r == 2 && hold.latch && hold.key == key);
    if (held) {
        if (r == 1) {
            hold.latch = 1;
            hold.key = key;
        }
        // While held, the last recorded decision wins over the fresh one. If none has been
        // recorded, the fresh one is stored and held from here on.
        if (hold.valid) return hold.value;
        hold.valid = 1;
        hold.value = s;
        return s;
    }
    hold.latch = 0;
    hold.valid = 1;
    hold.value = s;
    return s;
}

void psx_ws_note_gte_project(int vertices) {
    const u32 now = s_frame_count;
    if (ws_gte_frame != now) {
        // The previous total is used only if it came from the frame directly before; after a gap
        // it is 0.
        ws_gte_prev_verts = ws_gte_frame + 1 == now ? ws_gte_count : 0;
        ws_gte_frame = now;
        ws_gte_count = 0;
    }
    ws_gte_count += static_cast<u32>(vertices);
    if (ws_gte_game_mode_cfg && ws_gte_count > 2) ws_last_gte_stamp = now;
    if (ws_gte_count >= 48 && ws_last_world3d_stamp != now) {
        // Must be tested before the stamp is overwritten. If frames 10 and 11 both reach 48
        // vertices, the sustained stamp becomes 11, while a single busy frame does not set it.
        if (ws_last_world3d_stamp + 1 == now) ws_sust_world3d_stamp = now;
        ws_last_world3d_stamp = now;
    }
}

} // extern "C"
