// Boot preparation for guest programs on the built-in BIOS: the part of the host shell's start-up
// that the runner, the end-to-end tests and the benchmark share. The program reaches the BIOS as
// a handover in RAM before reset: its payload at its load address, its 2 KiB header at physical
// 0xF800, where the BIOS's boot path looks for it once its kernel is set up.
#include "guest_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/exe.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "core/timers.h"
#include "core/tty.h"
#include "platform.h"
#include "spu.h"

// The reference text image must outlive the run.
static std::vector<u8> s_text_image;
static PsxGuestAudioSink s_audio_sink;
static const PsxBiosBackend *s_backend;

static void stand_in_audio_pump() {
    spu_catch_up();
    u32 frames[1024];
    for (u32 n; (n = spu_output_pop(frames, 1024)) != 0;)
        if (s_audio_sink) s_audio_sink(frames, n);
}

extern "C" void psx_guest_host_set_audio_sink(PsxGuestAudioSink sink) { s_audio_sink = sink; }

extern "C" void psx_guest_host_use_backend(const PsxBiosBackend *b) {
    if (b) psx_bios_register(b);
    s_backend = b;
}

static constexpr u32 k_handover = 0xF800u;

static bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// The high-level services as the host plans them: asked for by PSX_BIOS_HLE (the intro kept with
// PSX_BIOS_HLE_KEEP_INTRO), each tier only where the image has its anchor.
static void plan_bios_hle(u32 entry_pc) {
    PsxBiosHleRequest req{};
    req.hle_requested = env_on("PSX_BIOS_HLE");
    req.keep_intro = env_on("PSX_BIOS_HLE_KEEP_INTRO");
    req.event_anchor = psx_bios_image.deliver_event_ret != 0;
    req.shell_anchor = psx_bios_image.shell_entry_phys != 0;
    req.game_entry_known = entry_pc != 0;
    PsxBiosHlePlan plan;
    psx_bios_hle_plan(&plan, &req);
    const char *id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.event_tier_refused)
        std::fprintf(stderr, "velkaroth: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n", id);
    if (plan.boot_skip_refused)
        std::fprintf(stderr, "velkaroth: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(plan.event_tier, plan.boot_skip);
    if (req.hle_requested)
        std::fprintf(stderr, "velkaroth: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                     psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

// Every boot form once the EXE's bytes are at hand: the ROM, the back end, the handover (unless the
// BIOS is to boot the disc itself), the CPU, the devices, and the text image guard over the EXE's
// payload.
static int boot(CPUState *ctx, const char *rom_path, const std::vector<u8> &bytes, const char *what,
                bool handover) {
    memory_init(rom_path);
    const PsxBiosBackend *b = s_backend ? s_backend : psx_bios_find("OPENBIOS");
    if (!b || !psx_bios_activate(b)) {
        std::fprintf(stderr, "runguest: no built-in BIOS back end\n");
        return 0;
    }
    if (memory_get_bios_checksum() != psx_bios_image.image_wordsum) {
        std::fprintf(stderr, "runguest: %s is not the built-in BIOS image\n", rom_path);
        return 0;
    }
    std::string err;
    auto exe = Velkaroth::PS1ExeParser::parse_buffer(bytes, err);
    if (!exe) {
        std::fprintf(stderr, "runguest: %s: %s\n", what, err.c_str());
        return 0;
    }
    const u32 lo = exe->header.load_address() & 0x1FFFFFFFu;
    const u32 size = static_cast<u32>(exe->payload.size());
    if (lo < 0x10000u || lo >= g_psx_ram_size || size > g_psx_ram_size - lo) {
        std::fprintf(stderr, "runguest: %s does not fit in RAM above the kernel\n", what);
        return 0;
    }
    if (handover) {
        u8 *ram = memory_get_ram_ptr();
        std::memcpy(ram + lo, exe->payload.data(), size);
        std::memcpy(ram + k_handover, exe->header.bytes.data(), exe->header.bytes.size());
    }
    psx_cpu_prepare(ctx);
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    // Power-on state of the interrupt controller and the root counters.
    interrupts_init();
    interrupts_set_cpu(ctx);
    timers_init();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    psx_guest_tty_reset();
    debug_uart_reset();
    psx_precise_slice_init_from_env();
    spu_init();
    psx_set_midframe_audio_pump(stand_in_audio_pump);

    s_text_image = exe->payload;
    const u32 hi = lo + static_cast<u32>(s_text_image.size());
    if (hi > 0x10000u) g_overlay_region_floor = hi;
    if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
    dirty_ram_register_text_image(lo, s_text_image.data(), static_cast<u32>(s_text_image.size()));
    plan_bios_hle(exe->header.entry_pc());
    return 1;
}

static int boot_file(CPUState *ctx, const char *rom_path, const char *exe_path, bool handover) {
    // A PS-X EXE fills at most the console's RAM.
    constexpr uint64_t kExeMax = uint64_t(16) << 20;
    std::vector<u8> bytes;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(exe_path, kExeMax, bytes, why)) {
        std::fprintf(stderr, "runguest: %s\n", why.c_str());
        return 0;
    }
    return boot(ctx, rom_path, bytes, exe_path, handover);
}

extern "C" int psx_guest_host_boot(CPUState *ctx, const char *rom_path, const char *exe_path) {
    return boot_file(ctx, rom_path, exe_path, true);
}

extern "C" int psx_guest_host_boot_disc(CPUState *ctx, const char *rom_path, const char *text_exe_path) {
    return boot_file(ctx, rom_path, text_exe_path, false);
}
