// The debug commands of frame history, CPU and memory access and save states, with the state
// they read: the per-frame recorder and its rings (frame history, fingerprints, display
// captures), the buffer of recorded guest reads, the snapshot addresses, and the requests of
// guest RAM, registers, VRAM and save states.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "debug_internal.h"
#include "debug_rings.h"
#include "gpu.h"
#include "host.h"
#include "mods.h"
#include "netplay.h"
#include "overlays.h"
#include "sio.h"
#include "state.h"

namespace {

// [SECTION] State ------------------------------------------------------------------------------

u64 s_history_count; // the frame counter after the latest record
u32 s_snapshot_addrs[DEBUG_SNAPSHOTS];
i32 s_snapshot_active[DEBUG_SNAPSHOTS];

struct DebugFingerprintEntry {
    u32 frame;
    u64 wr, pc, wc, ws, mmio, mc, sp, sc, qc; // the overlay loader's fingerprint
    u64 cyc;
};
constexpr u32 kFpRing = 32768;
DebugFingerprintEntry s_fp_ring[kFpRing];
u32 s_fp_head;
u64 s_fp_total;
u8 s_fp_reset_on_load;
const PsxOverlayFingerprint kFpStart = {0x14650fb0739d0383ull,
                                        0x14650fb0739d0383ull,
                                        0,
                                        0,
                                        0x14650fb0739d0383ull,
                                        0,
                                        0x14650fb0739d0383ull,
                                        0,
                                        0};

// The display ring: slot = frame counter mod 64; the 64 MiB pixel store comes at the first capture.
struct DisplayRingSlot {
    u32 frame;
    u8 valid;
    GpuDisplayInfo info;
    u16 *pixels; // 1024 x 512
};
constexpr u32 kDisplaySlots = 64;
constexpr size_t kVramBytes = 1024 * 512 * 2;
DisplayRingSlot s_disp_ring[kDisplaySlots];
u16 *s_disp_ring_px;
u8 s_capture_frozen;
int s_display_ring_on = -1; // PSX_DISPLAY_RING, read once

// Guest reads recorded for one frame.
struct DebugReadRecord {
    u8 kind; // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    u32 addr, val, pc, ra;
    u64 cyc;
};
constexpr u32 kReadRecords = 400000;
DebugReadRecord *s_rec_buf;
u32 s_rec_count, s_rec_overflow;
i64 s_rec_frame = -1;

const char *const kReadKinds[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};

const char *b(int v) { return v ? "true" : "false"; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// [SECTION] Ring rule --------------------------------------------------------------------------

u64 oldest_held() {
    return s_history_count > DEBUG_FRAME_HISTORY ? s_history_count - DEBUG_FRAME_HISTORY : 0;
}
bool frame_held(u64 n) { return debug_frame_history() && n >= oldest_held() && n < s_history_count; }
const DebugFrameRecord &record_of(u64 n) { return debug_frame_history()[n % DEBUG_FRAME_HISTORY]; }
// Held and holding that very frame (a record is overwritten 36,000 frames later).
const DebugFrameRecord *available(u64 n) {
    if (!frame_held(n)) return nullptr;
    const DebugFrameRecord &r = record_of(n);
    return r.frame == static_cast<u32>(n) ? &r : nullptr;
}

// The range members of frame_range and frame_timeseries; false once the request is answered.
bool frame_span(int id, const char *line, int *start, int *end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        debug_server_send_error(id, "missing start/end");
        return false;
    }
    if (static_cast<long long>(*end) - *start >= 200) {
        debug_server_send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

std::string words_json(const u32 *words, unsigned count) {
    std::string out = "[";
    char w[16];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", words[i]);
        out += w;
    }
    return out + "]";
}

void put_hex(std::string &out, u8 byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

} // namespace

u64 debug_frame_history_count(void) { return __atomic_load_n(&s_history_count, __ATOMIC_RELAXED); }

extern "C" {

// [SECTION] Start-up, recorders -----------------------------------------------------------------

void debug_read_records_alloc(void) {
    if (!s_rec_buf)
        s_rec_buf = static_cast<DebugReadRecord *>(std::calloc(kReadRecords, sizeof(DebugReadRecord)));
    s_history_count = 0;
}

int debug_display_ring_started(void) { return s_disp_ring_px != nullptr; }

int debug_display_ring_slot(u32 frame, const u16 **vram, GpuDisplayInfo *info) {
    if (!s_disp_ring_px) return 0;
    const DisplayRingSlot &slot = s_disp_ring[frame % kDisplaySlots];
    if (!slot.valid || slot.frame != frame || !slot.pixels) return 0;
    if (vram) *vram = slot.pixels;
    if (info) *info = slot.info;
    return 1;
}

int debug_display_ring_span(u32 *oldest, u32 *newest) {
    int valid = 0;
    u32 lo = 0, hi = 0;
    for (u32 i = 0; s_disp_ring_px && i < kDisplaySlots; ++i) {
        const DisplayRingSlot &slot = s_disp_ring[i];
        if (!slot.valid) continue;
        if (!valid || slot.frame < lo) lo = slot.frame;
        if (!valid || slot.frame > hi) hi = slot.frame;
        ++valid;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    return valid;
}

void debug_display_ring_set_frozen(int frozen) { s_capture_frozen = frozen ? 1 : 0; }
int debug_display_ring_frozen(void) { return s_capture_frozen; }

void debug_display_ring_reset_for_test(void) {
    std::free(s_disp_ring_px);
    s_disp_ring_px = nullptr;
    std::memset(s_disp_ring, 0, sizeof s_disp_ring);
}

void debug_record_frame_arm(i64 frame) {
    s_rec_frame = frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

void debug_snapshots_clear(void) {
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

void debug_server_record_frame(void) {
    DebugFrameRecord *ring = debug_frame_history();
    const CPUState *cpu = debug_cpu_ptr;
    if (!ring || !cpu) return;
    DebugFrameRecord &r = ring[s_frame_count % DEBUG_FRAME_HISTORY];
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<u32>(s_frame_count);
    r.verify_pass = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[12];
    r.cop0_cause = cpu->cop0[13];
    r.cop0_epc = cpu->cop0[14];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.display_x = static_cast<u16>(info.display_x);
    r.display_y = static_cast<u16>(info.display_y);
    r.display_w = static_cast<u16>(info.width);
    r.display_h = static_cast<u16>(info.height);
    r.display_disabled = static_cast<u8>(info.disabled != 0);
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = s_frame_count;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int s = 0; s < DEBUG_SNAPSHOTS; ++s) {
        r.snapshot_addr[s] = s_snapshot_addrs[s];
        if (!s_snapshot_active[s] || !s_snapshot_addrs[s]) continue;
        // Side-effect free: a snapshot over device registers reads as zeros.
        for (u32 i = 0; i < DEBUG_SNAPSHOT_BYTES; ++i)
            r.snapshot[s][i] = debug_guest_byte(s_snapshot_addrs[s] + i, 0);
    }
    if (s_display_ring_on < 0) {
        const char *v = std::getenv("PSX_DISPLAY_RING");
        s_display_ring_on = !v || !*v || v[0] != '0';
    }
    if (s_display_ring_on && !s_capture_frozen) {
        if (!s_disp_ring_px) s_disp_ring_px = static_cast<u16 *>(std::calloc(kDisplaySlots, kVramBytes));
        if (s_disp_ring_px) {
            DisplayRingSlot &slot = s_disp_ring[s_frame_count % kDisplaySlots];
            slot.frame = static_cast<u32>(s_frame_count);
            slot.valid = 0;
            slot.pixels = s_disp_ring_px + (s_frame_count % kDisplaySlots) * (kVramBytes / 2);
            if (!info.disabled && info.width && info.height) {
                gpu_timeline_note(
                    8, 0, (static_cast<u32>(info.display_y) << 16) | static_cast<u32>(info.display_x));
                slot.info = info;
                // The renderer's read-back is not built; the GPU's own VRAM is the picture.
                std::memcpy(slot.pixels, gpu_get_vram(), kVramBytes);
                slot.valid = 1;
            }
        }
    }
    // The host advances the counter right after: the record is of frame n, and the history
    // (and this fingerprint) already count the frame that follows.
    s_history_count = s_frame_count + 1;
    DebugFingerprintEntry &e = s_fp_ring[s_fp_head];
    e = {static_cast<u32>(s_history_count),
         s_fp.wr,
         s_fp.pc,
         s_fp.wc,
         s_fp.ws,
         s_fp.mmio,
         s_fp.mc,
         s_fp.sp,
         s_fp.sc,
         s_fp.qc,
         psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) % kFpRing;
    ++s_fp_total;
}

void debug_server_note_savestate_loaded(void) {
    if (!s_fp_reset_on_load) return;
    s_fp_reset_on_load = 0;
    s_fp = kFpStart;
    s_fp_head = 0;
    s_fp_total = 0;
}

// The reads recorder of the memory watches keeps its records here while the frame counter is
// at the armed frame.
void debug_read_record_push(u8 kind, u32 addr, u32 val, u32 pc, u32 ra, u64 cyc) {
    if (!s_rec_buf || s_rec_frame < 0 || static_cast<u64>(s_rec_frame) != s_frame_count) return;
    if (s_rec_count >= kReadRecords) {
        ++s_rec_overflow;
        return;
    }
    s_rec_buf[s_rec_count++] = {kind, addr, val, pc, ra, cyc};
}

// [SECTION] Frame history and snapshots ---------------------------------------------------------

void handle_history(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<unsigned long long>(s_history_count),
                          static_cast<unsigned long long>(oldest_held()),
                          static_cast<unsigned long long>(s_history_count ? s_history_count - 1 : 0));
}

void handle_get_frame(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    if (!frame_held(static_cast<u64>(frame))) return debug_server_send_error(id, "frame not in buffer");
    const DebugFrameRecord *r = available(static_cast<u64>(frame));
    if (!r) return debug_server_send_error(id, "frame record mismatch");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":%s}",
        id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat,
        r->i_mask, r->display_x, r->display_y, r->display_w, r->display_h, r->display_disabled,
        r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count,
        static_cast<unsigned long long>(r->total_dispatches), debug_escaped(r->last_func).c_str(),
        words_json(r->gpr, 32).c_str());
}

void handle_frame_range(int id, const char *line) {
    int start, end;
    if (!frame_span(id, line, &start, &end)) return;
    DebugListing list;
    debug_list_begin(&list, DEBUG_REPLY_CAP, 4, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (long long f = start; f <= end; ++f) {
        const char *sep = f > start ? "," : "";
        const DebugFrameRecord *r = available(static_cast<u64>(f));
        const bool added =
            r ? debug_list_add(&list,
                               "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                               "\"pad\":\"0x%04X\"}",
                               sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons)
              : debug_list_add(&list, "%s{\"frame\":%lld,\"available\":false}", sep, f);
        if (!added) break;
    }
    debug_list_end(&list, 0, "]");
}

void handle_frame_timeseries(int id, const char *line) {
    int start, end;
    if (!frame_span(id, line, &start, &end)) return;
    DebugListing list;
    debug_list_begin(&list, DEBUG_REPLY_CAP, 4, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (long long f = start; f <= end; ++f) {
        const char *sep = f > start ? "," : "";
        const DebugFrameRecord *r = available(static_cast<u64>(f));
        const bool added =
            r ? debug_list_add(&list,
                               "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                               "\"pad\":\"0x%04X\",\"dc\":%u}",
                               sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask,
                               r->pad_buttons, r->dispatch_count)
              : debug_list_add(&list, "%snull", sep);
        if (!added) break;
    }
    debug_list_end(&list, 0, "]");
}

void handle_first_failure(int id, const char *) {
    for (u64 n = oldest_held(); n < s_history_count; ++n)
        if (const DebugFrameRecord *r = available(n); r && r->verify_pass == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id,
                                         r->frame, r->diff_count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    if (!debug_frame_history()) return debug_server_send_error(id, "ring buffer not allocated");
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    const int len = clamp(json_get_int(line, "len", 1), 1, DEBUG_SNAPSHOT_BYTES);
    if (!frame_held(static_cast<u64>(frame))) return debug_server_send_error(id, "frame not in buffer");
    const DebugFrameRecord *r = available(static_cast<u64>(frame));
    if (!r) return debug_server_send_error(id, "frame record mismatch");
    for (int s = 0; s < DEBUG_SNAPSHOTS; ++s) {
        const u32 base = r->snapshot_addr[s];
        if (!base || addr < base ||
            static_cast<u64>(addr) + static_cast<u64>(len) > static_cast<u64>(base) + 128)
            continue;
        std::string hex;
        for (int i = 0; i < len; ++i)
            put_hex(hex, r->snapshot[s][addr - base + static_cast<u32>(i)]);
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, frame,
            addr, len, hex.c_str());
    }
    debug_server_send_error(id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(int id, const char *line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= DEBUG_SNAPSHOTS) return debug_server_send_error(id, "invalid slot (0-3)");
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    s_snapshot_addrs[slot] = addr;
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char *) {
    std::string list;
    char one[80];
    for (int s = 0; s < DEBUG_SNAPSHOTS; ++s) {
        std::snprintf(one, sizeof one, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s,
                      s_snapshot_addrs[s], s_snapshot_active[s]);
        list += one;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[%s]}", id, list.c_str());
}

void handle_frame_fingerprint(int id, const char *line) {
    if (json_get_int(line, "reset_on_load", 0) != 0) {
        s_fp_reset_on_load = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const int count = clamp(json_get_int(line, "count", 1024), 1, static_cast<int>(kFpRing));
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const u32 held = s_fp_total < kFpRing ? static_cast<u32>(s_fp_total) : kFpRing;
    const u32 oldest = s_fp_total <= kFpRing ? 0 : s_fp_head;
    DebugListing list;
    debug_list_begin(&list, 320u * static_cast<size_t>(count) + 512, 4,
                     "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                     static_cast<unsigned long long>(s_fp_total), held);
    int listed = 0;
    for (u32 k = 0; k < held && listed < count; ++k) {
        const DebugFingerprintEntry &e = s_fp_ring[(oldest + k) % kFpRing];
        if ((lo >= 0 && e.frame < static_cast<u32>(lo)) || (hi >= 0 && e.frame > static_cast<u32>(hi)))
            continue;
        using ull = unsigned long long;
        if (!debug_list_add(
                &list,
                "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%"
                "llu}",
                listed ? "," : "", e.frame, ull(e.wr), ull(e.pc), ull(e.wc), ull(e.ws), ull(e.mmio),
                ull(e.mc), ull(e.sp), ull(e.sc), ull(e.qc), ull(e.cyc)))
            break;
        ++listed;
    }
    debug_list_end(&list, 1, "]");
}

// [SECTION] Recorded reads ----------------------------------------------------------------------

void handle_record_frame(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    debug_record_frame_arm(frame < 0 ? -1 : frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(s_rec_frame),
                          static_cast<unsigned long long>(s_frame_count));
}

void handle_record_frame_dump(int id, const char *line) {
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int count = clamp(json_get_int(line, "count", 1500), 1, 4000);
    const int kind = json_get_int(line, "kind", -1);
    const u32 stored = s_rec_buf ? (s_rec_count < kReadRecords ? s_rec_count : kReadRecords) : 0;
    DebugListing list;
    debug_list_begin(
        &list, 160u * static_cast<size_t>(count) + 512, 4,
        "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, offset);
    int listed = 0;
    for (u32 i = static_cast<u32>(offset); i < stored && listed < count; ++i) {
        const DebugReadRecord &r = s_rec_buf[i];
        if (kind >= 0 && r.kind != kind) continue;
        if (!debug_list_add(
                &list,
                "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                listed ? "," : "", static_cast<int>(i), r.kind <= 4 ? kReadKinds[r.kind] : "?", r.addr, r.val,
                r.pc, r.ra, static_cast<unsigned long long>(r.cyc)))
            break;
        ++listed;
    }
    debug_list_end(&list, 1, "]");
}

void handle_record_reads_dump(int id, const char *line) {
    const int offset = json_get_int(line, "offset", 0);
    const int count = clamp(json_get_int(line, "count", 1500), 1, 4000);
    const u32 stored = s_rec_buf ? (s_rec_count < kReadRecords ? s_rec_count : kReadRecords) : 0;
    DebugListing list;
    debug_list_begin(&list, 112u * static_cast<size_t>(count) + 512, 4,
                     "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                     static_cast<long long>(s_rec_frame), s_rec_count, offset);
    int seen = 0, listed = 0;
    for (u32 i = 0; i < stored && listed < count; ++i) {
        const DebugReadRecord &r = s_rec_buf[i];
        if (r.kind != 3 || seen++ < offset) continue;
        if (!debug_list_add(&list, "%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                            listed ? "," : "", static_cast<int>(i), r.addr, r.val, r.pc))
            break;
        ++listed;
    }
    debug_list_end(&list, 1, "]");
}

// [SECTION] CPU, memory and VRAM ----------------------------------------------------------------

void handle_get_registers(int id, const char *) {
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return debug_server_send_error(id, "no cpu");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":%s,\"hi\":\"0x%08X\",\"lo\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
        "\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        id, static_cast<unsigned long long>(s_frame_count), words_json(cpu->gpr, 32).c_str(), cpu->hi,
        cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, cpu->pc);
}

void handle_read_ram(int id, const char *line) {
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    const int ram = static_cast<int>(static_cast<u32>(g_psx_ram_size));
    const int len = clamp(json_get_int(line, "len", 1), 1, ram);
    int via_load = 0;
    if (!debug_guest_read_gate(id, line, addr, static_cast<u32>(len), &via_load)) return;
    char head[96];
    const int n = std::snprintf(
        head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    // Filled in place in the reply: a 2 MiB read is four million digits.
    char *out = debug_server_reply_line(static_cast<size_t>(n) + 2 * static_cast<size_t>(len) + 2);
    if (!out) return;
    std::memcpy(out, head, static_cast<size_t>(n));
    out += n;
    const auto put = [&out](u8 byte) {
        static const char kDigits[] = "0123456789abcdef";
        out[0] = kDigits[byte >> 4];
        out[1] = kDigits[byte & 15];
        out += 2;
    };
    u32 i = 0;
    if (!via_load) // whole words where they lie aligned: one peek for four bytes
        for (; i < static_cast<u32>(len) && ((addr + i) & 3u); ++i)
            put(debug_guest_byte(addr + i, 0));
    for (; !via_load && i + 4 <= static_cast<u32>(len); i += 4) {
        const u32 w = debug_guest_word(addr + i, 0);
        for (int k = 0; k < 4; ++k)
            put(static_cast<u8>(w >> (8 * k)));
    }
    for (; i < static_cast<u32>(len); ++i)
        put(debug_guest_byte(addr + i, via_load));
    out[0] = '"';
    out[1] = '}';
}

void handle_write_ram(int id, const char *line) {
    u32 addr = 0, val = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    if (!debug_get_hex(line, "val", &val)) return debug_server_send_error(id, "missing val");
    if (!debug_guest_write_gate(id, line, addr)) return;
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

void handle_mem_words(int id, const char *line) {
    u32 addr = 0;
    if (!debug_get_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    const int count = clamp(json_get_int(line, "count", 16), 1, 256);
    int via_load = 0;
    if (!debug_guest_read_gate(id, line, addr, 4u * static_cast<u32>(count), &via_load)) return;
    u32 words[256];
    for (int i = 0; i < count; ++i)
        words[i] = debug_guest_word(addr + 4u * static_cast<u32>(i), via_load);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":%s}", id, addr,
                          words_json(words, static_cast<unsigned>(count)).c_str());
}

void handle_vram_peek(int id, const char *line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int w = clamp(json_get_int(line, "w", 8), 1, 128), h = clamp(json_get_int(line, "h", 1), 1, 128);
    std::string hex;
    hex.reserve(static_cast<size_t>(w * h * 4));
    char px[8];
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Far outside VRAM, as beyond its edge, the halfword reads 0.
            const long long vx = static_cast<long long>(x) + i, vy = static_cast<long long>(y) + j;
            const bool inside = vx >= 0 && vx < 1024 && vy >= 0 && vy < 512;
            std::snprintf(px, sizeof px, "%04x",
                          inside ? gpu_vram_peek(static_cast<int>(vx), static_cast<int>(vy)) : 0);
            hex += px;
        }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x,
                          y, w, h, hex.c_str());
}

// [SECTION] Save states, snapshots of the safe point and rewind -----------------------------------

void handle_savestate(int id, const char *line) {
    constexpr int kSlots = 12;
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0) return debug_server_send_error(id, "missing slot");
    if (slot >= kSlots) {
        char message[64];
        std::snprintf(message, sizeof message, "slot %d out of range (0..%d)", slot, kSlots - 1);
        return debug_server_send_error(id, message);
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return debug_server_send_error(id, "missing op");
    const bool save = !std::strcmp(op, "save");
    if (!save && std::strcmp(op, "load")) return debug_server_send_error(id, "op must be save|load");
    int queued;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host())
            return debug_server_send_error(id, "savestate refused (netplay guest; host-only)");
        queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!queued)
        return debug_server_send_error(id, "savestate request refused (LLE run cannot load states; check "
                                           "slot / configuration / netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char *) {
    std::string members;
    if (!debug_json_text(members, 256, savestate_status_json))
        return debug_server_send_error(id, "reply too large");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members.empty() ? "" : ",", members.c_str());
}

void handle_snapshot_status(int id, const char *) {
    const u32 pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,"
                          "\"pc\":\"0x%08X\",\"safe\":%s}",
                          id, b(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
                          static_cast<int>(psx_irq_resume_context_snapshot_site()), pc,
                          b(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void handle_rewind_status(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
        b(psx_rewind_enabled()), b(psx_rewind_is_open()), b(psx_rewind_title_blocked()),
        static_cast<unsigned>(psx_rewind_snap_count()));
}

} // extern "C"
