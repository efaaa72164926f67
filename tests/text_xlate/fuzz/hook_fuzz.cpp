// The call hook over fuzzed guest RAM and registers with a small table whose texts, labels,
// messages and separators lie where the fuzzed bytes go: at 0x80100000 and at the end of the RAM.
// Whatever the bytes and registers, nothing is written outside the RAM and the kernel's RAM stays
// as it was.
#include <cstdint>
#include <cstring>

#include "fuzz_scratch.h"
#include "text_xlate.h"
#include "xlate_internal.h"

namespace d = text_xlate_detail;

namespace {

constexpr u32 kWindow = 0x80100000u, kWindowBytes = 0x10000u, kEndBytes = 0x1000u;

const char kTable[] = R"(
[[entry]]
src_hex = "414243"
en = "Hi\nthere"
[[entry]]
src_hex = "82a082a2"
en = "A\r\fB\u3000\uff21"
term = "ffff"
[[entry]]
src_hex = "8341834283438344"
en = "Long enough to be cut when it is patched in place"
ram_addr = 0x80100010
[[entry]]
src_hex = "00"
en = "zero"
ram_addr = 0x801FFFFF
term = "ffff"
[[glyph_label]]
addr = 0x80100000
src_hex = "8341"
en = "Label"
width = 9
[[glyph_label]]
addr = 0x807FFFF0
src_hex = "00"
en = "End"
width = 4096
[[msg_sep]]
addr = 0x80100020
[[msg_sep]]
addr = 0x801FFFFF
)";

u32 word(const uint8_t *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool loaded = [] {
        xlate_fuzz::put_table(kTable, sizeof kTable - 1);
        ::setenv("PSX_XLATE_CAPTURE", "1", 1);
        text_xlate_init(xlate_fuzz::game_dir().c_str(), "en");
        return true;
    }();
    (void)loaded;
    // flags, sp, a0-a3 and a mode byte for each of the five registers
    constexpr size_t kHead = 1 + 5 * 4 + 5;
    if (size < kHead) return 0;
    const uint8_t flags = data[0];
    psx_ram_reset_size_request();
    if (flags & 1) psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    u8 *ram = memory_get_ram_ptr();
    const size_t body = size - kHead;
    std::memset(ram + (kWindow & 0x1FFFFF), 0, kWindowBytes);
    std::memcpy(ram + (kWindow & 0x1FFFFF), data + kHead, body < kWindowBytes ? body : kWindowBytes);
    const size_t tail = body < kEndBytes ? body : kEndBytes;
    std::memset(ram + g_psx_ram_size - kEndBytes, 0, kEndBytes);
    std::memcpy(ram + g_psx_ram_size - tail, data + kHead, tail);

    CPUState ctx{};
    for (int r = 0; r < 5; ++r) {
        const u32 raw = word(data + 1 + 4 * r);
        const uint8_t mode = data[21 + r];
        // most registers point where the fuzzed bytes are; the rest are whatever the input says
        const u32 v = mode % 3 == 0   ? raw
                      : mode % 3 == 1 ? kWindow + (raw & 0xFFFF)
                                      : 0x80000000u | (raw & 0x7FFFFF);
        ctx.gpr[r == 0 ? 29 : 3 + r] = v;
    }
    in_exception = (flags & 2) ? 1 : 0;
    // every input starts where the passes run, with every place to patch again
    d::g_calls = 0;
    for (auto &l : d::g_glyph_labels)
        l.patched = false;
    for (auto &m : d::g_msg_inplace)
        m.patched = false;
    for (auto &s : d::g_msg_seps)
        s.patched = false;
    d::g_glyph_pending = static_cast<i32>(d::g_glyph_labels.size());
    d::g_msg_inplace_pending = static_cast<i32>(d::g_msg_inplace.size());
    d::g_msg_sep_pending = static_cast<i32>(d::g_msg_seps.size());
    std::memset(d::g_scratch_ring, 0, sizeof d::g_scratch_ring);
    {
        xlate_fuzz::KernelGuard guard;
        for (int i = 0; i < 3; ++i)
            text_xlate_on_dispatch(&ctx, 0x80010000u);
    }
    in_exception = 0;
    return 0;
}
