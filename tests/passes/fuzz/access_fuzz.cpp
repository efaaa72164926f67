// Fuzz target of the render-pass checks that take outside input: an input is a stream of records,
// each a kind byte and its bytes: a pass or local-view request, a pose, a guest store or device
// read, or a VRAM write rectangle for the journal. No guest code runs: the renderer's side is not
// ready here, so every transaction is refused before it would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "gte.h"
#include "postfx.h"
#include "present.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t size) {
        if (n < size) return false;
        std::memcpy(out, p, size);
        p += size;
        n -= size;
        return true;
    }
};

int never_drawn(CPUState *, void *, u32) {
    std::abort(); // a refused transaction must not run its callback
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<u8> ram(0x200000), pad(PSX_SCRATCHPAD_SIZE);
    static std::vector<u16> vram(1024 * 512);
    static CPUState cpu;
    RenderPassJournal journal{};
    Reader in{data, size};
    u8 kind = 0;
    while (in.take(&kind, 1)) {
        switch (kind % 5) {
        case 0:
        case 1: { // a request of any size the caller claims
            u8 bytes[16] = {};
            if (!in.take(bytes, sizeof bytes)) break;
            RenderPassRequest r;
            std::memcpy(&r, bytes, sizeof r);
            check((kind % 5 ? psx_mod_render_local_view(&cpu, &r, never_drawn, nullptr)
                            : psx_mod_render_pass(&cpu, &r, never_drawn, nullptr)) == 0);
            break;
        }
        case 2: { // a pose, outside a pass: refused whatever it holds
            RenderPose pose;
            if (!in.take(&pose, sizeof pose)) break;
            check(psx_mod_render_view(&pose) == 0);
            break;
        }
        case 3: { // a guest store and a device read of a pass
            u32 addr = 0, value = 0;
            u8 width = 0, isolated = 0;
            if (!in.take(&addr, 4) || !in.take(&value, 4) || !in.take(&width, 1) || !in.take(&isolated, 1))
                break;
            RenderPassStoreContext ctx{ram.data(),          0x200000,     pad.data(),
                                       PSX_SCRATCHPAD_SIZE, isolated & 1, nullptr};
            const int cls = render_pass_store_to(&ctx, addr, value, width % 5);
            check(cls >= -1 && cls <= 5);
            if (!isolated) check(cls == render_pass_mmio_class(addr, value, width % 5));
            g_psx_render_pass_active = 1;
            check(render_pass_mmio_read_allowed(addr, width % 5) <= 1);
            g_psx_render_pass_active = 0;
            break;
        }
        default: { // a VRAM write of a pass
            i32 rect[4] = {};
            if (!in.take(rect, sizeof rect)) break;
            int x = rect[0], y = rect[1], w = rect[2], h = rect[3];
            const int policy =
                render_pass_vram_policy(&journal, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h);
            check(policy >= 0 && policy <= 2);
            if (policy == 1) {
                check(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1024 && y + h <= 512);
                check(render_pass_journal_add(&journal, vram.data(), 1024, x, y, w, h) >= 0);
            }
            break;
        }
        }
    }
    render_pass_journal_rollback(&journal, vram.data(), 1024);
    render_pass_journal_free(&journal);
    return 0;
}
