// The demo disc end to end: mounted by the disc runner and booted by the built-in BIOS through its
// SYSTEM.CNF (whose BOOT line's argument stops the demo), from the cue sheet and from the CHD, as generated code and interpreted, each from a freshly
// formatted memory card. Every run must show the same VRAM at every vertical blank and play the
// same SPU output; the golden run (per-blank VRAM CRCs, the audio CRC) and the golden pictures of
// VRAM at a few blanks were written by the runner itself, so they catch regressions, while the
// agreement of the four runs and the card file the demo leaves (read here with the card format's
// own rules) are independent checks, as are the audio that reaches the SPU's CD input while the
// jingle and the speech play and the instructions the interpreter ran. PSX_DEMO_UPDATE_GOLDEN=1
// rewrites the goldens, which are then looked at before they are committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "cdrom.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/idle_skip.h"
#include "core/mmio_quiet.h"
#include "disc_run.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"
#include "support/guest_variant.h"
#include "support/temp_dir.h"
#include "support/timeline_trace.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

using guest_variant::Way;

// Vertical blanks whose whole VRAM is held to a golden picture: the loading screen, the movie,
// the scene under the jingle, and the scene while the speech plays.
constexpr u32 kGoldenBlanks[] = {30, 80, 180, 200};

// Runs cut short by the runner, in vertical blanks from reset: into the scene; past the card save
// 30 frames into it (about blank 160) and before the jingle ends (about blank 185); past the
// speech that follows it.
constexpr u32 kPadBlanks = 125, kCardBlanks = 175, kJingleBlanks = 175, kSpeechBlanks = 300;

// Instructions interpreted so far from RAM above the kernel, where the booted program lives.
u64 program_insns_interpreted() {
    u64 n = 0;
    for (const PsxDirtyPcRecord &rec : g_dirty_ram_pc_table)
        if (rec.pc >= 0x10000u) n += rec.insns;
    return n;
}

bool update_goldens() {
    const char *v = std::getenv("PSX_DEMO_UPDATE_GOLDEN");
    return v && v[0] == '1';
}

std::string golden_path(const std::string &name) {
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    return std::string(root ? root : DEMO_TEST_SOURCE_DIR) + "/tests/demo/golden/" + name;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The guest cycle samples of a run with the sample hook on: the cycle and the periods of each.
std::vector<std::pair<u64, u32>> &cycle_samples() {
    static std::vector<std::pair<u64, u32>> samples;
    return samples;
}

// One boot; blanks > 0 stops the machine after that many vertical blanks; sample_period > 0
// takes a guest cycle sample every that many cycles, as the runtime's guest profile does.
DiscRunResult boot(const std::string &disc, const std::string &card, bool fresh,
                   const std::string &png_prefix = "", u32 blanks = 0, u16 pad = 0, u32 sample_period = 0) {
    psx_guest_time_test_support_reset();
    cycle_samples().clear();
    if (sample_period) {
        psx_cycle_sample_period = sample_period;
        psx_cycle_sample_hook = [](u64 now, u32 periods) { cycle_samples().push_back({now, periods}); };
    }
    DiscRunOptions o;
    o.rom = DEMO_TEST_ROM;
    o.disc = disc;
    o.text_image = DEMO_TEST_EXE;
    o.card = card;
    o.fresh_card = fresh;
    o.pad_pressed = pad;
    o.max_vblanks = blanks;
    if (!png_prefix.empty()) {
        o.png_frames.assign(std::begin(kGoldenBlanks), std::end(kGoldenBlanks));
        o.png_prefix = png_prefix;
    }
    return rundisc_run(o);
}

// The run as text: one line per vertical blank, then the audio.
std::string run_text(const DiscRunResult &r) {
    std::ostringstream s;
    char line[40];
    for (size_t i = 0; i < r.vram_crcs.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu %08x\n", i + 1, r.vram_crcs[i]);
        s << line;
    }
    std::snprintf(line, sizeof line, "audio %08x %llu\n", r.audio_crc,
                  static_cast<unsigned long long>(r.audio_frames));
    s << line;
    return s.str();
}

// "" when the two texts agree, else their first differing line.
std::string first_difference(const std::string &expected, const std::string &actual) {
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) return "";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(n) + ": expected \"" + (ga ? la : "<end>") + "\", got \"" +
                   (gb ? lb : "<end>") + "\"";
    }
}

// "" when the PNG the run wrote equals the golden one pixel for pixel.
std::string compare_png(const std::string &actual, const std::string &golden) {
    int aw, ah, ac, gw, gh, gc;
    unsigned char *a = stbi_load(actual.c_str(), &aw, &ah, &ac, 3);
    unsigned char *g = stbi_load(golden.c_str(), &gw, &gh, &gc, 3);
    std::string why;
    if (!a)
        why = "the run wrote no " + actual;
    else if (!g)
        why = "no golden " + golden + " (PSX_DEMO_UPDATE_GOLDEN=1 writes it)";
    else if (aw != gw || ah != gh)
        why = golden + ": size differs";
    else {
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < size_t(aw) * ah; ++i)
            if (std::memcmp(a + 3 * i, g + 3 * i, 3) != 0 && differ++ == 0) first = i;
        if (differ)
            why = golden + ": " + std::to_string(differ) + " pixels differ, the first at (" +
                  std::to_string(first % aw) + ", " + std::to_string(first / aw) + ")";
    }
    stbi_image_free(a);
    stbi_image_free(g);
    return why;
}

// What the card file of the demo holds, read by the card format's rules: the directory frame of
// "BEVELK-00001DEMO" (in use, first block, its checksum), the title frame and the counter.
struct CardFile {
    bool found = false, checksum_ok = false, title_ok = false;
    u32 magic = 0, boots = 0;
};

CardFile read_card(const std::string &path) {
    const std::string img = read_file(path);
    CardFile c;
    if (img.size() != PSX_MEMCARD_BYTES || img[0] != 'M' || img[1] != 'C') return c;
    const auto *b = reinterpret_cast<const u8 *>(img.data());
    for (int e = 1; e <= 15; ++e) {
        const u8 *f = b + 128 * e;
        if (f[0] != 0x51 || std::strncmp(reinterpret_cast<const char *>(f + 10), "BEVELK-00001DEMO", 21) != 0)
            continue;
        c.found = true;
        u8 x = 0;
        for (int i = 0; i < 127; ++i)
            x ^= f[i];
        c.checksum_ok =
            x == f[127] && f[8] == 0xFF && f[9] == 0xFF && (f[4] | f[5] << 8 | f[6] << 16) == 0x2000;
        const u8 *block = b + 8192 * e;
        c.title_ok = block[0] == 'S' && block[1] == 'C' && block[2] == 0x11 &&
                     std::strncmp(reinterpret_cast<const char *>(block + 4), "VELKAROTH DEMO", 15) == 0;
        std::memcpy(&c.magic, block + 2 * 128, 4);
        std::memcpy(&c.boots, block + 2 * 128 + 4, 4);
    }
    return c;
}

// [SECTION] Discs the BIOS cannot boot ------------------------------------------------------

TEST(DiscBoot, TheBiosStopsWithTheBootFileItCouldNotLoad) {
    struct Case {
        const char *disc;
        bool booted;
        const char *reason; // in the TTY once booted, else in the runner's error
    } const cases[] = {
        {DEMO_TEST_DISCS "/no_cnf_single.cue", true, "BIOS: cannot load the boot file cdrom:PSX.EXE;1\n"},
        {DEMO_TEST_DISCS "/gone_single.cue", true, "BIOS: cannot load the boot file cdrom:\\GONE.EXE;1\n"},
        {DEMO_TEST_DISCS "/not_exe_single.cue", true, "BIOS: cannot load the boot file cdrom:\\SLES_000.27;1\n"},
        {DEMO_TEST_DISCS "/nothing_here.cue", false, "cannot open the disc"},
    };
    for (const Case &c : cases) {
        testsupport::TempDir dir;
        const DiscRunResult r = boot(c.disc, (dir.path() / "card.mcd").string(), true, "", 600);
        ASSERT_EQ(r.booted, c.booted) << c.disc << ": " << r.error;
        if (!c.booted) {
            EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.disc << ": " << r.error;
            continue;
        }
        EXPECT_TRUE(r.exited) << c.disc << ": the machine stopped";
        EXPECT_EQ(r.exit_code, -1) << c.disc;
        EXPECT_NE(r.tty.find(c.reason), std::string::npos) << c.disc << ": " << r.tty;
    }
}

// [SECTION] The demo disc ------------------------------------------------------------------

struct Config {
    const char *name, *disc;
    Way way;
};

void PrintTo(const Config &c, std::ostream *os) {
    *os << c.name << (c.way == Way::Generated ? " generated" : " interpreted");
}

std::string config_name(const ::testing::TestParamInfo<Config> &p) {
    return std::string(p.param.name) + "_" + (p.param.way == Way::Generated ? "generated" : "interp");
}

class DemoDisc : public ::testing::TestWithParam<Config> {
  protected:
    void SetUp() override { guest_variant::apply(GetParam().way); }
    void TearDown() override { guest_variant::apply(Way::Generated); }
};

TEST_P(DemoDisc, RunsAsTheGoldenRunFromAFreshCard) {
    testsupport::TempDir dir;
    const std::string prefix = (dir.path() / "vram_").string();
    // the two ways really differ: the forced one interprets the demo's code (the watch), the
    // generated one none of it (the kernel's exception entry is patched at run time, so its two
    // patched instructions are always interpreted)
    const guest_variant::InterpreterWatch watch(GetParam().way);
    const u64 program_before = program_insns_interpreted();
    const DiscRunResult r = boot(GetParam().disc, (dir.path() / "card.mcd").string(), true, prefix);
    if (GetParam().way == Way::Generated) {
        EXPECT_EQ(program_insns_interpreted() - program_before, 0u);
    }
    ASSERT_TRUE(r.booted) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.boot_arg, "FRAMES=" DEMO_TEST_FRAMES) << "the BOOT line's argument, kept by the BIOS";
    ASSERT_TRUE(r.exited) << r.tty;
    EXPECT_EQ(r.exit_code, 0) << r.tty;
    // what the demo reports of each step, in order
    const char *const steps[] = {"demo: start, " DEMO_TEST_FRAMES " frames",
                                 "demo: boot 1",
                                 "demo: movie and jingle",
                                 "demo: card save done",
                                 "demo: jingle ended",
                                 "demo: voice at frame",
                                 "demo: stopped after " DEMO_TEST_FRAMES " frames"};
    size_t at = 0;
    for (const char *s : steps) {
        const size_t p = r.tty.find(s, at);
        ASSERT_NE(p, std::string::npos) << "no \"" << s << "\" after the earlier steps in:\n" << r.tty;
        at = p;
    }
    EXPECT_GT(r.audio_frames, 44100u * 2) << "the SPU's output covers the run";

    const std::string golden = golden_path("run.txt");
    if (update_goldens() && GetParam().way == Way::Generated && std::strcmp(GetParam().name, "cue") == 0) {
        std::ofstream(golden, std::ios::binary) << run_text(r);
        for (u32 n : kGoldenBlanks) {
            const std::string name = "vram_" + std::to_string(n) + ".png";
            std::ifstream src(prefix + std::to_string(n) + ".png", std::ios::binary);
            std::ofstream(golden_path(name), std::ios::binary) << src.rdbuf();
        }
        return;
    }
    EXPECT_EQ(first_difference(read_file(golden), run_text(r)), "")
        << golden << " (per-blank VRAM CRCs, then audio)";
    for (u32 n : kGoldenBlanks)
        EXPECT_EQ(compare_png(prefix + std::to_string(n) + ".png",
                              golden_path("vram_" + std::to_string(n) + ".png")),
                  "");
}

INSTANTIATE_TEST_SUITE_P(
    , DemoDisc,
    ::testing::Values(Config{"cue", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Generated},
                      Config{"cue", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Interpreted},
                      Config{"chd", DEMO_TEST_DISC_DIR "/demo_short.chd", Way::Generated},
                      Config{"chd", DEMO_TEST_DISC_DIR "/demo_short.chd", Way::Interpreted}),
    config_name);

// [SECTION] The device timeline -------------------------------------------------------------

// Both demo discs, generated and interpreted, under the device timeline and under the polling it
// replaces (PSX_DEVICE_POLLING=1): every device event on the same cycle, one for one, with the
// same service deadlines between them, and the same VRAM at every blank and the same sound. The
// full disc runs until it is stopped: here past the movie, the jingle and the speech.
constexpr u32 kFullDiscBlanks = 420;

class DemoTimeline : public DemoDisc {};

// The drive's trace ring after a run (every register access with the drive state it saw, the
// stream's delay included), oldest first.
std::vector<CdromTraceRecord> drive_trace() {
    const CdromTraceRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    const u64 n = total < CDROM_TRACE_CAP ? total : CDROM_TRACE_CAP;
    std::vector<CdromTraceRecord> out;
    for (u64 seq = total - n; seq < total; ++seq)
        out.push_back(ring[seq % CDROM_TRACE_CAP]);
    return out;
}

void expect_same_drive_trace(const std::vector<CdromTraceRecord> &a, const std::vector<CdromTraceRecord> &b) {
    ASSERT_EQ(a.size(), b.size()) << "drive trace records";
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) {
            ADD_FAILURE() << "drive trace record " << a[i].seq << " differs (kind '" << char(a[i].kind)
                          << "', read delay " << a[i].read_delay << " against " << b[i].read_delay << ")";
            return;
        }
}

TEST_P(DemoTimeline, GivesThePollingsEventsAndPictures) {
    testsupport::TempDir dir;
    const bool full = std::strcmp(GetParam().name, "full") == 0;
    const u32 blanks = full ? kFullDiscBlanks : 0;
    timeline_trace::Trace timeline, polling;
    DiscRunResult a, b;
    {
        timeline_trace::Recorder rec(timeline, false);
        a = boot(GetParam().disc, (dir.path() / "a.mcd").string(), true, "", blanks);
    }
    const std::vector<CdromTraceRecord> trace_a = drive_trace();
    {
        timeline_trace::Recorder rec(polling, true);
        b = boot(GetParam().disc, (dir.path() / "b.mcd").string(), true, "", blanks);
    }
    const std::vector<CdromTraceRecord> trace_b = drive_trace();
    ASSERT_TRUE(a.booted && b.booted) << a.error << b.error;
    EXPECT_TRUE(full ? a.stopped : a.exited) << a.tty;
    EXPECT_EQ(first_difference(run_text(b), run_text(a)), "") << "per-blank VRAM CRCs, then audio";
    EXPECT_EQ(a.tty, b.tty);
    EXPECT_GT(polling.events.size(), 10000u);
    timeline_trace::expect_same(timeline, polling);
    expect_same_drive_trace(trace_a, trace_b);
}

// The same under the guest cycle samples the runtime takes (every 4,096 cycles), which stop the
// deadlines at each sample: the same events, deadlines and samples both ways, and the samples
// change nothing the guest sees (the golden run's pictures and sound, written by the runner
// itself).
TEST(DemoTimelineSampled, GivesThePollingsEventsAndSamples) {
    struct HookOff {
        ~HookOff() {
            psx_cycle_sample_hook = nullptr;
            psx_cycle_sample_period = 0;
        }
    } hook_off; // the tests that follow in this process run without samples
    testsupport::TempDir dir;
    timeline_trace::Trace timeline, polling;
    DiscRunResult a, b;
    std::vector<std::pair<u64, u32>> samples_a;
    {
        timeline_trace::Recorder rec(timeline, false);
        a = boot(DEMO_TEST_DISC_DIR "/demo_short_single.cue", (dir.path() / "a.mcd").string(), true, "", 0, 0,
                 4096);
        samples_a = cycle_samples();
    }
    {
        timeline_trace::Recorder rec(polling, true);
        b = boot(DEMO_TEST_DISC_DIR "/demo_short_single.cue", (dir.path() / "b.mcd").string(), true, "", 0, 0,
                 4096);
    }
    ASSERT_TRUE(a.booted && b.booted) << a.error << b.error;
    EXPECT_TRUE(a.exited) << a.tty;
    EXPECT_GT(samples_a.size(), 1000u);
    EXPECT_TRUE(samples_a == cycle_samples())
        << "the samples (cycle, periods), polling against the timeline: " << samples_a.size() << " against "
        << cycle_samples().size();
    EXPECT_EQ(first_difference(read_file(golden_path("run.txt")), run_text(a)), "")
        << "per-blank VRAM CRCs, then audio";
    EXPECT_EQ(first_difference(run_text(b), run_text(a)), "");
    timeline_trace::expect_same(timeline, polling);
}

INSTANTIATE_TEST_SUITE_P(
    , DemoTimeline,
    ::testing::Values(Config{"short", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Generated},
                      Config{"short", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Interpreted},
                      Config{"full", DEMO_TEST_DISC_DIR "/demo_single.cue", Way::Generated},
                      Config{"full", DEMO_TEST_DISC_DIR "/demo_single.cue", Way::Interpreted}),
    config_name);

// [SECTION] Idle skip ----------------------------------------------------------------------

// Both demo discs with their waits for an interrupt, and their loops polling the drive and the
// pads, skipped against the same runs stepping through them: every device event on the same cycle, one for one, and the same VRAM at every
// blank, sound, output and drive trace. Only the service deadlines between events differ: a skip
// services the devices once where the steps did many times.
class DemoIdleSkip : public DemoDisc {};

TEST_P(DemoIdleSkip, SkipsTheWaitsAndRunsAsSteppingThroughThem) {
    testsupport::TempDir dir;
    const bool full = std::strcmp(GetParam().name, "full") == 0;
    const u32 blanks = full ? kFullDiscBlanks : 0;
    timeline_trace::Trace stepped, skipped;
    DiscRunResult a, b;
    {
        timeline_trace::Recorder rec(stepped, false);
        g_idle_skip_enabled = 0;
        a = boot(GetParam().disc, (dir.path() / "a.mcd").string(), true, "", blanks);
    }
    const std::vector<CdromTraceRecord> trace_a = drive_trace();
    g_idle_skip_count = g_idle_skip_cycles = g_idle_skip_poll_count = 0;
    {
        timeline_trace::Recorder rec(skipped, false);
        g_idle_skip_enabled = 1;
        b = boot(GetParam().disc, (dir.path() / "b.mcd").string(), true, "", blanks);
        g_idle_skip_enabled = -1;
    }
    const std::vector<CdromTraceRecord> trace_b = drive_trace();
    ASSERT_TRUE(a.booted && b.booted) << a.error << b.error;
    EXPECT_TRUE(full ? b.stopped : b.exited) << b.tty;
    // a frame is 564,480 cycles; the demo waits for most of each
    EXPECT_GT(g_idle_skip_cycles, static_cast<u64>(a.vram_crcs.size()) * 200000u) << g_idle_skip_count << " skips";
    // the drive's and the pads' polling waits (the BIOS's reads, the pad reads in the vblank
    // handler) were among them
    EXPECT_GT(g_idle_skip_poll_count, static_cast<u64>(a.vram_crcs.size())) << g_idle_skip_poll_count << " polling skips";
    EXPECT_EQ(first_difference(run_text(a), run_text(b)), "") << "per-blank VRAM CRCs, then audio";
    EXPECT_EQ(a.tty, b.tty);
    EXPECT_GT(stepped.events.size(), 10000u);
    const size_t n = std::min(stepped.events.size(), skipped.events.size());
    for (size_t i = 0; i < n; ++i) {
        const timeline_trace::Event &x = stepped.events[i], &y = skipped.events[i];
        if (x.cycle == y.cycle && x.kind == y.kind && x.detail == y.detail) continue;
        ADD_FAILURE() << "event " << i << " differs:\n  stepped " << timeline_trace::describe(x) << "\n  skipped "
                      << timeline_trace::describe(y);
        break;
    }
    EXPECT_EQ(stepped.events.size(), skipped.events.size()) << "events noted";
    expect_same_drive_trace(trace_a, trace_b);
}

INSTANTIATE_TEST_SUITE_P(
    , DemoIdleSkip,
    ::testing::Values(Config{"short", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Generated},
                      Config{"full", DEMO_TEST_DISC_DIR "/demo_single.cue", Way::Generated}),
    config_name);

// [SECTION] The movie's DMA ----------------------------------------------------------------

// Both demo discs with the MDEC channels answering their next change (the word that completes a
// command, the word that drains the output, the block's end) against the same runs answering
// every word (PSX_MDEC_DMA_STEPPED=1): every device event on the same cycle, one for one, the
// same VRAM at every blank, sound, output and drive trace. Only the service deadlines between
// events differ, and the service asks the devices far less often.
class DemoMdecDma : public DemoDisc {};

TEST_P(DemoMdecDma, MovesTheMoviesWordsAsWordByWord) {
    testsupport::TempDir dir;
    const bool full = std::strcmp(GetParam().name, "full") == 0;
    const u32 blanks = full ? kFullDiscBlanks : 0;
    timeline_trace::Trace stepped, batched;
    DiscRunResult a, b;
    u64 queries[3];
    queries[0] = g_psx_tl_counters.queries;
    {
        timeline_trace::Recorder rec(stepped, false);
        ::setenv("PSX_MDEC_DMA_STEPPED", "1", 1);
        a = boot(GetParam().disc, (dir.path() / "a.mcd").string(), true, "", blanks);
        ::unsetenv("PSX_MDEC_DMA_STEPPED");
    }
    queries[1] = g_psx_tl_counters.queries;
    const std::vector<CdromTraceRecord> trace_a = drive_trace();
    const u32 decodes = mdec_get_decode_count();
    {
        timeline_trace::Recorder rec(batched, false);
        b = boot(GetParam().disc, (dir.path() / "b.mcd").string(), true, "", blanks);
    }
    queries[2] = g_psx_tl_counters.queries;
    const std::vector<CdromTraceRecord> trace_b = drive_trace();
    ASSERT_TRUE(a.booted && b.booted) << a.error << b.error;
    EXPECT_TRUE(full ? b.stopped : b.exited) << b.tty;
    EXPECT_GT(decodes, 10u) << "the movie ran";
    EXPECT_EQ(mdec_get_decode_count(), decodes);
    EXPECT_EQ(first_difference(run_text(a), run_text(b)), "") << "per-blank VRAM CRCs, then audio";
    EXPECT_EQ(a.tty, b.tty);
    size_t mdec_done = 0;
    for (const timeline_trace::Event &e : stepped.events)
        if (e.kind == PSX_TL_EV_DMA_DONE && e.detail <= 1) ++mdec_done;
    EXPECT_GT(mdec_done, 20u) << "MDEC channel completions";
    // the movie's input went a word a cycle and its output a word a 14: about a fifth of the queries
    EXPECT_LT((queries[2] - queries[1]) * 6, (queries[1] - queries[0]) * 5) << "next-event queries";
    const size_t n = std::min(stepped.events.size(), batched.events.size());
    for (size_t i = 0; i < n; ++i) {
        const timeline_trace::Event &x = stepped.events[i], &y = batched.events[i];
        if (x.cycle == y.cycle && x.kind == y.kind && x.detail == y.detail) continue;
        ADD_FAILURE() << "event " << i << " differs:\n  stepped " << timeline_trace::describe(x) << "\n  batched "
                      << timeline_trace::describe(y);
        break;
    }
    EXPECT_EQ(stepped.events.size(), batched.events.size()) << "events noted";
    expect_same_drive_trace(trace_a, trace_b);
}

INSTANTIATE_TEST_SUITE_P(
    , DemoMdecDma,
    ::testing::Values(Config{"short", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Generated},
                      Config{"short", DEMO_TEST_DISC_DIR "/demo_short_single.cue", Way::Interpreted},
                      Config{"full", DEMO_TEST_DISC_DIR "/demo_single.cue", Way::Generated}),
    config_name);

// [SECTION] The pad ------------------------------------------------------------------------

TEST(DemoPad, HeldButtonsMoveTheObjectOnlyOnceTheSceneRuns) {
    testsupport::TempDir dir;
    const std::string disc = DEMO_TEST_DISC_DIR "/demo_short_single.cue";
    const DiscRunResult script = boot(disc, (dir.path() / "a.mcd").string(), true, "", kPadBlanks);
    const DiscRunResult moved =
        boot(disc, (dir.path() / "b.mcd").string(), true, "", kPadBlanks, 0x0020 | 0x4000);
    ASSERT_TRUE(script.stopped && moved.stopped) << script.tty << moved.tty;
    ASSERT_EQ(script.vram_crcs.size(), moved.vram_crcs.size());
    // the loading screen and the movie do not read the pad; the scene's first frame does
    size_t first = 0;
    while (first < script.vram_crcs.size() && script.vram_crcs[first] == moved.vram_crcs[first])
        ++first;
    EXPECT_GT(first, 60u) << "the pictures part before the scene";
    EXPECT_LT(first, script.vram_crcs.size()) << "the held buttons changed nothing";
    for (size_t i = first + 2; i < script.vram_crcs.size(); ++i)
        EXPECT_NE(script.vram_crcs[i], moved.vram_crcs[i]) << "blank " << i + 1;
}

// [SECTION] The card counter ---------------------------------------------------------------

TEST(DemoCard, TheCounterSurvivesTheNextBoot) {
    testsupport::TempDir dir;
    const std::string card = (dir.path() / "card.mcd").string();
    // long enough to reach the save, which comes 30 frames into the scene
    const DiscRunResult first =
        boot(DEMO_TEST_DISC_DIR "/demo_short_single.cue", card, true, "", kCardBlanks);
    ASSERT_TRUE(first.stopped) << first.error << first.tty;
    EXPECT_NE(first.tty.find("demo: boot 1\n"), std::string::npos) << first.tty;
    EXPECT_NE(first.tty.find("demo: card save done"), std::string::npos) << first.tty;
    CardFile c = read_card(card);
    ASSERT_TRUE(c.found) << "no directory entry for the demo's file";
    EXPECT_TRUE(c.checksum_ok);
    EXPECT_TRUE(c.title_ok);
    EXPECT_EQ(c.magic, 0x31434456u);
    EXPECT_EQ(c.boots, 1u);

    const DiscRunResult second = boot(DEMO_TEST_DISC_DIR "/demo_short.chd", card, false, "", kCardBlanks);
    ASSERT_TRUE(second.stopped) << second.error << second.tty;
    EXPECT_NE(second.tty.find("demo: boot 2\n"), std::string::npos) << second.tty;
    c = read_card(card);
    EXPECT_TRUE(c.found && c.checksum_ok);
    EXPECT_EQ(c.boots, 2u) << "the same entry, rewritten";
    int entries = 0;
    const std::string img = read_file(card);
    for (int e = 1; e <= 15; ++e)
        entries += static_cast<u8>(img[128 * e]) == 0x51;
    EXPECT_EQ(entries, 1);
}

// [SECTION] CD audio -----------------------------------------------------------------------

// Frames of CD audio that reached the SPU's CD input audibly during one boot of the disc that
// does not stop itself.
u64 audible_cd_input(const std::string &card, u32 blanks) {
    PsxAudioTraceStats before, after;
    audio_trace_get_stats(&before);
    const DiscRunResult r = boot(DEMO_TEST_DISC_DIR "/demo_single.cue", card, true, "", blanks);
    audio_trace_get_stats(&after);
    EXPECT_TRUE(r.stopped) << r.error << r.tty;
    return after.audible[1] - before.audible[1];
}

TEST(DemoCdAudio, TheJingleAndThenTheSpeechReachTheSpuCdInput) {
    testsupport::TempDir dir;
    const std::string card = (dir.path() / "card.mcd").string();
    // the CD-DA jingle plays under the movie and ends about 185 blanks in, where the XA speech
    // (some 1.7 s, pauses between its words) begins; 300 blanks hold all of it
    const u64 jingle = audible_cd_input(card, kJingleBlanks);
    const u64 both = audible_cd_input(card, kSpeechBlanks);
    EXPECT_GT(jingle, 44100u) << "a second of the jingle at least";
    ASSERT_GT(both, jingle);
    EXPECT_GT(both - jingle, 44100u / 2) << "half a second of speech at least";
}

} // namespace
