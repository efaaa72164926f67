// The rate-adaptive audio buffer: a ring of float frames read through a polyphase Blackman-windowed
// sinc filter at a fractional step, and the controller that trims the step once per pull so the
// ring's fill stays near its target. The table and the ring are allocated by rab_init alone.
#include "rate_adaptive_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this the ring's size no longer fits the position arithmetic; no machine holds it anyway.
constexpr double kMaxCapacityFrames = 1099511627776.0; // 2^40

bool finite_value(double v) { return std::isfinite(v); }

// Settings the controller divides by or steps with: out of range they would fill its state with
// infinities or turn the step backwards.
bool settings_valid(const RabConfig &c) {
    return finite_value(c.target_ms) && c.target_ms > 0 && finite_value(c.max_ms) && finite_value(c.kp) &&
           finite_value(c.ki) && finite_value(c.max_correction) && c.max_correction >= 0 &&
           c.max_correction < 1 && finite_value(c.smoothing_ms) && c.smoothing_ms >= 0 &&
           finite_value(c.slew_pct_per_s) && c.slew_pct_per_s >= 0 && finite_value(c.dead_band_ms);
}

// Row p holds the coefficients for a read position p / phases past a frame; tap t weighs the frame
// t - half + 1 frames after it. Each row is worked out in double twice, once for its sum, so that
// it is scaled to unity gain at DC before it is rounded to float.
double coefficient(const RabConfig &c, i32 half, double fc, i32 p, i32 t) {
    const double x = (double)(t - half + 1) - (double)p / c.phases;
    const double r = x / half;
    const double w =
        std::fabs(r) < 1 ? 0.42 - 0.5 * std::cos(kPi * (r + 1)) + 0.08 * std::cos(2 * kPi * (r + 1)) : 0;
    const double a = kPi * x * fc;
    const double sinc = std::fabs(x * fc) < 1e-9 ? 1.0 : std::sin(a) / a;
    return w * sinc * fc;
}

void build_table(float *table, const RabConfig &c, i32 half) {
    const double fc = 0.92 * std::min(1.0, c.output_rate / c.input_rate);
    for (i32 p = 0; p < c.phases; ++p) {
        double sum = 0;
        for (i32 t = 0; t < c.taps; ++t)
            sum += coefficient(c, half, fc, p, t);
        const double scale = sum > 1e-12 ? sum : 1.0;
        float *row = table + (size_t)p * (size_t)c.taps;
        for (i32 t = 0; t < c.taps; ++t)
            row[t] = (float)(coefficient(c, half, fc, p, t) / scale);
    }
}

// Clamped to 16 bits, then to the nearest integer (ties upward): after the clamp v + 32768.5 is
// positive, so truncation is floor.
inline i16 to_i16(double v) {
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    return (i16)((i32)(v + 32768.5) - 32768);
}

} // namespace

extern "C" {

void rab_config_defaults(RabConfig *cfg) {
    if (!cfg) return;
    cfg->channels = 2;
    cfg->input_rate = 48000;
    cfg->output_rate = 48000;
    cfg->taps = 32;
    cfg->phases = 512;
    cfg->target_ms = 180;
    cfg->max_ms = 280;
    cfg->kp = 0.02;
    cfg->ki = 0;
    cfg->max_correction = 0.005;
    cfg->smoothing_ms = 75;
    cfg->slew_pct_per_s = 0.75;
    cfg->dead_band_ms = 1.0;
}

i32 rab_init(RabBuffer *rb, const RabConfig *cfg) {
    if (!rb || !cfg) return RAB_ERR_NULL;
    const RabConfig c = *cfg; // cfg may point into rb
    std::memset(rb, 0, sizeof *rb);
    rb->cfg = c; // kept on failure too, so that a pull knows how much silence to write
    if (c.channels != 1 && c.channels != 2) return RAB_ERR_CHANNELS;
    if (c.taps < 4 || (c.taps & 1)) return RAB_ERR_TAPS;
    if (c.phases < 16) return RAB_ERR_PHASES;
    if (!(c.input_rate > 0) || !(c.output_rate > 0) || !finite_value(c.input_rate) ||
        !finite_value(c.output_rate))
        return RAB_ERR_RATE;
    if (!settings_valid(c)) return RAB_ERR_SETTINGS;

    const double frames = std::floor(std::max(c.target_ms + 40, c.max_ms) * c.input_rate / 1000);
    if (!(frames < kMaxCapacityFrames)) return RAB_ERR_RING_ALLOC;
    const i64 capacity = (i64)frames + c.taps + 2;

    const i32 half = c.taps / 2;
    float *table = new (std::nothrow) float[(size_t)c.phases * (size_t)c.taps];
    if (!table) return RAB_ERR_TABLE_ALLOC;
    float *ring = new (std::nothrow) float[(size_t)capacity * (size_t)c.channels]();
    if (!ring) {
        delete[] table;
        return RAB_ERR_RING_ALLOC;
    }
    build_table(table, c, half);

    rb->half = half;
    rb->table = table;
    rb->ring = ring;
    rb->capacity = capacity;
    rb->read_pos = half - 1;
    rb->step = c.input_rate / c.output_rate;
    return RAB_OK;
}

void rab_free(RabBuffer *rb) {
    if (!rb) return;
    delete[] rb->table;
    delete[] rb->ring;
    rb->table = nullptr;
    rb->ring = nullptr;
}

double rab_fill_ms(const RabBuffer *rb) {
    if (!rb || !rb->ring) return 0;
    return std::max(0.0, (double)rb->write_pos - rb->read_pos) * 1000 / rb->cfg.input_rate;
}

i32 rab_push(RabBuffer *rb, const i16 *frames, i32 count) {
    if (!rb || !rb->ring || !frames || count <= 0) return 0;
    const i32 ch = rb->cfg.channels;
    const u64 cap = (u64)rb->capacity;
    // The filter reads taps frames around the read position, half of them behind it: the ring
    // counts as full while that history is still needed, taps frames short of its capacity.
    const double full = (double)(rb->capacity - rb->cfg.taps);
    constexpr float kScale = 1.0f / 32768.0f;
    u64 slot = rb->write_pos % cap;
    for (i32 f = 0; f < count; ++f) {
        if ((double)rb->write_pos - rb->read_pos >= full) {
            rb->read_pos += 1;
            ++rb->stats.overflows;
        }
        float *dst = rb->ring + slot * (u64)ch;
        for (i32 c = 0; c < ch; ++c)
            dst[c] = (float)frames[(size_t)f * ch + c] * kScale;
        ++rb->write_pos;
        if (++slot == cap) slot = 0;
    }
    rb->stats.pushed += (u64)count;
    return count;
}

i32 rab_pull(RabBuffer *rb, i16 *out, i32 count) {
    if (!rb || !out || count <= 0) return 0;
    if (!rb->ring) {
        const i32 ch = rb->cfg.channels;
        if (ch != 1 && ch != 2) return 0;
        std::memset(out, 0, (size_t)count * (size_t)ch * sizeof *out);
        return count;
    }
    const RabConfig &c = rb->cfg;

    // The controller, once per call.
    const double fill = rab_fill_ms(rb);
    rb->stats.fill_ms = fill;
    if (!rb->primed && fill >= c.target_ms) rb->primed = 1;
    const double dt = std::clamp(count * 1000.0 / c.output_rate, 0.1, 100.0);
    const double error = fill > c.target_ms - c.dead_band_ms && fill < c.target_ms + c.dead_band_ms
                             ? 0.0
                             : (fill - c.target_ms) / c.target_ms;
    rb->smoothed_error += (error - rb->smoothed_error) * dt / (c.smoothing_ms + dt);
    const double mc = c.max_correction;
    const double u = c.kp * rb->smoothed_error + rb->integrator;
    // Anti-windup: the integrator only moves where it can bring u back inside the bound.
    if ((u >= -mc && u <= mc) || (u > mc && rb->smoothed_error < 0) || (u < -mc && rb->smoothed_error > 0))
        rb->integrator = std::clamp(rb->integrator + rb->smoothed_error * c.ki * dt / 1000, -mc, mc);
    const double wanted = std::clamp(u, -mc, mc);
    const double slew = c.slew_pct_per_s / 100 * dt / 1000;
    if (wanted > rb->correction + slew)
        rb->correction += slew;
    else if (wanted < rb->correction - slew)
        rb->correction -= slew;
    else
        rb->correction = wanted;
    rb->step = (1 + rb->correction) * c.input_rate / c.output_rate;
    rb->stats.correction = rb->correction;

    // The frames.
    const i32 ch = c.channels, half = rb->half, taps = c.taps, phases = c.phases;
    const i64 write = (i64)rb->write_pos;
    const u64 cap = (u64)rb->capacity;
    const double ramp = 1.0 / (0.003 * c.output_rate);
    for (i32 i = 0; i < count; ++i) {
        const double rp = rb->read_pos;
        const i64 k = (i64)std::floor(rp);
        if (rb->primed && k + half < write && k - half >= -1) {
            i32 phase = (i32)(phases * (rp - (double)k));
            if (phase > phases - 1) phase = phases - 1;
            const float *coef = rb->table + (size_t)phase * (size_t)taps;
            const u64 start = (u64)(k - half + 1) % cap;
            float acc[2] = {0.0f, 0.0f};
            if (start + (u64)taps <= cap) {
                const float *src = rb->ring + start * (u64)ch;
                // Even and odd taps in separate sums (taps is even): two shorter dependency chains.
                if (ch == 2) {
                    float l0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f;
                    for (i32 t = 0; t < taps; t += 2) {
                        l0 += coef[t] * src[2 * t];
                        r0 += coef[t] * src[2 * t + 1];
                        l1 += coef[t + 1] * src[2 * t + 2];
                        r1 += coef[t + 1] * src[2 * t + 3];
                    }
                    acc[0] = l0 + l1;
                    acc[1] = r0 + r1;
                } else {
                    float m0 = 0.0f, m1 = 0.0f;
                    for (i32 t = 0; t < taps; t += 2) {
                        m0 += coef[t] * src[t];
                        m1 += coef[t + 1] * src[t + 1];
                    }
                    acc[0] = m0 + m1;
                }
            } else {
                for (i32 t = 0; t < taps; ++t) {
                    const float *src = rb->ring + ((start + (u64)t) % cap) * (u64)ch;
                    for (i32 j = 0; j < ch; ++j)
                        acc[j] += coef[t] * src[j];
                }
            }
            rb->last[0] = acc[0];
            rb->last[1] = acc[1];
            rb->read_pos += rb->step;
            rb->gain = std::min(1.0, rb->gain + ramp);
        } else {
            if (rb->primed && k + half >= write) ++rb->stats.underruns;
            rb->gain = std::max(0.0, rb->gain - ramp);
        }
        for (i32 j = 0; j < ch; ++j)
            out[(size_t)i * ch + j] = to_i16((double)rb->last[j] * rb->gain * 32768.0);
    }
    rb->stats.pulled += (u64)count;
    return count;
}

void rab_get_stats(const RabBuffer *rb, RabStats *out) {
    if (!rb || !out) return;
    *out = rb->stats;
}

} // extern "C"
