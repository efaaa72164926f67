// The memory card's side of an exchange that starts with the address byte 0x81: read a frame
// ('R'), write a frame ('W') or identify the card ('S'). A written frame is stored into the slot's
// image and the image is published to disk before the write's end code is answered, so a save the
// guest completed is on disk at once.
#include <cstring>

#include "debug.h"
#include "sio_internal.h"

SioCard g_sio_card;

static SioCard &s_card = g_sio_card;

namespace {

constexpr u8 kRead = 'R', kWrite = 'W', kIdentify = 'S';
constexpr u8 kGood = 'G', kBad = 'N';

void step(i32 next, u8 answer, bool ack) {
    s_card.cur.state = next;
    sio_answer(answer, ack);
}

void fetch_frame(McFrame &f) {
    if (f.msb > 3)
        std::memset(f.data, 0xFF, sizeof f.data); // frame 1,024 or beyond
    else
        memcard_read_sector(s_card.slot, f.sector, f.data);
    f.checksum = mc_checksum(f.msb, f.lsb, f.data);
}

// The write's end code: stored and published, refused, or out of range.
u8 judge_write(McFrame &f, u8 received) {
    if (f.sector >= PSX_MEMCARD_FRAMES) return 0xFF;
    if (received != mc_checksum(f.msb, f.lsb, f.data)) return kBad;
    if (memcard_write_sector(s_card.slot, f.sector, f.data) != 0) return kBad;
    memcard_flush(s_card.slot);
    return memcard_last_flush_result(s_card.slot) == 0 ? kGood : kBad;
}

} // namespace

void mc_init(void) {
    s_card.cur = McFrame{};
    s_card.cur.flag = kMcFlagFresh;
    s_card.slot = 0;
    for (McFrame &f : s_card.slots) {
        f = McFrame{};
        f.flag = kMcFlagFresh;
    }
}

void mc_clear_exchange(McFrame &f) {
    f.state = 0;
    f.cmd = 0;
    f.sector = 0;
    f.msb = f.lsb = 0;
    f.data_idx = 0;
    f.checksum = 0;
}

u8 mc_checksum(u8 msb, u8 lsb, const u8 data[128]) {
    u8 x = u8(msb ^ lsb);
    for (int i = 0; i < 128; ++i)
        x ^= data[i];
    return x;
}

void mc_process_byte(u8 byte) {
    McFrame &f = s_card.cur;
    const i32 state = f.state;
    if (u32(state) > s_card.max_state) s_card.max_state = u32(state);

    switch (state) {
    case 0:
        s_card.slot = g_sio_port.selected_slot;
        if (!memcard_is_present(s_card.slot)) return step(0, 0xFF, false);
        ++s_card.ack_count;
        return step(1, 0xFF, true);
    case 1:
        ++s_card.cmd_count;
        if (byte != kRead && byte != kWrite && byte != kIdentify) return step(0, 0xFF, false);
        if (byte == kRead) ++s_card.read_count;
        f.cmd = byte;
        return step(2, f.flag, true);
    case 2: return step(3, 0x5A, true);
    case 3: return step(f.cmd == kIdentify ? 19 : 4, 0x5D, true);
    case 4:
        f.msb = byte;
        return step(5, 0x00, true);
    case 5:
        f.lsb = byte;
        f.sector = u16(f.msb * 256 + f.lsb);
        f.data_idx = 0;
        if (f.cmd == kRead) {
            fetch_frame(f);
            return step(6, 0x00, true);
        }
        return step(13, f.msb, true);
    case 6: return step(7, 0x5C, true);
    case 7: return step(8, 0x5D, true);
    case 8: return step(9, f.msb, true);
    case 9:
        f.data_idx = 0;
        return step(10, f.lsb, true);
    case 10: {
        const u8 value = f.data[f.data_idx++];
        return step(f.data_idx == 128 ? 11 : 10, value, true);
    }
    case 11: return step(12, f.checksum, true);
    case 12:
        ++s_card.read_done;
        card_read_summary_record(s_card.slot, f.cmd, f.sector, f.checksum, f.data_idx, f.data);
        return step(0, f.sector <= 0x3FF ? kGood : 0xFF, false);
    case 13:
        f.data[0] = byte;
        f.data_idx = 1;
        return step(14, f.lsb, true);
    case 14:
        f.data[f.data_idx++] = byte;
        return step(f.data_idx == 128 ? 15 : 14, 0x00, true);
    case 15:
        f.checksum = judge_write(f, byte);
        return step(16, 0x00, true);
    case 16: return step(17, 0x5C, true);
    case 17: return step(18, 0x5D, true);
    case 18: {
        const u8 end = f.checksum;
        f.flag = 0; // cleared at the end of every write, whatever the end code
        return step(0, end, false);
    }
    case 19: return step(20, 0x04, true);
    case 20: return step(21, 0x00, true);
    case 21: return step(22, 0x00, true);
    case 22: return step(0, 0x80, false);
    default: return step(0, 0xFF, false);
    }
}
