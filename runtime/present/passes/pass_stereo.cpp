// Stereo pairs: two eye transactions run back to back from the same machine state, published as
// one unit when both eyes drew and restored exactly, and skipped whole by the shed policy while
// pairs cost more than their budget. A capture pair copies both eyes into the mod's memory
// instead. Emulation thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/memory.h"
#include "host.h"
#include "host_diag.h"
#include "overlays.h"
#include "passes_internal.h"
#include "platform.h"

// last_eye is -1 while no eye has started, since 0 is a real eye.
RenderStereoStats s_stereo = [] {
    RenderStereoStats s{};
    s.last_eye = -1;
    return s;
}();
// s_pair_busy is held for the whole of either kind of pair, and both entry points refuse while it
// is set, so an eye callback cannot start a nested pair.
int s_pair_busy, s_capture_only, s_capture_pair, s_baseline_ready;
u64 s_eye_cycle[2], s_eye_hash[2];
i32 s_eye_view[2][3];
const char *s_stereo_failure;

namespace {

StereoShedPolicy s_shed;
bool s_shed_ready;
int s_shed_period, s_shed_w, s_shed_h, s_shed_geom_valid;
double s_shed_xr_budget_ms;
double s_env_budget_ms = -1; // -1 until read; 0 when absent or ignored
int s_baseline_enabled = -1; // -1 until PSX_STEREO_BASELINE is read
u64 s_last_request_ticks;

// Carries the mod's callback and the eye number through the transaction's single context pointer.
// It lives on the stack of psx_mod_render_stereo for one transaction.
struct EyeContext {
    RenderStereoEyeFn draw;
    void *user;
    int eye;
};

double ms_since(u64 t0) {
    const u64 f = gl_renderer_perf_frequency();
    return f ? static_cast<double>(gl_renderer_perf_ticks() - t0) * 1000.0 / static_cast<double>(f) : 0;
}
u64 us_of_ms(double ms) { return ms > 0 ? static_cast<u64>(ms * 1000.0) : 0; }

// Runs once until stereo_reset_session clears the flag. The environment is applied between init
// and reset, so the reset starts from the configured policy.
void shed_init() {
    if (s_shed_ready) return;
    stereo_shed_policy_init(&s_shed);
    stereo_shed_policy_configure_from_env(&s_shed);
    stereo_shed_policy_reset(&s_shed);
    s_shed_ready = true;
}

// The environment wins over the mod's budget, which wins over the default of 80% of the guest
// frames the pair spans. With 564480 cycles per frame and period 2, the default is 0.8 * 16.67 *
// 2, about 26.7 ms.
double shed_budget_ms(u32 period) {
    if (s_env_budget_ms < 0) {
        s_env_budget_ms = 0;
        if (const char *v = std::getenv("PSX_STEREO_SHED_BUDGET_MS"); v && *v) {
            char *end = nullptr;
            const double ms = std::strtod(v, &end);
            // The whole string must be a number: "12ms" is ignored because parsing stops at the m.
            // The stored 0 then keeps the variable from being read, and the message printed,
            // again.
            if (*end == '\0' && ms > 0 && ms < 1000)
                s_env_budget_ms = ms;
            else
                std::printf("velkaroth: PSX_STEREO_SHED_BUDGET_MS=%s ignored (0 < ms < 1000)\n", v);
        }
    }
    if (s_env_budget_ms > 0) return s_stereo.budget_source = 2, s_env_budget_ms;
    if (s_shed_xr_budget_ms > 0) return s_stereo.budget_source = 1, s_shed_xr_budget_ms;
    s_stereo.budget_source = 0;
    return 0.8 * static_cast<double>(g_psx_vblank_cycles) * period / 33868.8;
}

// The line that closes a streak of skipped pairs, once the policy has left it (a probe pair
// within the streak does not close it).
void end_streak_when_over() {
    RenderStereoStats &st = s_stereo;
    if (st.shed_streak == 0 || s_shed.in_streak) return;
    std::printf("velkaroth: stereo shed streak ended after %llu skipped, %u ms\n",
                static_cast<unsigned long long>(st.shed_streak), static_cast<unsigned>(st.shed_streak_ms));
    std::fflush(stdout);
    st.shed_streak = 0;
    st.shed_streak_ms = 0;
    st.shedding = 0;
}

// Adapts the eye callback to the transaction's draw signature; the third argument has no use for
// an eye.
int stereo_eye_draw(CPUState *cpu, void *context, u32) {
    const auto *c = static_cast<const EyeContext *>(context);
    return c->draw(cpu, c->user, c->eye);
}

// The request as far as the caller filled it; false when it is no request.
bool read_request(const RenderPassRequest *request, RenderPassRequest &r) {
    // The size is copied alone first, because a caller with a shorter struct may own no memory
    // beyond it. A larger struct is accepted and its extra tail ignored.
    r = RenderPassRequest{};
    if (!request) return false;
    std::memcpy(&r.struct_size, &request->struct_size, sizeof r.struct_size);
    if (r.struct_size < sizeof r) return false;
    std::memcpy(&r, request, sizeof r);
    return true;
}

bool rect_ok(const RenderPassRequest &r) { return r.w && r.h && r.x + r.w <= 1024 && r.y + r.h <= 512; }

} // namespace

// Reuse is on unless the variable starts with 0; unset or empty leaves it on.
int baseline_reuse_enabled(void) {
    if (s_baseline_enabled < 0) {
        const char *v = std::getenv("PSX_STEREO_BASELINE");
        s_baseline_enabled = !(v && v[0] == '0');
    }
    return s_baseline_enabled;
}

// Asks first so that the message appears only when reuse was still on. The 0 lasts until
// stereo_reset_session.
void baseline_reuse_disable(void) {
    if (baseline_reuse_enabled())
        std::fprintf(stderr, "velkaroth: pair baseline reuse disabled after a restore-verify mismatch\n");
    s_baseline_enabled = 0;
}

// The ready flag must be cleared before shed_init, which otherwise returns at once and keeps the
// old policy state.
void stereo_reset_session(void) {
    s_stereo = RenderStereoStats{};
    s_stereo.last_eye = -1;
    s_pair_busy = s_capture_only = s_capture_pair = s_baseline_ready = 0;
    s_shed_ready = false;
    shed_init();
    s_shed_geom_valid = 0;
    s_baseline_enabled = -1;
    s_last_request_ticks = 0;
    gl_renderer_stereo_reset();
    gl_renderer_pass_set_flip_shown(0);
}

extern "C" {

// Returns 1 only when a new pair was published. Refused, shed and failed requests all return 0 and
// are told apart by the counters in s_stereo.
int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderStereoEyeFn eye_draw,
                          void *user) {
    if (s_pair_busy) return 0;
    RenderStereoStats &st = s_stereo;
    ++st.attempts;
    st.last_eye = -1;
    RenderPassRequest r{};
    const bool have = read_request(request, r);
    // For a stereo request alpha_q16 holds the number of guest frames the pair spans, 1 to 8, and
    // not a phase.
    if (!have || !cpu || !eye_draw || !rect_ok(r) || r.alpha_q16 < 1 || r.alpha_q16 > 8) {
        ++st.refused;
        st.last_failure = "arguments";
        return 0;
    }
    if (transaction_status(1) != 0) {
        ++st.refused;
        st.last_failure = "status";
        return 0;
    }
    const u32 period = r.alpha_q16;

    // Remembers whether this call opened the trace record, since only then may it commit it, on
    // the shed path and at the end.
    const int opened = psx_frame_trace_enabled() ? psx_frame_trace_open() : 0;
    const u64 now_ticks = gl_renderer_perf_ticks();
    if (s_last_request_ticks) {
        const u64 f = gl_renderer_perf_frequency();
        if (f) psx_frame_trace_add(0, (now_ticks - s_last_request_ticks) * 1000000ull / f);
    }
    s_last_request_ticks = now_ticks;
    psx_frame_trace_attempt(st.attempts, 0, 0);

    shed_init();
    st.budget_ms = shed_budget_ms(period);
    const bool geom_same =
        s_shed_geom_valid && s_shed_period == static_cast<int>(period) && s_shed_w == r.w && s_shed_h == r.h;
    // Pair times measured at another size or period say nothing about this one, so the policy
    // starts over. The first geometry seen is not counted as a budget reset.
    if (!geom_same) {
        if (s_shed_geom_valid) ++st.budget_resets;
        s_shed_period = static_cast<int>(period), s_shed_w = r.w, s_shed_h = r.h, s_shed_geom_valid = 1;
        stereo_shed_policy_reset(&s_shed);
    }
    stereo_shed_policy_set_budget(&s_shed, st.budget_ms);

    const u64 now_ms = psx_host_mono_ms();
    // A shed request returns before any eye runs and before s_pair_busy is set, so there is
    // nothing to undo here. It counts as a stale frame, as no new pair replaces the last one.
    if (stereo_shed_policy_should_shed(&s_shed, now_ms)) {
        ++st.shed;
        ++st.stale_frames;
        st.shed_streak = static_cast<u64>(stereo_shed_policy_streak_sheds(&s_shed));
        if (static_cast<double>(st.shed_streak) > st.shed_streak_max)
            st.shed_streak_max = static_cast<double>(st.shed_streak);
        st.shed_streak_ms = stereo_shed_policy_streak_ms(&s_shed, now_ms);
        st.shedding = 1;
        psx_frame_trace_attempt(st.attempts, static_cast<u32>(st.shed_streak),
                                static_cast<u32>(st.shed_streak_ms));
        psx_frame_trace_flag(PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_SHED);
        if (opened) psx_frame_trace_commit();
        return 0;
    }
    end_streak_when_over();

    // Must run before the cycle count is sampled: cycles it adds later would look like a
    // checkpoint change between the eyes.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const u64 start_cycle = psx_cycle_count, start_stores = g_guest_store_count;
    // The counters in the stats are running totals, so a snapshot from before the pair is needed
    // to see what this pair added.
    RenderPassStats before{};
    render_pass_get_stats(&before);
    st.last_failure = nullptr;
    std::memset(s_eye_cycle, 0, sizeof s_eye_cycle);
    std::memset(s_eye_hash, 0, sizeof s_eye_hash);
    std::memset(s_eye_view, 0, sizeof s_eye_view);
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 1;
    ++s_plan_serial;
    // Cleared so that the first eye takes a full checkpoint instead of reusing one from an earlier
    // pair.
    s_baseline_ready = 0;
    const u64 t0 = gl_renderer_perf_ticks();

    const char *reason = nullptr;
    const RenderPassRequest eye_request{16, 0, r.x, r.y, r.w, r.h};
    for (int eye = 0; eye < 2 && !reason; ++eye) {
        st.last_eye = eye;
        // Both eyes must start from the same machine state. A changed cycle or store count before
        // the second eye means the first was not fully undone, and the pair is given up.
        if (psx_cycle_count != start_cycle || g_guest_store_count != start_stores) {
            reason = "checkpoint_changed";
            break;
        }
        // Cleared for each eye, so that a reason left by an earlier one is not reported for this
        // failure.
        s_stereo_failure = nullptr;
        EyeContext ctx{eye_draw, user, eye};
        if (!render_transaction(cpu, &eye_request, stereo_eye_draw, &ctx, eye)) {
            RenderPassStats now{};
            render_pass_get_stats(&now);
            // The most specific reason wins: the one the transaction recorded, then a rise in the
            // abort counter, then the general one.
            reason = s_stereo_failure               ? s_stereo_failure
                     : now.aborted > before.aborted ? "eye_abort"
                                                    : "eye_refused_or_discarded";
        }
    }
    // Even when both eyes succeeded, they must have started at the same cycle with no new verify
    // mismatch. The hashes are compared only when verification is enabled.
    if (!reason) {
        RenderPassStats now{};
        render_pass_get_stats(&now);
        if (now.verify_mismatch > before.verify_mismatch || s_eye_cycle[0] != s_eye_cycle[1] ||
            (render_pass_verification_enabled() && s_eye_hash[0] != s_eye_hash[1]))
            reason = "eye_checkpoint_mismatch";
    }
    // Copied for failed pairs too, so the record shows how far each eye got; an eye that never ran
    // reads as zeros.
    for (int e = 0; e < 2; ++e) {
        st.eye_cycles[e] = s_eye_cycle[e];
        st.eye_hashes[e] = s_eye_hash[e];
        for (int k = 0; k < 3; ++k)
            st.eye_view[e][k] = static_cast<float>(s_eye_view[e][k]);
    }
    st.last_pair_ms = ms_since(t0);
    int published = 0;
    if (!reason) {
        // The attempt number serves as the pair id, so ids rise but skip the attempts that were
        // shed, refused or failed.
        published = gl_renderer_stereo_publish(st.attempts, start_cycle, s_eye_view);
        if (published) {
            ++st.pairs;
            st.last_pair_id = st.attempts;
            st.last_guest_cycle = start_cycle;
        } else {
            reason = "pair_publish";
        }
    }
    // last_pair_id still names the last published pair here, and that is the one recorded as
    // retained. The stage is reset so that no half-finished pair stays in it.
    if (reason) {
        ++st.failed;
        st.last_failure = reason;
        st.last_failed_attempt = static_cast<i32>(st.attempts);
        st.last_failed_eye = st.last_eye;
        st.last_failed_reason = reason;
        st.retained_pair_id = st.last_pair_id;
        gl_renderer_stereo_stage_reset();
    }
    const u64 end_ms = psx_host_mono_ms();
    // Failed pairs are reported as well, because their time was spent all the same. This may end a
    // streak, hence the second end_streak_when_over below.
    stereo_shed_policy_note_pair(&s_shed, st.last_pair_ms, end_ms, published);
    st.avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
    st.last_pair_age_ms = static_cast<double>(stereo_shed_policy_pair_age_ms(&s_shed, end_ms));
    st.shedding = s_shed.in_streak ? 1 : 0;
    end_streak_when_over();
    if (reason) ++st.stale_frames;

    psx_frame_trace_add(1, us_of_ms(st.last_pair_ms));
    psx_frame_trace_result(published, published ? st.attempts : 0, reason ? st.last_eye : -1, reason);
    if (opened) psx_frame_trace_commit();
    s_pair_busy = 0;
    return published;
}

// dst needs 8 bytes per pixel, 4 for each of two eyes: 320 x 240 takes 614400 bytes. Captures go
// past the shed policy and do not count as stereo attempts.
int psx_mod_render_capture_rgba_pair(CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw,
                                     void *user_left, void *user_right, u8 *dst, u64 dst_bytes) {
    RenderPassRequest r{};
    if (!read_request(request, r) || !cpu || !draw || !user_left || !user_right || !dst || s_pair_busy ||
        !rect_ok(r) || dst_bytes < static_cast<u64>(r.w) * r.h * 8u || transaction_status(1) != 0)
        return 0;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const u64 t0 = gl_renderer_perf_ticks();
    s_pair_busy = 1;
    ++s_plan_serial;
    gl_renderer_stereo_stage_reset();
    s_capture_only = s_capture_pair = 1;
    s_baseline_ready = 0;
    const RenderPassRequest eye_request{16, 0, r.x, r.y, r.w, r.h};
    const u64 cycle = psx_cycle_count, stores = g_guest_store_count;
    int ok = render_transaction(cpu, &eye_request, draw, user_left, 0);
    // If the first eye left the cycle or store count changed, the second takes its own full
    // checkpoint. Unlike psx_mod_render_stereo, this does not fail the pair.
    if (psx_cycle_count != cycle || g_guest_store_count != stores) s_baseline_ready = 0;
    if (ok) ok = render_transaction(cpu, &eye_request, draw, user_right, 1);
    // Cleared whether or not the eyes succeeded, so that a later pair is not taken for a capture.
    s_capture_only = s_capture_pair = s_baseline_ready = 0;
    psx_frame_trace_add(19, us_of_ms(ms_since(t0)));
    int result = 0;
    if (ok) {
        const u64 t1 = gl_renderer_perf_ticks();
        // Reads the staged eyes, so it has to come before the stage reset below.
        result = gl_renderer_stereo_stage_readback_pair(r.w, r.h, dst);
        psx_frame_trace_add(20, us_of_ms(ms_since(t1)));
    }
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
    psx_frame_trace_add(18, us_of_ms(ms_since(t0)));
    return result;
}

int psx_mod_set_stereo_presentation(int mode) { return gl_renderer_stereo_set_presentation(mode); }

// Values outside 0 to 1000 store 0, which drops the mod's budget: 1500 brings back the default.
// The argument is returned unchanged either way.
double psx_mod_stereo_set_budget_ms(double ms) {
    s_shed_xr_budget_ms = ms > 0 && ms < 1000 ? ms : 0;
    return ms;
}

// Also drops the mod's own budget. With the geometry marked invalid, the next request resets the
// policy again but does not count a second reset.
void psx_mod_stereo_reset_budget(void) {
    shed_init();
    stereo_shed_policy_reset(&s_shed);
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0;
    ++s_stereo.budget_resets;
}

void render_stereo_get_stats(RenderStereoStats *out) {
    if (out) *out = s_stereo;
}

} // extern "C"
