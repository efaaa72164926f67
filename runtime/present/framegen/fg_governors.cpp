// The governors of frame generation: how many host refreshes cover a guest frame, how many
// generated frames the budget leaves, when they are due, and the three records that back off
// after trouble (breaker, cost estimator, ceiling), with the guest's pacing check. Pure
// functions on the caller's records; every "not positive" test also refuses NaN.
#include <algorithm>
#include <cmath>

#include "fg_internal.h"

namespace {

bool positive(double x) { return x > 0 && std::isfinite(x); }

} // namespace

// [SECTION] Slots, plan and timing -----------------------------------------------------------

int fg_slots(double period, double hz) {
    if (!positive(period) || !positive(hz)) return 0;
    const double x = 1.0 / (period * hz);
    for (int n = 1; n <= 63; ++n)
        if (n * x >= 0.985) return n;
    return 64;
}

double fg_plan_hz(double period, double hz) {
    if (!(period > 0) || !(hz > 0)) return hz;
    return fg_slots(period, hz) / period;
}

int fg_plan(double period, double plan_hz, double real_cost, double gen_cost, double share, int ceiling) {
    if (!positive(plan_hz) || !positive(period) || ceiling <= 0) return 0;
    const double slots = std::floor(plan_hz * period + 0.5);
    if (!(slots >= 2)) return 0;
    const int cap = slots - 1 < ceiling ? int(slots - 1) : ceiling;
    const double budget = period * share;
    const double left = budget - (real_cost > 0 ? real_cost : 0.0);
    if (!(left > 0)) return 0;
    if (!(gen_cost > 0)) return left >= budget / 3 ? 1 : 0;
    const double n = std::floor(left / gen_cost);
    if (n >= cap) return cap;
    return n > 0 ? int(n) : 0;
}

double fg_step_s(double period, double hz, int n) {
    if (hz > 0) return 1.0 / hz;
    if (!positive(period)) return 0;
    return n > 0 ? period / (n + 1.0) : period;
}

u64 fg_next_due(u64 due, u64 now, u64 step) {
    if (due != 0 && due <= now && now - due < step / 2) return due + step;
    return now + step;
}

double fg_clock_phase(u64 elapsed, u64 step, u64 flip) {
    if (flip == 0) return 0;
    const double x = (double(elapsed) + double(step)) / double(flip);
    return x < 0.985 ? x : 0.0;
}

// [SECTION] Circuit breaker ------------------------------------------------------------------

void fg_breaker_init(FgBreaker *b, double base, double max, double window) {
    *b = FgBreaker{};
    b->base = base;
    b->max = max;
    b->window = window;
    b->open_until = b->last_end = -1e30;
}

double fg_breaker_trip(FgBreaker *b, double t, const char *reason) {
    ++b->trips;
    b->reason = reason;
    if (t < b->open_until) return b->open_until;
    if (b->backoff > 0 && t - b->last_end <= b->window)
        b->backoff = std::min(b->backoff * 2, b->max);
    else
        b->backoff = b->base;
    b->open_until = b->last_end = t + b->backoff;
    return b->backoff;
}

int fg_breaker_open(const FgBreaker *b, double t) { return t >= b->open_until; }

// [SECTION] Cost estimator -------------------------------------------------------------------

void fg_cost_init(FgCost *c, double backoff_base, double backoff_max) {
    *c = FgCost{};
    c->backoff = c->backoff_base = backoff_base;
    c->backoff_max = backoff_max;
    c->over_since = -1;
}

void fg_cost_cold(FgCost *c, int n) { c->cold = std::max(c->cold, n); }

void fg_cost_add(FgCost *c, double s, double budget) {
    if (!positive(s)) return; // a zero is no measurement
    if (c->cold > 0) {
        --c->cold;
        ++c->skipped;
        return;
    }
    ++c->samples;
    double stored;
    if (c->probing) {
        c->estimate = stored = s;
        c->probing = 0;
        if (budget > 0 && s > budget)
            c->backoff = std::min(c->backoff * 2, c->backoff_max);
        else
            c->backoff = c->backoff_base;
    } else if (c->estimate > 0) {
        if (c->spike_cap) s = std::min(s, 4 * c->estimate);
        c->estimate = stored = 0.2 * s + 0.8 * c->estimate;
    } else {
        c->estimate = stored = s;
    }
    if (!(budget > 0) || budget >= stored) c->over_since = -1;
}

double fg_cost_estimate(FgCost *c, double t, double budget) {
    if (!(c->estimate > 0)) return 0;
    if (c->probing) {
        if (t - c->probe_start < c->backoff) return c->estimate;
        c->probing = 0;
        c->over_since = t;
    }
    if (budget > 0 && c->estimate > budget) {
        if (c->over_since < 0) {
            c->over_since = t;
            return c->estimate;
        }
        if (t - c->over_since >= c->backoff) {
            // Over budget for the whole back-off: one frame is tried and its cost replaces this.
            c->over_since = c->probe_start = t;
            c->probing = 1;
            ++c->probes;
            return 0;
        }
        return c->estimate;
    }
    c->over_since = -1;
    return c->estimate;
}

// [SECTION] Ceiling --------------------------------------------------------------------------

void fg_ceiling_init(FgCeiling *c, int max, double interval) {
    c->current = c->max = max;
    c->last_change = -1e30;
    c->interval = interval;
}

void fg_ceiling_trip(FgCeiling *c, int n, double t) {
    if (n <= 0) return;
    if (n < 3) n = 2;
    if (n <= c->current) c->current = n - 1;
    c->last_change = t;
}

int fg_ceiling_get(FgCeiling *c, double t) {
    // Bounded: each step raises the ceiling, which stops at the maximum.
    while (c->current < c->max && t - c->last_change >= c->interval) {
        ++c->current;
        c->last_change = c->last_change < -1e29 ? t : c->last_change + c->interval;
    }
    return c->current;
}

// [SECTION] Guest pacing ---------------------------------------------------------------------

int fg_pace_note(FgPace *p, double t, double period, double slack) {
    if (!(period > 0)) return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = t + period;
        return 0;
    }
    if (t > p->expected + slack) {
        p->expected = t + period;
        return 1;
    }
    if (t < p->expected - period)
        p->expected = t + period; // early by more than a period
    else
        p->expected += period;
    return 0;
}
