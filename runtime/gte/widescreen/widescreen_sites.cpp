// The guest-site registries: per kind of rewrite, the guest instructions where the game compares
// a screen coordinate with the edge of the 4:3 picture. Filled once from the game description (and
// by mods), then asked at every executed instruction of a hooked kind, so every registry is a fixed
// array: large kinds sorted and bisected, small ones scanned, paired ones matched on the
// instruction word too so that a site stops firing when an overlay replaces the code.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "widescreen_internal.h"

// Setters copy caller-supplied address lists into global registries, and the query functions look
// an executing address up in them. Stored and queried addresses are first brought to the same
// form, so they compare as plain integers. Each setter that replaces a site list ends in
// changed(), which rebuilds the address filter and recomputes g_psx_ws_sites_live. The bisecting
// lookups depend on the order the setters leave behind, so code that writes a sorted or paired
// registry directly has to sort it and call changed() itself.
WsSortedSites ws_sorted[WS_SORTED_KINDS];
WsPairedSites ws_signed_x_bound, ws_masked_reject, ws_packed_x, ws_keep, ws_scale, ws_angle, ws_nclip_zero,
    ws_nclip_sign;
WsSxySite ws_sxy[64];
// One record per fold instruction, sorted by address and pointing back to its entry in ws_sxy. The
// size covers the worst case: 64 entries with 4 folds each make 256 records.
WsSxyFold ws_sxy_index[256];
int ws_sxy_index_n;
WsCone ws_cone = {{}, 0, 0, {0, 2, 4}, 0, 0, 0, {}, {}, {}};
int g_psx_ws_sxy_cull_n;
int g_psx_ws_sites_live;
// A bitmap of 2048 * 32 = 65536 bits, indexed by the low 16 bits of the word address. A clear bit
// proves that an address is in none of the lists filter_rebuild walks; a set bit only says it may
// be, and the registry must still be asked.
u32 g_psx_ws_site_filter[2048];

namespace {

struct ShortSites {
    u32 site[WS_SHORT_SITE_CAP];
    int n;
};
ShortSites s_viewport_width_sites, s_backdrop_sites;

struct Immediates {
    u32 v[WS_IMM_CAP];
    int n;
};
// Values in use until gpu_ws_set_cull_imms replaces them; the second member is the number of valid
// entries and must match the initializer.
Immediates s_width_imms = {{320, 321}, 2}, s_height_imms = {{224, 241}, 2};

int s_clip_edge_width = 320;
int s_auto_screen_x, s_auto_backdrop;

// A negative count becomes 0, so the loops that follow simply do not run and the list ends up
// empty.
int clamp_count(int count, int cap) { return count < 0 ? 0 : count > cap ? cap : count; }

void filter_add(u32 site) {
    // Site 0x00012344 gives k = 0x48D1, which is bit 17 of word 0x246. Addresses 0x40000 bytes
    // apart share a bit, for example 0x00012344 and 0x00052344.
    const u32 k = (site >> 2) & 0xFFFFu;
    g_psx_ws_site_filter[k >> 5] |= 1u << (k & 31);
}

void filter_rebuild() {
    // Rebuilt from zero because one bit may stand for several sites: clearing the bits of a
    // replaced list could hide a site of another list. A new registry has to be added to the walk
    // below and to ws_sites_configured.
    std::memset(g_psx_ws_site_filter, 0, sizeof g_psx_ws_site_filter);
    for (const WsSortedSites &l : ws_sorted)
        for (int i = 0; i < l.n; ++i)
            filter_add(l.site[i]);
    for (const ShortSites *l : {&s_viewport_width_sites, &s_backdrop_sites})
        for (int i = 0; i < l->n; ++i)
            filter_add(l->site[i]);
    for (const WsPairedSites *l : {&ws_signed_x_bound, &ws_masked_reject, &ws_packed_x, &ws_keep, &ws_scale,
                                   &ws_angle, &ws_nclip_zero, &ws_nclip_sign})
        for (int i = 0; i < l->n; ++i)
            filter_add(l->rec[i].site);
    // Only the folds an entry really uses are added; for a triangle the fourth slot holds an
    // address that is copied but never indexed.
    for (int i = 0; i < g_psx_ws_sxy_cull_n; ++i)
        for (u32 k = 0; k < ws_sxy[i].vertices; ++k)
            filter_add(ws_sxy[i].fold_site[k]);
    for (int i = 0; i < ws_cone.n; ++i)
        filter_add(ws_cone.rec[i].site);
}

// After any setter: the filter and the interpreter's switch follow the registries.
void changed() {
    // The filter comes first, so it already describes the new lists when the live switch is turned
    // on.
    filter_rebuild();
    ws_sites_live_update();
}

void store_sorted(WsSortedKind kind, const u32 *values, int count, const char *name) {
    WsSortedSites &l = ws_sorted[kind];
    // Does not call changed(), so that several lists can be stored before a single rebuild; the
    // caller has to do it.
    l.n = ws_explicit_store(l.site, values, count, name);
}

// Setters of three sorted lists at once; the count of the last is returned.
int store_three(std::array<WsSortedKind, 3> kinds, std::array<const u32 *, 3> values,
                std::array<int, 3> counts, std::array<const char *, 3> names) {
    for (int i = 0; i < 3; ++i)
        store_sorted(kinds[i], values[i], counts[i], names[i]);
    // One rebuild for all three lists instead of one per list.
    changed();
    return ws_sorted[kinds[2]].n;
}

void store_short(ShortSites &l, const u32 *sites, int count) {
    // A null list empties the registry, and entries past the cap are dropped without a message.
    // Order and duplicates are kept, which a linear scan does not mind.
    l.n = sites ? clamp_count(count, WS_SHORT_SITE_CAP) : 0;
    for (int i = 0; i < l.n; ++i)
        l.site[i] = ws_site_of(sites[i]);
}

bool short_has(const ShortSites &l, u32 pc) {
    const u32 site = ws_site_of(pc);
    for (int i = 0; i < l.n; ++i)
        if (l.site[i] == site) return true;
    return false;
}

void store_paired(WsPairedSites &l, int cap, const u32 *sites, const u32 *expected, int count) {
    // Both lists are required: without the expected words no site could be matched, so the
    // registry is emptied instead.
    l.n = sites && expected ? clamp_count(count, cap) : 0;
    // Records stay in caller order here with value and extra cleared. Setters with further columns
    // fill them by the same index i and only then call sort_paired; sorting earlier would attach
    // the values to the wrong sites.
    for (int i = 0; i < l.n; ++i)
        l.rec[i] = WsPairedSite{ws_site_of(sites[i]), expected[i], 0, 0};
}

// Records ordered by site, equal sites in the order given, so that a bisection followed by a scan
// over the equal sites finds the same first match as a scan of the list as given.
void sort_paired(WsPairedSites &l) {
    std::stable_sort(l.rec, l.rec + l.n,
                     [](const WsPairedSite &a, const WsPairedSite &b) { return a.site < b.site; });
}

void store_imms(Immediates &l, const u32 *values, int count) {
    // Unlike the site lists, a null or empty list leaves the previous values in force, so a caller
    // can replace the widths and keep the heights. Values past the cap are dropped.
    if (!values || count <= 0) return;
    l.n = count < WS_IMM_CAP ? count : WS_IMM_CAP;
    for (int i = 0; i < l.n; ++i)
        l.v[i] = values[i];
}

// The mod NCLIP lists come straight from mod code: a bad list turns that mod's rescues off.
int refuse_nclip(const char *what, int index, u32 word) {
    if (index >= 0)
        std::fprintf(stderr,
                     "[widescreen] mod NCLIP sites refused: %s (entry %d, 0x%08X); NCLIP rescues are off\n",
                     what, index, word);
    else
        std::fprintf(stderr, "[widescreen] mod NCLIP sites refused: %s; NCLIP rescues are off\n", what);
    // Both lists are cleared, even if only one was refused, so an earlier accepted list does not
    // stay active beside a bad one. The 0 returned is passed straight on as the setter's result.
    ws_nclip_zero.n = ws_nclip_sign.n = 0;
    changed();
    return 0;
}

int nclip_list_shape(const u32 *sites, const u32 *expected, int count) {
    if (count < 0 || count > WS_PAIRED_SITE_CAP) return refuse_nclip("count outside 0..256", count, 0);
    // A count of 0 is valid with null pointers and is the way to clear a list.
    if (count > 0 && (!sites || !expected)) return refuse_nclip("missing address or instruction list", -1, 0);
    return 1;
}

} // namespace

extern "C" {

// ---- Sorted lists -------------------------------------------------------------------------

int ws_explicit_store(u32 *table, const u32 *values, int count, const char *name) {
    int n = !values || count < 0 ? 0 : count;
    if (n > WS_SORTED_SITE_CAP) {
        std::fprintf(
            stderr,
            "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
            "interpreted code\n",
            name, n, WS_SORTED_SITE_CAP);
        // The cut happens before sorting, so the sites kept are the first ones the caller gave,
        // not the lowest addresses.
        n = WS_SORTED_SITE_CAP;
    }
    for (int i = 0; i < n; ++i)
        table[i] = ws_site_of(values[i]);
    std::sort(table, table + n);
    // Values that map to the same site collapse into one, so the returned count can be smaller
    // than the one passed in: three values of which two are equal give 2.
    return static_cast<int>(std::unique(table, table + n) - table);
}

int ws_sorted_has(const WsSortedSites *list, u32 pc) {
    const u32 site = ws_site_of(pc);
    // Finds the first entry not below the site, with hi exclusive. On an empty list lo stays 0 and
    // the test against n at the end fails before any entry is read.
    int lo = 0, hi = list->n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (list->site[mid] < site)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < list->n && list->site[lo] == site;
}

int gpu_ws_set_cull_screen_x_sites(const u32 *sites, int count) {
    store_sorted(WS_SCREEN_X, sites, count, "screen_x_sites");
    changed();
    return ws_sorted[WS_SCREEN_X].n;
}

int gpu_ws_set_explicit_cull_sites(const u32 *bias, int nbias, const u32 *slti, int nslti, const u32 *range,
                                   int nrange) {
    // All three kinds are replaced together, so a null list here empties its kind rather than
    // leaving it alone. The result is the number of range sites.
    return store_three({WS_BIAS, WS_SLTI, WS_RANGE}, {bias, slti, range}, {nbias, nslti, nrange},
                       {"bias_sites", "slti_sites", "range_sites"});
}

int gpu_ws_set_bias_lower_cull_sites(const u32 *sites, int count) {
    WsSortedSites &l = ws_sorted[WS_BIAS_LOWER];
    // Stores without the report on excess sites and without removing duplicates. The bisection
    // still works with equal neighbours, but the returned count includes them.
    l.n = sites ? clamp_count(count, WS_SORTED_SITE_CAP) : 0;
    for (int i = 0; i < l.n; ++i)
        l.site[i] = ws_site_of(sites[i]);
    std::sort(l.site, l.site + l.n);
    changed();
    return l.n;
}

// The generated setters return the number of distinct sites stored. Each replaces its whole list,
// so a null list or a count of 0 switches that kind off.
#define WS_SORTED_SETTER(fn, kind, key)                                                                      \
    int fn(const u32 *sites, int count) {                                                                    \
        store_sorted(kind, sites, count, key);                                                               \
        changed();                                                                                           \
        return ws_sorted[kind].n;                                                                            \
    }
WS_SORTED_SETTER(gpu_ws_set_slti_lower_cull_sites, WS_SLTI_LOWER, "slti_lower_sites")
WS_SORTED_SETTER(gpu_ws_set_negsub_cull_sites, WS_NEGSUB, "negsub_sites")
WS_SORTED_SETTER(gpu_ws_set_vxrange_cull_sites, WS_VXRANGE, "vxrange_sites")
WS_SORTED_SETTER(gpu_ws_set_depth_cull_sites, WS_DEPTH, "depth_sites")
WS_SORTED_SETTER(gpu_ws_set_plane_nx_sites, WS_PLANE_NX, "plane_nx_sites")
WS_SORTED_SETTER(gpu_ws_set_xclip_load_sites, WS_XCLIP_LOAD, "xclip_load_sites")
#undef WS_SORTED_SETTER

int gpu_ws_set_branch_cull_sites(const u32 *bltz, int nbltz, const u32 *bgez, int nbgez, const u32 *keep,
                                 int nkeep) {
    return store_three({WS_BLTZ, WS_BGEZ, WS_BRANCH_KEEP}, {bltz, bgez, keep}, {nbltz, nbgez, nkeep},
                       {"bltz_sites", "bgez_sites", "branch_keep_sites"});
}

int gpu_ws_set_clip_edge_x_load_sites(const u32 *sites, int count, int width) {
    store_sorted(WS_CLIP_EDGE, sites, count, "clip_edge_x_load_sites");
    // Width 0 selects the default of 320 and other values are kept as given. The width is returned
    // here, not the number of sites.
    s_clip_edge_width = width == 0 ? 320 : width;
    changed();
    return s_clip_edge_width;
}
int psx_ws_clip_edge_width(void) { return s_clip_edge_width; }

int psx_ws_is_cull_screen_x_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_SCREEN_X], pc); }
int psx_ws_is_cull_bias_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_BIAS], pc); }
int psx_ws_is_cull_slti_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_SLTI], pc); }
int psx_ws_is_cull_range_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_RANGE], pc); }
int psx_ws_is_cull_bias_lower_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_BIAS_LOWER], pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_SLTI_LOWER], pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_NEGSUB], pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_VXRANGE], pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_DEPTH], pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_PLANE_NX], pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_XCLIP_LOAD], pc); }
int psx_ws_is_cull_bltz_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_BLTZ], pc); }
int psx_ws_is_cull_bgez_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_BGEZ], pc); }
int psx_ws_is_cull_branch_keep_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_BRANCH_KEEP], pc); }
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc) { return ws_sorted_has(&ws_sorted[WS_CLIP_EDGE], pc); }

// ---- Short lists --------------------------------------------------------------------------

void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count) {
    store_short(s_viewport_width_sites, sites, count);
    changed();
}
int psx_ws_is_local_viewport_width_site(u32 pc) { return short_has(s_viewport_width_sites, pc); }

void psx_ws_set_backdrop_sites(const u32 *sites, int count) {
    store_short(s_backdrop_sites, sites, count);
    changed();
}
int psx_ws_is_backdrop_site(u32 pc) { return short_has(s_backdrop_sites, pc); }

// ---- Paired lists -------------------------------------------------------------------------

const WsPairedSite *ws_paired_find(const WsPairedSites *list, u32 pc, u32 insn, int insn_any) {
    const u32 site = ws_site_of(pc);
    const WsPairedSite *end = list->rec + list->n;
    // Lands on the first record with this address; the loop then walks the equal ones, since
    // several overlays can place different instructions at one address. With insn_any set the
    // first of them wins whatever its word. The result points into the registry, so the next
    // setter call may change what it refers to.
    const WsPairedSite *r =
        std::lower_bound(list->rec, end, site, [](const WsPairedSite &a, u32 v) { return a.site < v; });
    for (; r != end && r->site == site; ++r)
        if (insn_any || r->expected == insn) return r;
    return nullptr;
}

void gpu_ws_set_signed_x_bound_sites(const u32 *sites, const u32 *expected, int count) {
    // The cap is 64 here, not WS_PAIRED_SITE_CAP, and sites beyond it are dropped silently.
    store_paired(ws_signed_x_bound, 64, sites, expected, count);
    sort_paired(ws_signed_x_bound);
    changed();
}
int psx_ws_is_signed_x_bound_site(u32 pc, u32 insn) {
    return ws_paired_find(&ws_signed_x_bound, pc, insn, 0) != nullptr;
}

int gpu_ws_set_masked_reject_sites(const u32 *sites, const u32 *expected, const u32 *masks, int count) {
    if (count > WS_PAIRED_SITE_CAP) {
        // The configuration never hands over more; a caller that does gets nothing stored.
        std::fprintf(stderr, "velkaroth: invalid masked reject site count %d\n", count);
        // The old list is dropped as well, so a refused call leaves no masked reject site active.
        ws_masked_reject.n = 0;
        changed();
        return 0;
    }
    // A missing mask list is turned into a count of 0, which keeps the loop below from reading it.
    // A negative count also empties the list, and both cases still return 1.
    store_paired(ws_masked_reject, WS_PAIRED_SITE_CAP, sites, expected, masks ? count : 0);
    // The mask travels as raw bits in the signed value field; the cast changes no bit.
    for (int i = 0; i < ws_masked_reject.n; ++i)
        ws_masked_reject.rec[i].value = static_cast<i32>(masks[i]);
    sort_paired(ws_masked_reject);
    changed();
    return 1;
}

void gpu_ws_set_packed_x_sites(const u32 *sites, const u32 *expected, int count) {
    store_paired(ws_packed_x, WS_PAIRED_SITE_CAP, sites, expected, count);
    sort_paired(ws_packed_x);
    changed();
}

void gpu_ws_set_cull_keep_sites(const u32 *sites, const u32 *expected, const i32 *results, int count) {
    store_paired(ws_keep, WS_PAIRED_SITE_CAP, sites, expected, results ? count : 0);
    // Reduced to 0 or 1, so any nonzero result given by the caller means the same.
    for (int i = 0; i < ws_keep.n; ++i)
        ws_keep.rec[i].value = results[i] != 0;
    sort_paired(ws_keep);
    changed();
}

void gpu_ws_set_sxy_cull_sites(const u32 *vertex_counts, const u32 *fold_sites, const u32 *fold_expected,
                               const u32 *vertex_regs, const u32 *consumer_sites,
                               const u32 *consumer_expected, int count) {
    int n = 0;
    if (vertex_counts && fold_sites && fold_expected && vertex_regs && consumer_sites && consumer_expected) {
        const int entries = clamp_count(count, 64);
        for (int i = 0; i < entries; ++i) {
            // Entries that are neither triangles nor quads are skipped and the rest move up. With
            // counts {3, 5, 4} the third entry is stored in ws_sxy[1] but still read from the
            // input at index 2, which is why n and i are separate.
            if (vertex_counts[i] != 3 && vertex_counts[i] != 4) continue;
            WsSxySite &r = ws_sxy[n++];
            r = WsSxySite{};
            r.vertices = vertex_counts[i];
            // The input has four slots per entry, even for triangles, so entry i starts at 4 * i.
            // Register numbers are cut to 5 bits, the range of a MIPS register field.
            for (int k = 0; k < 4; ++k) {
                r.fold_site[k] = ws_site_of(fold_sites[4 * i + k]);
                r.fold_expected[k] = fold_expected[4 * i + k];
                r.vertex_reg[k] = static_cast<u8>(vertex_regs[4 * i + k] & 31);
            }
            r.consumer_site = ws_site_of(consumer_sites[i]);
            r.consumer_expected = consumer_expected[i];
        }
    }
    g_psx_ws_sxy_cull_n = n;
    ws_sxy_index_n = 0;
    // The index is built from the compacted array, so the stored entry number is a position in
    // ws_sxy, not in the caller's lists. It is at most 63 and fits the u8.
    for (int i = 0; i < n; ++i)
        for (u32 k = 0; k < ws_sxy[i].vertices; ++k)
            ws_sxy_index[ws_sxy_index_n++] =
                WsSxyFold{ws_sxy[i].fold_site[k], static_cast<u8>(i), static_cast<u8>(k)};
    std::stable_sort(ws_sxy_index, ws_sxy_index + ws_sxy_index_n,
                     [](const WsSxyFold &a, const WsSxyFold &b) { return a.site < b.site; });
    changed();
}

void gpu_ws_set_cull_scale_sites(const u32 *sites, const u32 *expected, const u32 *operand_rt,
                                 const i32 *half_extents, int count) {
    store_paired(ws_scale, WS_PAIRED_SITE_CAP, sites, expected, operand_rt && half_extents ? count : 0);
    for (int i = 0; i < ws_scale.n; ++i) {
        // For these sites value is a 0/1 flag for the operand and extra holds the half extent.
        // Both are written before the sort so that they move along with their record.
        ws_scale.rec[i].value = operand_rt[i] != 0;
        ws_scale.rec[i].extra = half_extents[i];
    }
    sort_paired(ws_scale);
    changed();
}

void gpu_ws_set_angle_sites(const u32 *sites, const u32 *expected, int count) {
    store_paired(ws_angle, WS_PAIRED_SITE_CAP, sites, expected, count);
    sort_paired(ws_angle);
    // Starts the statistics afresh, so they do not mix hits of the old list with those of the new
    // one.
    ws_angle_stats_reset();
    changed();
}

void gpu_ws_set_aspect_cone(const u32 *sites, const u32 *expected, const i32 *cosines, const u32 *object_regs,
                            const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards,
                            int count, u32 forward_addr, const u32 *forward_offsets, u32 object_type_offset,
                            int hysteresis_pixels, int queue_reserve, const u32 *queue_count_addrs,
                            const u32 *queue_capacities, const u32 *queue_type_masks) {
    WsCone &c = ws_cone;
    c.n = sites ? clamp_count(count, WS_PAIRED_SITE_CAP) : 0;
    // A missing register list yields register 0, and numbers are cut to 5 bits.
    auto reg = [](const u32 *regs, int i) { return static_cast<u8>(regs ? regs[i] & 31 : 0); };
    for (int i = 0; i < c.n; ++i) {
        WsConeSite &r = c.rec[i];
        r = WsConeSite{};
        r.site = ws_site_of(sites[i]);
        r.expected = expected ? expected[i] : 0;
        r.cosine = cosines ? cosines[i] : 0;
        r.object_reg = reg(object_regs, i);
        r.x_reg = reg(x_regs, i);
        r.z_reg = reg(z_regs, i);
        r.y_reg = reg(y_regs, i);
        // The one column whose default is not 0: without a list every site is guarded.
        r.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    std::stable_sort(c.rec, c.rec + c.n,
                     [](const WsConeSite &a, const WsConeSite &b) { return a.site < b.site; });
    c.forward_addr = forward_addr;
    for (int k = 0; k < 3; ++k) {
        // Without offsets the three components are taken as consecutive 16-bit values at 0, 2 and
        // 4, the same as the initial state of ws_cone.
        c.forward_offset[k] = forward_offsets ? forward_offsets[k] : static_cast<u32>(2 * k);
        c.queue_count_addr[k] = queue_count_addrs ? queue_count_addrs[k] : 0;
        c.queue_capacity[k] = queue_capacities ? queue_capacities[k] : 0;
        c.queue_type_mask[k] = queue_type_masks ? queue_type_masks[k] : 0;
    }
    // These parameters are stored even when the site list is empty. Offsets above 0xFFFF are
    // pinned to 0xFFFF, and both pixel and reserve values are held within 0..256.
    c.object_type_offset = object_type_offset > 0xFFFF ? 0xFFFF : object_type_offset;
    c.hysteresis_pixels = clamp_count(hysteresis_pixels, 256);
    c.queue_reserve = clamp_count(queue_reserve, 256);
    // Per-object state gathered under the old sites and parameters must not be applied to the new
    // ones.
    ws_cone_state_reset();
    changed();
}

// ---- Mod NCLIP lists ----------------------------------------------------------------------

int psx_mod_set_native_wide_nclip_zero_sites(const u32 *sites, const u32 *expected, int count) {
    if (!nclip_list_shape(sites, expected, count)) return 0;
    // The whole list is checked before anything is stored, so a bad entry in the middle cannot
    // leave a half-filled list.
    for (int i = 0; i < count; ++i) {
        if (sites[i] & 3u) return refuse_nclip("address not word-aligned", i, sites[i]);
        const u32 w = expected[i];
        // The first mask demands opcode 6 with a zero rt field, which is BLEZ; the second demands
        // a nonzero rs. 0x18400005 passes with register 2, while 0x18000005 is refused: it tests
        // register 0, which is always 0, so the branch would always be taken.
        if ((w & 0xFC1F0000u) != 0x18000000u || (w & 0x03E00000u) == 0)
            return refuse_nclip("instruction is not BLEZ of a register", i, w);
    }
    ws_nclip_zero.n = count;
    for (int i = 0; i < count; ++i)
        ws_nclip_zero.rec[i] = WsPairedSite{sites[i] & 0x1FFFFFFCu, expected[i], 0, 0};
    sort_paired(ws_nclip_zero);
    changed();
    return 1;
}

int psx_mod_set_native_wide_nclip_sites(const u32 *sites, const u32 *expected, int count) {
    if (!nclip_list_shape(sites, expected, count)) return 0;
    for (int i = 0; i < count; ++i) {
        const u32 w = expected[i], op = w >> 26, rt = (w >> 16) & 31;
        // Opcode 1 covers several branches told apart by rt: 0 is BLTZ and 1 is BGEZ, while the
        // linking forms have larger values and are refused. 0x04410003 has opcode 1 and rt 1, so
        // it passes as BGEZ.
        const bool regimm = op == 1 && rt <= 1;
        const bool blez_bgtz = (op == 6 || op == 7) && rt == 0;
        if (!regimm && !blez_bgtz) return refuse_nclip("instruction is not BLTZ, BGEZ, BLEZ or BGTZ", i, w);
    }
    store_paired(ws_nclip_sign, WS_PAIRED_SITE_CAP, sites, expected, count);
    sort_paired(ws_nclip_sign);
    ws_nclip_rescues = 0;
    changed();
    return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(u32 site, u32 expected) {
    // Has to follow psx_mod_set_native_wide_nclip_sites, which clears this flag when it stores its
    // records. Address and word must both match, and the first match is marked. No changed() is
    // needed, since the set of sites stays the same.
    const u32 masked = ws_site_of(site);
    for (int i = 0; i < ws_nclip_sign.n; ++i) {
        WsPairedSite &r = ws_nclip_sign.rec[i];
        if (r.site == masked && r.expected == expected) {
            r.value = 1;
            return 1;
        }
    }
    std::fprintf(
        stderr,
        "[widescreen] mod NCLIP previous-result site 0x%08X (0x%08X) is no NCLIP sign site; ignored\n", site,
        expected);
    return 0;
}

u64 gpu_ws_native_wide_nclip_rescues(void) { return ws_nclip_rescues; }

// ---- Immediates and automatic recognition --------------------------------------------------

void gpu_ws_set_cull_imms(const u32 *width_imms, int nwidth, const u32 *height_imms, int nheight) {
    // No changed() here: immediates are neither in the filter nor counted by ws_sites_configured.
    store_imms(s_width_imms, width_imms, nwidth);
    store_imms(s_height_imms, height_imms, nheight);
}

int psx_ws_is_cull_w_imm(u32 value) {
    for (int i = 0; i < s_width_imms.n; ++i)
        if (s_width_imms.v[i] == value) return 1;
    return 0;
}

int ws_is_cull_h_imm(u32 value) {
    for (int i = 0; i < s_height_imms.n; ++i)
        if (s_height_imms.v[i] == value) return 1;
    return 0;
}

void gpu_ws_set_auto_hooks(int cull, int backdrop) {
    // These flags add no address to the filter; they only make ws_sites_configured report 1, even
    // with every list empty.
    s_auto_screen_x = cull != 0;
    s_auto_backdrop = backdrop != 0;
    changed();
}
int psx_ws_auto_cull_on(void) { return s_auto_screen_x; }
int psx_ws_auto_backdrop_on(void) { return s_auto_backdrop; }

// ---- The interpreter's switch -------------------------------------------------------------

int ws_sites_configured(void) {
    if (s_auto_screen_x || s_auto_backdrop || g_psx_ws_sxy_cull_n || ws_cone.n) return 1;
    for (const WsSortedSites &l : ws_sorted)
        if (l.n) return 1;
    if (s_viewport_width_sites.n || s_backdrop_sites.n) return 1;
    for (const WsPairedSites *l : {&ws_signed_x_bound, &ws_masked_reject, &ws_packed_x, &ws_keep, &ws_scale,
                                   &ws_angle, &ws_nclip_zero, &ws_nclip_sign})
        if (l->n) return 1;
    return 0;
}

void ws_sites_live_update(void) {
    // The switch is a stored result, so this must run again whenever ws_mode or ws_margin_override
    // changes, not just after a setter. A margin override of 0 counts as set; a negative one means
    // none.
    g_psx_ws_sites_live = ws_sites_configured() && (ws_mode != 0 || ws_margin_override >= 0);
}

} // extern "C"
