// Stand-in for the overlay loader's debug reports and controls until native overlays are built:
// nothing is registered, loaded, captured or compiled, so every counter reads 0, every listing is
// empty and the switches only keep what they were set to. The block list and the probe keep
// their entries, as a tool that sets them reads them back.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "overlays.h"
#include "platform.h"

namespace {

i32 s_irq_mode, s_irq_ratelimit;
int s_native_exec;
constexpr int kBlockMax = 64;
u32 s_block[kBlockMax];
int s_block_count;
u32 s_probe_pc;

void put(char *buf, int size, const char *text) {
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", text);
}

template <typename T> void zero(T *p) {
    if (p) *p = 0;
}

} // namespace

u32 g_overlay_image_warm_loaded, g_overlay_image_warm_pending;

extern "C" {

void overlay_loader_get_status(i32 *active, i32 *registered, u32 *regions_checked, char *cache_root,
                               int cache_root_size, char *game, int game_size, u32 *, int, i32 *checked_count,
                               u32 *last_crc, i32 *file_found) {
    zero(active);
    zero(registered);
    zero(regions_checked);
    put(cache_root, cache_root_size, "");
    put(game, game_size, "");
    zero(checked_count);
    zero(last_crc);
    zero(file_found);
}

void overlay_loader_get_counters(u32 *loads, u32 *invalidations, u32 *unregistered, u64 *native, u64 *interp,
                                 u64 *stale_blocked, u32 *last_write_pc, u32 *last_write_addr,
                                 u32 *last_write_size, u32 *regions, u32 *revalidations) {
    zero(loads);
    zero(invalidations);
    zero(unregistered);
    zero(native);
    zero(interp);
    zero(stale_blocked);
    zero(last_write_pc);
    zero(last_write_addr);
    zero(last_write_size);
    zero(regions);
    zero(revalidations);
}

const char *overlay_loader_last_msg(void) { return ""; }

void overlay_loader_get_reload_debug(u32 *a, u32 *b, u32 *c, u32 *d, u32 *e, u32 *f, u32 *g, u32 *h) {
    for (u32 *p : {a, b, c, d, e, f, g, h})
        zero(p);
}

u64 overlay_loader_gen_fastpath(void) { return 0; }
u64 overlay_loader_candidate_overflow(void) { return 0; }
u64 overlay_loader_pair_aliases(void) { return 0; }
u64 overlay_loader_segment_alias_interp(void) { return 0; }
u64 overlay_loader_segment_native(void) { return 0; }
int overlay_loader_range_link_count(void) { return 0; }
int overlay_loader_range_index_overflow(void) { return 0; }
int overlay_loader_lazy_manifest_count(void) { return 0; }
int overlay_loader_lazy_manifest_overflow(void) { return 0; }

void overlay_loader_get_ci_skip_diag(u64 *a, u64 *b, u64 *c, u64 *d, u64 *e, u64 *f) {
    for (u64 *p : {a, b, c, d, e, f})
        zero(p);
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

void overlay_loader_dump_candidates(char *buf, int size) { put(buf, size, "[]"); }
void overlay_loader_dump_candidates_at(u32, char *buf, int size) { put(buf, size, "[]"); }
void overlay_loader_dump_lazy_at(u32, char *buf, int size) { put(buf, size, "[]"); }

int overlay_loader_dump_native_ring(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const int n = std::snprintf(buf, static_cast<size_t>(size),
                                "{\"native_exec\":%d,\"calls_total\":0,\"would_run\":0,\"in_progress\":0,"
                                "\"recent\":[]}",
                                s_native_exec);
    return n < 0 ? 0 : n < size ? n : size - 1;
}

void overlay_loader_dump_shadow(char *buf, int size) { put(buf, size, "{}"); }
void overlay_loader_dump_shadow_detail(char *buf, int size) { put(buf, size, "{}"); }

int overlay_loader_write_fp_file(const char *path) {
    if (!path || !*path) return -1;
    std::string err;
    return Velkaroth::platform::write_file_durable(path, std::string_view("[]\n"), err) ? 0 : -1;
}

void overlay_loader_set_irq_suppress(int mode, int ratelimit) {
    s_irq_mode = mode;
    s_irq_ratelimit = ratelimit;
}

void overlay_loader_get_irq_suppress(i32 *mode, i32 *ratelimit, u64 *suppressed) {
    if (mode) *mode = s_irq_mode;
    if (ratelimit) *ratelimit = s_irq_ratelimit;
    zero(suppressed);
}

void overlay_loader_set_diff_mode(int) {}

int overlay_loader_set_native_exec(int on) { return s_native_exec = on != 0; }

int overlay_loader_native_block_add(u32 addr) {
    addr &= 0x1FFFFFFFu;
    for (int i = 0; i < s_block_count; ++i)
        if (s_block[i] == addr) return s_block_count;
    if (s_block_count >= kBlockMax) return -1;
    s_block[s_block_count++] = addr;
    return s_block_count;
}

void overlay_loader_native_block_clear(void) { s_block_count = 0; }

int overlay_loader_native_block_list(u32 *dst, int max) {
    for (int i = 0; dst && i < s_block_count && i < max; ++i)
        dst[i] = s_block[i];
    return s_block_count;
}

u64 overlay_loader_native_block_hits(void) { return 0; }

void overlay_loader_cps_probe_set(u32 addr) { s_probe_pc = addr; }

void overlay_loader_cps_probe_get(u32 *probe_pc, u64 *count, u32 *chosen_addr, i32 *ci, i32 *chosen_nranges,
                                  i32 *crc_matched, i32 *outcome, u32 *cands_in_range) {
    if (probe_pc) *probe_pc = s_probe_pc;
    zero(count);
    zero(chosen_addr);
    zero(ci);
    zero(chosen_nranges);
    zero(crc_matched);
    zero(outcome);
    zero(cands_in_range);
}

void overlay_loader_rescan(void) {}
void overlay_capture_write_json(void) {}
int overlay_capture_count(void) { return 0; }

void overlay_autocapture_get_status(i32 *enabled, u32 *triggers, u64 *last_pressure) {
    zero(enabled);
    zero(triggers);
    zero(last_pressure);
}

void overlay_autocapture_get_futility(u32 *backoff_mult, u32 *futile_skips) {
    zero(backoff_mult);
    zero(futile_skips);
}

void overlay_autocapture_get_gates(i32 *a, i32 *b, i32 *c, u32 *d, i32 *e, u32 *f) {
    zero(a);
    zero(b);
    zero(c);
    zero(d);
    zero(e);
    zero(f);
}

u64 overlay_autocapture_last_insns_delta(void) { return 0; }
const char *overlay_autocapture_gate_name(void) { return "none"; }
u64 overlay_autocapture_ms_since_sample(void) { return 0; }
void autocompile_status_json(char *buf, int size) { put(buf, size, "{}"); }

} // extern "C"
