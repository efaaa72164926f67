// The configuration hash that names the native-overlay cache folder: the code-generation settings
// of a GameConfig condensed into one FNV-1a value. The order of items and their byte encoding are
// a persisted format; any change sends existing configurations to new, empty cache folders.
#include <algorithm>
#include <tuple>

#include "config_toml.h"

namespace VelkarothV4 {

using config_detail::phys;

// Hashes the bytes of text and then a zero byte. The terminator keeps neighbouring names apart:
// "ab" then "c" gives different bytes from "a" then "bc". text must be a valid zero-terminated
// string.
void ConfigHash::name(const char *text) {
    for (const char *c = text; *c; ++c)
        byte(static_cast<uint8_t>(*c));
    byte(0);
}

// Feeds w lowest byte first through shifts, so the result does not depend on the host's byte
// order: 0x12345678 goes in as 78 56 34 12.
void ConfigHash::word(uint32_t w) {
    for (int i = 0; i < 4; ++i)
        byte(static_cast<uint8_t>(w >> (8 * i)));
}

// Treats the list as a set: it takes a copy, sorts it and drops repeats before counting, so {5, 3,
// 5} goes in as the count 2, then 3 and 5. The caller's list keeps its order, which the clip-edge
// width below relies on. Values are hashed as stored, without phys.
void ConfigHash::words(const char *list_name, std::vector<uint32_t> list) {
    name(list_name);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    word(static_cast<uint32_t>(list.size()));
    for (uint32_t v : list)
        word(v);
}

namespace {

// A record list: the name, the count, then each record in key order, on a sorted copy.
template <typename T, typename Key, typename Emit>
void records(ConfigHash &h, const char *list_name, std::vector<T> list, Key key, Emit emit) {
    h.name(list_name);
    h.word(static_cast<uint32_t>(list.size()));
    // The sort is stable, so records with equal keys keep their configured order, and swapping two
    // of them changes the hash if their other fields differ. Unlike words(), repeats are kept and
    // counted.
    std::stable_sort(list.begin(), list.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    for (const T &r : list)
        emit(r);
}

} // namespace

// Items go in one after another, so their sequence here is part of the result. A list hashed
// without a test for emptiness still adds its name and a zero count. One behind such a test adds
// nothing when empty, so configurations that do not use it hash as if the item did not exist;
// removing a test would change their value.
uint32_t overlay_codegen_config_hash(const GameConfig &c) {
    ConfigHash h;
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    if (!c.packed_x_sites.empty())
        records(
            h, "cull_packed_x", c.packed_x_sites,
            [](const WidescreenPackedXSite &s) { return phys(s.address); },
            [&](const WidescreenPackedXSite &s) {
                // The masked address makes the views of one location hash alike: 0x80010000 and
                // 0xA0010000 both go in as 0x00010000. The sort key uses the same mask, so the
                // view chosen does not affect the order either.
                h.word(phys(s.address));
                h.word(s.expected);
            });
    if (!c.masked_reject_sites.empty())
        records(
            h, "cull_masked_reject", c.masked_reject_sites,
            [](const WidescreenMaskedRejectSite &s) { return phys(s.address); },
            [&](const WidescreenMaskedRejectSite &s) {
                h.word(phys(s.address));
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty())
        records(
            h, "mod_immediate_sites", c.mod_immediate_sites,
            [](const ModImmediateSite &s) { return std::make_tuple(phys(s.address), s.expected); },
            [&](const ModImmediateSite &s) {
                h.word(phys(s.address));
                h.word(s.expected);
                h.word(static_cast<uint32_t>(s.group));
                // The count comes before the values because their number varies per record; it
                // marks where this record ends and the next begins. The values stay in configured
                // order, each widened to four bytes.
                h.word(static_cast<uint32_t>(s.values.size()));
                for (uint16_t v : s.values)
                    h.word(v);
            });
    h.words("cull_bias", c.bias_sites);
    if (!c.bias_lower_sites.empty()) h.words("cull_bias_lower", c.bias_lower_sites);
    h.words("cull_range", c.range_sites);
    h.words("cull_a1", c.a1_sites);
    h.words("cull_screen_x", c.screen_x_sites);
    h.words("cull_slti", c.slti_sites);
    h.words("cull_slti_lower", c.slti_lower_sites);
    h.words("cull_bltz", c.bltz_sites);
    h.words("cull_negsub", c.negsub_sites);
    h.words("cull_vxrange", c.vxrange_sites);
    h.words("cull_depth", c.depth_sites);
    h.words("cull_plane_nx", c.plane_nx_sites);
    h.words("cull_xclip_load", c.xclip_load_sites);
    h.words("cull_nclip_keep", c.nclip_keep_sites);
    h.words("cull_nclip_exact", c.nclip_exact_sites);
    h.words("cull_branch_keep", c.branch_keep_sites);
    h.words("cull_w_imms", c.screen_w_imms);
    h.words("cull_h_imms", c.screen_h_imms);
    h.words("backdrop_x", c.backdrop_x_sites);
    h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
    if (!c.bgez_sites.empty()) h.words("cull_bgez", c.bgez_sites);
    // The width matters only together with these sites, so it is hashed only when there are some.
    // A non-zero clip_edge_width wins. With 0 and screen_w_imms {640, 320} the word is 640, and
    // with no immediates it is 320. Reordering screen_w_imms can therefore change the hash here,
    // though not under "cull_w_imms".
    if (!c.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.clip_edge_x_load_sites);
        // The first width immediate as stored, not the smallest.
        const uint32_t width = c.clip_edge_width != 0     ? c.clip_edge_width
                               : !c.screen_w_imms.empty() ? c.screen_w_imms.front()
                                                          : 320u;
        h.word(width);
    }
    if (!c.local_viewport_width_sites.empty()) h.words("local_viewport_width", c.local_viewport_width_sites);
    // One name covers the two flags and three words that follow. They have no names or counts of
    // their own, so only their position tells them apart.
    h.name("flags");
    h.flag(c.auto_screen_x);
    h.flag(c.auto_backdrop);
    h.word(c.init_func);
    h.word(static_cast<uint32_t>(c.guard_pixels));
    h.word(static_cast<uint32_t>(c.activation_guard_pixels));
    records(
        h, "signed_x_bounds", c.signed_x_bound_sites,
        [](const WidescreenSignedBoundSite &s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite &s) {
            // The address goes in as stored here, not through phys, so two views of one location
            // give different hashes.
            h.word(s.address);
            h.word(s.expected);
        });
    records(
        h, "cull_keep", c.keep_sites,
        [](const WidescreenCullKeepSite &s) {
            // The key holds each field that is emitted, so records that tie are identical and the
            // configured order cannot affect the hash.
            return std::make_tuple(s.address, s.expected, static_cast<uint32_t>(s.result));
        },
        [&](const WidescreenCullKeepSite &s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(static_cast<uint32_t>(s.result));
        });
    if (!c.sxy_sites.empty())
        records(
            h, "cull_sxy", c.sxy_sites,
            [](const WidescreenSxyCullSite &s) {
                // An entry without fold addresses sorts as address 0, which also avoids indexing
                // an empty list.
                return s.fold_addresses.empty() ? 0u : s.fold_addresses[0];
            },
            [&](const WidescreenSxyCullSite &s) {
                // kind is hashed as stored and also caps the number of fold triples. The loop
                // stops earlier if one of the three lists is shorter: kind 3 with two expected
                // words writes 3 and then two triples.
                h.word(s.kind);
                for (size_t i = 0; i < s.kind && i < s.fold_addresses.size() && i < s.fold_expected.size() &&
                                   i < s.vertex_regs.size();
                     ++i) {
                    h.word(s.fold_addresses[i]);
                    h.word(s.fold_expected[i]);
                    h.word(static_cast<uint32_t>(s.vertex_regs[i]));
                }
                h.word(s.consumer_address);
                h.word(s.consumer_expected);
            });
    if (!c.scale_sites.empty())
        records(
            h, "cull_scale", c.scale_sites, [](const WidescreenCullScaleSite &s) { return s.address; },
            [&](const WidescreenCullScaleSite &s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(s.operand);
                h.word(static_cast<uint32_t>(s.half_extent));
            });
    records(
        h, "cull_angle", c.angle_sites,
        [](const WidescreenAngleSite &s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite &s) {
            h.word(s.address);
            h.word(s.expected);
        });
    records(
        h, "aspect_cone", c.aspect_cone_sites,
        [](const WidescreenAspectConeSite &s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAspectConeSite &s) {
            // Only the address and expected word order these records; the threshold, registers and
            // guard flag are hashed but do not break ties.
            h.word(s.address);
            h.word(s.expected);
            h.word(static_cast<uint32_t>(s.cosine_threshold));
            h.word(static_cast<uint32_t>(s.object_reg));
            h.word(static_cast<uint32_t>(s.x_reg));
            h.word(static_cast<uint32_t>(s.z_reg));
            h.word(static_cast<uint32_t>(s.y_reg));
            h.flag(s.queue_guard);
        });
    h.word(c.forward_addr);
    // The usual offsets {0, 2, 4} add nothing, so such configurations keep the hash they would
    // have without this item. Other offsets add four marker bytes and three words, 16 bytes in
    // all; the marker separates them from the unnamed words that follow.
    if (c.forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
        for (uint8_t b : {0x53, 0x49, 0x58, 0x41})
            h.byte(b);
        for (uint32_t o : c.forward_offsets)
            h.word(o);
    }
    // The order inside the braces is the hashing order. The casts give the items one common type,
    // which a braced list in a range-for needs.
    for (uint32_t w :
         {c.object_type_offset, static_cast<uint32_t>(c.object_reg), static_cast<uint32_t>(c.x_reg),
          static_cast<uint32_t>(c.z_reg), static_cast<uint32_t>(c.y_reg),
          static_cast<uint32_t>(c.hysteresis_pixels), static_cast<uint32_t>(c.queue_reserve)})
        h.word(w);
    // Pointers avoid copying the arrays. Nine words go in: the three counts, then the three
    // capacities, then the three masks.
    for (const std::array<uint32_t, 3> *triple :
         {&c.queue_count_addrs, &c.queue_capacities, &c.queue_type_masks})
        for (uint32_t w : *triple)
            h.word(w);
    records(
        h, "instruction_patches", c.patches,
        [](const RecompilerPatch &p) { return std::make_tuple(phys(p.address), p.expected, p.replacement); },
        [&](const RecompilerPatch &p) {
            h.word(phys(p.address));
            h.word(p.expected);
            h.word(p.replacement);
        });
    h.name("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorted like words(), but repeats stay: {5, 5} writes the count 2 and both values. Calling
    // words() instead would change the hash of such lists, and would also move the flag out from
    // between the name and the count.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(static_cast<uint32_t>(batch.size()));
    for (uint32_t w : batch)
        h.word(w);
    return h.value;
}

} // namespace VelkarothV4
