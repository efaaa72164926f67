// Random GP0 and GP1 words: a fatal command throws out of the port through the test's halt
// hook and the GPU is reset; nothing may read or write outside VRAM or the hi-res and wide
// buffers (run under AddressSanitizer and UBSan to check that).
#include <gtest/gtest.h>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

uint32_t next(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
}

TEST(GpuFuzz, RandomWordsStayInBounds) {
    const int scales[] = {1, 2};
    for (int scale : scales) {
        reset_gpu(nullptr);
        sw_renderer_set_scale(scale);
        sw_wide_configure(400, 40);
        sw_wide_set_target(0);
        uint64_t seed = 0x9E3779B97F4A7C15ull + (uint64_t)scale;
        int halts = 0;
        for (int i = 0; i < 60000; i++) {
            uint32_t w = next(seed);
            // Bias toward drawing commands and small coordinates so primitives get drawn.
            if ((w & 3) == 0) w = (w & 0x07FF07FFu) | (0x20u + (next(seed) % 0x60u)) << 24;
            try {
                if ((next(seed) & 63) == 0)
                    gpu_write_gp1(w & 0x3FFFFFFFu & ((next(seed) & 1) ? 0x1FFFFFFFu : 0x0FFFFFFFu));
                else
                    gpu_write_gp0(w);
                if ((i & 255) == 0) {
                    gpu_read_gpuread();
                    gpu_read_gpustat();
                }
            } catch (const GpuHalt &) {
                halts++;
                reset_gpu(nullptr);
                sw_renderer_set_scale(scale);
                sw_wide_configure(400, 40);
                sw_wide_set_target(0);
            }
        }
        EXPECT_GT(halts, 0) << "the hook was exercised";
        std::vector<u8> snap((size_t)gpu_snapshot_bytes());
        gpu_snapshot_write(snap.data());
        EXPECT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1) << "a reachable state always restores";
    }
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
}

/* Mutated snapshots: whatever is accepted must leave the ports safe to drive. */
TEST(GpuFuzz, MutatedSnapshotsAreRefusedOrSafe) {
    reset_gpu(nullptr);
    std::vector<u8> good((size_t)gpu_snapshot_bytes());
    gpu_snapshot_write(good.data());
    uint64_t seed = 0xD1B54A32D192ED03ull;
    int accepted = 0;
    for (int i = 0; i < 4000; i++) {
        std::vector<u8> snap = good;
        const int flips = 1 + (int)(next(seed) % 6);
        for (int f = 0; f < flips; f++) {
            // Mostly the state and transfer fields, where a bad value could index out of range.
            const size_t off = (next(seed) & 1) ? 140 + next(seed) % 136 : next(seed) % snap.size();
            snap[off] = (u8)next(seed);
        }
        if (!gpu_snapshot_read(snap.data(), (int)snap.size())) continue;
        accepted++;
        try {
            for (int k = 0; k < 64; k++) {
                gpu_write_gp0(next(seed));
                gpu_read_gpuread();
            }
        } catch (const GpuHalt &) {
        }
        reset_gpu(nullptr);
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
