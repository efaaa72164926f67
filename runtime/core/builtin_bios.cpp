// The built-in BIOS back end: a small hand-written BIOS whose bodies are native functions in its
// own dispatch table. Its reset body installs the exception vector, the A0/B0/C0 call stubs and the
// kernel thread words, loads the PS-X EXE the host handed over and starts it; its call tables serve
// the TTY putchar, exit, and the interrupt handler chains. Its exception body runs the handlers
// the guest queued and returns through RFE. It has no kernel window and no RAM copy of ROM code,
// so nothing is verified, and it supports neither events nor boot skip.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/fatal.h"
#include "core/exceptions.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/tty.h"

using Velkaroth::PS1Executable;
using Velkaroth::PS1ExeHeader;
using Velkaroth::PS1ExeParser;

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

// The EXE to boot: its header words and payload, kept for the whole run.
static std::vector<u8> s_exe_payload;
static PS1ExeHeader s_exe_header;
static int s_exe_loaded;
static int s_exit_code;
static int s_exited;

// Interrupt handler chains, one per priority 0..3: the guest element queued last runs first. Each
// element is the guest's own 16-byte record {next, second function, first function, unused}; the
// head pointers live here, the links in guest RAM.
static constexpr u32 k_chains = 4;
static u32 s_chain_head[k_chains];

// Register files saved by the exception body, one per delivery in progress (deliveries nest at
// most two deep; the rest is headroom). s_saved_depth counts the frames in use.
struct SavedContext {
    u32 gpr[32];
    u32 hi, lo;
};
static constexpr u32 k_saved_frames = 4;
static SavedContext s_saved[k_saved_frames];
static u32 s_saved_depth;

static const char k_rom_id[] = "velkaroth built-in BIOS 1";

// ---------------------------------------------------------------------------------------------
// ROM image and descriptor
// ---------------------------------------------------------------------------------------------

extern "C" void psx_builtin_bios_rom(u8 *out) {
    std::memset(out, 0, PSX_BIOS_SIZE);
    // The id sits where a retail ROM keeps its copyright text.
    std::memcpy(out + 0x108, k_rom_id, sizeof k_rom_id);
}

static char s_sha_hex[65];
static PsxBiosImage s_image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, s_sha_hex, "OPENBIOS", 1};

// The descriptor's checksums come from the same bytes the build writes into the ROM file.
static const struct FillImage {
    FillImage() {
        static u8 rom[PSX_BIOS_SIZE];
        psx_builtin_bios_rom(rom);
        s_image.crc32 = crc32_compute(rom, sizeof rom);
        u32 sum = 0;
        for (u32 i = 0; i < sizeof rom; i += 4) {
            u32 w;
            std::memcpy(&w, rom + i, 4);
            sum += w;
        }
        s_image.image_wordsum = sum;
        u8 digest[32];
        psx_sha256_compute(rom, sizeof rom, digest);
        for (int i = 0; i < 32; ++i) std::snprintf(s_sha_hex + 2 * i, 3, "%02x", digest[i]);
    }
} s_fill_image;

extern "C" int psx_builtin_bios_write_rom(const char *path) {
    static u8 rom[PSX_BIOS_SIZE];
    psx_builtin_bios_rom(rom);
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return 0;
    const bool ok = std::fwrite(rom, 1, sizeof rom, f) == sizeof rom;
    return std::fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------------------------------------
// The EXE to boot
// ---------------------------------------------------------------------------------------------

static int take_exe(const std::optional<PS1Executable> &exe, const std::string &err) {
    if (!exe) {
        std::fprintf(stderr, "builtin bios: %s\n", err.c_str());
        return 0;
    }
    s_exe_header = exe->header;
    s_exe_payload = exe->payload;
    s_exe_loaded = 1;
    return 1;
}

extern "C" int psx_builtin_bios_set_exe(const u8 *bytes, u32 size) {
    std::string err;
    return take_exe(PS1ExeParser::parse_buffer(std::vector<u8>(bytes, bytes + size), err), err);
}

extern "C" int psx_builtin_bios_set_exe_path(const char *path) {
    std::string err;
    return take_exe(PS1ExeParser::parse_file(path, err), err);
}

extern "C" int psx_builtin_bios_exit_code(int *code) {
    if (code) *code = s_exit_code;
    return s_exited;
}

// ---------------------------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------------------------

static constexpr u32 k_a0_handler = 0xBFC00100u;
static constexpr u32 k_b0_handler = 0xBFC00200u;
static constexpr u32 k_c0_handler = 0xBFC00300u;
static constexpr u32 k_exc_handler = 0xBFC00400u;
// Where a chain function returns to the exception body; never dispatched.
static constexpr u32 k_chain_return = 0xBFC00500u;

// lui t0, hi; addiu t0, t0, lo; jr t0; nop: the four-word stub form.
static void write_call_stub(CPUState *ctx, u32 at, u32 target) {
    const u32 lo = target & 0xFFFFu, hi = (target >> 16) + (lo >= 0x8000u ? 1u : 0u);
    ctx->write32(at, 0x3C080000u | (hi & 0xFFFFu));
    ctx->write32(at + 4, 0x25080000u | lo);
    ctx->write32(at + 8, 0x01000008u);
    ctx->write32(at + 12, 0);
}

static void body_reset(CPUState *ctx) {
    // Exception vector: lui k0 / addiu k0 with the handler address, then jr k0; nop.
    const u32 lo = k_exc_handler & 0xFFFFu, hi = (k_exc_handler >> 16) + (lo >= 0x8000u ? 1u : 0u);
    ctx->write32(0x80000080u, 0x3C1A0000u | (hi & 0xFFFFu));
    ctx->write32(0x80000084u, 0x275A0000u | lo);
    ctx->write32(0x80000088u, 0x03400008u);
    ctx->write32(0x8000008Cu, 0);
    write_call_stub(ctx, 0xA0u, k_a0_handler);
    write_call_stub(ctx, 0xB0u, k_b0_handler);
    write_call_stub(ctx, 0xC0u, k_c0_handler);
    // No guest threads: no current thread, an empty table.
    ctx->write32(PSX_KERNEL_CUR_THREAD_PTR, 0);
    ctx->write32(PSX_KERNEL_TCB_TABLE, 0);
    ctx->write32(PSX_KERNEL_TCB_TABLE_SIZE, 0);
    ctx->cop0[PSX_COP0_SR] &= ~0x00400000u; // exceptions now go to the RAM vector
    // Power-on state of the interrupt controller and the root counters, and no handlers yet.
    interrupts_init();
    interrupts_set_cpu(ctx);
    timers_init();
    std::memset(s_chain_head, 0, sizeof s_chain_head);
    s_saved_depth = 0;

    if (!s_exe_loaded) trap_crash("builtin bios: no PS-X EXE to boot");
    const PS1ExeHeader &h = s_exe_header;
    const u32 load = h.load_address() & 0x1FFFFFFFu;
    const u32 n = static_cast<u32>(s_exe_payload.size());
    if (load >= g_psx_ram_size || n > g_psx_ram_size - load) trap_crash("builtin bios: PS-X EXE does not fit in RAM");
    u8 *ram = memory_get_ram_ptr();
    std::memcpy(ram + load, s_exe_payload.data(), n);
    const u32 bss = h.bss_start() & 0x1FFFFFFFu;
    if (h.bss_size() != 0 && bss < g_psx_ram_size && h.bss_size() <= g_psx_ram_size - bss)
        std::memset(ram + bss, 0, h.bss_size());

    const u32 sp = h.stack_base() != 0 ? h.stack_base() + h.stack_offset() : 0x801FFF00u;
    ctx->gpr[29] = sp;
    ctx->gpr[30] = sp;
    ctx->gpr[28] = h.initial_gp();
    ctx->gpr[31] = 0;
    s_exited = 0;
    ctx->pc = h.entry_pc();
}

[[noreturn]] static void unserved(CPUState *ctx, char table) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "builtin bios: %c0 function 0x%02X not served (ra=0x%08X)", table,
                  ctx->gpr[9] & 0xFF, ctx->gpr[31]);
    trap_crash(msg);
}

// The program ends: leave the scheduler loop, or end the dispatch outside it.
static void exit_program(CPUState *ctx) {
    s_exit_code = static_cast<int>(ctx->gpr[4]);
    s_exited = 1;
    ctx->pc = 0;
    if (g_in_scheduler_run) {
        g_sched_escape.code = PSX_ESC_EXIT;
        psx_sched_longjmp();
    }
}

static void body_a0(CPUState *ctx) {
    switch (ctx->gpr[9] & 0xFF) {
    case 0x06: exit_program(ctx); return;
    case 0x3C: psx_guest_tty_putchar(ctx->gpr[4] & 0xFF); break;
    case 0x44: psx_icache_reset(); break; // FlushCache: code was written, no line may be stale
    default: unserved(ctx, 'A');
    }
    ctx->gpr[2] = ctx->gpr[4] & 0xFF;
    ctx->pc = ctx->gpr[31];
}

static void body_b0(CPUState *ctx) {
    switch (ctx->gpr[9] & 0xFF) {
    case 0x3D: psx_guest_tty_putchar(ctx->gpr[4] & 0xFF); break;
    default: unserved(ctx, 'B');
    }
    ctx->gpr[2] = ctx->gpr[4] & 0xFF;
    ctx->pc = ctx->gpr[31];
}

// C(02h) SysEnqIntRP(priority, element) and C(03h) SysDeqIntRP(priority, element). Removal searches
// the whole chain, so any element can leave it.
static void body_c0(CPUState *ctx) {
    const u32 prio = ctx->gpr[4], elem = ctx->gpr[5];
    switch (ctx->gpr[9] & 0xFF) {
    case 0x02:
        if (prio >= k_chains || elem == 0 || (elem & 3u)) {
            ctx->gpr[2] = 0;
            break;
        }
        ctx->write32(elem, s_chain_head[prio]);
        s_chain_head[prio] = elem;
        ctx->gpr[2] = 1;
        break;
    case 0x03: {
        ctx->gpr[2] = 0;
        if (prio >= k_chains || elem == 0) break;
        u32 prev = 0;
        // bounded walk: a guest that links an element into itself must not hang the BIOS
        for (u32 e = s_chain_head[prio], n = 0; e != 0 && n < 256; prev = e, e = ctx->read32(e), ++n) {
            if (e != elem) continue;
            const u32 next = ctx->read32(e);
            if (prev) ctx->write32(prev, next);
            else s_chain_head[prio] = next;
            ctx->gpr[2] = 1;
            break;
        }
        break;
    }
    default: unserved(ctx, 'C');
    }
    ctx->pc = ctx->gpr[31];
}

// The RAM vector as installed: k0 = handler, jump there.
static void body_vector(CPUState *ctx) {
    const u32 w0 = ctx->read32(0x80000080u), w1 = ctx->read32(0x80000084u);
    const u32 target = (w0 << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(w1 & 0xFFFF)));
    ctx->gpr[26] = target;
    ctx->pc = target;
}

// Calls one guest function of a chain element and answers its v0.
static u32 call_chain_function(CPUState *ctx, u32 fn) {
    ctx->gpr[31] = k_chain_return;
    OpenBIOS_psx_dispatch_call(ctx, fn, k_chain_return);
    return ctx->gpr[2];
}

static void run_interrupt_chains(CPUState *ctx) {
    for (u32 prio = 0; prio < k_chains; ++prio) {
        for (u32 e = s_chain_head[prio], n = 0; e != 0 && n < 256; ++n) {
            const u32 next = ctx->read32(e), second = ctx->read32(e + 4), first = ctx->read32(e + 8);
            if (first && call_chain_function(ctx, first) != 0 && second) call_chain_function(ctx, second);
            e = next;
        }
    }
}

// A system call returns after its SYSCALL. An interrupt saves the register file, runs every queued
// handler on a stack below the interrupted one, restores the registers and returns to EPC through
// RFE. Any other exception has nowhere to go.
static void body_exception(CPUState *ctx) {
    const u32 code = (ctx->cop0[PSX_COP0_CAUSE] >> 2) & 31;
    if (code == 8) {
        ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
        ctx->pc = ctx->cop0[PSX_COP0_EPC] + 4;
        return;
    }
    if (code != 0 || s_saved_depth >= k_saved_frames) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "builtin bios: exception code %u @ EPC=0x%08X", code, ctx->cop0[PSX_COP0_EPC]);
        trap_crash(msg);
    }
    SavedContext &f = s_saved[s_saved_depth++];
    std::memcpy(f.gpr, ctx->gpr, sizeof f.gpr);
    f.hi = ctx->hi;
    f.lo = ctx->lo;
    // the interrupted code may still use the words just below its stack pointer's frame
    ctx->gpr[29] = (ctx->gpr[29] - 64u) & ~7u;
    run_interrupt_chains(ctx);
    const u32 epc = ctx->cop0[PSX_COP0_EPC];
    std::memcpy(ctx->gpr, f.gpr, sizeof f.gpr);
    ctx->hi = f.hi;
    ctx->lo = f.lo;
    --s_saved_depth;
    ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
    // With no real return address there is nothing to jump to: leave the delivery directly.
    if (epc == PSX_EXCEPTION_SENTINEL) psx_exception_longjmp();
    psx_rfe_mark_escape();
    ctx->pc = epc;
}

// The chain return address is only ever compared against, never run.
static void body_chain_return(CPUState *) { trap_crash("builtin bios: chain return address dispatched"); }

// ---------------------------------------------------------------------------------------------
// Table, layout and record
// ---------------------------------------------------------------------------------------------

static const PsxDispatchEntry k_table[] = {
    {0x00000080u, body_vector},    {0x1FC00000u, body_reset}, {0x1FC00100u, body_a0},
    {0x1FC00180u, body_exception}, {0x1FC00200u, body_b0},    {0x1FC00300u, body_c0},
    {0x1FC00400u, body_exception}, {0x1FC00500u, body_chain_return},
};

static const PsxBiosDispatchLayout k_layout = {k_table, sizeof k_table / sizeof k_table[0], 0, 0, 0, 0, 0, 0, 0};

extern "C" {

void OpenBIOS_psx_dispatch(CPUState *ctx, u32 pc) { psx_dispatch_impl(&k_layout, ctx, pc, 0); }
void OpenBIOS_psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc) {
    psx_dispatch_impl(&k_layout, ctx, pc, return_pc);
}

const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[1] = {{0, 0, 0}};
const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[1] = {{0, 0}};

const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, OpenBIOS_psx_bios_kernel_bodies, 0,
    OpenBIOS_psx_bios_kernel_patch_ranges, 0};

} // extern "C"

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};
const u32 psx_bios_builtin_registry_count = 1;
