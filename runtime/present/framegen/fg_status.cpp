// Frame generation's status text for the debug server, and the publication of what it reads from
// records the render thread owns: everything here is read as atomics while the render thread
// runs, and the one formatted reason through a sequence so that no text is ever torn.
#include <cmath>
#include <cstring>
#include <thread>

#include "fg_internal.h"
#include "gl_rth.h"

namespace {

// Status values cross from the render thread to the debug server as atomics, and no lock is taken.
// Each fit is spread over separate numeric fields, while a reason travels either as a pointer to a
// literal or as formatted bytes guarded by a sequence count. The JSON builder loads these, derives
// times and angles from them and prints one run of members. Loads here are relaxed because a
// number stands alone, so one report may mix values from neighbouring frames; just the text needs
// ordering.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Figures printed with %f must be finite to stay JSON.
double fin(double x) { return std::isfinite(x) ? x : 0.0; }
// Passing null to %s is undefined, so a reason not yet set prints as an empty string.
const char *text(const char *s) { return s ? s : ""; }

} // namespace

// [SECTION] Published text -------------------------------------------------------------------

void FgPubText::set_literal(const char *t) { literal.store(t ? t : "", std::memory_order_release); }

// Writer half of the sequence. It assumes one writer at a time: two overlapping calls could make
// the count even while words are still changing.
void FgPubText::set_text(const char *t) {
    // Zero filling plus the kBytes - 1 limit keeps the last byte zero, so longer text is cut but
    // still terminated.
    char bytes[kBytes] = {};
    if (t) std::strncpy(bytes, t, kBytes - 1);
    seq.fetch_add(1, kRelaxed); // odd: being written
    // Keeps the word stores from becoming visible ahead of the odd count. Without it a reader
    // could pick up new words and still find the old even count.
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kBytes / 8; ++i) {
        u64 w;
        std::memcpy(&w, bytes + 8 * i, 8);
        words[i].store(w, kRelaxed);
    }
    seq.fetch_add(1, std::memory_order_release);
    // Cleared last, so a reader that finds null here also sees the finished words. Until then it
    // keeps getting the earlier literal.
    literal.store(nullptr, std::memory_order_release);
}

void FgPubText::get(char out[kBytes]) const {
    // A literal takes precedence over the words. Its pointer is kept rather than a copy, so the
    // string must outlive its use here.
    if (const char *lit = literal.load(std::memory_order_acquire)) {
        std::strncpy(out, lit, kBytes - 1);
        out[kBytes - 1] = '\0';
        return;
    }
    // Retries until one whole copy falls between writes; there is no failure result. With the
    // count at 6 before and 8 after, the copy is dropped and taken again.
    for (int tries = 0;; ++tries) {
        const u32 s = seq.load(std::memory_order_acquire);
        if (!(s & 1)) {
            for (int i = 0; i < kBytes / 8; ++i) {
                const u64 w = words[i].load(kRelaxed);
                std::memcpy(out + 8 * i, &w, 8);
            }
            // Pairs with the writer's release fence: if any word copied above came from a newer
            // write, the check below sees a changed count.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq.load(kRelaxed) == s) break;
        }
        // The first 65 failed attempts spin, since a write is short; later ones give up the time
        // slice in case the writer was preempted.
        if (tries > 64) std::this_thread::yield();
    }
    out[kBytes - 1] = '\0';
}

// Just the first view's camera is published. With no views its fields are not read, and the
// defaults describe a still camera: w of 1 (no rotation) and zero shift.
void fg_publish_fit(const FgCamFit *f) {
    FgDiag &d = s_fg_diag;
    const FgCamView &v = f->view[0];
    d.fit_prims.store(f->prims, kRelaxed);
    d.fit_views.store(f->views, kRelaxed);
    d.fit_pairs.store(f->views ? v.pairs : 0, kRelaxed);
    d.fit_inliers.store(f->views ? v.inliers : 0, kRelaxed);
    for (int k = 0; k < 4; ++k)
        d.place[k].store(f->placed[k], kRelaxed);
    d.clamped.store(f->clamped, kRelaxed);
    d.guessed.store(f->guessed, kRelaxed);
    d.cam_w.store(f->views ? v.q[0] : 1.0, kRelaxed);
    // Length of the translation, so (3, 4, 0) is published as 5.
    d.cam_shift.store(f->views ? std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]) : 0.0,
                      kRelaxed);
    d.verdict_ok.store(f->accepted, kRelaxed);
}

// [SECTION] Status text ----------------------------------------------------------------------

extern "C" int gl_renderer_frame_gen_json(char *buf, int size) {
    // A null buffer or negative size becomes a measuring call: nothing is written and the return
    // value is still the length needed, without the terminator.
    if (!buf || size < 0) size = 0;
    const FgDiag &d = s_fg_diag;
    // The cast makes the argument match %llu even where u64 is unsigned long.
    const auto ll = [](const std::atomic<u64> &a) { return (unsigned long long)a.load(kRelaxed); };
    const double now = double(rt_now_ns()) * 1e-9;

    const int brk_init = d.brk_init.load(kRelaxed);
    const double open_until = d.brk_open_until.load(kRelaxed);
    // The breaker blocks only once initialised and before its deadline. Both times are in seconds:
    // at 10.0 with a deadline of 12.5, allowed is 0 and breaker_s prints 2.50.
    const int allowed = !brk_init || now >= open_until;
    const int on = gl_renderer_frame_generation();
    // This deadline is in nanoseconds, unlike the breaker's. Converting before subtracting lets a
    // passed deadline go negative, which is printed as 0.
    const double hold_left = (double(s_fg_hold_until.load(kRelaxed)) - double(rt_now_ns())) * 1e-9;
    u64 generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    char noplan[FgPubText::kBytes];
    // Copied out first, so formatting works on text that a concurrent write cannot change.
    d.noplan_why.get(noplan);
    // A quaternion and its negation are the same rotation, so the sign is dropped to report the
    // shorter angle: w of -0.5 gives 120 degrees, not 240. The cap at 1 further down keeps
    // rounding from pushing acos out of its domain.
    const double w = std::fabs(d.cam_w.load(kRelaxed));

    return std::snprintf(
        size ? buf : nullptr, size_t(size),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,"
        "\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,"
        "\"refresh_hz\":%.1f,\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,"
        "\"swap_ms\":%.3f,\"match_ms\":%.3f,\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,"
        "\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,"
        "\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,"
        "\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d,"
        "\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,\"place_object\":%"
        "u,"
        "\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,"
        "\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,"
        "\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        on, s_rth_on && allowed && on, s_fg_force.load(kRelaxed), (unsigned long long)generated,
        (unsigned long long)real, ll(d.flips), ll(d.dups), ll(d.flushed), ll(d.not_planned),
        d.last_n.load(kRelaxed), d.last_slots.load(kRelaxed), s_fg_flip_vb.load(kRelaxed),
        fin(s_fg_refresh_hz.load(kRelaxed)), fin(s_fg_real_ema.load(kRelaxed) * 1000),
        fin(s_fg_cost_ema_pub.load(kRelaxed) * 1000), fin(d.gen_cpu_ms.load(kRelaxed)),
        fin(d.gen_gpu_ms.load(kRelaxed)), fin(s_fg_swap_ema.load(kRelaxed) * 1000), fin(d.match_ms.load(kRelaxed)),
        d.fit_prims.load(kRelaxed), d.fit_views.load(kRelaxed), d.fit_pairs.load(kRelaxed),
        d.fit_inliers.load(kRelaxed), d.src_seen.load(kRelaxed), allowed ? 0.0 : fin(open_until - now),
        d.brk_trips.load(kRelaxed), text(d.brk_reason.load(kRelaxed)), hold_left > 0 ? hold_left : 0.0,
        text(s_fg_hold_why.load(kRelaxed)), (unsigned long long)s_swaps_total.load(kRelaxed), d.cost_samples.load(kRelaxed),
        d.cost_cold.load(kRelaxed), d.cost_probes.load(kRelaxed), ll(d.ignored_late), ll(d.ignored_bp),
        fin(s_fg_real_ema.load(kRelaxed) * 1000), fin(s_fg_real_gpu_ema.load(kRelaxed) * 1000), d.ceiling.load(kRelaxed),
        d.trips_late.load(kRelaxed), d.trips_backed_up.load(kRelaxed), d.trips_behind.load(kRelaxed),
        d.place[0].load(kRelaxed), d.place[1].load(kRelaxed), d.place[2].load(kRelaxed),
        d.place[3].load(kRelaxed), ll(d.skip_unplaced), ll(d.rp_older), fin(d.pz_scale.load(kRelaxed)),
        fin(2 * std::acos(w < 1 ? w : 1.0) * 57.29578), fin(d.cam_shift.load(kRelaxed)),
        d.clamped.load(kRelaxed), d.guessed.load(kRelaxed), d.verdict_ok.load(kRelaxed), ll(d.rejected),
        text(d.reject_why.load(kRelaxed)), noplan, 0.0, fin(d.rp_depth_ms.load(kRelaxed)),
        fin(d.rp_warp_ms.load(kRelaxed)), d.rp_zn.load(kRelaxed), ll(d.reprojected), ll(d.reproject_fallback),
        gl_renderer_frame_generation_method(), ll(d.np[0]), ll(d.np[1]), ll(d.np[2]), ll(d.np[3]),
        ll(d.end_ahead), ll(d.end_bp), ll(d.end_phase));
}
