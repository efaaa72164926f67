// The debug commands of the modified-code path (game code run from RAM that no longer matches
// its translation): its counters and per-PC table, its one-record logs and their two dump files,
// the instruction-log freeze, the register snapshots and watches, the call/return window and the
// freeze check that gathers where a stalled guest is stuck. The logs and snapshots that nothing
// in this build fills are kept here and answer as they stand.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "sio.h"

// The modified-code path's own records, which its header does not export.
extern u32 g_dirty_safe_resume_pc;
// No shared header checks these declarations, so their types must be kept equal to the definitions
// by hand.
extern u64 g_sentinel_reach_traps;
extern u32 g_sentinel_reach_async;
extern u64 g_async_rfe_fire_count;
// The layout is repeated here and has to match the definition field for field; a different order
// would make handle_freeze_check read one value under another's name. That command sends all the
// fields but latched.
struct PsxPcZeroLatch {
    u32 latched;
    u32 pc, r31, in_exception, async_rfe_resume_pc, safe_resume_pc;
};
extern PsxPcZeroLatch g_pczero_latched;

namespace {

using ull = unsigned long long;

// One-record logs nothing in this build writes: their counts stay 0.
struct DirtyBlockRecord {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
// Unlike a block record, a flow record keeps the PC it came from as well as the target, and has no
// t0 to t2.
struct DirtyFlowRecord {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
};
// Static storage starts as zeros. The sequence counter beside each record decides whether it
// counts as held, so an empty log is told from a record of zeros.
DirtyBlockRecord s_block_log;
u64 s_block_log_seq;
DirtyFlowRecord s_flow_log;
u64 s_flow_log_seq;

// Set and reported by the gate and freeze-target commands below. They have internal linkage, so
// code in other source files cannot read them by name.
u32 s_insn_freeze_on_target, s_insn_gate_lo, s_insn_gate_hi;
// Shared by the two snapshots, which give the two extra words different meanings. valid tells
// whether the rest was captured.
struct RegSnapshot {
    i32 valid;
    u32 pc, insn, extra_a, extra_b;
    u32 gpr[32];
};
RegSnapshot s_freeze_snap;  // extra_a: the TCB
RegSnapshot s_ra_load_snap; // extra_a: ra before the load, extra_b: the source address
u32 s_ra_load_watch;
// The watch counts as armed while hi is above lo. No separate flag exists, so the three zeros at
// start mean it is off.
u32 s_s3_smear_lo, s_s3_smear_hi, s_s3_smear_excl;
i32 s_s3_smear_valid;
u32 s_s3_smear_pc, s_s3_smear_insn, s_s3_smear_old, s_s3_smear_new, s_s3_smear_tgt, s_s3_smear_frame;

// In MIPS register number order, because the position is the index into gpr: 29 is sp and 31 is
// ra. Reordering the names would mislabel the values.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

u32 hex_or(const char *line, const char *name, u32 fallback) {
    // Relies on debug_get_hex leaving v alone when the member is missing, which is how the
    // fallback comes through.
    u32 v = fallback;
    debug_get_hex(line, name, &v);
    return v;
}

// Writes the object without a key. The caller has ended its text with "regs": and adds the closing
// brace of the reply afterwards.
void regs_object(DebugText &t, const u32 *gpr) {
    t.s += "{";
    for (int i = 0; i < 32; ++i)
        t.f("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    t.s += "}";
}

// The freeze log's one record as it is known: the marker's PC, target and frame.
bool insn_log_held() { return g_dirty_ram_insn_log.seq > 0; }

// Needs a held record: the stored count is one above the record's number, so 1 prints as 0, while
// a count of 0 would wrap to 18446744073709551615. Both users check insn_log_held() first.
void insn_file_object(DebugText &t) {
    const PsxDirtyInsnLogRecord &r = g_dirty_ram_insn_log;
    t.f("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x00000000\",\"next_pc\":\"0x00000000\",\"target\":\"0x%"
        "08X\","
        "\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\",\"sp\":\"0x00000000\",\"ra\":"
        "\"0x00000000\","
        "\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":"
        "\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\",\"t2\":"
        "\"0x00000000\","
        "\"frame\":%u,\"transferred\":0}",
        static_cast<ull>(r.seq - 1), r.pc, r.target, r.frame);
}

// Prints the stored sequence number as it is, without the step down by one that insn_file_object
// makes.
void block_file_object(DebugText &t) {
    const DirtyBlockRecord &r = s_block_log;
    t.f("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
        "\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":"
        "%u}",
        static_cast<ull>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
}

// A dump file: "[", the log's records (at most one), "]\n", under the debug folder.
void dump_file(int id, const char *line, const char *default_name, bool held, void (*object)(DebugText &)) {
    char path[512];
    // A missing path takes the command's default name. The copy is cut to the 511 characters that
    // fit.
    if (!json_get_str(line, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", default_name);
    DebugText file;
    file.s = "[";
    // The record is written just when the log holds one; otherwise the file is "[]" and a line
    // break, still a valid empty array.
    if (held) object(file);
    file.s += "]\n";
    // Three of the results answer with an error and return. Success falls through to the reply, so
    // a new result needs a case of its own or it would be reported as written.
    switch (debug_file_write(path, file.s)) {
    case DebugFileResult::written:
        break;
    case DebugFileResult::refused:
        return debug_server_send_error(id, "path must stay inside the debug folder");
    case DebugFileResult::open_failed:
        return debug_server_send_error(id, "open failed");
    case DebugFileResult::write_failed:
        return debug_server_send_error(id, "write failed");
    }
    // The path escaped can pass a formatted piece's room: appended whole.
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"file\":\"", id);
    t.s += debug_escaped(path);
    t.f("\",\"entries\":%d}", held ? 1 : 0);
    t.send(true);
}

void bitmap_words(DebugText &t, const char *name, u32 (*word)(u32), u32 n, size_t limit, bool *cut) {
    t.f(",\"%s\":[", name);
    for (u32 i = 0; i < n; ++i) {
        // The test on i lets the first word out even when the text is already past the limit, so
        // an array of at least one word is not empty. The flag is set here and not cleared, which
        // lets several calls and the per-PC table share it.
        if (i && t.s.size() > limit) {
            *cut = true;
            break;
        }
        t.f("%s\"0x%08X\"", i ? "," : "", word(i));
    }
    t.s += "]";
}

void callret_disarm() {
    // Equal bounds make an empty window. Setting the count to 0 also drops what was recorded from
    // the listing, because the listing counts back from it.
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

} // namespace

extern "C" {

// [SECTION] Counters and the per-PC table ------------------------------------------------------

void handle_dirty_ram_stats(int id, const char *line) {
    // The mask removes the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
    // Table addresses are masked the same way below, and a bound matches whichever segment it was
    // written in.
    const u32 lo = hex_or(line, "lo", 0) & 0x1FFFFFFFu;
    // Without hi the bound stays above every masked address. A given hi is masked like lo:
    // 0x80200000 ends the range before 0x00200000.
    u32 hi = 0xFFFFFFFFu;
    if (debug_get_hex(line, "hi", &hi)) hi &= 0x1FFFFFFFu;
    const int skip_member = json_get_int(line, "skip", 0);
    // A negative skip counts as 0; cast to u64 directly it would pass over the whole table.
    const u64 skip = skip_member > 0 ? static_cast<u64>(skip_member) : 0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, static_cast<ull>(g_dirty_ram_blocks_run), static_cast<ull>(g_dirty_ram_insns_run),
        static_cast<ull>(g_dirty_ram_aborts), static_cast<ull>(g_dirty_ram_guard_yields),
        static_cast<ull>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    u64 matching = 0, emitted = 0;
    bool cut = false;
    for (const PsxDirtyPcRecord &r : g_dirty_ram_pc_table) {
        const u32 p = r.pc & 0x1FFFFFFFu;
        // Entries with no PC or no count are unused slots and are left out. lo is inclusive and hi
        // exclusive.
        if (r.pc == 0 || r.entries == 0 || p < lo || p >= hi) continue;
        // Matches are counted before the skip is applied, so the total covers skipped entries too.
        // With a skip of 10 the first ten matches raise the count and the eleventh is the first
        // one written.
        if (matching++ < skip) continue;
        if (t.s.size() > 63487) {
            // Goes on instead of leaving the loop: the remaining entries are not written but still
            // counted, so per_pc_matching stays complete and a client can ask again with a larger
            // skip.
            cut = true;
            continue;
        }
        // Two names cross over here: the reply's "hits" is the record's entries, and the reply's
        // "entries" is its fresh count.
        t.f("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
            "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
            emitted ? "," : "", r.pc, static_cast<ull>(r.entries), static_cast<ull>(r.insns),
            static_cast<ull>(r.fresh), r.resident_crc, r.crc_flag, r.r31);
        ++emitted;
    }
    // The skipped number cannot exceed the matches: a skip of 50 with 30 matches reports 30.
    t.f("],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu",
        static_cast<ull>(matching), static_cast<ull>(matching < skip ? matching : skip),
        static_cast<ull>(emitted));
    const u32 words = dirty_ram_get_bitmap_word_count();
    // The three bitmaps use the same word count and the same limit, 1,984 bytes above that of the
    // table, so a table that was cut still leaves some room for words.
    bitmap_words(t, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words, 65471, &cut);
    // Both outputs start at zero, so values the call does not fill print as 0.
    u64 mismatches = 0;
    PsxTextMismatchRecord last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    t.f(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%"
        "08X\","
        "\"text_exact_last_live\":\"0x%02X\",\"text_exact_last_ref\":\"0x%02X\"",
        static_cast<ull>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
        static_cast<ull>(mismatches), last.range_lo, last.range_len, last.mismatch, last.live, last.ref);
    bitmap_words(t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words, 65471, &cut);
    bitmap_words(t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words, 65471, &cut);
    // Present just when the table or a bitmap lost something; clients have to take its absence as
    // a complete reply.
    if (cut) t.s += ",\"truncated\":true";
    t.s += "}";
    t.send(true);
}

void handle_dirty_ram_unsupported(int id, const char *) {
    const PsxLastUnsupported &u = g_dirty_last_unsupported;
    DebugText t;
    // A null reason becomes an empty text, since it cannot go into a std::string. The escaped
    // string is a temporary that lives to the end of this call, so its c_str() must not be kept
    // beyond it.
    t.f("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%"
        "08X\","
        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%llu,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
        "\"reason\":"
        "\"%s\"}",
        id, static_cast<ull>(g_dirty_ram_aborts), static_cast<ull>(g_dirty_ram_unsupported_midblock),
        u.entry_pc, u.r31, u.r29, static_cast<ull>(u.insns), u.pc, u.insn,
        debug_escaped(u.reason ? u.reason : "").c_str());
    t.send(true);
}

// [SECTION] One-record logs and their files ----------------------------------------------------

void handle_dirty_block_log(int id, const char *line) {
    // The window includes lo and excludes hi. With neither given it runs from 0 up to, but not
    // including, 0xFFFFFFFF.
    const u32 lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    const DirtyBlockRecord &r = s_block_log;
    // The sequence test comes first because the zeroed record of an empty log has target 0, which
    // lies inside the default window. total and available are sent whatever the filter says.
    const bool emit = s_block_log_seq > 0 && r.target >= lo && r.target < hi;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%"
        "08X\","
        "\"entries\":[",
        id, static_cast<ull>(s_block_log_seq), s_block_log_seq > 0, lo, hi);
    if (emit)
        t.f("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":"
            "\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%"
            "08X\","
            "\"frame\":%u}",
            static_cast<ull>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
    t.f("],\"emitted\":%d}", emit ? 1 : 0);
    t.send(true);
}

void handle_dirty_flow_log(int id, const char *line) {
    const u32 lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    const DirtyFlowRecord &r = s_flow_log;
    // Filters on the target, as the block log does; the record's own PC is printed but not
    // compared.
    const bool emit = s_flow_log_seq > 0 && r.target >= lo && r.target < hi;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%"
        "08X\","
        "\"entries\":[",
        id, static_cast<ull>(s_flow_log_seq), s_flow_log_seq > 0, lo, hi);
    if (emit)
        t.f("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":"
            "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            static_cast<ull>(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    t.f("],\"emitted\":%d}", emit ? 1 : 0);
    t.send(true);
}

// The log keeps the marker's PC, target and frame; the registers it does not keep read 0, so a
// changed_only request (s0 before and after differ) lists nothing.
void handle_dirty_insn_log(int id, const char *line) {
    const u32 lo = hex_or(line, "pc_lo", 0), hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    const int changed_only = json_get_int(line, "changed_only", 0) != 0;
    const PsxDirtyInsnLogRecord &r = g_dirty_ram_insn_log;
    // Here the window is compared with the record's PC. emit includes the held test, which
    // insn_file_object below requires.
    const bool emit = insn_log_held() && r.pc >= lo && r.pc < hi && !changed_only;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, static_cast<ull>(r.seq), insn_log_held(), lo, hi, changed_only);
    if (emit) {
        // The object ends with its closing brace, and the pop_back below depends on that being the
        // last character. It is removed so that the extra members land inside the same object, and
        // the appended text closes it again.
        insn_file_object(t);
        t.s.pop_back(); // the reply's record adds what the file leaves out
        t.s += ",\"at\":\"0x00000000\",\"k0\":\"0x00000000\",\"k1\":\"0x00000000\",\"current_tcb\":"
               "\"0x00000000\","
               "\"task_ptr\":\"0x00000000\",\"task_mode\":\"0x00000000\",\"task_submode\":\"0x00000000\"}";
    }
    t.f("],\"emitted\":%d}", emit ? 1 : 0);
    t.send(true);
}

void handle_dirty_insn_dump_file(int id, const char *line) {
    // The file gets the held record without the PC window or changed_only of the log command.
    dump_file(id, line, "dirty_insn_log.json", insn_log_held(), insn_file_object);
}

void handle_dirty_block_dump_file(int id, const char *line) {
    // Whether there is a record is judged by the sequence counter, as in handle_dirty_block_log,
    // but the target window does not apply to the file.
    dump_file(id, line, "dirty_block_log.json", s_block_log_seq > 0, block_file_object);
}

// [SECTION] Instruction freeze, gates and snapshots --------------------------------------------

void handle_dirty_insn_gate(int id, const char *line) {
    // The bounds are set one by one. A missing one keeps its earlier value, so a request without
    // members just reports the gate. The addresses are stored unmasked, unlike the freeze address.
    debug_get_hex(line, "lo", &s_insn_gate_lo);
    debug_get_hex(line, "hi", &s_insn_gate_hi);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, s_insn_gate_lo,
        s_insn_gate_hi);
    t.send(true);
}

void handle_insn_freeze(int id, const char *line) {
    u32 addr = 0;
    // Stored without its segment bits. When addr is missing the earlier address stays, but the
    // lines below still start the count again, so the command re-arms the same place.
    if (debug_get_hex(line, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    g_insn_freeze_nth = static_cast<u32>(json_get_int(line, "nth", 1));
    // The hits restart with the new setting and the log is released; an old count would otherwise
    // be carried over to the new address.
    g_insn_freeze_hits = 0;
    g_insn_log_frozen = 0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
        g_insn_freeze_nth);
    t.send(true);
}

void handle_insn_freeze_status(int id, const char *) {
    DebugText t;
    // Changes nothing, so it can be polled. insn_log_seq is the raw count, one above the number
    // shown in the log entry.
    t.f("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_"
        "seq\":"
        "%llu}",
        id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_hits, g_insn_log_frozen,
        static_cast<ull>(g_dirty_ram_insn_log.seq));
    t.send(true);
}

void handle_insn_freeze_target(int id, const char *line) {
    debug_get_hex(line, "target", &s_insn_freeze_on_target);
    // Shares this flag with handle_insn_freeze, so setting a target also releases a log frozen by
    // address. The snapshot is marked empty as well, even when no target was given.
    g_insn_log_frozen = 0;
    s_freeze_snap.valid = 0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_insn_freeze_on_target);
    t.send(true);
}

void handle_insn_freeze_snapshot(int id, const char *) {
    const RegSnapshot &s = s_freeze_snap;
    DebugText t;
    // All registers are sent whether or not a snapshot is held, so a client has to check valid
    // first. The target is the present setting and not part of the snapshot.
    t.f("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
        "\"target\":"
        "\"0x%08X\",\"regs\":",
        id, s.valid, s.pc, s.insn, s.extra_a, s_insn_freeze_on_target);
    regs_object(t, s.gpr);
    t.s += "}";
    t.send(true);
}

void handle_s3_smear_watch(int id, const char *line) {
    u32 lo = 0;
    // lo decides whether this is a setting or a query. lo without hi stores an upper bound of 0,
    // which cannot lie above lo, and so turns the watch off.
    if (debug_get_hex(line, "lo", &lo)) {
        s_s3_smear_lo = lo;
        s_s3_smear_hi = hex_or(line, "hi", 0);
        s_s3_smear_excl = hex_or(line, "excl", 0);
        // Clears just the mark; the other fields keep their old values until something overwrites
        // them, so they mean nothing while valid is 0.
        s_s3_smear_valid = 0;
    }
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
        "\"valid\":%d,"
        "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":"
        "\"0x%08X\","
        "\"frame\":%u}",
        id, s_s3_smear_hi > s_s3_smear_lo ? "true" : "false", s_s3_smear_lo, s_s3_smear_hi, s_s3_smear_excl,
        s_s3_smear_valid, s_s3_smear_pc, s_s3_smear_insn, s_s3_smear_old, s_s3_smear_new, s_s3_smear_tgt,
        s_s3_smear_frame);
    t.send(true);
}

void handle_ra_load_watch(int id, const char *line) {
    // A new value marks the snapshot empty so that it is not taken for a load of the new one.
    // Without a value the command reports the watch as it stands.
    if (debug_get_hex(line, "value", &s_ra_load_watch)) s_ra_load_snap.valid = 0;
    const RegSnapshot &s = s_ra_load_snap;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
        id, s_ra_load_watch, s.valid, s.pc, s.insn, s.extra_a, s.extra_b);
    regs_object(t, s.gpr);
    t.s += "}";
    t.send(true);
}

// [SECTION] Call/return window -----------------------------------------------------------------

void handle_callret_watch(int id, const char *line) {
    char disarm[16];
    // The member is read as text first and must be present. "true" or a nonzero number disarms;
    // "false" or 0 matches neither and goes on to the cases below.
    if (json_get_str(line, "disarm", disarm, sizeof disarm) &&
        (std::strcmp(disarm, "true") == 0 || json_get_int(line, "disarm", 0) != 0)) {
        callret_disarm();
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":"
                                     "\"0x00000000\"}",
                                     id);
    }
    u32 lo = 0, hi = 0;
    // Both bounds are read before anything is decided, because which of them are present picks the
    // case: both set the window, a nonzero lo alone is an error, lo 0 alone disarms, and no lo
    // (even with hi given) lists the ring.
    const bool has_lo = debug_get_hex(line, "lo", &lo), has_hi = debug_get_hex(line, "hi", &hi);
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        // Starts the record over, so the listing does not mix calls from the earlier window with
        // those of the new one.
        g_callret_seq = 0;
        // Asked after the bounds are stored, so the answer is about the new window. Equal or
        // reversed bounds are stored too, and the reply then carries the note that nothing is
        // recorded.
        const bool armed = callret_armed() != 0;
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo, hi,
            armed ? "true" : "false", armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    // Nothing has been written at this point, so the reply shows the window still in force and not
    // the lo that was sent.
    if (has_lo && lo != 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without "
                                     "hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                     "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                                     "stop; window left unchanged\"}",
                                     id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
    if (has_lo) {
        callret_disarm();
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":"
                                     "\"0x00000000\",\"note\":\"disarmed (legacy lo=0 spelling; prefer "
                                     "disarm=true)\"}",
                                     id);
    }
    // The ring keeps 64 records. A count of 100 lists 36 to 99, whose slots run from 36 to 63 and
    // then from 0 to 35; the mask in the loop must match that size.
    const u64 seq = g_callret_seq, n = seq < 64 ? seq : 64;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":"
        "[",
        id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, static_cast<ull>(seq));
    for (u64 s = seq - n; s < seq; ++s) {
        const PsxCallretRecord &r = g_callret_ring[s & 63];
        // s + n equals seq for the first record alone, which therefore gets no comma. Members
        // ending in _b are the registers stored for the call and those in _a the end_ fields;
        // "path" is the outcome and "dexc" is freeze_cycles.
        t.f("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
            "\"ra_b\":"
            "\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_"
            "a\":"
            "\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
            "\"esc\":%u,"
            "\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            s + n == seq ? "" : ",", static_cast<ull>(r.cycle), r.frame, r.call_pc, r.target, r.outcome,
            r.r29, r.r31, r.r16, r.r19, r.end_pc, r.end_r31, r.end_r29, r.end_r16, r.end_r19, r.end_r2,
            r.call_bail, r.rfe_escape_pending, r.exc_escape_reason, r.in_exception, r.static_hits,
            r.blocks_run, r.freeze_cycles, r.func_addr);
    }
    t.s += "]}";
    t.send(false);
}

// [SECTION] Freeze check -----------------------------------------------------------------------

void handle_freeze_check(int id, const char *line) {
    // The clamped window is sent back in the reply and selects nothing here: the history at the
    // end is an empty list.
    const int window = debug_clamp(json_get_int(line, "window", 256), 1, 65536);
    // The diagnostics come back through pointers, so the outputs are set to zero beforehand and a
    // value left unfilled prints as 0.
    u64 checks = 0, exc_entries = 0, reentry = 0;
    u32 dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &exc_entries, &reentry);
    int sio_pending = 0, sio_countdown = 0, sio_card = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);
    const PsxSioIrqRecord *ring = nullptr;
    // The ring call needs both outputs, but the reply uses just its returned total.
    u32 next = 0;
    const u32 sio_irqs = sio_get_irq_ring(&ring, &next);
    const PsxPcZeroLatch &z = g_pczero_latched;
    DebugText t;
    // The reply is one object built in pieces. This one opens it without closing it, the later
    // ones begin with a comma, and the last adds the brace, so a new piece belongs between them.
    t.f("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\"", id,
        g_debug_current_func_addr, g_debug_last_store_pc);
    t.f(",\"total_checks\":%llu,\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%u,"
        "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu",
        static_cast<ull>(checks), dispatches, in_exc, cooldown, static_cast<ull>(exc_entries),
        static_cast<ull>(reentry));
    t.f(",\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
        "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"",
        sio_pending, sio_countdown, sio_stat, sio_ctrl, sio_card, i_stat, i_mask);
    // The core counts fired asynchronous returns only; the arming count is not kept apart.
    t.f(",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\"",
        g_async_rfe_resume_pc, g_dirty_safe_resume_pc, 0ull, static_cast<ull>(g_async_rfe_fire_count),
        static_cast<ull>(g_sentinel_reach_dirty), static_cast<ull>(g_sentinel_reach_traps),
        g_sentinel_reach_async);
    t.f(",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_"
        "yields\":%llu",
        static_cast<ull>(g_dirty_ram_blocks_run), static_cast<ull>(g_dirty_ram_insns_run),
        static_cast<ull>(g_dirty_ram_aborts), static_cast<ull>(g_dirty_ram_guard_yields));
    t.f(",\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%"
        "08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_"
        "imask\":"
        "\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u",
        static_cast<ull>(g_slice_fired), static_cast<ull>(g_slice_irq_taken), g_slice_last_block,
        g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
        g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
    // fn_entry_total is a fixed 0, while the other members of this piece are asked from the serial
    // port code one by one.
    t.f(",\"fn_entry_total\":0,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,"
        "\"mc_read_done\":%u,\"tx_writes\":%u",
        sio_irqs, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(),
        sio_get_tx_writes());
    // The pause, step, run, client and recent-function members are constants that keep their place
    // in the reply. The cycle count, the frame count and the window are the values that vary.
    t.f(",\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
        "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":"
        "\"0x00000000\","
        "\"recent_total\":0",
        static_cast<ull>(psx_get_cycle_count()), static_cast<ull>(s_frame_count), window);
    // The number of events has its own counter, and the addresses come from the latched record.
    // Read the record together with the count: zeros in it are not an event by themselves.
    t.f(",\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
        "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\"",
        static_cast<ull>(g_pczero_count), z.pc, z.r31, z.in_exception, z.async_rfe_resume_pc,
        z.safe_resume_pc);
    t.f(",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%"
        "llu,"
        "\"hist\":[]}",
        static_cast<ull>(g_nestgate_depth), static_cast<ull>(g_nestgate_rfepend),
        static_cast<ull>(g_nestgate_escreason), static_cast<ull>(g_nestgate_iec));
    t.send(false);
}

} // extern "C"
