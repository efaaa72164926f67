// Fuzz target: the drive's section reader. Byte 0 selects the form (0 base, 1 without the last
// extension, 2 full; bit 2 hands the input's own length instead, for size errors); bytes 1-2 give
// an offset at which the rest of the input overwrites a section written from a drive in the middle
// of a stream, so that mutations land inside a well-formed layout. A section the reader takes
// must be taken again once written back, and the drive must then run and answer without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom.h"
#include "core/cycles.h"
#include "spu.h"

namespace {

constexpr u32 kForms[3] = {CDROM_SNAPSHOT_BASE_BYTES, CDROM_SNAPSHOT_CDF2_BYTES, CDROM_SNAPSHOT_BYTES};

void reg(u32 r, u8 v) { cdrom_write(0x1F801800u + r, v); }

void command(u8 cmd, std::initializer_list<u8> params) {
    reg(0, 0);
    for (u8 p : params)
        reg(2, p);
    reg(1, cmd);
    reg(0, 1);
    reg(3, 0x1F);
}

void step(u32 cycles) {
    psx_cycle_count += cycles;
    cdrom_advance(cycles);
}

// A drive without a disc in the state a stream leaves: the section still carries every field.
const std::vector<u8> &base() {
    static const std::vector<u8> b = [] {
        psx_cycle_count = 1000;
        spu_init();
        cdrom_init(nullptr);
        command(0x0E, {0xC8});
        command(0x0D, {0x01, 0x02});
        command(0x02, {0x00, 0x02, 0x10});
        command(0x1A, {});
        step(20000);
        std::vector<u8> out(cdrom_snapshot_bytes());
        cdrom_snapshot_write(out.data());
        return out;
    }();
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const std::vector<u8> &b = base();
    const u32 form = data[0] % 3;
    std::vector<u8> section(b.begin(), b.begin() + kForms[form]);
    const size_t off = (data[1] | size_t(data[2]) << 8) % section.size();
    for (size_t i = 3; i < size && off + i - 3 < section.size(); ++i)
        section[off + i - 3] = data[i];
    const u32 length = (data[0] & 4) ? u32(size) : u32(section.size());
    section.resize(std::max<size_t>(section.size(), length));
    if (!cdrom_snapshot_read(section.data(), length)) return 0;
    std::vector<u8> again(cdrom_snapshot_bytes());
    cdrom_snapshot_write(again.data());
    if (!cdrom_snapshot_read(again.data(), u32(again.size()))) std::abort();
    for (int i = 0; i < 8; ++i) {
        step(60000);
        for (u32 r = 0; r < 4; ++r)
            (void)cdrom_read(0x1F801800u + r);
        (void)cdrom_dma_read();
        (void)cdrom_cycles_to_irq(0xFF);
    }
    reg(0, 0);
    reg(3, 0x80);
    for (int i = 0; i < 3000; ++i)
        (void)cdrom_read(0x1F801802u);
    command(0x10, {});
    command(0x11, {});
    CdromDebugState st;
    cdrom_debug_snapshot(&st);
    u8 tmp[64];
    (void)cdrom_debug_copy_last_sector(st.fifo_size > 0 ? u32(st.fifo_size) - 1 : 0, 64, tmp, nullptr);
    return 0;
}
