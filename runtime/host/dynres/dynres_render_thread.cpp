// The render-thread dynamic-resolution controller: while the render thread draws, the host frame
// time says nothing about the scale, so windows of a quarter second are judged by the GPU time per
// frame against 85 % of the period, by how long the emulation thread waited for ring space, and by
// whether the guest itself is the slow part. After a state load or a resize a fast descent may
// drop several levels at once, aimed by the pixel area; two ineffective down steps are undone.
#include <algorithm>
#include <climits>
#include <cstring>

#include "dynres.h"

namespace {

// Far below any clock reading, so an elapsed time measured from it passes the waiting limits at
// once; in up_time it also marks a level with no climb on record.
constexpr double kNever = -1e9;

// Drops the partial window together with the running probe, the over count and the headroom, while
// the level, blocks, strike and descent stay. An empty window is not counted as held, so repeated
// holds do not inflate the counter.
void reset_window(DynrtState *st) {
    if (st->win_frames > 0) ++st->held_windows;
    st->win_period = st->win_wall = st->win_gpu = st->win_blocked = st->win_gpu_real = 0;
    st->win_frames = st->win_gpu_frames = 0;
    st->over_count = 0;
    st->headroom = 0;
    st->probe.active = 0;
}

void decide(DynrtState *st, double now, const char *reason) {
    st->last_reason = reason;
    st->last_reason_t = now;
}

void rt_step(DynrtState *st, double now, int to, bool down, double load, double bp, const char *reason) {
    const int from = st->level;
    // The probe keeps the load and the prediction from before the level changes, because
    // judge_probe later measures the step against them.
    st->probe = DynrtProbe{1, from, to, 0, down ? 1 : 0, load, dynrt_predict(st, load, from, to), bp};
    if (down) {
        // Leaving a level soon after climbing to it is a relapse: that level is closed to up
        // steps, and the wait doubles each time, for example 20, 40, then 80 s, up to the maximum.
        if (now - st->up_time[from] < st->p.relapse_s) {
            st->up_blocked_until[from] = now + st->up_block_len[from];
            st->up_block_len[from] = std::min(2 * st->up_block_len[from], st->p.up_block_max_s);
            ++st->relapses;
        }
        // Clearing the climb charges a relapse only once, and keeps the doubled wait until the
        // level is climbed again and held long enough.
        st->up_time[from] = kNever;
        st->last_down = now;
        ++st->downs;
    } else {
        st->up_time[to] = now;
        ++st->ups;
    }
    st->level = to;
    st->last_change = now;
    st->over_count = 0;
    st->headroom = 0;
    decide(st, now, reason);
}

// Solves dynrt_predict for the share: going from 4 to 3 the area is 0.5625, so a load falling from
// 0.9 to 0.63 gives (0.7 - 1) / (0.5625 - 1), about 0.69. The estimate moves only part of the way
// there. Equal levels would divide by zero, and a tiny earlier load would magnify noise.
void learn_share(DynrtState *st, double load) {
    const DynrtProbe &pr = st->probe;
    if (pr.load_before > 0.05 && pr.from != pr.to) {
        const double area = double(pr.to) * pr.to / (double(pr.from) * pr.from);
        const double r = std::clamp((load / pr.load_before - 1) / (area - 1), 0.1, 0.95);
        st->scaled_share += (r - st->scaled_share) * st->p.share_rate;
    }
}

// The probe's second window. A first ineffective down step is only a strike; a second one means
// the cost does not follow the scale: back to the higher level and no down steps for a while.
// Returns true when the window ends here.
bool judge_probe(DynrtState *st, double now, double load, double bp) {
    const DynrtProbe &pr = st->probe;
    const double predicted_drop = pr.load_before - pr.predicted;
    // A step taken while the queue was full that emptied it did its work, whatever the GPU time says.
    const bool drained = pr.bp_before >= st->p.queue_full_share && bp < st->p.calm_share;
    if (pr.down && predicted_drop > 0 && st->p.ineffective_ratio * predicted_drop > pr.load_before - load &&
        !drained) {
        // Fast descent trusts the cost to follow the area, which this step has just contradicted.
        st->descent_armed = 0;
        if (!st->strike_active) {
            st->strike_active = 1;
            st->strike_level = pr.from;
            st->strike_t = now;
            decide(st, now, "down step removed less than predicted (one strike)");
            return false;
        }
        st->strike_active = 0;
        // The block starts at its base length after a long quiet spell and otherwise uses the
        // doubled length stored last time.
        const double f =
            now - st->last_ineffective > st->p.down_block_reset_s ? st->p.down_block_s : st->down_block_len;
        st->down_blocked_until = now + f;
        st->down_block_len = std::min(2 * f, st->p.down_block_max_s);
        st->last_ineffective = now;
        // Undoes both steps: a strike on 5 to 4 followed by a failed 4 to 3 returns to 5. The
        // level is set without rt_step, so the undo starts no probe and records no climb.
        const int target = std::clamp(std::max(st->strike_level, pr.from), st->floor, st->ceiling);
        if (target != st->level) {
            ++st->undos;
            st->level = target;
            st->last_change = now;
        }
        st->over_count = 0;
        st->headroom = 0;
        decide(st, now, "two down steps did not lower the cost: undone, down steps blocked");
        return true;
    }
    if (pr.down) st->strike_active = 0;
    learn_share(st, load);
    return false;
}

// Runs only after dynrt_sample has added a frame with a positive period, so the averages cannot
// divide by zero. The sums are copied and cleared first, which leaves an empty window on every
// return path.
int rt_close_window(DynrtState *st, double now) {
    const double period_sum = st->win_period, wall_sum = st->win_wall, gpu_sum = st->win_gpu;
    const double real_sum = st->win_gpu_real, blocked_sum = st->win_blocked;
    const int frames = st->win_frames, gpu_frames = st->win_gpu_frames;
    st->win_period = st->win_wall = st->win_gpu = st->win_blocked = st->win_gpu_real = 0;
    st->win_frames = st->win_gpu_frames = 0;
    ++st->windows;
    // Too few GPU timings make the average unreliable. With a thin share of 0.5, 15 frames need at
    // least 8 timings; below that a running probe is dropped unjudged.
    if (gpu_frames == 0 || st->p.thin_share * frames > gpu_frames) {
        ++st->thin_windows;
        st->over_count = 0;
        st->headroom = 0;
        st->probe.active = 0;
        return st->level;
    }

    const double avg_period = period_sum / frames, avg_wall = wall_sum / frames;
    const double avg_gpu = gpu_sum / gpu_frames;
    // GPU time per frame over the period: 10 ms in a 16 ms period is 0.625. Beside it, bp is the
    // part of wall time spent blocked.
    const double load = avg_gpu / avg_period;
    const double bp = wall_sum > 0 ? blocked_sum / wall_sum : 0;
    st->last_load = load;
    st->last_load_real = real_sum / gpu_frames / avg_period;
    st->last_bp = bp;
    st->last_guest_hz = wall_sum > 0 ? frames / wall_sum : 0;
    st->last_valid = 1;

    if (st->descent_armed) {
        // A zero deadline means armed but not started, so the time allowed runs from the first
        // window with enough timings and is not used up during a hold.
        if (st->descent_deadline == 0)
            st->descent_deadline = now + st->p.descent_s;
        else if (now >= st->descent_deadline)
            st->descent_armed = 0;
    }

    st->guest_bound = 0;
    // Frames run late although the queue is calm and the GPU fills only a small part of the wall
    // time, so a lower scale would not speed them up; such a window never counts as over.
    if (bp < st->p.calm_share && avg_wall > st->p.slow_wall_ratio * avg_period &&
        avg_gpu < st->p.guest_gpu_ratio * avg_wall) {
        st->guest_bound = 1;
        ++st->guest_bound_windows;
    }

    bool just_stepped = false;
    if (st->probe.active) {
        // The first window after a step is measured but neither judged nor allowed to cause
        // another step; the second is compared with the load before the step.
        if (++st->probe.windows == 1) {
            just_stepped = true;
        } else {
            st->probe.active = 0;
            if (judge_probe(st, now, load, bp)) return st->level;
        }
    }
    if (st->strike_active && now - st->strike_t > st->p.strike_s) st->strike_active = 0;

    const int lv = st->level;
    // A level held long enough since its climb earns back the base wait, forgetting earlier
    // relapses.
    if (st->up_time[lv] > kNever && now - st->up_time[lv] >= st->p.up_block_forget_s) {
        st->up_block_len[lv] = st->p.up_block_s;
        st->up_time[lv] = kNever;
    }
    if (just_stepped) return st->level;

    const bool queue_full = bp >= st->p.queue_full_share;
    st->over = !st->guest_bound && (queue_full || load >= 1 - st->p.budget_margin);
    if (st->over) {
        ++st->over_count;
        st->headroom = 0;
        if (st->level <= st->floor) {
            decide(st, now, "over budget at the floor");
            return st->level;
        }
        // The over count keeps growing while down steps are blocked, so the first window after the
        // block may step at once.
        if (now < st->down_blocked_until) return st->level;
        const char *reason;
        // A full queue or a very high load acts on a single window; a milder excess must last
        // over_windows windows in a row.
        if (queue_full || load >= st->p.single_over_load)
            reason = "render cost over the interval";
        else if (st->over_count < st->p.over_windows)
            return st->level;
        else
            reason = "render cost over budget";
        if (queue_full) reason = "queue full (render thread behind)";
        int target = st->level - 1;
        if (st->descent_armed && (load >= st->p.single_over_load || st->over_count >= st->p.over_windows)) {
            const int fast = dynrt_descent_target(st, load, st->level);
            if (fast < target) {
                ++st->fast_downs;
                reason = "fast descent (predicted from area)";
                target = fast;
            }
        }
        if (st->descent_armed) st->descent_used = 1;
        rt_step(st, now, target, true, load, bp, reason);
        return st->level;
    }

    st->over_count = 0;
    // Once a down step was taken while armed, the first window that is not over ends the descent,
    // and later steps go one level at a time.
    if (st->descent_used) {
        st->descent_armed = 0;
        st->descent_used = 0;
    }
    if (st->guest_bound) st->last_reason = "guest-bound (no step)";
    if (st->level >= st->ceiling) {
        st->headroom = 0;
        return st->level;
    }
    // Headroom adds up only while the next level up is predicted to fit and the queue is calm; one
    // window that fails either test starts it again from zero.
    if (bp < st->p.calm_share && dynrt_predict(st, load, st->level, st->level + 1) <= st->p.headroom_load)
        st->headroom += period_sum;
    else
        st->headroom = 0;
    // Level + 1 is a valid index because the ceiling case has already returned. The small
    // tolerance absorbs rounding in the summed periods.
    if (st->headroom >= st->p.headroom_s - 1e-9 && now - st->last_change >= st->p.up_after_change_s &&
        now >= st->up_blocked_until[st->level + 1]) {
        st->descent_armed = 0;
        rt_step(st, now, st->level + 1, false, load, bp, "headroom");
    }
    return st->level;
}

} // namespace

extern "C" {

void dynrt_default_params(DynrtParams *out) {
    if (!out) return;
    *out = DynrtParams{0.25,  0.15, 2,    1.0,  0.05,  0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                       300.0, 2.0,  10.0, 10.0, 160.0, 60.0, 0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtState *st, const DynrtParams *params, int floor, int ceiling, int start) {
    if (!st) return;
    std::memset(static_cast<void *>(st), 0, sizeof *st);
    if (params)
        st->p = *params;
    else
        dynrt_default_params(&st->p);
    // The ceiling is settled first because the floor is cut to it and the start to both: floor 6
    // with ceiling 4 becomes 4. Level 0 is never used.
    st->ceiling = std::clamp(ceiling, 1, DYNRES_LEVELS - 1);
    st->floor = std::min(std::max(1, floor), st->ceiling);
    st->level = std::clamp(start, st->floor, st->ceiling);
    st->scaled_share = st->p.share;
    st->down_block_len = st->p.down_block_s;
    st->last_change = st->last_down = st->last_ineffective = kNever;
    for (int l = 0; l < DYNRES_LEVELS; ++l) {
        st->up_time[l] = kNever;
        st->up_block_len[l] = st->p.up_block_s;
    }
    st->descent_armed = st->p.descent_s > 0;
    st->last_reason = "start";
}

int dynrt_sample(DynrtState *st, double now, const DynrtSample *s) {
    if (!st) return 0;
    // Written as a negated comparison so that a NaN period is rejected too.
    if (st->forced || !s || !(s->period > 0)) return st->level;
    if (s->held) {
        reset_window(st);
        return st->level;
    }
    if (now < st->hold_until) {
        if (st->win_frames > 0) reset_window(st);
        return st->level;
    }
    // Time blocked on the ring is taken off first, so a render backlog is not mistaken for a gap.
    // With a 16 ms period and a ratio of 4, a 100 ms frame is a gap, but not if 80 ms of it were
    // blocked.
    if (s->wall - std::max(s->blocked, 0.0) > st->p.gap_ratio * s->period) {
        dynrt_hold(st, now, st->p.gap_hold_s);
        decide(st, now, "gap");
        return st->level;
    }
    st->win_period += s->period;
    st->win_wall += s->wall;
    ++st->win_frames;
    if (s->frames > 0 && s->gpu >= 0) {
        st->win_gpu_frames =
            s->frames > INT_MAX - st->win_gpu_frames ? INT_MAX : st->win_gpu_frames + s->frames;
        st->win_gpu += s->gpu;
        // The gen part, limited to the range 0 to gpu, is removed only for last_load_real;
        // decisions use the full GPU time.
        st->win_gpu_real += s->gpu - std::min(s->gpu, std::max(s->gen, 0.0));
    }
    if (s->blocked > 0) st->win_blocked += s->blocked;
    // Fifteen periods of 1/60 s may sum to a hair under 0.25, and the tolerance still closes the
    // window there.
    if (st->win_period >= st->p.window_s - 1e-9) return rt_close_window(st, now);
    return st->level;
}

void dynrt_hold(DynrtState *st, double now, double seconds) {
    if (!st) return;
    // A later, shorter hold never cuts an earlier one short.
    st->hold_until = std::max(st->hold_until, now + std::max(seconds, 0.0));
    reset_window(st);
}

// A level of zero or less releases the force and stays where it is. While forced, dynrt_sample
// ignores its input, so the window is emptied to keep old sums out of the next decision.
int dynrt_force(DynrtState *st, int level) {
    if (!st) return 0;
    if (level <= 0) {
        st->forced = 0;
        st->last_reason = "force released";
    } else {
        st->forced = st->level = std::clamp(level, st->floor, st->ceiling);
        st->last_reason = "forced";
    }
    reset_window(st);
    return st->level;
}

void dynrt_arm_descent(DynrtState *st) {
    if (!st || !(st->p.descent_s > 0)) return;
    st->descent_armed = 1;
    st->descent_used = 0;
    st->descent_deadline = 0;
}

double dynrt_up_blocked_s(const DynrtState *st, int level, double now) {
    if (!st || level < 0 || level >= DYNRES_LEVELS) return 0;
    return std::max(0.0, st->up_blocked_until[level] - now);
}

// With a share of 0.8, going from 4 to 3 turns a load of 0.9 into 0.9 * (0.5625 * 0.8 + 0.2) =
// 0.585; the unscaled part stays constant.
double dynrt_predict(const DynrtState *st, double load, int from, int to) {
    if (!st || from <= 0 || to <= 0) return load;
    const double area = double(to) * to / (double(from) * from);
    return load * (area * st->scaled_share + (1 - st->scaled_share));
}

// The level whose pixel area brings the load down to the descent's aim, assuming the whole cost
// follows the area; the floor when no level above it does.
int dynrt_descent_target(const DynrtState *st, double load, int level) {
    if (!st) return 0;
    // Searches downward, so the first fit is the highest. With an aim of 0.75 and load 2.0 at
    // level 6, levels 5 and 4 give 1.39 and 0.89, and level 3 gives 0.5 and is chosen.
    for (int l = level - 1; l > st->floor; --l)
        if (st->p.descent_load >= double(l) * l * load / (double(level) * level)) return l;
    return st->floor;
}

} // extern "C"
