// The stereo shed policy: before each eye pair, whether to skip rendering it because pairs cost
// more than their budget, with a probe render forced after a bounded streak so that a fall in cost
// is noticed; and the running average of what rendered pairs cost.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host_diag.h"

namespace {

// A decimal number, or fallback when the text holds none.
double env_number(const char *text, double fallback) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // Trailing text is accepted, so "250ms" gives 250. NaN is refused because clamp would let it
    // through.
    return end == text || std::isnan(v) ? fallback : v;
}

} // namespace

extern "C" {

void stereo_shed_policy_init(StereoShedPolicy *p) {
    if (!p) return;
    *p = StereoShedPolicy{};
    p->enabled = 1;
    p->probe_ms = 250;
    p->max_streak = 8;
    p->hysteresis = 0.9;
}

// Overrides only the settings whose variables exist, so it belongs after stereo_shed_policy_init.
void stereo_shed_policy_configure_from_env(StereoShedPolicy *p) {
    if (!p) return;
    if (const char *v = std::getenv("PSX_STEREO_SHED")) p->enabled = *v && *v != '0';
    // Text without a number yields the lower limit of 10 ms, not the default of 250.
    if (const char *v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) p->probe_ms = std::clamp(env_number(v, 10), 10.0, 5000.0);
    if (const char *v = std::getenv("PSX_STEREO_SHED_MAX_STREAK"))
        p->max_streak = static_cast<int>(std::clamp(std::strtol(v, nullptr, 0), 1L, 240L));
    if (const char *v = std::getenv("PSX_STEREO_SHED_HYSTERESIS"))
        p->hysteresis = std::clamp(env_number(v, 0.5), 0.5, 1.0);
}

void stereo_shed_policy_set_budget(StereoShedPolicy *p, double ms) {
    if (p) p->budget_ms = ms > 0 ? ms : 0;
}

// Clears the measurements and the streak but keeps the settings, the total of sheds and the last
// presented pair.
void stereo_shed_policy_reset(StereoShedPolicy *p) {
    if (!p) return;
    p->avg_ms = 0;
    p->in_streak = p->probe_pending = p->streak_sheds = 0;
    p->streak_start_ms = 0;
    p->pairs = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy *p, u64 now_ms) {
    if (!p || !p->enabled) return 0;
    // Between the two thresholds the current state holds. With a budget of 10 ms and hysteresis
    // 0.9, shedding starts above 10, ends below 9, and an average of 9.5 changes nothing.
    if (p->avg_ms > p->budget_ms) {
        if (!p->in_streak) p->in_streak = 1, p->streak_sheds = 0, p->streak_start_ms = now_ms;
    } else if (p->avg_ms < p->hysteresis * p->budget_ms) {
        p->in_streak = 0, p->streak_sheds = 0;
        return 0;
    } else if (!p->in_streak) {
        return 0;
    }
    // A clock that steps back counts as no time passed instead of wrapping to a huge value.
    const u64 elapsed = now_ms > p->streak_start_ms ? now_ms - p->streak_start_ms : 0;
    if (p->streak_sheds < p->max_streak && elapsed < static_cast<u64>(p->probe_ms)) {
        ++p->streak_sheds;
        ++p->total_sheds;
        return 1;
    }
    // The limit is reached, so this pair is rendered as a probe. The streak stays open with fresh
    // limits, and stereo_shed_policy_note_pair settles whether it ends.
    p->probe_pending = 1;
    p->streak_sheds = 0;
    p->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy *p, double cost_ms, u64 now_ms, int presented) {
    if (!p) return;
    const double cost = cost_ms > 0 ? cost_ms : 0;
    if (p->probe_pending) {
        p->probe_pending = 0;
        // The probe replaces the average, which went stale while pairs were skipped. With an
        // average of 20 and a probe of 5, blending would give 18.5 and keep shedding under a
        // budget of 10.
        p->avg_ms = cost;
        if (cost <= p->budget_ms) p->in_streak = 0, p->streak_sheds = 0;
    } else {
        // The first pair sets the average outright; blending it with zero would understate the
        // cost.
        p->avg_ms = p->pairs ? 0.1 * cost + 0.9 * p->avg_ms : cost;
    }
    ++p->pairs;
    if (presented) p->last_pair_ms = now_ms, p->have_last_pair = 1;
}

int stereo_shed_policy_streak_sheds(const StereoShedPolicy *p) { return p ? p->streak_sheds : 0; }

// Measures from the streak's start or its latest probe, since each probe restarts the clock.
u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *p, u64 now_ms) {
    if (!p || !p->in_streak || now_ms <= p->streak_start_ms) return 0;
    return static_cast<u32>(std::min<u64>(now_ms - p->streak_start_ms, 0xFFFFFFFFu));
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy *p) { return p ? p->avg_ms : 0; }

// Zero also means that no pair has been presented yet.
u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *p, u64 now_ms) {
    if (!p || !p->have_last_pair || now_ms < p->last_pair_ms) return 0;
    return now_ms - p->last_pair_ms;
}

} // extern "C"
