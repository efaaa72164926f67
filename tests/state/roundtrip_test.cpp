// The whole machine round-trips through a slot file on a running guest program of the corpus:
// a run that saves at a frame and goes on ends exactly like a run that never saved, and a fresh
// process that loads the file at its first safe point finishes with the same results block, TTY
// (the first half's and the second half's together), registers, RAM, VRAM, device digests and cycle
// total. Saving again right after the load writes a byte-identical file. Both RAM sizes, generated
// and interpreted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "guest_host.h"
#include "state.h"
#include "support/guest_variant.h"

// The TTY at the moment of a save, and a second save asked for right after a load (both through
// the linker's --wrap of the state file calls).
static std::string g_tty_at_save;
static bool g_resave_after_load;
extern "C" int __real_boot_state_save(CPUState *cpu, u32 bios, u32 entry, const char *path);
extern "C" int __wrap_boot_state_save(CPUState *cpu, u32 bios, u32 entry, const char *path) {
    static char tty[65536];
    u64 total = 0;
    const u64 n = psx_guest_tty_snapshot(reinterpret_cast<u8 *>(tty), sizeof tty, &total);
    g_tty_at_save.assign(tty, n);
    return __real_boot_state_save(cpu, bios, entry, path);
}
extern "C" int __real_boot_state_load(const char *path, u32 bios, u32 entry, CPUState *cpu);
extern "C" int __wrap_boot_state_load(const char *path, u32 bios, u32 entry, CPUState *cpu) {
    const int ok = __real_boot_state_load(path, bios, entry, cpu);
    if (ok && g_resave_after_load) savestate_request_save(1);
    return ok;
}

namespace {

using guest_variant::Way;
namespace fs = std::filesystem;

struct Outcome {
    u32 block[4 + PSX_RESULTS_MAX_WORDS];
    u32 gpr[32];
    u64 cycles;
    u32 ram_crc, vram_crc, icache_crc, av, cd, spu, dma, sio, mdec, spad;
    int exited, exit_code;
    char tty[16384];
    u32 tty_len;
};

CPUState g_ctx;
int g_frame, g_save_at_frame = -1;

void frame_driver() {
    if (++g_frame == g_save_at_frame) savestate_request_save(0);
}

u32 entry_pc() {
    std::string err;
    const auto exe = Velkaroth::PS1ExeParser::parse_file(RT_EXE, err);
    return exe ? exe->header.entry_pc() : 0;
}

bool boot(bool ram8, const fs::path &dir) {
    psx_guest_time_test_support_reset();
    psx_mod_set_main_ram_8mb(ram8 ? 1 : 0);
    gpu_init();
    sio_init();
    mdec_init();
    if (!psx_guest_host_boot(&g_ctx, RT_ROM, RT_EXE)) return false;
    savestate_test_support_reset();
    savestate_configure(dir.c_str(), memory_get_bios_checksum(), entry_pc(), "openbios", 0);
    g_frame = 0;
    gpu_set_vblank_callback(frame_driver);
    return true;
}

Outcome finish() {
    Outcome o{};
    std::memcpy(o.block, memory_get_ram_ptr() + (PSX_RESULTS_ADDRESS & 0x1FFFFFu), sizeof o.block);
    std::memcpy(o.gpr, g_ctx.gpr, sizeof o.gpr);
    o.cycles = psx_cycle_count + g_psx_cyc_batch;
    o.ram_crc = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
    o.vram_crc = crc32_compute(reinterpret_cast<const u8 *>(gpu_get_vram()), 1024u * 512u * 2u);
    o.icache_crc = crc32_compute(reinterpret_cast<const u8 *>(g_psx_icache_tv), sizeof g_psx_icache_tv);
    o.av = netplay_av_digest();
    o.cd = netplay_cdrom_digest();
    o.spu = netplay_spu_digest();
    o.dma = netplay_dma_digest();
    o.sio = netplay_sio_digest();
    o.mdec = netplay_mdec_digest();
    o.spad = netplay_spad_digest();
    o.exited = psx_builtin_bios_exit_code(&o.exit_code);
    u64 total = 0;
    o.tty_len = static_cast<u32>(psx_guest_tty_snapshot(reinterpret_cast<u8 *>(o.tty), sizeof o.tty, &total));
    gpu_set_vblank_callback(nullptr);
    return o;
}

Outcome run(bool ram8, const fs::path &dir, int save_at_frame) {
    if (!boot(ram8, dir)) return Outcome{};
    g_save_at_frame = save_at_frame;
    psx_scheduler_run(&g_ctx);
    g_save_at_frame = -1;
    return finish();
}

// The second half in a child process: boot afresh, load slot 0 at the first safe point, save it
// again into slot 1 at once, run to the end.
bool run_loaded_in_child(bool ram8, const fs::path &dir, Outcome &out) {
    const fs::path result = dir / "child.bin";
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        if (boot(ram8, dir) && savestate_request_load(0)) {
            g_resave_after_load = true;
            psx_scheduler_run(&g_ctx);
            const Outcome o = finish();
            std::ofstream f(result, std::ios::binary);
            f.write(reinterpret_cast<const char *>(&o), sizeof o);
            code = f ? 0 : 1;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream f(result, std::ios::binary);
    f.read(reinterpret_cast<char *>(&out), sizeof out);
    return static_cast<bool>(f);
}

std::vector<char> file_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void expect_same_machine(const Outcome &a, const Outcome &b) {
    EXPECT_EQ(0, std::memcmp(a.block, b.block, sizeof a.block)) << "results block";
    EXPECT_EQ(0, std::memcmp(a.gpr, b.gpr, sizeof a.gpr)) << "registers";
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.ram_crc, b.ram_crc);
    EXPECT_EQ(a.vram_crc, b.vram_crc);
    EXPECT_EQ(a.icache_crc, b.icache_crc);
    const struct {
        const char *name;
        u32 x, y;
    } digests[] = {{"gpu", a.av, b.av},   {"cdrom", a.cd, b.cd},       {"spu", a.spu, b.spu},    {"dma", a.dma, b.dma},
                   {"sio", a.sio, b.sio}, {"mdec", a.mdec, b.mdec}, {"spad", a.spad, b.spad}};
    for (const auto &d : digests)
        EXPECT_EQ(d.x, d.y) << d.name;
    EXPECT_EQ(a.exited, b.exited);
    EXPECT_EQ(a.exit_code, b.exit_code);
}

struct Param {
    Way way;
    bool ram8;
};

class RoundTrip : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        guest_variant::apply(GetParam().way);
        dir_ = fs::temp_directory_path() / ("psx_state_rt_" + std::to_string(::getpid()));
        if (!HasFailure()) fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        guest_variant::apply(Way::Generated);
        psx_mod_set_main_ram_8mb(0);
        savestate_test_support_reset();
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_P(RoundTrip, SplitRunEqualsTheUnsplitRunAndResavesTheSameFile) {
    const bool ram8 = GetParam().ram8;
    const Outcome whole = run(ram8, dir_, -1);
    ASSERT_EQ(whole.exited, 1);
    ASSERT_GT(g_frame, 6) << "the program must run for several frames";
    const int save_frame = g_frame / 2;

    g_tty_at_save.clear();
    const Outcome saved = run(ram8, dir_, save_frame);
    ASSERT_FALSE(savestate_take_save_failed());
    char path0[600], path1[600];
    ASSERT_TRUE(savestate_slot_path(0, path0, sizeof path0));
    ASSERT_TRUE(savestate_slot_path(1, path1, sizeof path1));
    ASSERT_TRUE(fs::exists(path0));
    expect_same_machine(whole, saved); // saving changes nothing the guest sees
    const std::string first_half = g_tty_at_save;
    EXPECT_LT(first_half.size(), whole.tty_len) << "the save came before the end of the output";

    Outcome second{};
    ASSERT_TRUE(run_loaded_in_child(ram8, dir_, second));
    expect_same_machine(whole, second);
    EXPECT_EQ(first_half + std::string(second.tty, second.tty_len), std::string(whole.tty, whole.tty_len));

    ASSERT_TRUE(fs::exists(path1)) << "the save right after the load";
    EXPECT_EQ(file_bytes(path0), file_bytes(path1));
    // the header carries the hash of this program's generated code
    const std::vector<char> bytes = file_bytes(path0);
    ASSERT_GE(bytes.size(), 20u);
    u32 hash = 0;
    std::memcpy(&hash, bytes.data() + 16, 4);
    EXPECT_EQ(hash, psx_game_codegen_hash());

    // An independent reader of the format lists the sections: 19 of them, in the written order, each
    // from 256 bytes on compressed.
    const std::string cmd = std::string("python3 ") + RT_REFERENCE + " " + path0;
    std::FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string listing;
    char line[128];
    while (std::fgets(line, sizeof line, p))
        listing += line;
    ASSERT_EQ(pclose(p), 0) << listing;
    const u32 order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
    std::istringstream in(listing);
    for (u32 id : order) {
        u32 got = 0, compressed = 0, stored = 0, plain = 0;
        in >> got >> compressed >> stored >> plain >> line;
        EXPECT_EQ(got, id);
        EXPECT_EQ(compressed, plain >= 256 ? 1u : 0u) << "section " << id;
    }
    in >> line;
    EXPECT_TRUE(in.fail()) << "no further sections";
}

INSTANTIATE_TEST_SUITE_P(, RoundTrip,
                         ::testing::Values(Param{Way::Generated, false}, Param{Way::Generated, true},
                                           Param{Way::Interpreted, false}, Param{Way::Interpreted, true}),
                         [](const ::testing::TestParamInfo<Param> &i) {
                             return std::string(i.param.way == Way::Generated ? "generated" : "interp") +
                                    (i.param.ram8 ? "_8mb" : "_2mb");
                         });

} // namespace
