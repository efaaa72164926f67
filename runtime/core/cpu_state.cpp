// Preparation of the single CPU context and its save-state block.
#include <cstring>

#include "core/memory.h"
#include "cpu_state.h"

extern "C" void psx_cpu_prepare(CPUState *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->pc = PSX_RESET_VECTOR;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
    ctx->gte_data[31] = 32; // LZCR counts the leading zeros of LZCS, which is 0
    ctx->read32 = psx_read_word;
    ctx->write32 = psx_write_word;
    ctx->read16 = psx_read_half;
    ctx->write16 = psx_write_half;
    ctx->read8 = psx_read_byte;
    ctx->write8 = psx_write_byte;
}

static_assert(offsetof(CPUState, pc) == 128 && offsetof(CPUState, cop0) == 140 &&
                  offsetof(CPUState, gte_data) == 268 && offsetof(CPUState, gte_ctrl) == 396,
              "the save block is the leading 131 words of CPUState");

// The host is little-endian, as the save format is; the leading words are copied as they lie.
extern "C" void psx_cpu_save_block(const CPUState *ctx, u8 out[PSX_CPU_SAVE_BYTES]) {
    std::memcpy(out, ctx, PSX_CPU_SAVE_BYTES);
}

extern "C" void psx_cpu_load_block(CPUState *ctx, const u8 in[PSX_CPU_SAVE_BYTES]) {
    std::memcpy(ctx, in, PSX_CPU_SAVE_BYTES);
    ctx->gpr[0] = 0;
}
