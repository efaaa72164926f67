// Sound end to end: the windowed test driver (tests/host/window_driver.cpp) runs the demo in a
// real window under Xvfb with SDL's disk driver recording what the device plays, and the disc
// runner's WAV of the same disc from a fresh card, with the same analog controller plugged in, is
// the independent source of what the sound processor made. In the legacy mode the device plays
// the queued frames untouched, so every stretch of the recording between silent gaps (underruns,
// the device's start) occurs verbatim and in order in the WAV, through the music and the whole
// voice; in the callback mode each short window of it matches the WAV closely at its own position
// and rate. Runs on a driver that plays nothing, or on one that does not exist, end as usual (the
// latter silent, with one line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

const std::string kDemo = DEMO_DISC_DIR "/demo_single.cue";
// Where the sound processor's output starts the voice and where the voice is over (the demo says
// "voice at frame 104" and "voice done at frame 208").
constexpr size_t kVoiceFrame = 104 * 735, kVoiceDoneFrame = 208 * 735;

struct RunOut {
    int code = -1;
    std::string out, err;
};

RunOut spawn(const std::vector<std::string> &argv, const fs::path &dir, const std::vector<std::string> &env) {
    Velkaroth::platform::ProcessOptions o;
    o.cwd = dir;
    o.env = env;
    o.stdout_file = dir / "stdout.txt";
    o.stderr_file = dir / "stderr.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    EXPECT_GT(pid, 0) << err;
    RunOut r;
    r.code = Velkaroth::platform::wait_process(pid);
    r.out = host_slurp(o.stdout_file);
    r.err = host_slurp(o.stderr_file);
    return r;
}

// The demo in a window until a close at host frame 300 (past the jingle and into the speech),
// with the demo's own game description and the longest sound buffer it allows, so that a loaded
// machine's stalls do not starve the device; drawn by the software renderer, since the OpenGL
// renderer on a software rasteriser (the test machines' llvmpipe) runs the frames slower than
// real time.
RunOut windowed(const fs::path &dir, const std::vector<std::string> &env) {
    std::vector<std::string> all{"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
                                 "PSX_EXIT_HALT"}; // unset
    all.insert(all.end(), env.begin(), env.end());
    const fs::path game = dir / "game.toml";
    std::ofstream(game) << host_with_video_table(host_slurp(fs::path(DEMO_DISC_DIR) / "game.toml"),
                                                 "renderer = \"software\"\n")
                        << "\n[audio]\nbuffer_ms = 500\n";
    return spawn({WINDOW_DRIVER, "--report", (dir / "report.txt").string(), "--quit-at", "300", "--",
                  "--no-launcher", "--game", game.string(), "--disc", kDemo, "--memcard-dir",
                  (dir / "cards").string()},
                 dir, all);
}

std::vector<u32> frames_of(const std::string &bytes, size_t skip) {
    std::vector<u32> out(bytes.size() > skip ? (bytes.size() - skip) / 4 : 0);
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + skip, out.size() * 4);
    return out;
}

// The disc runner's SPU output for the same disc, past the window's 300 frames. The window plugs
// in an analog controller by default; the runner's digital pad answers the BIOS's poll in fewer
// bytes, which moves the program against the disc's sectors and so the music against the voice.
std::vector<u32> runner_output(const fs::path &dir) {
    const RunOut w = spawn({RUNDISC, "--disc", kDemo, "--card", (dir / "runner.mcd").string(), "--fresh-card",
                            "--analog", "--frames", "330", "--wav", (dir / "spu.wav").string()},
                           dir, {});
    EXPECT_EQ(w.code, 0) << w.err;
    return frames_of(host_slurp(dir / "spu.wav"), 44);
}

// A count from the driver's report line "audio 300 ... NAME=N"; -1 when it is not there.
long report_count(const std::string &report, const std::string &name) {
    const size_t line = report.find("audio 300 ");
    if (line == std::string::npos) return -1;
    const size_t at = report.find(" " + name + "=", line);
    if (at == std::string::npos || at > report.find('\n', line)) return -1;
    return std::strtol(report.c_str() + at + name.size() + 2, nullptr, 10);
}

TEST(SoundE2e, LegacyRecordingIsTheSoundProcessorsOutputVerbatim) {
    HostTempDir tmp;
    const fs::path raw = tmp.path / "played.raw";
    const RunOut r = windowed(
        tmp.path, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(), "VELKAROTH_AUDIO_LEGACY=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("running without sound"), std::string::npos) << r.err;
    const std::string report = host_slurp(tmp.path / "report.txt");
    // A queue over its cap leaves a push out (a loaded machine's burst after a stall): the frames
    // after it follow without a silent gap, each such cut starting a new stretch.
    const long skips = report_count(report, "skips");
    ASSERT_GE(skips, 0) << report;
    const std::vector<u32> played = frames_of(host_slurp(raw), 0);
    const std::vector<u32> wav = runner_output(tmp.path);
    ASSERT_GT(wav.size(), 300u * 700);

    // Each stretch is found by its first frames (or all, when shorter) and then compared frame by
    // frame to its end, all through the recording.
    size_t at = 0, stretches = 0, sounding = 0;
    long cuts = 0;
    for (size_t i = 0; i < played.size();) {
        if (!played[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < played.size() && played[end])
            ++end;
        const size_t key = std::min<size_t>(end - i, 256);
        const auto found =
            std::search(wav.begin() + static_cast<long>(at), wav.end(), played.begin() + static_cast<long>(i),
                        played.begin() + static_cast<long>(i + key));
        ASSERT_NE(found, wav.end()) << "the stretch of " << end - i << " frames at " << i
                                    << " is not in the sound processor's output after frame " << at;
        at = static_cast<size_t>(found - wav.begin());
        for (; i < end && at < wav.size() && played[i] == wav[at]; ++i, ++at)
            ++sounding;
        ++stretches;
        if (i < end) {
            // The rest must be found again, after a skip only.
            ASSERT_LT(cuts++, skips) << "frame " << i << " of the recording differs from frame " << at
                                     << " of the output (" << stretches << " stretches)";
        }
    }
    // The jingle, the music and the whole voice were heard, not a click.
    EXPECT_GE(at, kVoiceDoneFrame) << stretches << " stretches";
    EXPECT_GT(sounding, kVoiceDoneFrame - kVoiceFrame) << stretches << " stretches";
}

// The sound processor's output at a fractional position (Catmull-Rom between frames), one channel.
double at(const std::vector<double> &x, double pos) {
    const long i = static_cast<long>(std::floor(pos));
    if (i < 1 || i + 2 >= static_cast<long>(x.size())) return 0;
    const double t = pos - static_cast<double>(i), p0 = x[i - 1], p1 = x[i], p2 = x[i + 1], p3 = x[i + 2];
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

struct Match {
    double ncc = -1, start = 0, ratio = 1, db = 0;
};

// The best match of rec[from, from + n) in wav as wav(start + k x ratio), over starts s0..s1 in
// steps of ds and ratios r0..r1 in steps of dr.
Match best_match(const std::vector<double> &rec, size_t from, size_t n, const std::vector<double> &wav,
                 double s0, double s1, double ds, double r0, double r1, double dr) {
    Match m;
    double xx = 0;
    for (size_t k = 0; k < n; ++k)
        xx += rec[from + k] * rec[from + k];
    for (double start = s0; start <= s1 + 1e-9; start += ds)
        for (double ratio = r0; ratio <= r1 + 1e-12; ratio += dr) {
            double xy = 0, yy = 0;
            for (size_t k = 0; k < n; ++k) {
                const double y = at(wav, start + static_cast<double>(k) * ratio);
                xy += rec[from + k] * y;
                yy += y * y;
            }
            const double ncc = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : -1;
            if (ncc > m.ncc) m = {ncc, start, ratio, 10.0 * std::log10(xx / yy)};
        }
    return m;
}

// A window found anywhere near guess: within the buffer's +-0.5 %, then refined.
Match acquire(const std::vector<double> &rec, size_t from, size_t n, const std::vector<double> &wav,
              double guess, double span) {
    const Match m = best_match(rec, from, n, wav, guess - span, guess + span, 0.25, 0.995, 1.005, 0.0005);
    return best_match(rec, from, n, wav, m.start - 0.5, m.start + 0.5, 0.0625, m.ratio - 0.0005,
                      m.ratio + 0.0005, 0.0001);
}

// In the callback mode the device plays the sound processor's output through the rate-adaptive
// buffer: after priming, each 20 ms window of the recording, all through it, matches the WAV at
// its own position and ratio. The ratio is the buffer's correction, which slews at most 0.75 % a
// second, so each window is looked for where the last one's ratio puts it, within what the slew
// allows. With no underrun and no overflow the recording is one continuous resampling: every
// window correlates at 0.95 at least, their median at 0.99, each at its level within 1 dB.
TEST(SoundE2e, CallbackRecordingFollowsTheSoundProcessorsOutput) {
    HostTempDir tmp;
    const fs::path raw = tmp.path / "played.raw";
    const RunOut r = windowed(tmp.path, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string report = host_slurp(tmp.path / "report.txt");
    const long underruns = report_count(report, "underruns"), overflows = report_count(report, "overflows");
    ASSERT_TRUE(report.find("audio 300 ok=1 ") != std::string::npos && underruns >= 0 && overflows >= 0)
        << report;
    // A machine too loaded to keep the guest's pace starves the device (or, stalling the device,
    // overflows the buffer): the recording jumps there, each jump is found again, and one window
    // in ten may fall short. Nothing is excused otherwise.
    const bool jumps = underruns > 0 || overflows > 0;
    const auto left = [](const std::vector<u32> &f) {
        std::vector<double> x(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            x[i] = static_cast<i16>(f[i] & 0xFFFF);
        return x;
    };
    const std::vector<double> rec = left(frames_of(host_slurp(raw), 0)), wav = left(runner_output(tmp.path));
    const auto first_sound = [](const std::vector<double> &x) {
        size_t i = 0;
        while (i < x.size() && std::fabs(x[i]) < 64)
            ++i;
        return i;
    };
    const size_t rec_on = first_sound(rec), wav_on = first_sound(wav);
    ASSERT_LT(rec_on + 44100, rec.size()) << "less than a second of sound was played";
    constexpr size_t kWindow = 882;
    // Quiet windows are not judged; the next judged one is looked for from the last at its ratio.
    double last_start = static_cast<double>(wav_on), ratio = 1.0;
    size_t last_from = rec_on;
    bool first = true;
    std::vector<double> nccs;
    size_t poor = 0, reached = 0;
    for (size_t from = rec_on; from + 2 * kWindow <= rec.size(); from += kWindow) {
        double energy = 0;
        for (size_t k = 0; k < kWindow; ++k)
            energy += rec[from + k] * rec[from + k];
        if (energy / kWindow < 300.0 * 300.0) continue;
        const double frames = static_cast<double>(from - last_from);
        const double guess = last_start + frames * ratio;
        if (guess + 2 * kWindow >= static_cast<double>(wav.size())) break;
        Match m;
        if (first) {
            m = acquire(rec, from, kWindow, wav, guess, 64);
        } else {
            const double dr = 0.0075 * frames / 44100 + 0.0002, ds = 0.5 * dr * frames + 0.5;
            m = best_match(rec, from, kWindow, wav, guess - ds, guess + ds, 0.125, ratio - dr, ratio + dr,
                           std::max(dr / 4, 0.00005));
        }
        if (m.ncc < 0.95 && jumps) {
            // Found again in whole frames up to 1.5 s either way, then refined.
            double best = -1, at_best = guess;
            for (double st = std::max(1.0, guess - 66150);
                 st <= guess + 66150 && st + kWindow < static_cast<double>(wav.size()); st += 1) {
                double xy = 0, xx = 0, yy = 0;
                for (size_t k = 0; k < kWindow; ++k) {
                    const double x = rec[from + k], y = wav[static_cast<size_t>(st) + k];
                    xy += x * y, xx += x * x, yy += y * y;
                }
                const double ncc = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : -1;
                if (ncc > best) best = ncc, at_best = st;
            }
            m = acquire(rec, from, kWindow, wav, at_best, 3);
        }
        first = false;
        nccs.push_back(m.ncc);
        if (m.ncc >= 0.95) {
            EXPECT_LT(std::fabs(m.db), 1.0) << "window at " << from;
        } else {
            ++poor;
            EXPECT_TRUE(jumps) << "window at " << from << " correlates at " << m.ncc << " near " << guess;
        }
        ratio = m.ratio;
        last_start = m.start;
        last_from = from;
        reached = static_cast<size_t>(m.start) + kWindow;
    }
    EXPECT_GE(reached, kVoiceDoneFrame) << "the judged windows stop before the voice is over\n" << report;
    ASSERT_GE(nccs.size(), 100u) << report;
    std::sort(nccs.begin(), nccs.end());
    EXPECT_GE(nccs[nccs.size() / 2], 0.99) << report;
    EXPECT_LE(poor * 10, nccs.size()) << poor << " of " << nccs.size() << " windows below 0.95\n" << report;
}

TEST(SoundE2e, RunsWithoutAPlayingDeviceEndAsUsual) {
    const struct {
        const char *driver;
        bool silent_line;
    } cases[] = {{"dummy", false}, {"no-such-driver", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.driver);
        HostTempDir tmp;
        const RunOut r = windowed(tmp.path, {std::string("SDL_AUDIODRIVER=") + c.driver});
        EXPECT_EQ(r.code, 0) << r.err;
        const size_t line = r.err.find("running without sound");
        EXPECT_EQ(line != std::string::npos, c.silent_line) << r.err;
        if (line != std::string::npos) {
            EXPECT_EQ(r.err.find("running without sound", line + 1), std::string::npos) << "one line only";
        }
    }
}

} // namespace
