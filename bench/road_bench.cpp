// Generated code, generated code with precise slicing, the interpreter and the program built as a
// native overlay shard against the same C built natively, on one CPU-bound program of the guest
// corpus (one binary per program, ROAD_BENCH_PROGRAM): guest instructions per second, the multiple
// of real time against the console's 33.8688 MHz (realtime_x), the time of a run as a multiple of
// the native run's (x_native), the interpreter's and slicing's speed against generated code's, and
// the shard's against the game form's and the interpreter's. scripts/bench runs every such binary
// and prints one table.
//
// The native twin runs only the program's test_run, so the generated runs time test_run alone (from
// its entry to the resumption of its caller, seen by bodies the bench puts in the dispatcher's route
// for those two addresses) for x_native and realtime_x; whole_ms and whole_realtime_x give the whole
// run from the reset vector (our BIOS's boot, crt0, printing the results). The interpreter keeps its
// calls inside the game's text, where the route is not asked, so its figures are of the whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <vector>
#include <string_view>

#if defined(ROAD_BENCH_EXE)

#include "../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/slicing.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "mods.h"
#include "native_corpus.h"
#include "overlays.h"
#include "platform.h"
#include "psxexe.h"
#include "scratch_dir.h"

// Counting pass: one run with slicing on in which every block start reports its instruction
// count here instead of slicing (the generated code's calls are wrapped at link time); the timed
// sliced runs reach the real slicing.
static u64 s_counted_insns;
static bool s_counting;
extern "C" int __real_psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_insns, int force);
extern "C" int __wrap_psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_insns, int force) {
    if (!s_counting) return __real_psx_slice_block_impl(ctx, block_pc, block_insns, force);
    s_counted_insns += block_insns;
    return 0;
}

static CPUState s_ctx;
static constexpr double k_console_hz = 33868800.0;

static u64 run_guest(void) {
    psx_guest_time_test_support_reset();
    if (!psx_guest_host_boot(&s_ctx, ROAD_BENCH_ROM, ROAD_BENCH_EXE)) return 0;
    psx_scheduler_run(&s_ctx);
    return psx_cycle_count + g_psx_cyc_batch;
}

static u64 guest_instructions(void) {
    static u64 n;
    if (n == 0) {
        s_counted_insns = 0;
        setenv("PSX_PRECISE_SLICE", "1", 1); // the boot reads the switch
        s_counting = true;
        run_guest();
        s_counting = false;
        unsetenv("PSX_PRECISE_SLICE");
        g_psx_precise_slice = 0;
        n = s_counted_insns;
    }
    return n;
}

struct RunTimes {
    double timed = 0; // test_run alone where its span was seen, else the whole run
    double whole = 0;
    double unsliced = 0; // for the sliced way: the same of unsliced runs taken between its own
};
static RunTimes s_generated; // left by BM_Generated for the other ratios

// test_run's span in a run: entry and return-site dispatch times and cycle counts.
struct TestRunSpan {
    u32 return_phys = 0;
    bool inside = false, done = false;
    std::chrono::steady_clock::time_point t0, t1;
    u64 c0 = 0, c1 = 0;
};
static TestRunSpan s_span;

static u32 test_run_phys(void) {
    static u32 phys = [] {
        std::ifstream f(ROAD_BENCH_ELF, std::ios::binary);
        const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        uint32_t v = 0;
        return Velkaroth::psxexe::find_elf_symbol(elf, "test_run", v) ? v & 0x1FFFFFFFu : 0u;
    }();
    return phys;
}

// The dispatcher's route to generated code, wrapped: test_run's entry and the resume label of its
// caller get bodies that note the span and go on into the real ones; every other answer is the
// route's own. The dispatcher remembers the route's answers, so the span costs nothing on the
// other calls and returns (a dispatch hook would be asked on every one).
using NativeRoute = int (*)(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges, u32 *range_count);
static NativeRoute s_route;
static PsxGameBody s_entry_body, s_return_body;

static void span_entry(CPUState *ctx) {
    if (!s_span.inside && !s_span.done) {
        s_span.inside = true;
        s_span.return_phys = ctx->gpr[31] & 0x1FFFFFFFu;
        s_span.c0 = psx_get_cycle_count();
        s_span.t0 = std::chrono::steady_clock::now();
    }
    s_entry_body(ctx);
}

static void span_return(CPUState *ctx) {
    if (s_span.inside && (ctx->pc & 0x1FFFFFFFu) == s_span.return_phys) {
        s_span.t1 = std::chrono::steady_clock::now();
        s_span.c1 = psx_get_cycle_count();
        s_span.inside = false;
        s_span.done = true;
    }
    s_return_body(ctx);
}

static int span_route(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges, u32 *range_count) {
    const int r = s_route(pc, resume_pc, body, ranges, range_count);
    const u32 phys = pc & 0x1FFFFFFFu;
    if (r != 0 && phys == test_run_phys() && *resume_pc == 0) {
        s_entry_body = *body;
        *body = span_entry;
    } else if (r != 0 && s_span.return_phys != 0 && phys == s_span.return_phys && *resume_pc != 0) {
        s_return_body = *body;
        *body = span_return;
    }
    return r;
}

static void span_route_install(void) {
    if (s_route || !g_psx_game_native_route) return;
    s_route = g_psx_game_native_route;
    g_psx_game_native_route = span_route;
}

static const psx_native_program *native_twin(void) {
    for (unsigned i = 0; i < psx_native_corpus_count; ++i)
        if (std::string_view(psx_native_corpus[i].name) == ROAD_BENCH_PROGRAM) return &psx_native_corpus[i];
    return nullptr;
}

// Host seconds of one native run of the program's test_run: the least of all native runs so far
// (as for the guest runs), so that a loaded machine disturbs it as little as it can. The road runs
// take more native runs between their own (sample_native), so that both sides of a ratio are the
// least over the same stretch of time: the load here comes and goes in phases that can halve
// either side.
static double s_native_best;

static void sample_native(int runs) {
    const psx_native_program *twin = native_twin();
    if (!twin) return;
    static u32 out[1024];
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(twin->run(out));
        benchmark::ClobberMemory();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s_native_best == 0 || s < s_native_best) s_native_best = s;
    }
}

static double native_seconds_per_run(void) {
    if (s_native_best == 0) sample_native(250);
    return s_native_best;
}

enum class Way { Generated, Sliced, Interpreted };

// A road run from the reset vector: its host seconds and cycles, and those of test_run's span
// (0 when the span was not seen).
struct OneRun {
    double seconds = 0, span_seconds = 0;
    u64 cycles = 0, span_cycles = 0;
};

// The boot for a run of the way (which reads the slicing switch).
static bool boot_for(Way way) {
    if (way == Way::Sliced)
        setenv("PSX_PRECISE_SLICE", "1", 1);
    else
        unsetenv("PSX_PRECISE_SLICE");
    psx_guest_time_test_support_reset();
    return psx_guest_host_boot(&s_ctx, ROAD_BENCH_ROM, ROAD_BENCH_EXE);
}

// The booted program run to its end: false when it did not end well.
static bool run_booted(OneRun *out) {
    s_span = TestRunSpan{};
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(&s_ctx);
    out->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out->cycles = psx_cycle_count + g_psx_cyc_batch;
    out->span_seconds = s_span.done ? std::chrono::duration<double>(s_span.t1 - s_span.t0).count() : 0;
    out->span_cycles = s_span.done ? s_span.c1 - s_span.c0 : 0;
    int code = 0;
    return psx_builtin_bios_exit_code(&code) && code == 0;
}

static void keep_least(double *best, double v) {
    if (*best == 0 || v < *best) *best = v;
}

// One timed road run per iteration; answers host seconds per run. The sliced way also runs the
// program unsliced between its own runs (untimed), so that its ratio compares the least runs of
// the same stretch of time, as the native ratio does.
static RunTimes run_road(benchmark::State &state, Way way) {
    const u64 insns = guest_instructions();
    const bool interpreted = way == Way::Interpreted;
    dirty_ram_force_interp_override(interpreted ? 1 : 0);
    const bool spanned = !interpreted && test_run_phys() != 0;
    if (spanned) span_route_install();
    u64 cycles = 0, span_cycles = 0;
    // The least run of all iterations, as for the native twin: a loaded machine only adds time.
    double seconds = 0, span_seconds = 0, unsliced = 0;
    bool spans_ok = spanned;
    for (auto _ : state) {
        state.PauseTiming();
        if (way == Way::Sliced) {
            OneRun u;
            if (boot_for(Way::Generated) && run_booted(&u) && u.span_seconds > 0) keep_least(&unsliced, u.span_seconds);
        }
        if (!boot_for(way)) {
            state.SkipWithError("boot failed");
            dirty_ram_force_interp_override(-1);
            return {};
        }
        OneRun r;
        state.ResumeTiming();
        const bool ok = run_booted(&r);
        state.PauseTiming();
        if (!ok) state.SkipWithError("program did not end well");
        keep_least(&seconds, r.seconds);
        cycles = r.cycles;
        if (r.span_seconds > 0) {
            keep_least(&span_seconds, r.span_seconds);
            span_cycles = r.span_cycles;
        } else {
            spans_ok = false;
        }
        sample_native(25);
        state.ResumeTiming();
    }
    dirty_ram_force_interp_override(-1);
    unsetenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = 0;
    if (spanned && !spans_ok) state.SkipWithError("test_run's entry or return was not seen");
    const double runs = static_cast<double>(state.iterations());
    if (runs <= 0) return {};
    const double whole = seconds;
    // Seconds of console time per second of host time.
    state.counters["whole_realtime_x"] = static_cast<double>(cycles) / k_console_hz / whole;
    state.counters["whole_ms"] = whole * 1e3;
    const double per_run = spans_ok ? span_seconds : whole;
    const u64 timed_cycles = spans_ok ? span_cycles : cycles;
    state.counters["timed_ms"] = per_run * 1e3;
    const double native = native_seconds_per_run();
    if (native > 0) state.counters["x_native"] = per_run / native;
    state.counters["guest_insns"] = static_cast<double>(insns);
    state.counters["guest_cycles"] = static_cast<double>(cycles);
    state.counters["insns_per_s"] = static_cast<double>(insns) / whole;
    state.counters["realtime_x"] = static_cast<double>(timed_cycles) / k_console_hz / per_run;
    return {per_run, whole, spans_ok ? unsliced : 0};
}

// Targets: at most 2.5 times native on the kernel and checksum, 6 times on qsort and the
// interpreter loop, 3 times on the mixed load.
static void BM_Generated(benchmark::State &state) { s_generated = run_road(state, Way::Generated); }
BENCHMARK(BM_Generated)->Unit(benchmark::kMillisecond);

// Precise slicing on; target: at most 1.1 times the unsliced run for programs far from events.
static void BM_Sliced(benchmark::State &state) {
    const RunTimes t = run_road(state, Way::Sliced);
    if (t.timed > 0 && t.unsliced > 0) state.counters["x_generated"] = t.timed / t.unsliced;
}
BENCHMARK(BM_Sliced)->Unit(benchmark::kMillisecond);

// Every game address interpreted; target: at least 15 times real time.
static RunTimes s_interpreted; // left by BM_Interpreted for the hooked run's ratio
static void BM_Interpreted(benchmark::State &state) {
    const RunTimes t = s_interpreted = run_road(state, Way::Interpreted);
    if (t.whole > 0 && s_generated.whole > 0) state.counters["speed_vs_generated"] = s_generated.whole / t.whole;
}
BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond);

static void BM_Native(benchmark::State &state) {
    const psx_native_program *twin = native_twin();
    if (!twin) {
        state.SkipWithError("no native twin");
        return;
    }
    static u32 out[1024];
    const u64 insns = guest_instructions();
    for (auto _ : state) {
        benchmark::DoNotOptimize(twin->run(out));
        benchmark::ClobberMemory();
    }
    const double runs = static_cast<double>(state.iterations());
    // The same work expressed in the guest's instructions, for the side-by-side rate.
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(insns) * runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Native)->Unit(benchmark::kMillisecond);

// The shard form: the program's text built as a native overlay shard by the compile tool (our
// generator in shard form, g++ -O2 -fPIC), published into a cache of the benchmark's own and run
// through the overlay loader. For these runs the text is code loaded at run time: it lies in the
// overlay region, and the game form's answers about it (wrapped at link time) are that it has no
// code there. The loader's dispatch is wrapped too, to see test_run's span as the route does for
// the game form. Target: test_run within 1.25 times the game form's.
static bool s_shard_way;
extern "C" int __real_psx_game_address_in_text(u32 pc);
extern "C" int __wrap_psx_game_address_in_text(u32 pc) {
    return !s_shard_way && __real_psx_game_address_in_text(pc);
}
extern "C" int __real_psx_game_text_native_ok(u32 pc);
extern "C" int __wrap_psx_game_text_native_ok(u32 pc) {
    return !s_shard_way && __real_psx_game_text_native_ok(pc);
}
extern "C" int __real_psx_game_text_native_ok_full(u32 pc);
extern "C" int __wrap_psx_game_text_native_ok_full(u32 pc) {
    return !s_shard_way && __real_psx_game_text_native_ok_full(pc);
}
extern "C" int __real_psx_dispatch_game_compiled(CPUState *ctx, u32 pc);
extern "C" int __wrap_psx_dispatch_game_compiled(CPUState *ctx, u32 pc) {
    return s_shard_way ? 0 : __real_psx_dispatch_game_compiled(ctx, pc);
}
extern "C" int __real_overlay_loader_dispatch(CPUState *ctx, u32 pc);
extern "C" int __wrap_overlay_loader_dispatch(CPUState *ctx, u32 pc) {
    if (s_shard_way) {
        const u32 phys = pc & 0x1FFFFFFFu;
        if (!s_span.inside && !s_span.done && phys == test_run_phys()) {
            s_span.inside = true;
            s_span.return_phys = ctx->gpr[31] & 0x1FFFFFFFu;
            s_span.c0 = psx_get_cycle_count();
            s_span.t0 = std::chrono::steady_clock::now();
        } else if (s_span.inside && phys == s_span.return_phys) {
            s_span.t1 = std::chrono::steady_clock::now();
            s_span.c1 = psx_get_cycle_count();
            s_span.inside = false;
            s_span.done = true;
        }
    }
    return __real_overlay_loader_dispatch(ctx, pc);
}

static constexpr u32 k_shard_config = 0x5EEDu;

// The shard built and the loader started over its cache, once: empty, or why not.
static const std::string &shard_cache(void) {
    static const std::string why = [] {
        namespace fs = std::filesystem;
        const fs::path dir = benchsupport::scratch_dir("road-shard"), root = dir / "cache",
                       log = dir / "tool.txt";
        std::error_code ec;
        fs::create_directory(root, ec);
        fs::permissions(root, fs::perms::owner_all, ec); // the loader takes only a private cache
        char tag[64];
        std::snprintf(tag, sizeof tag, "cg18_1bf58ed4_gc%08x_f0", k_shard_config);
        Velkaroth::platform::ProcessOptions o;
        o.stdout_file = log;
        std::string err;
        const int64_t pid = Velkaroth::platform::spawn_process({"python3", ROAD_BENCH_SHARD_SCRIPT,
                                                                ROAD_BENCH_SHARD_TOOLCHAIN, ROAD_BENCH_EXE,
                                                                root.string(), "ROAD", tag},
                                                               o, err);
        const int rc = pid < 0 ? -1 : Velkaroth::platform::wait_process(pid);
        std::vector<u8> bytes;
        std::string unread;
        Velkaroth::platform::read_whole_file(log.string(), 1 << 20, bytes, unread);
        const std::string out(bytes.begin(), bytes.end());
        if (rc != 0 || out.find("PSX_SHARD_RESULT ok=1 failed=0") == std::string::npos)
            return "the shard did not build: " + err + out;
        overlay_loader_init(root.c_str(), "ROAD", k_shard_config);
        return std::string();
    }();
    return why;
}

static u64 overlay_native_calls(void) {
    u64 n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    return n;
}

// Each iteration runs the game form (untimed) and then the shard form, so that the ratio compares
// the least runs of the same stretch of time; the interpreter's whole run, once, before the loader
// starts (it would run the shard), gives the figure against it.
static void BM_ShardForm(benchmark::State &state) {
    static double interp_whole = 0;
    if (interp_whole == 0) {
        dirty_ram_force_interp_override(1);
        OneRun r;
        if (boot_for(Way::Interpreted) && run_booted(&r)) interp_whole = r.seconds;
        dirty_ram_force_interp_override(-1);
    }
    if (const std::string &why = shard_cache(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const u32 lo = [] {
        std::ifstream f(ROAD_BENCH_EXE, std::ios::binary);
        const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        uint32_t t_addr = 0;
        if (exe.size() >= 0x1C) std::memcpy(&t_addr, exe.data() + 0x18, 4);
        return (t_addr & 0x1FFFFFFFu) & ~0xFFFu;
    }();
    span_route_install();
    double game = 0, shard = 0, shard_whole = 0;
    u64 game_cycles = 0, shard_cycles = 0, shard_span_cycles = 0, native_calls = 0;
    bool spans_ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        OneRun g;
        if (!boot_for(Way::Generated) || !run_booted(&g) || g.span_seconds <= 0) spans_ok = false;
        keep_least(&game, g.span_seconds);
        game_cycles = g.cycles;
        if (!boot_for(Way::Generated)) {
            state.SkipWithError("boot failed");
            return;
        }
        g_overlay_region_floor = lo;
        const PsxGameNativeRoute route = g_psx_game_native_route;
        g_psx_game_native_route = nullptr;
        s_shard_way = true;
        const u64 calls0 = overlay_native_calls();
        OneRun r;
        state.ResumeTiming();
        const bool ok = run_booted(&r);
        state.PauseTiming();
        s_shard_way = false;
        g_psx_game_native_route = route;
        native_calls = overlay_native_calls() - calls0;
        if (!ok) state.SkipWithError("program did not end well as a shard");
        if (r.span_seconds <= 0) spans_ok = false;
        keep_least(&shard, r.span_seconds);
        shard_span_cycles = r.span_cycles;
        keep_least(&shard_whole, r.seconds);
        shard_cycles = r.cycles;
        state.ResumeTiming();
    }
    if (!spans_ok) state.SkipWithError("test_run's entry or return was not seen");
    if (native_calls == 0) state.SkipWithError("no shard function ran");
    if (shard_cycles != game_cycles)
        state.SkipWithError("the shard's run took other cycles than the game form's");
    if (state.iterations() <= 0 || shard <= 0 || game <= 0) return;
    state.counters["timed_ms"] = shard * 1e3;
    state.counters["whole_ms"] = shard_whole * 1e3;
    state.counters["realtime_x"] = static_cast<double>(shard_span_cycles) / k_console_hz / shard;
    state.counters["whole_realtime_x"] = static_cast<double>(shard_cycles) / k_console_hz / shard_whole;
    state.counters["x_generated"] = shard / game;
    state.counters["shard_calls"] = static_cast<double>(native_calls);
    if (interp_whole > 0) state.counters["speed_vs_interpreter"] = interp_whole / shard_whole;
    const double native = native_seconds_per_run();
    if (native > 0) state.counters["x_native"] = shard / native;
}
BENCHMARK(BM_ShardForm)->Unit(benchmark::kMillisecond);

// The interpreter with ten mod instruction hooks at addresses the program never runs, installed
// and activated as a session does; target: within 5 % of BM_Interpreted (registered last, since
// the hooks stay for the rest of the process).
static void BM_InterpretedModHooks(benchmark::State &state) {
    static const bool ready = [] {
        for (u32 i = 0; i < 10; ++i)
            psx_mod_register_instruction_plugin("road.hooks", 0x80180000u + 64 * i, 0, [](CPUState *, u32) {});
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "psx_road_mod_hooks";
        std::filesystem::create_directories(root);
        std::string error;
        VelkarothV4::ModResolution r;
        r.ok = true;
        r.fingerprint = std::string(64, 'c');
        r.plugins = {{"road.hooks", "road", "hooks"}};
        if (!VelkarothV4::mod_runtime_initialize(root, "ROAD-00001", 0x80010000u, {}, &error) ||
            !VelkarothV4::install_plan(std::move(r), false, false, &error)) {
            std::fprintf(stderr, "road_bench: %s\n", error.c_str());
            return false;
        }
        mod_runtime_activate_plugins();
        return !mod_runtime_activation_error() && g_psx_mod_instruction_hooks != 0;
    }();
    if (!ready) {
        state.SkipWithError("the hooks could not be installed");
        return;
    }
    const RunTimes t = run_road(state, Way::Interpreted);
    if (!g_psx_mod_instruction_hooks) state.SkipWithError("the hooks were gone during the run");
    if (t.whole > 0 && s_interpreted.whole > 0) state.counters["x_without_hooks"] = t.whole / s_interpreted.whole;
}
BENCHMARK(BM_InterpretedModHooks)->Unit(benchmark::kMillisecond);

#else

static void BM_RoadUnavailable(benchmark::State &state) {
    for (auto _ : state) {
    }
    state.SkipWithError("built without the guest corpus (PSX_BUILD_GUEST=OFF)");
}
BENCHMARK(BM_RoadUnavailable);

#endif
