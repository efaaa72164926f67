// The direct dynamic-resolution controller: it judges windows of half a second of frames by host
// busy time per period, steps down when frames stop fitting and up after sustained headroom, and
// learns how much of the cost follows the pixel count. A down step that did not lower the load is
// undone and down steps are blocked for a while; an up step that falls back soon blocks its level.
#include <algorithm>
#include <cstring>

#include "dynres.h"

namespace {

// Frames enter through dynres_sample, which sums them until a window is full and then lets
// close_window judge it. Down steps and undos happen right there, while an up step is only armed
// and waits for a later frame with enough spare time. Each ordinary step leaves a probe holding
// the load predicted for it; judge_probe compares that with the outcome and corrects the share
// that dynres_predict uses for the next choice. dynres_init must run first, and the times passed
// in must be seconds of one clock.
constexpr double kNever = -1e9;

// Besides the sums, this drops the open probe and the previous load, so windows on either side of
// an interruption are not compared. A pending undo survives.
void reset_window(DynresState *st) {
    if (st->win_frames > 0) ++st->held_windows;
    st->win_period = st->win_busy = st->win_wall = 0;
    st->win_frames = st->win_late = 0;
    st->prev_load = -1;
    st->headroom = 0;
    st->up_armed = 0;
    st->probe.active = 0;
}

// The reason is kept by pointer, so it must outlive the state. The feed prints it only when this
// time equals the frame's own.
void decide(DynresState *st, double now, const char *reason) {
    st->last_reason = reason;
    st->last_reason_t = now;
}

// Any change of level starts judging afresh.
void note_change(DynresState *st, double now, bool up) {
    st->last_change = now;
    st->last_change_up = up ? 1 : 0;
    st->headroom = 0;
    st->up_armed = 0;
    st->prev_load = -1;
}

// The caller must have checked that the level is below the ceiling.
int step_up(DynresState *st, double now) {
    const int from = st->level, to = from + 1;
    st->probe = DynresProbe{1, from, to, 0, 0, st->last_load, dynres_predict(st, st->last_load, from, to)};
    st->level = to;
    st->up_time[to] = now;
    note_change(st, now, true);
    ++st->ups;
    decide(st, now, "headroom");
    return to;
}

// Takes the highest lower level predicted to meet the target, else the floor. With load 1.0 at
// level 4, a scaled share of 0.6 and a target of 0.7, level 3 predicts 0.74 and level 2 predicts
// 0.55, so 2 is chosen.
void step_down(DynresState *st, double now, double load, const char *reason) {
    const int from = st->level;
    int target = st->floor;
    for (int l = from - 1; l > st->floor; --l) {
        if (dynres_predict(st, load, from, l) <= st->p.down_target_load) {
            target = l;
            break;
        }
    }
    // Falling back soon after climbing: the level costs more than it seemed to.
    if (now - st->up_time[from] < st->p.relapse_s) {
        // Blocks only the level just left, and doubles the length for its next relapse: 10 s, then
        // 20, then 40, up to the cap.
        st->up_blocked_until[from] = now + st->up_block_len[from];
        st->up_block_len[from] = std::min(2 * st->up_block_len[from], st->p.up_block_max_s);
        ++st->relapses;
    }
    st->up_time[from] = kNever;
    st->probe = DynresProbe{1, from, target, 0, 1, load, dynres_predict(st, load, from, target)};
    st->level = target;
    st->last_down = now;
    note_change(st, now, false);
    ++st->downs;
    decide(st, now, reason);
}

// The probe's second window judges the step: a down step that removed too little of the predicted
// load is to be undone; any other step teaches the scaled share.
void judge_probe(DynresState *st, double now, double load) {
    const DynresProbe &pr = st->probe;
    const double predicted_drop = pr.load_before - pr.predicted;
    // With load 1.2 before, 0.8 predicted and a ratio of 0.3, the step must remove at least 0.12;
    // ending at 1.15 removes 0.05 and schedules the undo.
    if (pr.down && predicted_drop > 0 && st->p.ineffective_ratio * predicted_drop > pr.load_before - load) {
        const double f =
            now - st->last_ineffective > st->p.down_block_reset_s ? st->p.down_block_s : st->down_block_len;
        st->down_blocked_until = now + f;
        st->down_block_len = std::min(2 * f, st->p.down_block_max_s);
        st->last_ineffective = now;
        st->undo_target = pr.from;
        st->undo_due = now + st->p.undo_delay_s;
        decide(st, now, "down step did not lower the load (not resolution-bound)");
    } else if (pr.load_before > 0.05 && pr.from != pr.to) {
        const double area = double(pr.to) * pr.to / (double(pr.from) * pr.from);
        // Solves dynres_predict for the share. From level 2 to 3 the area ratio is 2.25; a load
        // going from 0.4 to 0.7 gives 0.75 / 1.25 = 0.6. Requiring different levels keeps the
        // divisor from being zero.
        const double r = std::clamp((load / pr.load_before - 1) / (area - 1), 0.1, 0.95);
        st->scaled_share += (r - st->scaled_share) * st->p.share_rate;
    }
}

// A load of 1.0 means the busy time fills the whole period. The sums are copied out before being
// cleared because the rules below still need them.
int close_window(DynresState *st, double now) {
    const double period_sum = st->win_period;
    const double load = st->win_busy / period_sum;
    const int late = st->win_late;
    st->last_load = load;
    st->last_hz = st->win_wall > 0 ? st->win_frames / st->win_wall : 0;
    st->last_late = late;
    st->last_valid = 1;
    ++st->windows;
    st->win_period = st->win_busy = st->win_wall = 0;
    st->win_frames = st->win_late = 0;

    bool just_stepped = false;
    if (st->probe.active) {
        // The first window after a step may hold frames from both levels, so it neither judges the
        // step nor starts another.
        if (++st->probe.windows == 1) {
            just_stepped = true;
        } else {
            st->probe.active = 0;
            judge_probe(st, now, load);
        }
    }

    // Zero can mean no undo because levels start at 1.
    if (st->undo_target && now >= st->undo_due) {
        const int target = std::clamp(st->undo_target, st->floor, st->ceiling);
        st->undo_target = 0;
        if (target != st->level) {
            ++st->undos;
            st->level = target;
            note_change(st, now, true);
            decide(st, now, "undo");
            return st->level;
        }
    }
    const bool undo_pending = st->undo_target != 0;

    const int lv = st->level;
    // A level held this long has proved itself: its block length returns to the base, and a later
    // fall from it is no relapse.
    if (st->up_time[lv] > kNever && now - st->up_time[lv] >= st->p.up_block_forget_s) {
        st->up_block_len[lv] = st->p.up_block_s;
        st->up_time[lv] = kNever;
    }

    const double prev = st->prev_load;
    st->prev_load = load;
    if (just_stepped || undo_pending) return st->level;

    const bool late_busy = load >= st->p.busy_load && late >= st->p.busy_late;
    if (late_busy || (load > st->p.busy_pair_load && prev > st->p.busy_pair_load)) {
        st->headroom = 0;
        st->up_armed = 0;
        // The block after an ineffective step overrides everything here, while enough late frames
        // override the usual spacing between down steps.
        if (st->level > st->floor && now >= st->down_blocked_until &&
            (now - st->last_down >= st->p.down_interval_s || late >= st->p.down_soon_late))
            step_down(st, now, load,
                      late < st->p.busy_late ? "busy for two windows" : "busy with late frames");
        return st->level;
    }

    // Returning here also keeps the level + 1 lookups below within the arrays.
    if (st->level >= st->ceiling) {
        st->headroom = 0;
        st->up_armed = 0;
        return st->level;
    }
    // Headroom must be unbroken: one late frame, or a next level predicted too costly, starts the
    // count again.
    if (late > 0 || dynres_predict(st, load, st->level, st->level + 1) > st->p.headroom_load)
        st->headroom = 0;
    else
        st->headroom += period_sum;
    const double since = st->last_change_up ? st->p.arm_after_up_s : st->p.arm_after_down_s;
    // The small tolerance absorbs rounding in the summed periods.
    if (st->headroom >= st->p.headroom_s - 1e-9 && now - st->last_change >= since &&
        now >= st->up_blocked_until[st->level + 1])
        st->up_armed = 1;
    return st->level;
}

} // namespace

extern "C" {

// The values are positional, so they must follow the order in which DynresParams declares its
// members.
void dynres_default_params(DynresParams *out) {
    if (!out) return;
    *out = DynresParams{0.5,   1.1,   4.0,  1.0, 0.9, 2,   0.92, 0.8,  2.0,   6,    0.3, 1.0, 30.0,
                        480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

// params must not point into *st, which is cleared before they are copied; a caller keeping its
// parameters passes a copy.
void dynres_init(DynresState *st, const DynresParams *params, int floor, int ceiling, int start) {
    if (!st) return;
    std::memset(static_cast<void *>(st), 0, sizeof *st);
    if (params)
        st->p = *params;
    else
        dynres_default_params(&st->p);
    // The ceiling is settled first because the floor is limited by it, and the start by both.
    st->ceiling = std::clamp(ceiling, 1, DYNRES_LEVELS - 1);
    st->floor = std::min(std::max(1, floor), st->ceiling);
    st->level = std::clamp(start, st->floor, st->ceiling);
    st->scaled_share = st->p.share;
    st->down_block_len = st->p.down_block_s;
    st->step_cost = st->p.step_cost_s;
    st->prev_load = -1;
    st->last_change = st->last_down = st->last_ineffective = kNever;
    for (int l = 0; l < DYNRES_LEVELS; ++l) {
        st->up_time[l] = kNever;
        st->up_block_len[l] = st->p.up_block_s;
    }
    st->last_reason = "start";
}

int dynres_sample(DynresState *st, double now, const DynresSample *s) {
    if (!st) return 0;
    // The negated comparison also rejects a NaN period.
    if (st->forced || !s || !(s->period > 0)) return st->level;
    if (s->held) {
        reset_window(st);
        return st->level;
    }
    if (now < st->hold_until) {
        if (st->win_frames > 0) reset_window(st);
        return st->level;
    }
    // A frame this long is taken as an interruption, not as load, and judging pauses.
    if (s->wall > st->p.gap_ratio * s->period) {
        dynres_hold(st, now, st->p.gap_hold_s);
        decide(st, now, "gap");
        return st->level;
    }
    const double busy = s->busy > 0 ? s->busy : 0;
    // The switch itself takes time, so it waits for a frame that can absorb it: a 16.7 ms period
    // with 9 ms busy leaves 7.7 ms, enough for a 4 ms step. This frame joins no window.
    if (st->up_armed && s->period - busy >= st->step_cost && st->level < st->ceiling) return step_up(st, now);
    st->win_period += s->period;
    st->win_busy += busy;
    st->win_wall += s->wall;
    ++st->win_frames;
    if (s->wall > st->p.late_ratio * s->period) ++st->win_late;
    if (st->win_period >= st->p.window_s - 1e-9) return close_window(st, now);
    return st->level;
}

// Overlapping holds keep the later end, so a short one cannot cut a long one.
void dynres_hold(DynresState *st, double now, double seconds) {
    if (!st) return;
    st->hold_until = std::max(st->hold_until, now + std::max(seconds, 0.0));
    reset_window(st);
}

// Zero or less releases the force but leaves the level where it is, for judging to continue from
// there.
int dynres_force(DynresState *st, int level) {
    if (!st) return 0;
    if (level <= 0) {
        st->forced = 0;
        st->last_reason = "force released";
    } else {
        st->forced = st->level = std::clamp(level, st->floor, st->ceiling);
        st->undo_target = 0;
        st->last_reason = "forced";
    }
    reset_window(st);
    return st->level;
}

void dynres_note_step_cost(DynresState *st, double seconds) {
    // Moves 30% towards each measurement: 4 ms followed by a 10 ms step becomes 5.8 ms.
    if (st && seconds > 0) st->step_cost += (seconds - st->step_cost) * 0.3;
}

double dynres_up_blocked_s(const DynresState *st, int level, double now) {
    if (!st || level < 0 || level >= DYNRES_LEVELS) return 0;
    return std::max(0.0, st->up_blocked_until[level] - now);
}

// Only the scaled share follows the pixel count, the square of the level; the rest stays fixed.
// Load 0.5 going from level 2 to 3 with a share of 0.6 gives 0.5 * (2.25 * 0.6 + 0.4) = 0.875.
double dynres_predict(const DynresState *st, double load, int from, int to) {
    if (!st || from <= 0 || to <= 0) return load;
    const double area = double(to) * to / (double(from) * from);
    return load * (area * st->scaled_share + (1 - st->scaled_share));
}

} // extern "C"
