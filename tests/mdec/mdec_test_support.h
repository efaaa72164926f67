// Shared by the decoder's tests: the ports, table uploads and a decode that drains its output,
// small stream builders, and a fixture that powers the decoder on at guest cycle 0.
#ifndef PSX_TESTS_MDEC_SUPPORT_H
#define PSX_TESTS_MDEC_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "mdec.h"
#include "mdec_internal.h"

namespace mdectest {

using namespace Velkaroth::Mdec;

constexpr u32 kData = 0x1F801820u, kCtrl = 0x1F801824u;
constexpr u16 kEnd = 0xFE00;

inline u32 status() { return mdec_read(kCtrl); }
inline void send(u32 word) { mdec_write(kData, word); }
inline void send_words(const u32 *w, size_t n) {
    for (size_t i = 0; i < n; ++i)
        send(w[i]);
}

// Halfwords in pairs, low first; an odd count gets an end code after it.
inline std::vector<u32> words_of(const std::vector<u16> &h) {
    std::vector<u32> w;
    for (size_t i = 0; i < h.size(); i += 2)
        w.push_back(h[i] | static_cast<u32>(i + 1 < h.size() ? h[i + 1] : kEnd) << 16);
    return w;
}

inline void upload_quant(const u8 luma[64], const u8 chroma[64]) {
    send(0x40000001u);
    u8 bytes[128];
    std::memcpy(bytes, luma, 64);
    std::memcpy(bytes + 64, chroma, 64);
    for (int i = 0; i < 128; i += 4)
        send(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<u32>(bytes[i + 3]) << 24);
}

inline void upload_scale(const u16 h[64]) {
    send(0x60000000u);
    for (int i = 0; i < 64; i += 2)
        send(h[i] | static_cast<u32>(h[i + 1]) << 16);
}

// Every table entry `t`, except the DC entries `t0`, and the usual transform matrix.
inline void usual_tables(u8 t0 = 2, u8 t = 2) {
    u8 q[64];
    std::memset(q, t, sizeof q);
    q[0] = t0;
    upload_quant(q, q);
    upload_scale(kUsualScaleHalfwords);
}

inline u32 decode_command(u32 depth, bool is_signed, bool bit15, u32 words) {
    return 0x20000000u | depth << 27 | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) | words;
}

// Runs a decode through the command port and reads every output word back through DMA.
inline std::vector<u8> decode(u32 depth, bool is_signed, bool bit15, const std::vector<u32> &params) {
    send(decode_command(depth, is_signed, bit15, static_cast<u32>(params.size())));
    EXPECT_EQ(mdec_dma_write_words(params.data(), static_cast<u32>(params.size())), params.size());
    std::vector<u32> out(g_mdec.output_length / 4);
    EXPECT_EQ(mdec_dma_read_words(out.data(), static_cast<u32>(out.size())), out.size());
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    std::vector<u8> bytes(out.size() * 4);
    if (!out.empty()) std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}

// A DC-only block: its DC word with quantiser scale 1, then the end code.
inline void dc_block(std::vector<u16> &h, int v) {
    h.push_back(static_cast<u16>(0x0400u | (static_cast<u32>(v) & 0x3FFu)));
    h.push_back(kEnd);
}

// A colour macroblock whose six blocks hold only DC values (Cr, Cb, then Y1..Y4 = y).
inline std::vector<u16> dc_macroblock(int y, int cb, int cr) {
    std::vector<u16> h;
    dc_block(h, cr);
    dc_block(h, cb);
    for (int i = 0; i < 4; ++i)
        dc_block(h, y);
    return h;
}

// The same halfwords with `ac` after the DC word of block `block` (0 Cr, 1 Cb, 2..5 Y1..Y4).
inline std::vector<u16> with_ac(const std::vector<u16> &dc_only, int block, u16 ac) {
    std::vector<u16> h;
    for (size_t i = 0; i < dc_only.size(); ++i) {
        h.push_back(dc_only[i]);
        if (i == 2 * static_cast<size_t>(block)) h.push_back(ac);
    }
    return h;
}

class MdecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_cycle_count = 0;
        g_psx_cyc_batch = 0;
        mdec_init();
    }
    void TearDown() override {
        psx_cycle_count = 0;
        mdec_init();
    }
};

} // namespace mdectest

#endif
