// The program's main job as a whole: psx-runtime --headless on the bundled demo discs at native
// resolution, the process started, run and timed from outside, as scripts/run runs it. The short
// disc runs to the end its BOOT line sets; the full disc runs until it is stopped, here once its
// frame report passes kFullFrames. Each row is the least of kRuns runs (the machine is shared):
// host seconds, the frames shown (vertical blanks), frames per host second and the multiple of
// real time at the NTSC field rate. BM_DemoShortDiscWithADiscMod runs the short disc from a copy of
// the program whose mods folder enables one package of disc writes only (bytes written as they
// were, in the sector the boot executable comes from), alternating with plain runs of the same copy:
// mods_x is the least time with the mod over the least without (target: within 1 %).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;

namespace {

constexpr int kRuns = 3;
constexpr unsigned long long kFullFrames = 600;
constexpr double kFieldRate = 59.94;

struct Job {
    double seconds = 0;
    unsigned long long frames = 0;
    std::string error;
};

// One run of the job; stop_at > 0 ends it at the first frame report that reaches that many frames.
Job run_job(const std::string &disc, unsigned long long stop_at, const char *program = PSX_BENCH_RUNTIME) {
    Job job;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("psx_demo_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "cards");
    int out[2];
    if (::pipe(out) != 0) {
        job.error = "cannot make a pipe";
        return job;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 0, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const std::string cards = (dir / "cards").string();
    const char *argv[] = {program,         "--headless",  "--disc", disc.c_str(),
                          "--memcard-dir", cards.c_str(), nullptr};
    ::setenv("PSX_FRAME_REPORT_MS", "1", 1);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, program, &fa, nullptr, const_cast<char **>(argv), environ);
    ::unsetenv("PSX_FRAME_REPORT_MS");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        job.error = std::string("cannot start ") + program;
        return job;
    }
    FILE *f = ::fdopen(out[0], "r");
    char line[512];
    bool stopped = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long frames = 0, ms = 0;
        if (std::sscanf(line, "velkaroth: frames=%llu elapsed_ms=%llu", &frames, &ms) != 2) continue;
        job.frames = frames;
        if (stop_at && frames >= stop_at) {
            job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ::kill(pid, SIGTERM);
            stopped = true;
            break;
        }
    }
    std::fclose(f);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!stopped) {
        job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) job.error = "the job did not end well";
        if (stop_at) job.error = "the full disc stopped before its frames";
    }
    fs::remove_all(dir);
    return job;
}

void demo_job(benchmark::State &state, const std::string &disc, unsigned long long stop_at) {
    for (auto _ : state) {
        Job best;
        for (int i = 0; i < kRuns; ++i) {
            const Job j = run_job(disc, stop_at);
            if (!j.error.empty()) {
                state.SkipWithError(j.error.c_str());
                return;
            }
            if (best.seconds == 0 || j.seconds < best.seconds) best = j;
        }
        state.SetIterationTime(best.seconds);
        state.counters["frames"] = static_cast<double>(best.frames);
        state.counters["fps"] = static_cast<double>(best.frames) / best.seconds;
        state.counters["realtime_x"] = static_cast<double>(best.frames) / kFieldRate / best.seconds;
    }
}

void BM_DemoShortDisc(benchmark::State &state) {
    demo_job(state, PSX_BENCH_DEMO_DIR "/demo_short_single.cue", 0);
}
void BM_DemoFullDisc(benchmark::State &state) {
    demo_job(state, PSX_BENCH_DEMO_DIR "/demo_single.cue", kFullFrames);
}

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary | std::ios::ate);
    std::string s(f ? static_cast<size_t>(f.tellg()) : 0, '\0');
    f.seekg(0);
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// A copy of the program beside its BIOS, with a mods folder (empty unless with_mod): the package
// writes the short disc's executable header over itself, so the game runs as it would without it.
std::string mod_install(const fs::path &dir, bool with_mod, std::string *error) {
    fs::remove_all(dir);
    fs::create_directories(dir / "bios");
    std::error_code ec;
    fs::create_hard_link(PSX_BENCH_RUNTIME, dir / "psx-runtime", ec);
    if (ec) fs::copy_file(PSX_BENCH_RUNTIME, dir / "psx-runtime", ec);
    fs::create_symlink(fs::path(PSX_BENCH_RUNTIME).parent_path() / "bios" / "openbios.bin",
                       dir / "bios" / "openbios.bin", ec);
    fs::create_directories(dir / "mods");
    if (!with_mod) return (dir / "psx-runtime").string();
    const std::string raw = slurp(PSX_BENCH_DEMO_DIR "/demo_short_single.bin");
    std::string user;
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        user += raw.substr(at + 24, 2048);
    const size_t header = user.find("PS-X EXE");
    if (header == std::string::npos) {
        *error = "the short disc holds no executable";
        return {};
    }
    const fs::path pkg = dir / "mods" / "installed" / "same.pkg" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 11\nid = \"same.pkg\"\nversion = \"1.0.0\"\nname = \"Same bytes\"\n\n"
           "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"same\"\nname = \"Same\"\ndefault_enabled = "
           "true\n\n"
           "[[patch]]\nfeature = \"same\"\ntarget = \"disc_user\"\noffset = "
        << header << "\nexpected = \"50532D5820455845\"\nreplace = \"50532D5820455845\"\n";
    std::ofstream(dir / "mods" / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"same.pkg\"\nenabled = true\n";
    return (dir / "psx-runtime").string();
}

void BM_DemoShortDiscWithADiscMod(benchmark::State &state) {
    const fs::path base = fs::temp_directory_path() / ("psx_demo_bench_mods_" + std::to_string(::getpid()));
    std::string error;
    const std::string plain = mod_install(base / "plain", false, &error),
                      modded = mod_install(base / "modded", true, &error);
    ::setenv("LOCALAPPDATA", (base / "appdata").c_str(), 1);
    for (auto _ : state) {
        double best[2] = {0, 0};
        unsigned long long frames = 0;
        for (int i = 0; i < 2 * kRuns && error.empty(); ++i) {
            const bool mod = i % 2;
            const Job j =
                run_job(PSX_BENCH_DEMO_DIR "/demo_short_single.cue", 0, (mod ? modded : plain).c_str());
            if (!j.error.empty()) error = j.error;
            if (best[mod] == 0 || j.seconds < best[mod]) best[mod] = j.seconds;
            if (mod) frames = j.frames;
        }
        if (!error.empty()) break;
        state.SetIterationTime(best[1]);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["mods_x"] = best[1] / best[0];
    }
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(base);
    if (!error.empty()) state.SkipWithError(error.c_str());
}

} // namespace

BENCHMARK(BM_DemoShortDisc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoFullDisc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoShortDiscWithADiscMod)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
