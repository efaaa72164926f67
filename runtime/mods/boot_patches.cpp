// The committed plan's writes into the boot executable: every guard checked through the bus before
// any byte is written, applied once at the first dispatch of the boot entry (after the BIOS has
// loaded the executable, before its first instruction), and again after a machine-state load,
// whose RAM may predate them.
#include <cstdio>
#include <map>

#include "core/code_change.h"
#include "core/memory.h"
#include "fntrace_hooks.h"
#include "mod_runtime_internal.h"

namespace VelkarothV4 {

namespace {

bool is_main(const ModResolution::Write &w) { return w.target == ModPatchTarget::main_exe; }

void apply_main_write(const ModResolution::Write &w) {
    const uint32_t address = uint32_t(w.address);
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.bytes.size(); ++i)
            psx_host_write_byte(address + uint32_t(i), w.bytes[i]);
        dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(w.bytes.size()));
        return;
    }
    for (const ModResolution::Write::Field &f : w.fields) {
        const uint32_t at = address + uint32_t(f.offset);
        for (size_t i = 0; i < f.bytes.size(); ++i)
            psx_host_write_byte(at + uint32_t(i), f.bytes[i]);
        dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, uint32_t(f.bytes.size()));
    }
}

// Applies every executable write in plan order; true when there was one.
bool apply_main_writes(const ModResolution &plan) {
    bool any = false;
    for (const ModResolution::Write &w : plan.writes)
        if (is_main(w)) {
            apply_main_write(w);
            any = true;
        }
    return any;
}

// The first guard byte that is not in RAM; false when every one is. With planned (a map of the
// bytes the plan writes), a byte that already holds its planned value passes too.
bool first_guard_mismatch(const ModResolution &plan, const std::map<uint32_t, uint8_t> *planned,
                          uint32_t &at) {
    for (const ModResolution::Write &w : plan.writes) {
        if (!is_main(w)) continue;
        for (size_t i = 0; i < w.guard.size(); ++i) {
            const uint32_t a = uint32_t(w.address) + uint32_t(i);
            const uint8_t b = psx_read_byte(a);
            if (b == w.guard[i]) continue;
            if (planned) {
                const auto it = planned->find(a);
                if (it != planned->end() && it->second == b) continue;
            }
            at = a;
            return true;
        }
    }
    return false;
}

// Every byte the executable writes put in place, the later write winning.
std::map<uint32_t, uint8_t> planned_bytes(const ModResolution &plan) {
    std::map<uint32_t, uint8_t> bytes;
    for (const ModResolution::Write &w : plan.writes) {
        if (!is_main(w)) continue;
        const uint32_t address = uint32_t(w.address);
        if (w.fields.empty())
            for (size_t i = 0; i < w.bytes.size(); ++i)
                bytes[address + uint32_t(i)] = w.bytes[i];
        for (const ModResolution::Write::Field &f : w.fields)
            for (size_t i = 0; i < f.bytes.size(); ++i)
                bytes[address + uint32_t(f.offset) + uint32_t(i)] = f.bytes[i];
    }
    return bytes;
}

void apply_boot_patches(RuntimeMods &s) {
    uint32_t at = 0;
    s.boot_patches_applied = true;
    sync_boot_patch_pending();
    if (first_guard_mismatch(s.plan, nullptr, at)) {
        s.boot_plan_rejected = true;
        std::fprintf(
            stderr,
            "velkaroth: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
            s.plan.fingerprint.c_str(), at);
        return;
    }
    if (s.plan.writes.empty()) return;
    apply_main_writes(s.plan);
    std::printf("velkaroth: applied mod plan %s\n", s.plan.fingerprint.c_str());
    std::fflush(stdout);
}

} // namespace

// Without a boot entry (no game description) no dispatch can apply the plan, and the tracer's
// road would stay shut for the whole run.
void sync_boot_patch_pending() {
    const RuntimeMods &s = state();
    fntrace_set_mod_patch_pending(s.initialized && !s.boot_patches_applied && s.boot_address != 0);
}

void mod_runtime_set_boot_extent(uint32_t address, uint32_t size) {
    RuntimeMods &s = state();
    s.boot_extent_address = address;
    s.boot_extent_size = size;
}

bool main_write_inside_boot_executable(const RuntimeMods &s, uint64_t address, uint64_t length) {
    if (address > 0xBFFFFFFFu || length > 0xFFFFFFFFu - address + 1) return false;
    if (length == 0) return true;
    const uint64_t last = address + length - 1;
    if (last > 0xBFFFFFFFu || (address & ~0x1FFFFFFFull) != (last & ~0x1FFFFFFFull)) return false;
    const uint64_t lo = address & 0x1FFFFFFFu, hi = last & 0x1FFFFFFFu;
    if (s.boot_extent_size == 0) return hi < 0x800000u;
    const uint64_t base = s.boot_extent_address & 0x1FFFFFFFu;
    return lo >= base && hi < base + s.boot_extent_size;
}

} // namespace VelkarothV4

extern "C" {

void mod_runtime_on_dispatch(u32 pc) {
    using namespace VelkarothV4;
    RuntimeMods &s = state();
    if (!s.initialized || s.boot_patches_applied || (pc & 0x1FFFFFFFu) != s.boot_address) return;
    apply_boot_patches(s);
}

void mod_runtime_on_savestate_loaded(void) {
    using namespace VelkarothV4;
    RuntimeMods &s = state();
    if (!s.initialized || !s.plan.ok || s.netplay_plan) return;
    // Pending, or after a rejected boot: the loaded RAM must hold every guard byte or its
    // planned replacement.
    if (!s.boot_patches_applied || s.boot_plan_rejected) {
        uint32_t at = 0;
        const std::map<uint32_t, uint8_t> planned = planned_bytes(s.plan);
        if (first_guard_mismatch(s.plan, &planned, at)) {
            std::fprintf(stderr,
                         "velkaroth: mod plan %s rejected after savestate restore at 0x%08X (expected-byte "
                         "guard failed)\n",
                         s.plan.fingerprint.c_str(), at);
            return;
        }
    }
    const bool applied = apply_main_writes(s.plan);
    s.boot_patches_applied = true;
    s.boot_plan_rejected = false;
    sync_boot_patch_pending();
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        s.callback_context.plugin = &p;
        mod_invoke_savestate_plugin(p.id);
        s.callback_context.plugin = nullptr;
    }
    if (applied) {
        std::printf("velkaroth: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}
}
