// The memory-card recorders: the first 32 card sector reads after a reset with their first data
// bytes, and the watch that, armed by a guest read of a card data byte, records the next guest
// store whose low byte equals it (where in RAM the game puts card data).
#include <cstring>

#include "core/cycles.h"
#include "core/memory.h"
#include "core/switch_rows.h"
#include "sio_recorders.h"

namespace {

// Read summary: records 0 .. s_summary_count - 1 in read order; full at 32 until a reset.
CardReadSummaryRecord s_summary[CARD_READ_SUMMARY_CAP];
u32 s_summary_count;
u64 s_summary_seq;

// Data-write watch: the newest 4,096 records, record k at k mod 4,096 for the running sequence.
struct WatchState {
    int armed;
    u8 value; // compared with the low byte of each store's value
    u16 card_state;
    u8 data_index;
    u8 slot;
};
WatchState s_watch;
CardDataWriteRecord s_writes[CARD_DATA_WRITES_CAP];
u32 s_write_index;
u64 s_write_seq;

} // namespace

extern "C" {

void card_read_summary_record(int slot, u8 command, u16 sector, u8 checksum, i32 data_index,
                              const u8 data[128]) {
    if (s_summary_count >= CARD_READ_SUMMARY_CAP) return;
    CardReadSummaryRecord &r = s_summary[s_summary_count++];
    r = CardReadSummaryRecord{};
    r.seq = s_summary_seq++;
    r.cycle = psx_get_cycle_count();
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = static_cast<u8>(slot);
    r.command = command;
    r.checksum = checksum;
    r.data_index = static_cast<u8>(data_index);
    if (data) std::memcpy(r.data, data, sizeof r.data);
}

u32 card_read_summary_get(const CardReadSummaryRecord **out) {
    if (out) *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_data_writes_arm(u8 answer, i32 card_state, i32 data_index, i32 slot) {
    s_watch = WatchState{1, answer, static_cast<u16>(card_state), static_cast<u8>(data_index),
                         static_cast<u8>(slot)};
    g_debug_store_notes_armed = 1; // plain RAM stores now take the path that calls the check
}

void card_data_writes_check(u32 phys, u32 value, u8 size) {
    if (!s_watch.armed || static_cast<u8>(value) != s_watch.value) return;
    CardDataWriteRecord &r = s_writes[s_write_index];
    r.seq = s_write_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = phys;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.card_state = s_watch.card_state;
    r.data_index = s_watch.data_index;
    r.width = size;
    r.slot = s_watch.slot;
    s_write_index = (s_write_index + 1) % CARD_DATA_WRITES_CAP;
    s_watch.armed = 0;
    debug_store_notes_refresh();
}

u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *seq, u32 *write_index) {
    if (ring) *ring = s_writes;
    if (seq) *seq = s_write_seq;
    if (write_index) *write_index = s_write_index;
    return static_cast<u32>(s_write_seq < CARD_DATA_WRITES_CAP ? s_write_seq : CARD_DATA_WRITES_CAP);
}

void card_data_writes_reset(void) {
    std::memset(s_writes, 0, sizeof s_writes);
    s_write_seq = 0;
    s_write_index = 0;
    s_watch.armed = 0;
    debug_store_notes_refresh();
}

int card_data_writes_armed(void) { return s_watch.armed; }

void debug_store_notes_refresh(void) { g_debug_store_notes_armed = parity_trace_is_armed() || s_watch.armed; }

// The port tells of every register write; nothing is kept of them.
void debug_server_log_sio_write(u32) {}

} // extern "C"
