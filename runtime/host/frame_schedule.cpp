// The two small schedulers of interpolated presents: the frame-interpolation schedule (where the
// target presents fall inside one source frame, and with what blend weight) and the frame-flip
// tracker (how far into a guest frame a host vblank lies). They keep no global state, take a
// null object and run on whichever thread presents.
#include <cmath>

#include "host.h"

namespace {
double clamp01(double v) { return std::isfinite(v) ? (v < 0 ? 0 : v > 1 ? 1 : v) : 0.0; }

// A counter tick as the schedule's own time. Kept relative to the origin: on the raw counter
// (10^13 ticks and more after hours of uptime) each sum of a period loses a fraction of a tick,
// and the slots drift past the phase end within seconds.
double since(const FrameInterpolationSchedule *s, u64 t) {
    return t >= s->origin ? static_cast<double>(t - s->origin) : -static_cast<double>(s->origin - t);
}

// The schedule's time as a counter tick, rounded; 0 for a time before tick 0.
u64 tick(const FrameInterpolationSchedule *s, double t) {
    const long long r = std::llround(t);
    if (r >= 0) return s->origin + static_cast<u64>(r);
    return static_cast<u64>(-r) < s->origin ? s->origin - static_cast<u64>(-r) : 0;
}
} // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 ticks_per_second,
                                             double source_hz, double target_hz, double w0, double w1) {
    if (!s) return 0;
    const double tps = static_cast<double>(ticks_per_second);
    if (ticks_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(target_hz) || source_hz < 1 ||
        target_hz > 1000 || source_hz > 1000 || source_hz > target_hz || tps / source_hz < 1 || tps / target_hz < 1) {
        *s = FrameInterpolationSchedule{};
        return 0;
    }
    const double p = tps / source_hz, q = tps / target_hz;
    double t = since(s, now);
    const double e = s->end;
    if (e <= 0 || e > t + p || e < t - 4 * p) {
        s->origin = now;
        t = 0;
        s->start = 0;
        s->end = p;
        s->next = q;
    } else {
        // The old end's whole ticks move into the origin, which changes no time.
        const double whole = std::floor(e);
        s->origin += static_cast<u64>(whole);
        t -= whole;
        s->start = e - whole;
        s->end = s->start + p;
        s->next -= whole;
    }
    s->end_out = s->end;
    s->slot_period = q;
    s->w0 = clamp01(w0);
    s->w1 = std::fmax(s->w0, clamp01(w1));
    while (s->next + q <= t) s->next += q;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *time, float *weight) {
    if (!s || s->slot_period <= 0 || s->next > s->end + 0.5) return 0;
    double t = std::fmax(since(s, now), s->next);
    if (t > s->end) t = s->end;
    s->next += s->slot_period;
    const double span = s->end - s->start;
    const double f = span > 0 ? clamp01((t - s->start) / span) : 1.0;
    if (weight) *weight = static_cast<float>(s->w0 + (s->w1 - s->w0) * f);
    if (time) *time = tick(s, t);
    return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, double limit, u64 *time) {
    if (!s || s->slot_period <= 0 || static_cast<double>(s->origin) + s->next <= 0) return 0;
    const double t = since(s, now), q = s->slot_period;
    limit -= static_cast<double>(s->origin);
    if (t >= s->next + q && limit >= s->next + q)
        while (s->next + q <= t && s->next + q <= limit) s->next += q;
    if (s->next > t || s->next > limit) return 0;
    if (time) *time = tick(s, s->next);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s) {
    if (s && s->slot_period > 0) s->next += s->slot_period;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
    return s && s->end_out > 0 ? tick(s, s->end_out) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker *t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int value_a, int value_b, int previous_a,
                            int previous_b) {
    return changed_a || changed_b || changed_c || value_a != previous_a || value_b != previous_b;
}

u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int flipped, double *phase, double *next_phase) {
    if (!t) {
        if (phase) *phase = 0.0;
        if (next_phase) *next_phase = 1.0;
        return 0;
    }
    if (t->period == 0) t->period = 1;
    u32 count = t->count;
    if (flipped) {
        if (t->flips > 0) t->period = count < 1 ? 1 : count > 4 ? 4 : count;
        if (t->flips != 0xFFFFFFFFu) ++t->flips;
        count = 0;
    }
    const double period = t->period;
    if (phase) *phase = clamp01(count / period);
    if (next_phase) *next_phase = clamp01((count + 1) / period);
    t->count = count > 65534 ? count : count + 1;
    return count;
}

} // extern "C"
