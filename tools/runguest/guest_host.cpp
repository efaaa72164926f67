// Boot preparation for guest programs on the built-in BIOS: the part of the host shell's start-up
// that the runner, the end-to-end tests and the benchmark share.
#include "guest_host.h"

#include <cstdio>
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
#include "core/tty.h"
#include "spu.h"

// The reference text image must outlive the run.
static std::vector<u8> s_text_image;
static PsxGuestAudioSink s_audio_sink;

static void stand_in_audio_pump() {
    spu_catch_up();
    u32 frames[1024];
    for (u32 n; (n = spu_output_pop(frames, 1024)) != 0;)
        if (s_audio_sink) s_audio_sink(frames, n);
}

extern "C" void psx_guest_host_set_audio_sink(PsxGuestAudioSink sink) { s_audio_sink = sink; }

// Both boot forms once the EXE's bytes are at hand: the ROM, the back end, the CPU, the devices
// the BIOS itself does not reset, and the text image guard over the EXE's payload.
static int boot(CPUState *ctx, const char *rom_path, const std::vector<u8> &bytes, const char *what) {
    memory_init(rom_path);
    const PsxBiosBackend *b = psx_bios_find("OPENBIOS");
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
    if (!exe || !psx_builtin_bios_set_exe(bytes.data(), static_cast<u32>(bytes.size()))) {
        std::fprintf(stderr, "runguest: %s: %s\n", what, err.c_str());
        return 0;
    }
    psx_cpu_prepare(ctx);
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    psx_guest_tty_reset();
    psx_precise_slice_init_from_env();
    spu_init();
    psx_set_midframe_audio_pump(stand_in_audio_pump);

    const u32 lo = exe->header.load_address() & 0x1FFFFFFFu;
    s_text_image = exe->payload;
    const u32 hi = lo + static_cast<u32>(s_text_image.size());
    if (hi > 0x10000u) g_overlay_region_floor = hi;
    if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
    dirty_ram_register_text_image(lo, s_text_image.data(), static_cast<u32>(s_text_image.size()));
    return 1;
}

extern "C" int psx_guest_host_boot(CPUState *ctx, const char *rom_path, const char *exe_path) {
    std::ifstream f(exe_path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "runguest: cannot open %s\n", exe_path);
        return 0;
    }
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return boot(ctx, rom_path, bytes, exe_path);
}

extern "C" int psx_guest_host_boot_image(CPUState *ctx, const char *rom_path, const u8 *exe, u32 size) {
    return boot(ctx, rom_path, std::vector<u8>(exe, exe + size), "the boot file");
}
