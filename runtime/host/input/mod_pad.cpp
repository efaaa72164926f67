// The mod controller source and the mod pad transform of port 1: a source supplies the whole
// controller state once per frame, a transform may rewrite the finished pad. Every record a mod
// hands back is checked; a bad one becomes the neutral pad with a rate-limited line, and a
// removal owes one neutral frame so that no button stays pressed.
#include <cstdio>

#include "input.h"
#include "input_internal.h"
#include "mod_input.h"

namespace {

constexpr u32 kCentre = 128, kMaxByte = 255, kMaxButtons = 0xFFFF, kMaxType = 3;
constexpr u32 kReportEvery = 600; // the 1st bad record, then every 600th

// Pad words are active low, so 0xFFFF means that no button is pressed.
constexpr ZIDUraControllerState kNeutralState{
    sizeof(ZIDUraControllerState), 0xFFFF, kCentre, kCentre, kCentre, kCentre, 1};

// The controller source.
ZIDUraControllerSource s_source;
// Kept apart from s_source: a registered source may report its controller as unplugged and stay
// registered.
int s_connected;
// Set when a source is removed and cleared by the sample that delivers the neutral state, or by a
// new source.
bool s_release;
bool s_cache_valid;
// The checked state of this frame. Further samples in the same frame return it without calling the
// source again.
ZIDUraControllerState s_cache;
int s_cache_released;
u32 s_bad_count;

// The pad transform: the record's first 16 bytes and its callback.
struct TransformHead {
    u32 struct_size, allowed_types, initial_type, reserved;
};
TransformHead s_xf;
int (*s_xf_callback)(const ZIDUraPadFrame *, ZIDUraPadOutput *);
bool s_active;
// The transform's counterpart of s_release: one neutral output is still owed after a removal.
bool s_xf_release;
u32 s_xf_bad_count;

// The count is raised before the call, so it starts at 1: counts 1, 601 and 1201 report. A count
// of 0 would wrap.
bool report_due(u32 count) { return (count - 1) % kReportEvery == 0; }

// The fields are 32 bits wide, so an oversized value is caught here before the pad chain narrows
// it to a byte or a 16-bit word.
bool state_valid(const ZIDUraControllerState &s) {
    return s.struct_size == sizeof(ZIDUraControllerState) && s.buttons <= kMaxButtons && s.lx <= kMaxByte &&
           s.ly <= kMaxByte && s.rx <= kMaxByte && s.ry <= kMaxByte && s.analog <= 1;
}

ZIDUraPadOutput neutral_output(u32 type) {
    return {sizeof(ZIDUraPadOutput), 0xFFFF, type, {kCentre, kCentre, kCentre, kCentre}, {0, 0, 0}};
}

bool output_valid(const ZIDUraPadOutput &o) {
    // The type is bounded before it is used as a shift count. With allowed_types 0x5, types 0 and
    // 2 pass while 1 and 3 fail.
    if (o.struct_size != sizeof(ZIDUraPadOutput) || o.buttons > kMaxButtons || o.type > kMaxType ||
        !((s_xf.allowed_types >> o.type) & 1u))
        return false;
    for (u32 v : o.analog)
        if (v > kMaxByte) return false;
    for (u32 v : o.negcon)
        if (v > kMaxByte) return false;
    return true;
}

// Dropping the cache makes a change of source take effect at the next sample, even within the same
// frame.
void forget_sample() {
    s_cache_valid = false;
    s_bad_count = 0;
}

} // namespace

extern "C" {

int psx_mod_set_controller_source(int player, ZIDUraControllerSource source) {
    if (player != 0) return 0;
    if (source) {
        s_source = source;
        s_connected = 1;
        s_release = false;
    } else if (s_source) {
        // A release is owed only if a source was really there; passing null twice does not produce
        // a second neutral frame.
        s_source = nullptr;
        s_connected = 0;
        s_release = true;
    }
    forget_sample();
    return 1;
}

int psx_mod_set_controller_source_connected(int player, u32 connected) {
    if (player != 0 || connected > 1 || !s_source) return 0;
    s_connected = static_cast<int>(connected);
    return 1;
}

int mod_controller_source_connected(int player) { return player == 0 && s_source && s_connected; }
int mod_controller_source_present(int player) { return player == 0 && s_source; }

int mod_controller_source_reset(void) {
    const int had = s_source != nullptr;
    psx_mod_set_controller_source(0, nullptr);
    return had;
}

// Must run once per frame before sampling, otherwise the source is not asked again and the old
// state repeats.
void mod_controller_source_begin_frame(void) { s_cache_valid = false; }

int mod_controller_source_sample(int player, ZIDUraControllerState *state, int *released) {
    if (released) *released = 0;
    if (player != 0 || !state) return 0;
    // Returning 0 tells the chain to fall back on the local devices. An owed release or a cached
    // state still has to be delivered, so either one keeps the call going.
    if (!s_source && !s_cache_valid && !s_release) return 0;
    if (!s_cache_valid) {
        ZIDUraControllerState got = kNeutralState;
        int flag = 0;
        // Tested before the source is called, because s_source is null while a release is owed.
        if (s_release) {
            s_release = false;
            flag = 1;
        } else if (s_source(&got) == 0) {
            // The callback may have written part of the record before it declined, so the neutral
            // state is put back.
            got = kNeutralState;
        } else if (!state_valid(got)) {
            if (report_due(++s_bad_count))
                std::fprintf(stderr,
                             "velkaroth: mod controller source (player %u) returned an invalid state "
                             "(struct_size %u, expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); "
                             "delivering neutral (%u so far)\n",
                             static_cast<unsigned>(player), got.struct_size,
                             static_cast<unsigned>(sizeof(ZIDUraControllerState)), got.buttons, got.lx,
                             got.ly, got.rx, got.ry, got.analog, s_bad_count);
            got = kNeutralState;
        } else if (!got.analog) {
            // A digital controller has no sticks, so whatever the source left in them is replaced
            // by centre.
            got.lx = got.ly = got.rx = got.ry = kCentre;
        }
        s_cache = got;
        // The release flag is cached with the state, so each sampler in this frame sees the same
        // answer.
        s_cache_released = flag;
        s_cache_valid = true;
    }
    *state = s_cache;
    if (released) *released = s_cache_released;
    return 1;
}

int psx_mod_set_pad_transform(int player, const ZIDUraPadTransform *record) {
    if (player != 0) return 0;
    if (!record) {
        if (s_active) s_xf_release = true;
        s_active = false;
        s_xf_callback = nullptr;
        return 1;
    }
    // Bits 0 to 3 of allowed_types stand for the four pad types, hence the range 1 to 15, and the
    // initial type must be among them. With 0x3, initial type 1 is accepted and 2 is refused. A
    // rejected record leaves the transform installed before it untouched.
    if (record->struct_size == sizeof(ZIDUraPadTransform) && record->callback && record->allowed_types >= 1 &&
        record->allowed_types <= 15 && record->initial_type <= kMaxType &&
        ((record->allowed_types >> record->initial_type) & 1u)) {
        s_xf = {record->struct_size, record->allowed_types, record->initial_type, record->reserved};
        s_xf_callback = record->callback;
        s_active = true;
        s_xf_release = false;
        s_xf_bad_count = 0;
        return 1;
    }
    std::fprintf(
        stderr,
        "velkaroth: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
        "allowed_types 0x%x, initial_type %u\n",
        static_cast<unsigned>(player), record->struct_size, static_cast<unsigned>(sizeof(ZIDUraPadTransform)),
        record->callback ? "set" : "NULL", record->allowed_types, record->initial_type);
    return 0;
}

int mod_pad_transform_reset(void) {
    const int had = s_active;
    psx_mod_set_pad_transform(0, nullptr);
    return had;
}

int mod_pad_transform_initial_type(int player) {
    return player == 0 && s_active ? static_cast<int>(s_xf.initial_type) : -1;
}

// True for an owed release as well, so that the chain still runs the transform step once after a
// removal.
int mod_pad_transform_pending(void) { return s_active || s_xf_release; }

int mod_pad_transform_run(int player, const ZIDUraPadFrame *frame, const ZIDUraPadOutput *current,
                          ZIDUraPadOutput *out) {
    if (player != 0 || !frame || !out) return 0;
    if (!s_active) {
        if (!s_xf_release) return 0;
        s_xf_release = false;
        *out = neutral_output(frame->type);
        return 1;
    }
    // The fallback when the caller passes no current pad: the frame's buttons, type and sticks,
    // with the negcon values at zero.
    ZIDUraPadOutput base{sizeof(ZIDUraPadOutput),
                         frame->buttons,
                         frame->type,
                         {frame->analog[0], frame->analog[1], frame->analog[2], frame->analog[3]},
                         {0, 0, 0}};
    if (current) base = *current;
    // The callback edits a copy. When it returns 0 its partial changes are thrown away and base
    // goes out unchanged.
    ZIDUraPadOutput work = base;
    if (!s_xf_callback(frame, &work)) {
        *out = base;
        return 1;
    }
    if (output_valid(work)) {
        *out = work;
        return 1;
    }
    if (report_due(++s_xf_bad_count))
        std::fprintf(
            stderr,
            "velkaroth: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
            "buttons 0x%x); delivering neutral (%u so far)\n",
            static_cast<unsigned>(player), work.struct_size, work.type, work.buttons, s_xf_bad_count);
    *out = neutral_output(frame->type);
    return 1;
}

} // extern "C"
