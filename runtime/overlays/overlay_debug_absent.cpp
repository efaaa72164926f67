// Stand-in for the capture and compile side's debug reports until overlay capture and the compile
// loop are built: nothing is captured or compiled, so every counter reads 0.
#include <cstdio>

#include "overlays.h"

namespace {

void put(char *buf, int size, const char *text) {
    if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", text);
}

template <typename T> void zero(T *p) {
    if (p) *p = 0;
}

} // namespace

extern "C" {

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
