// One guest program booted on the built-in BIOS and run through the scheduler loop to its exit,
// with what the end-to-end tests compare: the results block, the TTY, the final cycle count, the
// interrupts delivered and the host time it took.
#ifndef PSX_TESTS_SUPPORT_GUEST_RUN_H
#define PSX_TESTS_SUPPORT_GUEST_RUN_H

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "guest_host.h"

namespace guest_run {

struct Run {
    std::vector<u32> block; // the results block's header words and its words
    std::string tty;
    u64 cycles = 0;
    u64 deliveries = 0, vblank_deliveries = 0; // interrupts delivered
    int exited = 0, exit_code = -1;
    double seconds = 0;
    u32 block_crc() const {
        return crc32_compute(reinterpret_cast<const u8 *>(block.data()), block.size() * 4);
    }
    // The words the program stored, when its results header is whole; else none.
    std::vector<u32> words() const {
        if (block.size() < 4 || block[0] != PSX_RESULTS_MAGIC || block[1] > PSX_RESULTS_MAX_WORDS) return {};
        return {block.begin() + PSX_RESULTS_OFF_WORDS / 4, block.begin() + PSX_RESULTS_OFF_WORDS / 4 + block[1]};
    }
};

// after_boot runs between the boot and the first instruction (a disc to mount, a sink to set).
template <class AfterBoot>
Run run(CPUState *ctx, const char *rom, const char *exe, AfterBoot &&after_boot) {
    psx_guest_time_test_support_reset();
    Run r;
    if (!psx_guest_host_boot(ctx, rom, exe)) return r;
    after_boot();
    const u64 d0 = g_irq_deliver_count, v0 = g_vblank_deliver_count;
    const auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(ctx);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.deliveries = g_irq_deliver_count - d0;
    r.vblank_deliveries = g_vblank_deliver_count - v0;
    r.cycles = psx_cycle_count + g_psx_cyc_batch;
    r.exited = psx_builtin_bios_exit_code(&r.exit_code);
    const u8 *ram = memory_get_ram_ptr() + (PSX_RESULTS_ADDRESS & 0x1FFFFFu);
    r.block.resize(4 + PSX_RESULTS_MAX_WORDS);
    std::memcpy(r.block.data(), ram, r.block.size() * 4);
    static char tty[65536];
    u64 total = 0;
    const u64 n = psx_guest_tty_snapshot(reinterpret_cast<u8 *>(tty), sizeof tty, &total);
    r.tty.assign(tty, n);
    return r;
}

inline Run run(CPUState *ctx, const char *rom, const char *exe) {
    return run(ctx, rom, exe, [] {});
}

} // namespace guest_run

#endif
