// The head-mounted display bridge without a runtime: the records mods and tools exchange with it,
// checked before use, and a status that says it is not compiled in. No session can start, so the
// statistics stay zero (but for the stage), surfaces are never accepted and frames never open.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "postfx.h"
#include "xr_internal.h"

namespace {

PSXOpenXRInput s_input;
PSXOpenXRHands s_hands;
// Kept outside the record so that wiping the record does not restart the count: the first reset
// gives sequence 1, the next 2, and a reader can tell a fresh record from one it has already seen.
u64 s_hands_sequence;
PsxOpenxrStats s_stats; // the bridge's own; its stage empty ("off") until an enable request
PSXOpenXRSurface s_surfaces[2];
std::unique_ptr<u8[]> s_surface_pixels[2];
size_t s_surface_capacity[2];
// Bit n is set once slot n holds a copied surface; psx_openxr_surface_get refuses a slot whose bit
// is clear.
u32 s_surface_mask;

void reset_hands() {
    s_hands = PSXOpenXRHands{};
    s_hands.struct_size = PSX_OPENXR_HANDS_SIZE;
    s_hands.sequence = ++s_hands_sequence;
    s_hands.age_ms = -1;
}

// Surfaces and their pixel copies freed, input and hands zeroed; a fresh hands record.
void clear_records() {
    // The capacity must fall to 0 together with the pixels. Left at its old value, it would let
    // psx_openxr_surface skip the allocation and copy into a null buffer.
    for (int i = 0; i < 2; ++i) {
        s_surface_pixels[i].reset();
        s_surface_capacity[i] = 0;
        s_surfaces[i] = PSXOpenXRSurface{};
    }
    s_surface_mask = 0;
    s_input = PSXOpenXRInput{};
    reset_hands();
}

// The isfinite test comes first because a NaN compares false with the limit and would otherwise
// pass. An infinite limit leaves finiteness as the only condition.
bool finite_within(const float *v, int n, double limit) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]) || std::fabs(static_cast<double>(v[i])) > limit) return false;
    return true;
}

} // namespace

// Null puts back the zeroed record, whose empty stage reads as "off". Setting tracking and
// frame_open here is what lets psx_openxr_surface get past its first test.
void openxr_set_stats_for_test(const PsxOpenxrStats *stats) { s_stats = stats ? *stats : PsxOpenxrStats{}; }

extern "C" {

// Turning on and turning off both drop the records and the statistics. The result says whether the
// request was met: 0 for on, which cannot be granted, and 1 for off.
int psx_openxr_enable(int on) {
    clear_records();
    s_stats = PsxOpenxrStats{};
    std::snprintf(s_stats.stage, sizeof s_stats.stage, "not_compiled");
    return on ? 0 : 1;
}

// The stage keeps what the last enable wrote. The number returned is the one clear_records has
// just given the new hands record.
u64 psx_openxr_shutdown(void) {
    clear_records();
    s_stats.enabled = 0;
    return s_hands.sequence;
}

// There is no origin to move, so recentring comes down to a new hands record, whose sequence the
// caller gets back.
u64 psx_openxr_recenter(void) {
    reset_hands();
    return s_hands.sequence;
}

// The caller fills in struct_size beforehand, and a mismatch returns 0 with both the record and
// the stored state untouched.
int psx_openxr_input(PSXOpenXRInput *record) {
    if (!record || record->struct_size != PSX_OPENXR_INPUT_SIZE) return 0;
    // Taken before the wipe below, so successive calls give 1, 2, 3; clear_records zeroes the
    // stored record and the count starts at 1 again.
    const u64 sequence = s_input.sequence + 1;
    s_input = PSXOpenXRInput{};
    s_input.struct_size = PSX_OPENXR_INPUT_SIZE;
    s_input.sequence = sequence;
    // An accepted input call also renews the hands record, so the hands sequence advances with it.
    reset_hands();
    *record = s_input;
    return 1;
}

void psx_openxr_input_snapshot(PSXOpenXRInput *out) {
    if (out) *out = s_input;
}

int psx_openxr_hands(PSXOpenXRHands *out) {
    if (!out || out->struct_size != PSX_OPENXR_HANDS_SIZE) return 0;
    *out = s_hands;
    // Until the first reset the static record is all zero, so the size and the age are written on
    // the copy; an age of 0 would look like data from this instant.
    out->struct_size = PSX_OPENXR_HANDS_SIZE;
    out->age_ms = -1; // no hand tracking: never any data
    return 1;
}

int psx_openxr_surface_valid(const PSXOpenXRSurface *s) {
    // The size is checked before the other fields, so a record of another layout is turned away
    // before they are read.
    if (!s || s->struct_size != PSX_OPENXR_SURFACE_SIZE || s->slot > 1) return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->flags > 1) return 0;
    // HUGE_VAL leaves the orientation unbounded here; its length is checked below.
    if (!finite_within(s->position, 3, 100.0) || !finite_within(s->orientation, 4, HUGE_VAL)) return 0;
    double n = 0;
    for (float c : s->orientation)
        n += static_cast<double>(c) * static_cast<double>(c);
    // n is the squared length, so lengths from about 0.995 to 1.005 pass. An all-zero quaternion
    // gives n = 0 and fails.
    if (std::fabs(n - 1.0) > 0.01) return 0;
    for (float c : s->scale)
        if (!std::isfinite(c) || c < 0.001f || c > 2.0f) return 0;
    return s->pixels != nullptr;
}

int psx_openxr_surface(const PSXOpenXRSurface *surface) {
    if (!psx_openxr_surface_valid(surface) || !s_stats.tracking || !s_stats.frame_open) return 0;
    const u32 slot = surface->slot;
    // Widened before multiplying; the largest accepted picture, 1024 by 1024, needs 4194304 bytes.
    const size_t bytes = static_cast<size_t>(static_cast<u64>(surface->width) * surface->height * 4);
    // A buffer only grows: a 512 by 512 picture after a 1024 by 1024 one reuses the larger block.
    if (s_surface_capacity[slot] < bytes) {
        std::unique_ptr<u8[]> grown(new (std::nothrow) u8[bytes]);
        if (!grown) {
            ++s_stats.surface_failures;
            return 0;
        }
        // The old block is replaced only once the new one exists, so a failed allocation leaves
        // the slot's previous surface and its mask bit usable.
        s_surface_pixels[slot] = std::move(grown);
        s_surface_capacity[slot] = bytes;
    }
    std::memcpy(s_surface_pixels[slot].get(), surface->pixels, bytes);
    s_surfaces[slot] = *surface;
    // The copied record still points at the caller's pixels; redirecting it to the slot's own
    // block lets the caller free or reuse its buffer after the call.
    s_surfaces[slot].pixels = s_surface_pixels[slot].get();
    s_surface_mask |= 1u << slot;
    ++s_stats.surface_uploads;
    return 1;
}

// The slot range is tested before the shift uses it. The pixels in the result still belong to the
// bridge and last until the slot's block is replaced or clear_records frees it.
int psx_openxr_surface_get(u32 slot, PSXOpenXRSurface *out) {
    if (slot >= 2 || !out || !(s_surface_mask & (1u << slot)) || !s_stats.frame_open) return 0;
    *out = s_surfaces[slot];
    return 1;
}

int psx_openxr_interp_gate(u32 compiled, u32 enabled, u32 initialized, u32 running) {
    return compiled && enabled && initialized && running;
}

int psx_openxr_session_active(void) {
    return psx_openxr_interp_gate(static_cast<u32>(s_stats.compiled), static_cast<u32>(s_stats.enabled),
                                  static_cast<u32>(s_stats.initialized), static_cast<u32>(s_stats.running));
}

void psx_openxr_stats(PsxOpenxrStats *out) {
    if (!out) return;
    *out = s_stats;
    // The word goes into the caller's copy alone; the stored stage stays empty.
    if (!out->stage[0]) std::snprintf(out->stage, sizeof out->stage, "off");
}

// Without a runtime a frame never begins, so nothing is submitted and no eye is copied.
int psx_openxr_begin(int, int, i64) { return 0; }
int psx_openxr_quad(void) { return 0; }
int psx_openxr_view(void) { return 0; }
int psx_openxr_end(void *, PsxOpenxrEyeCopyFn) { return 0; }
void psx_openxr_pair_metadata(u64, u64) {}
void psx_openxr_native_metadata(void *) {}

} // extern "C"

// The records' layouts are what mods and tools were built against.
#define XR_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
// Size and offsets are checked together, so a reordered, resized or differently padded field stops
// the build.
static_assert(sizeof(PSXOpenXRInput) == PSX_OPENXR_INPUT_SIZE);
XR_AT(PSXOpenXRInput, focused, 4);
XR_AT(PSXOpenXRInput, active, 8);
XR_AT(PSXOpenXRInput, synthetic, 16);
XR_AT(PSXOpenXRInput, stick, 20);
XR_AT(PSXOpenXRInput, sequence, 40);
XR_AT(PSXOpenXRInput, trigger, 48);
XR_AT(PSXOpenXRInput, squeeze, 56);
XR_AT(PSXOpenXRInput, trigger_active, 64);
XR_AT(PSXOpenXRInput, squeeze_active, 72);
XR_AT(PSXOpenXRInput, buttons, 80);
XR_AT(PSXOpenXRInput, buttons_active, 88);
static_assert(sizeof(PSXOpenXRPose) == 36);
XR_AT(PSXOpenXRPose, flags, 4);
XR_AT(PSXOpenXRPose, position_m, 8);
XR_AT(PSXOpenXRPose, orientation_xyzw, 20);
static_assert(sizeof(PSXOpenXRHands) == PSX_OPENXR_HANDS_SIZE);
XR_AT(PSXOpenXRHands, focused, 4);
XR_AT(PSXOpenXRHands, synthetic, 8);
XR_AT(PSXOpenXRHands, origin_valid, 12);
XR_AT(PSXOpenXRHands, sequence, 16);
XR_AT(PSXOpenXRHands, predicted_time, 24);
XR_AT(PSXOpenXRHands, age_ms, 32);
XR_AT(PSXOpenXRHands, origin_position_m, 40);
XR_AT(PSXOpenXRHands, origin_orientation_xyzw, 64);
XR_AT(PSXOpenXRHands, pose, 96);
static_assert(sizeof(PSXOpenXRSurface) == PSX_OPENXR_SURFACE_SIZE);
XR_AT(PSXOpenXRSurface, slot, 4);
XR_AT(PSXOpenXRSurface, width, 8);
XR_AT(PSXOpenXRSurface, height, 12);
XR_AT(PSXOpenXRSurface, flags, 16);
XR_AT(PSXOpenXRSurface, position, 20);
XR_AT(PSXOpenXRSurface, orientation, 32);
XR_AT(PSXOpenXRSurface, scale, 48);
// The two scale floats fill bytes 48 to 55, so the pointer follows them without padding.
XR_AT(PSXOpenXRSurface, pixels, 56);
static_assert(sizeof(VrViewTransform) == VR_VIEW_TRANSFORM_SIZE);
XR_AT(VrViewTransform, rotation_q12, 4);
XR_AT(VrViewTransform, translation, 40);
XR_AT(VrViewTransform, const_one, 52);
XR_AT(VrViewTransform, const_zero, 56);
XR_AT(VrViewTransform, projection_q16, 60);
XR_AT(VrViewTransform, const_one_b, 76);
XR_AT(VrViewTransform, rotation, 80);
XR_AT(VrViewTransform, translation_units, 152);
#undef XR_AT
