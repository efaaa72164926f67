// What guest code may touch while a render pass runs: device reads that the checkpoint cannot undo
// abort the pass, stores are applied to RAM and the scratchpad (restored afterwards), passed to the
// pass's GPU path or dropped by device class.
#include <cstdio>

#include "debug.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "passes_internal.h"

namespace {

constexpr u32 kScratchBase = 0x1F800000u;
constexpr u32 kIoBase = 0x1F801000u;
constexpr u32 kIoEnd = 0x1F803FFFu;
constexpr u32 kMirrorEnd = 0x00800000u; // RAM repeats below here

constexpr bool in(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

// Class of one I/O-window store: -1 goes to the pass's GPU path, 0..5 is dropped.
int io_class(u32 a, u32 value, u32 width) {
    if ((a & ~3u) == 0x1F801810u) return width == 4 && a == 0x1F801810u ? -1 : 4;
    if ((a & ~3u) == 0x1F801814u) {
        const u32 cmd = value >> 24;
        return width == 4 && a == 0x1F801814u && (cmd == 0x04u || cmd == 0x10u) ? -1 : 4;
    }
    if (in(a, 0x1F801070u, 0x1F801077u)) return -1;
    if (in(a, 0x1F8010A0u, 0x1F8010AFu) || in(a, 0x1F8010E0u, 0x1F8010EFu) || in(a, 0x1F8010F0u, 0x1F8010F7u))
        return -1;
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) return 0;
    if (in(a, 0x1F801800u, 0x1F801803u)) return 1;
    if (in(a, 0x1F801100u, 0x1F80112Fu)) return 2;
    if (in(a, 0x1F801080u, 0x1F8010FFu)) return 3;
    return 5;
}

enum class Where { ram, scratchpad, io, dropped };

// Where a store lands; phys gets the address inside its region (RAM offsets folded by the mirror).
Where locate(u32 addr, u32 ram_size, u32 scratch_size, u32 &phys) {
    if (addr > 0xBFFFFFFFu) return Where::dropped;
    phys = addr & 0x1FFFFFFFu;
    if (phys < kMirrorEnd && ram_size) phys %= ram_size;
    if (phys < ram_size) return Where::ram;
    if (phys < kScratchBase) return Where::dropped;
    if (phys - kScratchBase < scratch_size) return Where::scratchpad;
    if (!in(phys, kIoBase, kIoEnd)) return Where::dropped;
    return Where::io;
}

void put_bytes(u8 *base, u32 size, u32 offset, u32 value, u32 width) {
    for (u32 i = 0; i < width && i < 4 && offset + i < size; ++i)
        base[offset + i] = static_cast<u8>(value >> (8 * i));
}

bool aborting_device(u32 phys) {
    return in(phys, 0x1F801040u, 0x1F80105Fu) || in(phys, 0x1F801800u, 0x1F801803u) ||
           in(phys, 0x1F801820u, 0x1F801827u) || in(phys, 0x1F801C00u, 0x1F801FFFu);
}

} // namespace

extern "C" {

int render_pass_mmio_class(u32 addr, u32 value, u32 width) {
    u32 phys = 0;
    switch (locate(addr, g_psx_ram_size, PSX_SCRATCHPAD_SIZE, phys)) {
    case Where::ram:
    case Where::scratchpad:
        return -1;
    case Where::io:
        return io_class(phys, value, width);
    case Where::dropped:
        break;
    }
    return 5;
}

int render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width) {
    if (!ctx || addr > 0xBFFFFFFFu) return 5;
    if (ctx->isolated) return -1;
    u32 phys = 0;
    switch (locate(addr, ctx->ram ? ctx->ram_size : 0, ctx->scratchpad ? ctx->scratchpad_size : 0, phys)) {
    case Where::ram:
        put_bytes(ctx->ram, ctx->ram_size, phys, value, width);
        return -1;
    case Where::scratchpad:
        put_bytes(ctx->scratchpad, ctx->scratchpad_size, phys - kScratchBase, value, width);
        return -1;
    case Where::io: {
        const int cls = io_class(phys, value, width);
        if (cls < 0 && ctx->device_write) ctx->device_write(phys, value, static_cast<int>(width));
        return cls;
    }
    case Where::dropped:
        break;
    }
    return 5;
}

int render_pass_mmio_read_allowed(u32 addr, int width) {
    if (!g_psx_render_pass_active || !aborting_device(addr & 0x1FFFFFFFu)) return 1;
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = addr;
    s_stats.last_device_read_width = static_cast<u32>(width);
    if (s_stats.device_reads <= 4 && s_pass_cpu)
        std::fprintf(stderr,
                     "velkaroth: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X "
                     "last_store=0x%08X\n",
                     addr, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31],
                     g_debug_last_store_pc);
    pass_record_failure("device_read");
    pass_abort_if_armed(); // no return while armed
    return 0;
}

} // extern "C"
