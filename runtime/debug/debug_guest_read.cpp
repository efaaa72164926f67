// How debug requests reach guest memory: RAM, the scratchpad and the BIOS ROM are peeked without
// side effects; device registers only through the guest's own loads and stores and only when the
// request asks for it with "mmio":1, since reading them moves the CD-ROM, serial and SPU FIFOs
// and writing them drives the devices.
#include "core/memory.h"
#include "debug_internal.h"

namespace {

enum Region { kOther, kRam, kScratchpad, kBios };

Region region_of(u32 addr) {
    if (addr >= 0xC0000000u) return kOther; // KSEG2: the cache control register
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys < PSX_RAM_MAX) return kRam;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) return kScratchpad;
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) return kBios;
    return kOther;
}

// Whether [addr, addr + len) lies inside one peekable region of one segment.
bool peekable(u32 addr, u32 len) {
    const u32 last = addr + (len ? len - 1 : 0);
    if (last < addr) return false; // wraps the address space
    const Region r = region_of(addr);
    return r != kOther && r == region_of(last) && (addr >> 29) == (last >> 29);
}

} // namespace

extern "C" {

int debug_guest_read_gate(int id, const char *line, u32 addr, u32 len, int *via_load) {
    *via_load = 0;
    if (peekable(addr, len)) return 1;
    if (json_get_int(line, "mmio", 0) == 1) {
        *via_load = 1;
        return 1;
    }
    debug_server_send_error(id, DEBUG_MMIO_GATE_ERROR);
    return 0;
}

int debug_guest_write_gate(int id, const char *line, u32 addr) {
    const u32 phys = addr & 0x1FFFFFFFu;
    if (addr < 0xC0000000u) {
        const Region r = region_of(addr);
        if (r == kRam || r == kScratchpad) return 1;
        if (r == kBios) {
            debug_server_send_error(id, "the BIOS ROM is read-only: nothing written");
            return 0;
        }
        if (phys >= 0x1F801000u && phys < 0x1F804000u) {
            if (json_get_int(line, "mmio", 0) == 1) return 1;
            debug_server_send_error(id, DEBUG_MMIO_WRITE_GATE_ERROR);
            return 0;
        }
    }
    // The expansion area, KSEG2 (a byte store never reaches the cache control register) and
    // everything unmapped drop the store.
    debug_server_send_error(id, "nothing is mapped there for a byte store: nothing written");
    return 0;
}

u8 debug_guest_byte(u32 addr, int via_load) {
    if (via_load) return psx_read_byte(addr);
    u32 word = 0;
    psx_peek_word(addr & ~3u, &word);
    return static_cast<u8>(word >> (8 * (addr & 3u)));
}

u32 debug_guest_word(u32 addr, int via_load) {
    if (via_load) return psx_read_word(addr);
    if ((addr & 3u) == 0) {
        u32 word = 0;
        psx_peek_word(addr, &word);
        return word;
    }
    u32 word = 0;
    for (u32 i = 0; i < 4; ++i)
        word |= static_cast<u32>(debug_guest_byte(addr + i, 0)) << (8 * i);
    return word;
}

} // extern "C"
