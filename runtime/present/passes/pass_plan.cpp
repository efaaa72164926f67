// Planning in-between passes: which present slots of a guest interval get a pass within the time
// budget, the learned cost of one pass, the choice of generation slots, and which pair of a
// generation's images a present shows. Arithmetic only, on any thread.
#include <cmath>

#include "postfx.h"
#include "present.h"

namespace {

constexpr int kMaxCandidates = 64;
constexpr u32 kMaxPlanned = 16;
constexpr int kMaxSlots = 32;

u32 phase_q16(double f) {
    const double q = std::floor(f * 65536.0 + 0.5);
    return q < 1.0 ? 1u : q > 65535.0 ? 65535u : static_cast<u32>(q);
}

// The passes a budget pays for at a cost; a cost not yet known allows one.
double passes_affordable(double budget, double cost) {
    // Written as a negation so that a NaN budget also pays for nothing.
    if (!(budget > 0)) return 0;
    return cost > 0 ? std::floor(budget / cost) : 1;
}

// Finds the two neighbouring phases around x, where 1.0 is 65536, and the blend between them.
// Phases must ascend. With phases 16384 and 49152, x = 0.5 gives t = 32768, lo 0, hi 1 and a
// fraction of 0.5. Past the last phase the last image is held.
int select_common(const u32 *phases, int n, double x, int *lo, int *hi, double *frac) {
    if (!phases || n <= 0) return 0;
    int l = n - 1, h = n - 1;
    double f = 0;
    const double t = x * 65536.0;
    if (t <= phases[0]) {
        l = h = 0;
    } else {
        for (int i = 1; i < n; ++i) {
            if (!(t < phases[i])) continue;
            const double span = static_cast<double>(phases[i]) - phases[i - 1];
            f = span != 0 ? (t - phases[i - 1]) / span : 0;
            // Within 1/256 of either neighbour that image is shown alone, with no blend.
            if (f <= 1.0 / 256)
                l = h = i - 1, f = 0;
            else if (f >= 255.0 / 256)
                l = h = i, f = 0;
            else
                l = i - 1, h = i;
            break;
        }
    }
    if (lo) *lo = l;
    if (hi) *hi = h;
    if (frac) *frac = f;
    return 1;
}

} // namespace

extern "C" {

// Returns the number of phases written; wanted_out gets the slots found before cap and budget
// reduce them, and stays 0 when the input is unusable.
u32 render_pass_plan_phases(const RenderPassPlanInput *in, u32 *phases_out, u32 *wanted_out) {
    if (wanted_out) *wanted_out = 0;
    if (!in || !phases_out || in->cap == 0 || !(in->interval_length > 0) || !(in->present_period > 0) ||
        !std::isfinite(in->present_time) || !std::isfinite(in->interval_start))
        return 0;
    const double start = in->interval_start, len = in->interval_length, period = in->present_period;
    const double end = start + len;
    double t = in->present_time;
    // Moves to the first present strictly after the start. With start 100, time 70 and period 20
    // it adds two periods and gives 110; a present exactly on the start moves on by one period.
    if (t <= start) t += (std::floor((start - t) / period) + 1) * period;
    if (!(t < end)) return 0;

    // Slots are stepped by multiples of the period, and one within half a tick of the end is the
    // next interval's first: schedules in fractional ticks would otherwise add a slot at 0.99999.
    double candidates[kMaxCandidates];
    u32 n = 0;
    const double last = 1 - 0.5 / len;
    for (int k = 0; n < kMaxCandidates; ++k) {
        const double f = (t + k * period - start) / len;
        if (!(f < last)) break;
        // Slots in the first 1/64 of the interval get no pass and are not counted as wanted.
        if (f >= 1.0 / 64) candidates[n++] = f;
    }
    if (n == 0) return 0;
    if (wanted_out) *wanted_out = n;

    u32 k = n < in->cap ? n : in->cap;
    if (k > kMaxPlanned) k = kMaxPlanned;
    // A negative budget means no limit.
    if (!(in->budget < 0)) {
        const double allowed = passes_affordable(in->budget, in->cost);
        // Compared as doubles before the cast, so a huge quotient never reaches u32.
        if (allowed < k) k = static_cast<u32>(allowed);
    }
    if (k == 0) return 0;
    if (k == n) {
        for (u32 j = 0; j < n; ++j)
            phases_out[j] = phase_q16(candidates[j]);
        return n;
    }
    u32 written = 0;
    long prev = -1;
    for (u32 j = 0; j < k; ++j) {
        // Takes the middle of k equal shares, which spreads the passes over the interval: 5 slots
        // and 2 passes give indexes 1 and 3.
        long index = static_cast<long>(std::floor((j + 0.5) * n / k));
        if (index > static_cast<long>(n) - 1) index = static_cast<long>(n) - 1;
        if (index == prev) continue;
        prev = index;
        phases_out[written++] = phase_q16(candidates[index]);
    }
    return written;
}

// Negative prior or spare time counts as zero, and the result never exceeds the interval. Prior 2,
// spare 6, share 0.5 and interval 16 give 4.
double render_pass_budget(double spare, double prior, double interval, double share) {
    if (!(interval > 0) || !(share > 0)) return 0;
    const double pool = (std::fmax(prior, 0) + std::fmax(spare, 0)) * std::fmin(share, 1);
    return std::fmin(interval, pool);
}

// The first three samples give a median, which one outlier cannot spoil; later samples move the
// estimate by a quarter of their difference.
void render_pass_cost_add(RenderPassCost *cost, double sample, int allocated) {
    if (!cost || std::isnan(sample) || sample < 0) return;
    // A pass that made GL objects measured their creation too.
    if (allocated && cost->skipped <= 7) {
        ++cost->skipped;
        return;
    }
    cost->skipped = 0;
    cost->plans_without_sample = 0;
    if (cost->samples_taken >= 3) {
        cost->estimate = cost->estimate > 0 ? 0.75 * cost->estimate + 0.25 * sample : sample;
        return;
    }
    cost->samples[cost->samples_taken++] = sample;
    if (cost->samples_taken < 3) return;
    const double a = cost->samples[0], b = cost->samples[1], c = cost->samples[2];
    // The median of three: 5, 9 and 7 give max(5, min(9, 7)) = 7.
    cost->estimate = std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c));
    // Set only while re-measuring. The interval goes from the default 30 (stored as 0) to 60, 120,
    // 240, 480 and then stays at 960 plans.
    if (cost->estimate_before_rewarm > 0) {
        // Back off while re-measuring finds the passes no cheaper by a quarter.
        if (cost->estimate <= 0.75 * cost->estimate_before_rewarm)
            cost->rewarm_interval = 0;
        else
            cost->rewarm_interval = cost->rewarm_interval == 0
                                        ? 60
                                        : 2 * (cost->rewarm_interval < 480 ? cost->rewarm_interval : 480);
        cost->estimate_before_rewarm = 0;
    }
}

// Answers 0 until three samples exist, also during re-measuring; a plan given cost 0 allows one
// pass.
double render_pass_cost_estimate(const RenderPassCost *cost) {
    return cost && cost->samples_taken >= 3 ? cost->estimate : 0;
}

// Returns 1 when too many plans have gone by without a sample, as when a high estimate stops all
// passes. The samples are then dropped so that passes run and get measured again, and the old
// estimate is kept for the comparison in render_pass_cost_add.
int render_pass_cost_note_plan(RenderPassCost *cost) {
    if (!cost || cost->samples_taken < 3) return 0;
    ++cost->plans_without_sample;
    const u32 interval = cost->rewarm_interval ? cost->rewarm_interval : 30;
    if (cost->plans_without_sample < interval) return 0;
    cost->estimate_before_rewarm = cost->estimate;
    cost->samples_taken = cost->skipped = cost->plans_without_sample = 0;
    return 1;
}

// Never picks current. A slot without valid contents goes first, then the one with the lowest
// order; -1 when there is no other slot. The limit of 32 keeps the mask shifts in range.
int render_pass_generation_write(int current, u32 valid_mask, const u64 *orders, int n) {
    if (n <= 0 || !orders) return -1;
    if (n > kMaxSlots) n = kMaxSlots;
    for (int i = 0; i < n; ++i)
        if (i != current && !(valid_mask >> i & 1u)) return i;
    int best = -1;
    for (int i = 0; i < n; ++i)
        if (i != current && (best < 0 || orders[i] < orders[best])) best = i;
    return best;
}

int render_pass_generation_oldest(u32 mask, const u64 *orders, int n) {
    if (!orders) return -1;
    if (n > kMaxSlots) n = kMaxSlots;
    int best = -1;
    for (int i = 0; i < n; ++i)
        if ((mask >> i & 1u) && (best < 0 || orders[i] < orders[best])) best = i;
    return best;
}

// Path and size must agree in both cases. The origins must differ when flip_shown is set and be
// equal when it is not.
int render_pass_gen_flip_matches(int flip_shown, int gx, int gy, int gpath, int gw, int gh, int fx, int fy,
                                 int fpath, int fw, int fh) {
    if (gpath != fpath || gw != fw || gh != fh) return 0;
    const bool same_origin = gx == fx && gy == fy;
    return flip_shown ? !same_origin : same_origin;
}

int render_pass_gen_select(const u32 *phases, int n, double x, int *lo, int *hi, double *frac) {
    if (std::isnan(x) || x > 4) return 0;
    return select_common(phases, n, x, lo, hi, frac);
}

// Selects into locals, so the caller's outputs stay untouched on failure. With hold the lower
// image is shown alone.
int render_pass_gen_select_mode(const u32 *phases, int n, double x, int hold, int *lo, int *hi,
                                double *frac) {
    int l = 0, h = 0;
    double f = 0;
    if (!render_pass_gen_select(phases, n, x, &l, &h, &f)) return 0;
    if (hold) h = l, f = 0;
    if (lo) *lo = l;
    if (hi) *hi = h;
    if (frac) *frac = f;
    return 1;
}

// The order test comes first because the unsigned difference would wrap for a pair from a later
// cycle.
int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u64 frame_cycles) {
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24 * frame_cycles;
}

} // extern "C"
