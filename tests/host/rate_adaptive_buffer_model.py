#!/usr/bin/env python3
"""A reference model of the rate-adaptive audio buffer, written apart from the buffer's code, for
rate_adaptive_buffer_test.cpp to compare the buffer against sample for sample.

It keeps every frame ever pushed instead of a ring, so a buffer that reads history its ring has
already overwritten differs from it. The filter sums are taken in double over float coefficients;
the buffer sums in float, so samples may differ by one step.

    rate_adaptive_buffer_model.py SCRIPT OUT

SCRIPT lines:
    config CHANNELS IN_HZ OUT_HZ TAPS PHASES TARGET_MS MAX_MS KP KI MAX_CORR SMOOTH_MS SLEW_PCT DEAD_MS
    push N S...      N frames, channels interleaved
    pull N
OUT: "capacity C", then for each pull a line "pull N FILL_MS CORRECTION UNDERRUNS OVERFLOWS PUSHED
PULLED" followed by a line of its N x channels samples.
"""
import math
import operator
import sys
from array import array


def blackman(u):
    """The Blackman window over u in (-1, 1), 0 outside."""
    if abs(u) >= 1:
        return 0.0
    a = math.pi * (u + 1)
    return 0.42 - 0.5 * math.cos(a) + 0.08 * math.cos(2 * a)


def lowpass_rows(taps, phases, fc):
    """Phase p's coefficients for the frames -half+1 .. half around a position p/phases past a frame,
    each row at unity gain, rounded to single precision."""
    half = taps // 2
    rows = []
    for p in range(phases):
        row = []
        for t in range(taps):
            x = (t - half + 1) - p / phases
            arg = x * fc
            sinc = 1.0 if abs(arg) < 1e-9 else math.sin(math.pi * arg) / (math.pi * arg)
            row.append(blackman(x / half) * sinc * fc)
        total = sum(row)
        if total > 1e-12:
            row = [v / total for v in row]
        rows.append(list(array("f", row)))
    return rows


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


class Buffer:
    def __init__(self, channels, rate_in, rate_out, taps, phases, target, maximum, kp, ki, cmax,
                 smooth, slew, band):
        self.channels, self.rate_in, self.rate_out = channels, rate_in, rate_out
        self.taps, self.phases, self.half = taps, phases, taps // 2
        self.target, self.kp, self.ki, self.cmax = target, kp, ki, cmax
        self.smooth, self.slew, self.band = smooth, slew, band
        self.rows = lowpass_rows(taps, phases, 0.92 * min(1.0, rate_out / rate_in))
        self.capacity = int(math.floor(max(target + 40, maximum) * rate_in / 1000)) + taps + 2
        # The ring can hold capacity frames, but the filter still reads taps of history around
        # the read position: it counts as full taps frames early.
        self.full = self.capacity - taps
        self.history = [[] for _ in range(channels)]  # every frame ever pushed, as float
        self.pos = float(self.half - 1)
        self.ratio = rate_in / rate_out
        self.smoothed = self.applied = self.integral = 0.0
        self.level = 0.0
        self.ramp = 1.0 / (0.003 * rate_out)
        self.primed = False
        self.held = [0.0] * channels
        self.pushed = self.pulled = self.underruns = self.overflows = 0
        self.fill = 0.0

    def written(self):
        return len(self.history[0])

    def fill_ms(self):
        return max(0.0, self.written() - self.pos) * 1000 / self.rate_in

    def push(self, samples):
        n = len(samples) // self.channels
        for f in range(n):
            if self.written() - self.pos >= self.full:
                self.pos += 1
                self.overflows += 1
            for c in range(self.channels):
                self.history[c].append(samples[f * self.channels + c] / 32768.0)
        self.pushed += n

    def control(self, n):
        self.fill = self.fill_ms()
        if not self.primed and self.fill >= self.target:
            self.primed = True
        dt = clamp(n * 1000 / self.rate_out, 0.1, 100.0)
        inside = self.target - self.band < self.fill < self.target + self.band
        err = 0.0 if inside else (self.fill - self.target) / self.target
        self.smoothed += (err - self.smoothed) * dt / (self.smooth + dt)
        u = self.kp * self.smoothed + self.integral
        winding_back = (u > self.cmax and self.smoothed < 0) or (u < -self.cmax and self.smoothed > 0)
        if -self.cmax <= u <= self.cmax or winding_back:
            self.integral = clamp(self.integral + self.smoothed * self.ki * dt / 1000, -self.cmax, self.cmax)
        want = clamp(u, -self.cmax, self.cmax)
        most = self.slew / 100 * dt / 1000
        if abs(want - self.applied) <= most:
            self.applied = want
        else:
            self.applied += most if want > self.applied else -most
        self.ratio = (1 + self.applied) * self.rate_in / self.rate_out

    def pull(self, n):
        self.control(n)
        out = []
        for _ in range(n):
            k = math.floor(self.pos)
            if self.primed and k + self.half < self.written() and k - self.half >= -1:
                row = self.rows[min(self.phases - 1, math.floor(self.phases * (self.pos - k)))]
                lo = k - self.half + 1
                self.held = [sum(map(operator.mul, row, h[lo:lo + self.taps])) for h in self.history]
                self.pos += self.ratio
                self.level = min(1.0, self.level + self.ramp)
            else:
                if self.primed and k + self.half >= self.written():
                    self.underruns += 1
                self.level = max(0.0, self.level - self.ramp)
            for v in self.held:
                out.append(int(math.floor(clamp(v * self.level * 32768, -32768.0, 32767.0) + 0.5)))
        self.pulled += n
        return out


def main():
    script, out_path = sys.argv[1], sys.argv[2]
    buf = None
    lines = []
    with open(script) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "config":
                v = [float(w) for w in words[1:]]
                buf = Buffer(int(v[0]), v[1], v[2], int(v[3]), int(v[4]), *v[5:])
                lines.append("capacity %d" % buf.capacity)
            elif words[0] == "push":
                samples = [int(w) for w in words[2:]]
                if len(samples) != int(words[1]) * buf.channels:
                    raise SystemExit("push line with %d samples for %s frames" % (len(samples), words[1]))
                buf.push(samples)
            elif words[0] == "pull":
                n = int(words[1])
                samples = buf.pull(n)
                lines.append("pull %d %r %r %d %d %d %d" % (n, buf.fill, buf.applied, buf.underruns,
                                                            buf.overflows, buf.pushed, buf.pulled))
                lines.append(" ".join(map(str, samples)))
            else:
                raise SystemExit("unknown line: " + words[0])
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
