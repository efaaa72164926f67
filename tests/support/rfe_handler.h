// A guest interrupt handler played by a BIOS back end: it records EPC, acknowledges every line and
// returns to EPC through RFE, as a minimal handler does. Install rfe_handler::backend() as the
// active back end while the test delivers interrupts.
#ifndef PSX_TESTS_RFE_HANDLER_H
#define PSX_TESTS_RFE_HANDLER_H

#include <vector>

#include "core/bios.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace rfe_handler {

inline std::vector<u32> &epcs() {
    static std::vector<u32> seen;
    return seen;
}

inline void step(CPUState *ctx, u32) {
    epcs().push_back(ctx->cop0[PSX_COP0_EPC]);
    i_stat = 0;
    psx_rfe_mark_escape();
    ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    psx_rfe_escape_check(ctx);
}

inline const PsxBiosBackend *backend() {
    static const PsxBiosBackend b = {nullptr, step, nullptr, nullptr, 0, nullptr, 0};
    return &b;
}

// The RAM exception vector's lui k0 / addiu k0 pair, naming the handler address.
inline void set_vector() {
    psx_host_write_word(0x80000080u, 0x3C1A8000u);
    psx_host_write_word(0x80000084u, 0x275A1234u);
}

} // namespace rfe_handler

#endif
