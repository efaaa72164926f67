// Instruction patch sites: the game description's draw-distance clamps and mod immediate-operand
// sites, installed once at start-up into sorted arrays that the interpreter searches for the
// instructions it runs, and the per-session selections that mods make for the immediate groups.
#include "core/patch_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

int g_psx_draw_distance_clamp;
// Derived value: 1 only while the switch is on and at least one site is installed. Both inputs
// change through functions that call update_clamp_live afterwards.
int g_psx_draw_distance_clamp_live;
int g_psx_mod_immediate_live;

// Sorted by address; addresses physical.
static PSXDrawDistanceClampSite s_sites[PSX_CLAMP_SITES_MAX];
static int s_site_count;

// Sorted by address, then expected word; addresses physical.
static ZIDUraImmediateSite s_imm_sites[PSX_IMM_SITES_MAX];
// Bounds every search. Records past it may be left over from an earlier, longer install and must
// not be read.
static int s_imm_site_count;

// Installing sites does not touch these, so a selection outlives a new site table; a reset or a
// new session zeroes them.
static u8 s_selector[PSX_IMM_GROUPS]; // 0 = the immediate as written, k = values[k - 1]
static u8 s_activating;               // mods may change selections
static int s_online;                  // a network-play session runs
static u8 s_rejected_online;          // a non-zero selection was refused while online

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static inline u32 physical(u32 a) { return a & 0x1FFFFFFFu; }

static void update_clamp_live() {
    g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0;
}

static void update_imm_live() {
    bool any = false;
    // One non-zero group is enough, even if no installed site belongs to it;
    // psx_mod_immediate_patch then simply hands each word back.
    for (u8 s : s_selector)
        any |= s != 0;
    g_psx_mod_immediate_live = s_imm_site_count > 0 && any;
}

// Index of the first record whose address is not below phys.
template <typename T> static int lower_bound_addr(const T *v, int n, u32 phys) {
    // Needs the array sorted by masked address. With addresses 0x100, 0x200, 0x200, a search for
    // 0x200 gives 1 and one for 0x300 gives 3, which equals n, so callers must test the index
    // before reading.
    return static_cast<int>(
        std::lower_bound(v, v + n, phys, [](const T &s, u32 a) { return s.address < a; }) - v);
}

// Keeps at most max of count records, saying so when some are dropped.
static int kept_count(int count, int max, const char *table) {
    if (count <= max) return count;
    std::fprintf(stderr, "velkaroth: %s lists %d sites; keeping the first %d\n", table, count, max);
    return max;
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count) {
    // Cleared first, so a null list or a count of zero or less uninstalls the table.
    s_site_count = 0;
    if (sites && count > 0) {
        const int n = kept_count(count, PSX_CLAMP_SITES_MAX, "[[draw_distance.clamp]]");
        for (int i = 0; i < n; ++i) {
            s_sites[i] = sites[i];
            // Masked before the sort, as the lookup masks its PC too: 0x80012340 and 0xA0012340
            // both match a site at 0x00012340.
            s_sites[i].address = physical(sites[i].address);
        }
        s_site_count = n;
        std::stable_sort(s_sites, s_sites + n,
                         [](const PSXDrawDistanceClampSite &a, const PSXDrawDistanceClampSite &b) {
                             return a.address < b.address;
                         });
    }
    update_clamp_live();
    return s_site_count;
}

int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 insn) {
    const u32 phys = physical(pc);
    const int i = lower_bound_addr(s_sites, s_site_count, phys);
    // The word must match as well as the address, so other code loaded at the same place is left
    // alone.
    if (i >= s_site_count || s_sites[i].address != phys || s_sites[i].expected != insn) return nullptr;
    return &s_sites[i];
}

void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on != 0;
    update_clamp_live();
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

int psx_mod_immediate_set_sites(const ZIDUraImmediateSite *sites, int count) {
    s_imm_site_count = 0;
    if (sites && count > 0) {
        const int n = kept_count(count, PSX_IMM_SITES_MAX, "[[mod_immediate.sites]]");
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const ZIDUraImmediateSite &s = sites[i];
            // The lookup relies on this test: it indexes s_selector by group and values by
            // selection without checking the group again. Dropped records are not counted in the
            // result.
            if (s.group >= PSX_IMM_GROUPS || s.value_count < 1 || s.value_count > PSX_IMM_VALUES_MAX)
                continue;
            s_imm_sites[k] = s;
            s_imm_sites[k].address = physical(s.address);
            ++k;
        }
        s_imm_site_count = k;
        // One address may carry several expected words. Full duplicates keep their listed order,
        // and the first of them decides.
        std::stable_sort(s_imm_sites, s_imm_sites + k,
                         [](const ZIDUraImmediateSite &a, const ZIDUraImmediateSite &b) {
                             return a.address != b.address ? a.address < b.address : a.expected < b.expected;
                         });
    }
    update_imm_live();
    return s_imm_site_count;
}

int psx_mod_immediate_site_count(void) { return s_imm_site_count; }

int psx_mod_immediate_select(u32 group) { return group < PSX_IMM_GROUPS ? s_selector[group] : 0; }

int psx_mod_immediate_selector(u32 group) { return psx_mod_immediate_select(group); }

int psx_mod_set_immediate_selector(u32 group, u32 selection) {
    // The limit here is the table-wide maximum; a site with fewer values is dealt with in
    // psx_mod_immediate_patch.
    if (group >= PSX_IMM_GROUPS || selection > PSX_IMM_VALUES_MAX || !s_activating) return 0;
    // Selecting 0 stays allowed online. A refusal is remembered until a reset or the next session
    // begins, and makes psx_mod_immediate_session_valid answer 0.
    if (selection != 0 && s_online) {
        s_rejected_online = 1;
        return 0;
    }
    s_selector[group] = static_cast<u8>(selection);
    update_imm_live();
    // Answers whether any site is installed, not whether this group has one. With an empty table
    // the selection is still stored.
    return s_imm_site_count > 0;
}

void psx_mod_immediate_reset(void) {
    s_rejected_online = 0;
    s_online = 0;
    s_activating = 0;
    std::memset(s_selector, 0, sizeof s_selector);
    update_imm_live();
}

int psx_mod_immediate_begin_session(int online) {
    s_rejected_online = 0;
    s_activating = 0;
    std::memset(s_selector, 0, sizeof s_selector);
    update_imm_live();
    // Selections were just zeroed and the setter refuses others while this is set, so an online
    // session runs with the immediates as written.
    s_online = online != 0;
    return s_online;
}

void psx_mod_immediate_begin_activation(void) { s_activating = 1; }
void psx_mod_immediate_end_activation(void) { s_activating = 0; }

int psx_mod_immediate_session_valid(void) { return !s_rejected_online; }

u32 psx_mod_immediate_patch(u32 pc, u32 insn) {
    const u32 phys = physical(pc);
    // Visits each record at this address until the expected word matches.
    for (int i = lower_bound_addr(s_imm_sites, s_imm_site_count, phys);
         i < s_imm_site_count && s_imm_sites[i].address == phys; ++i) {
        const ZIDUraImmediateSite &s = s_imm_sites[i];
        if (s.expected != insn) continue;
        const u32 k = s_selector[s.group];
        // Only the low half is replaced: insn 0x24020010 with selection 2 and values[1] = 0x0020
        // gives 0x24020020. A selection beyond this site's value_count leaves the word unchanged.
        if (k != 0 && k <= s.value_count) return (insn & 0xFFFF0000u) | s.values[k - 1];
        return insn;
    }
    return insn;
}

} // extern "C"
