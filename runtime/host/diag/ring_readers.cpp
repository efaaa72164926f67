// Readers for tools over rings the frame loop fills elsewhere: the stack profile as JSON, and the
// present and load-transition records by their running sequence. Records are taken only while
// the ring still holds them.
#include <cstdio>
#include <cstring>

#include "../host_frame.h"
#include "host.h"
#include "host_diag.h"

namespace {

constexpr u32 kStackSamples = 512;
constexpr u32 kStackStride = 128;
constexpr u64 kPresentRing = 4096;

// Record seq of a ring of n when the total has reached past it and it is at most n behind.
bool held(u64 seq, u64 total, u64 n) { return seq < total && total - seq <= n; }

} // namespace

extern "C" {

int stack_profile_json(char *buf, int size) {
    if (size < 0) return 0;
    const size_t cap = buf ? static_cast<size_t>(size) : 0;
    const u32 count = g_stack_prof_seq < kStackSamples ? g_stack_prof_seq : kStackSamples;
    int n = std::snprintf(
        buf, cap, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
        g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, kStackStride, count);
    if (n < 0) return n;
    size_t pos = static_cast<size_t>(n);
    const u32 first = g_stack_prof_seq - count;
    for (u32 i = 0; i < count; ++i) {
        if (pos >= cap || cap - pos <= 48) break;
        const StackProfileSample &s = g_stack_prof[(first + i) % kStackSamples];
        n = std::snprintf(buf + pos, cap - pos, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.used_kb);
        if (n < 0) return n;
        pos += static_cast<size_t>(n);
    }
    n = std::snprintf(pos < cap ? buf + pos : nullptr, pos < cap ? cap - pos : 0, "]}");
    return n < 0 ? n : static_cast<int>(pos) + n;
}

u64 present_ring_total(void) { return present_ring_read(nullptr); }

int present_ring_get(u64 seq, PresentRingEntry *out) {
    const PresentRingEntry *ring = nullptr;
    const u64 total = present_ring_read(&ring);
    if (!out || !ring || !held(seq, total, kPresentRing)) return 0;
    *out = ring[seq % kPresentRing];
    return 1;
}

u64 load_transition_total(void) { return host_frame_load_transitions(nullptr); }

int load_transition_get(u64 seq, LoadTransitionRecord *out) {
    const LoadTransitionRecord *ring = nullptr;
    const u64 total = host_frame_load_transitions(&ring);
    if (!out || !ring || !held(seq, total, kLoadTransitionRing)) return 0;
    *out = ring[seq % kLoadTransitionRing];
    return 1;
}

} // extern "C"
