// The launch timing ring: every slow step of starting a session with mods opens a scope, and
// closing it appends one fixed-size record to a ring of the last 256. Nesting is tracked per
// thread, so a record names the scope that was open around it on its own thread.
#include <chrono>
#include <cstring>

#include "mods.h"

namespace VelkarothV4 {

namespace {

// The innermost open scope on this thread. A constructor saves it and installs itself, and the
// destructor puts the saved one back, so scopes must close on their own thread in reverse order of
// opening.
thread_local HostLaunchTimingScope::Parent t_parent;

int64_t steady_now_us() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000;
}

// Copies at most 63 bytes and a NUL; true when the label was longer.
bool copy_label(char (&field)[64], const char *label) {
    if (!label) return false;
    // The scan stops at 64, so no longer label is read to its end. A 63-byte label gives 63 and is
    // kept whole; a 64-byte one gives 64, keeps 63 and counts as cut.
    const size_t n = strnlen(label, sizeof field);
    const size_t kept = n < sizeof field ? n : sizeof field - 1;
    std::memcpy(field, label, kept);
    field[kept] = '\0';
    return n > kept;
}

// Indexed by the stage number a record holds, so the order must follow the values of
// HostLaunchStage.
constexpr const char *kStageNames[] = {
    "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
    "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
    "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
    "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit"};

} // namespace

HostLaunchTimingRing &host_launch_timing_ring() {
    static HostLaunchTimingRing ring;
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *package, const char *feature,
                                             HostLaunchTimingRing &ring)
    : ring_(&ring), record_{}, saved_(t_parent) {
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        record_.scope_id = ++ring.last_scope_id;
    }
    // Ids are counted per ring, so an enclosing scope of another ring is recorded as 0, no parent.
    record_.parent_id = saved_.ring == &ring ? saved_.scope_id : 0;
    record_.stage = static_cast<uint32_t>(stage);
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = cut_package || cut_feature ? 1 : 0;
    record_.start_us = steady_now_us();
    t_parent = Parent{&ring, record_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Measured before the lock is taken, so waiting for the ring does not lengthen the step.
    record_.duration_us = steady_now_us() - record_.start_us;
    t_parent = saved_;
    std::lock_guard<std::mutex> lock(ring_->mutex);
    // Numbered at closing, so an inner scope comes before the one around it. With 256 slots,
    // record 257 goes to slot 0 and replaces record 1.
    record_.seq = ++ring_->appended;
    ring_->records[(record_.seq - 1) % kHostLaunchTimingCapacity] = record_;
}

unsigned HostLaunchTimingRing::snapshot(HostLaunchTimingRecord *out, unsigned capacity, uint64_t *total,
                                        uint64_t *lost) {
    std::lock_guard<std::mutex> lock(mutex);
    if (total) *total = appended;
    if (lost) *lost = appended > kHostLaunchTimingCapacity ? appended - kHostLaunchTimingCapacity : 0;
    if (!out) return 0;
    uint64_t n = capacity < kHostLaunchTimingCapacity ? capacity : kHostLaunchTimingCapacity;
    if (n > appended) n = appended;
    // Copies the newest n records, oldest first. After 300 appends, a capacity of 10 starts at
    // slot 290 % 256 = 34, which holds record 291.
    for (uint64_t k = 0; k < n; ++k)
        out[k] = records[(appended - n + k) % kHostLaunchTimingCapacity];
    return static_cast<unsigned>(n);
}

} // namespace VelkarothV4

extern "C" unsigned host_launch_timing_snapshot(HostLaunchTimingRecord *out, unsigned capacity, u64 *total,
                                                u64 *lost) {
    return VelkarothV4::host_launch_timing_ring().snapshot(out, capacity, total, lost);
}

extern "C" const char *host_launch_timing_stage_name(unsigned stage) {
    return stage < sizeof VelkarothV4::kStageNames / sizeof *VelkarothV4::kStageNames
               ? VelkarothV4::kStageNames[stage]
               : "unknown";
}
