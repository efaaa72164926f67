// The PC probe table (up to 16 guest code addresses with a slot of counters each, filled from a
// text list and five built-in lists of the intro sequence, armed at start-up or by pc_probe_arm),
// and its three commands. Nothing in this build records into the slots: they report the
// addresses they were given.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "debug_internal.h"
#include "debug_probe.h"
#include "debug_text.h"

namespace {

struct PcProbeSlot {
    u32 pc; // physical; 0 = empty
    u64 count;
    u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    u32 t0_zero, t0_nonzero;
};

constexpr int kProbeSlots = 16;
PcProbeSlot s_pc_probe[kProbeSlots];
int s_pc_probe_n;
int s_pc_probe_armed;
u32 s_pc_probe_sample_max = 32;

void probe_add(u32 v) {
    const u32 p = v & 0x1FFFFFFFu;
    if (p == 0) return;
    for (int i = 0; i < s_pc_probe_n; ++i)
        if (s_pc_probe[i].pc == p) return;
    if (s_pc_probe_n < kProbeSlots) s_pc_probe[s_pc_probe_n++].pc = p;
}

template <size_t N> void probe_add_all(const u32 (&list)[N]) {
    for (u32 v : list)
        probe_add(v);
}

void probe_clear() {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
}

} // namespace

extern "C" {

// [SECTION] Table and presets ------------------------------------------------------------------

void pc_probe_reset(u32 sample_max) {
    probe_clear();
    s_pc_probe_sample_max = sample_max;
}

void pc_probe_parse_list(const char *list) {
    if (!list || !*list) return;
    char copy[512];
    std::strncpy(copy, list, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char *save = nullptr;
    for (char *tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        probe_add(static_cast<u32>(std::strtoul(tok, nullptr, 0)));
}

void pc_probe_arm_qv_intro_defaults(void) {
    static const u32 k[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
    probe_add_all(k);
}
void pc_probe_arm_qv_intro_ot_defaults(void) {
    static const u32 k[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
    probe_add_all(k);
}
void pc_probe_arm_qv_intro_wood_defaults(void) {
    static const u32 k[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
    probe_add_all(k);
}
void pc_probe_arm_qv_intro_depth_defaults(void) {
    static const u32 k[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
    probe_add_all(k);
}
void pc_probe_arm_qv_intro_wood_dl_defaults(void) {
    static const u32 k[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
    probe_add_all(k);
}

void pc_probe_arm_preset(int which) {
    switch (which) {
    case 0:
        break;
    case 2:
        pc_probe_arm_qv_intro_ot_defaults();
        break;
    case 3:
        pc_probe_arm_qv_intro_wood_defaults();
        break;
    case 4:
        pc_probe_arm_qv_intro_depth_defaults();
        break;
    case 5:
        pc_probe_arm_qv_intro_wood_dl_defaults();
        break;
    default:
        pc_probe_arm_qv_intro_defaults();
        break;
    }
}

int pc_probe_count(void) { return s_pc_probe_n; }
void pc_probe_set_armed(int on) { s_pc_probe_armed = on ? 1 : 0; }
u32 pc_probe_pc(int slot) { return slot >= 0 && slot < s_pc_probe_n ? s_pc_probe[slot].pc : 0; }

// [SECTION] Commands ---------------------------------------------------------------------------

void handle_pc_probe_arm(int id, const char *line) {
    probe_clear();
    s_pc_probe_sample_max = static_cast<u32>(debug_clamp(json_get_int(line, "n", 32), 1, 64));
    // A member that is not a number reads as 0, which selects no preset.
    const int qv = json_get_int(line, "qv_intro", 0);
    pc_probe_arm_preset(qv);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    if (s_pc_probe_n == 0)
        return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or qv_intro=1..5");
    s_pc_probe_armed = 1;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qv_intro\":%d}", id,
        s_pc_probe_n, s_pc_probe_sample_max, qv);
}

// The head, each slot in use (a comma before all but the first), the samples and the closing
// go out as lines of their own.
void handle_pc_probe_dump(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,"
        "\"slots\":[",
        id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max);
    for (int i = 0; i < s_pc_probe_n; ++i) {
        const PcProbeSlot &s = s_pc_probe[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":"
            "\"0x%08X\",\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":%u,"
            "\"last_depth\":%u,\"last_ot_base\":\"0x%08X\",\"last_ot_index\":%u,\"last_frame\":%u}",
            i ? "," : "", s.pc, static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0,
            s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char *) {
    probe_clear();
    send_ok(id);
}

} // extern "C"
