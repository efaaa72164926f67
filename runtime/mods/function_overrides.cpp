// Function overrides: native replacements of whole game functions, which the dispatcher asks for
// before a game function runs. Each entry may hold guard words that the game's code must still
// begin with, and a cycle credit charged when the replacement handled the call. Package entries
// are armed by plugin activation and removed at the next one.
#include <cstring>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "mod_runtime_internal.h"

namespace VelkarothV4 {
namespace {

// The table has a fixed size, so add_entry refuses with 1 once 128 entries are armed.
constexpr int kMaxOverrides = 128;

// The address is physical, with the segment bits masked off. Only the first guard_count words of
// guard count, and package decides whether func_override_reset_package_armed drops the entry
// (nonzero) or keeps it (0).
struct OverrideEntry {
    char name[64];
    u32 address;
    PsxOverrideFn replacement;
    PsxOverrideInvoker invoker;
    void *invoker_context;
    u64 calls;
    u64 guard_misses;
    u32 guard[4];
    u32 guard_count;
    u32 package;
    // Only a positive credit is charged; 0 and -1 both pass registration and charge nothing in
    // override_hook.
    i32 credit;
};

OverrideEntry s_entries[kMaxOverrides];
int s_count = 0;
// 0 stands for no running override, which works because add_entry refuses physical address 0.
u32 s_active_phys = 0;
// A one-shot pass: the next lookup of this address clears it and lets the game's own code run.
u32 s_bypass_phys = 0;

// Returns 1 when the replacement did the work and 0 when the game function must run after all. The
// argument must already be physical, since it is compared unmasked.
int override_hook(CPUState *ctx, u32 physical) {
    OverrideEntry *e = nullptr;
    for (int i = 0; i < s_count && !e; ++i)
        if (s_entries[i].address == physical) e = &s_entries[i];
    if (!e) return 0;
    // Tested before the guard and the counters, so a call to the original counts neither as a call
    // nor as a guard miss. Clearing it here means a recursive call made by the original meets the
    // replacement again.
    if (s_bypass_phys == physical) {
        s_bypass_phys = 0;
        return 0;
    }
    // Compares the code now in memory: for physical 0x12340 and two guard words it peeks
    // 0x80012340 and 0x80012344. One mismatch leaves the call to the game code, and an entry
    // without guard words passes at once.
    for (u32 i = 0; i < e->guard_count; ++i)
        if (psx_peek_word_untraced((physical | 0x80000000u) + 4 * i) != e->guard[i]) {
            ++e->guard_misses;
            return 0;
        }
    ++e->calls;
    // Overrides nest when a replacement calls guest code that is itself overridden; the outer
    // address must come back for its later func_override_call_original.
    const u32 saved = s_active_phys;
    s_active_phys = physical;
    const int handled =
        e->invoker ? e->invoker(ctx, e->replacement, e->invoker_context) : e->replacement(ctx);
    s_active_phys = saved;
    // A replacement may decline by returning 0: the call stays counted, but no credit is charged.
    if (!handled) return 0;
    if (e->credit > 0) psx_advance_cycles_fn(u32(e->credit));
    return 1;
}

// Returns 0 on success, 1 for a full table, 2 for physical address 0 and 3 for an address already
// taken. 0x80012340 and 0xA0012340 both mask to 0x12340, so the second is a duplicate. The count
// is not checked here; callers must keep it within the four guard slots.
int add_entry(const char *name, u32 address, PsxOverrideFn fn, const u32 *words, u32 count, i32 credit,
              u32 package, PsxOverrideInvoker invoker, void *context) {
    if (s_count >= kMaxOverrides) return 1;
    const u32 physical = address & 0x1FFFFFFFu;
    if (physical == 0) return 2;
    for (int i = 0; i < s_count; ++i)
        if (s_entries[i].address == physical) return 3;
    OverrideEntry &e = s_entries[s_count++];
    // A slot freed by a package reset still holds its old counters, name and guard words.
    e = OverrideEntry{};
    if (name) {
        std::strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
    }
    e.address = physical;
    e.replacement = fn;
    e.invoker = invoker;
    e.invoker_context = context;
    for (u32 i = 0; i < count; ++i)
        e.guard[i] = words[i];
    e.guard_count = count;
    e.package = package;
    e.credit = credit;
    return 0;
}

// Unlike func_override_add_guarded, package entries may come without guard words; null words are
// accepted only with a count of 0.
bool package_arguments_ok(PsxOverrideFn fn, const u32 *words, u32 count, i32 credit) {
    return count <= 4 && fn && credit >= -1 && (words || count == 0);
}

} // namespace

bool function_override_running() { return s_active_phys != 0; }

} // namespace VelkarothV4

extern "C" {

int func_override_add(const char *name, u32 address, PsxOverrideFn fn, i32 credit) {
    using namespace VelkarothV4;
    if (!fn || credit < -1) return 2;
    return add_entry(name, address, fn, nullptr, 0, credit, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char *name, u32 address, PsxOverrideFn fn, const u32 *words, u32 count,
                              i32 credit) {
    using namespace VelkarothV4;
    if (count < 1 || count > 4 || !fn || !words || credit < -1) return 2;
    return add_entry(name, address, fn, words, count, credit, 0, nullptr, nullptr);
}

int func_override_add_package(const char *name, u32 address, PsxOverrideFn fn, const u32 *words, u32 count,
                              i32 credit) {
    using namespace VelkarothV4;
    if (!package_arguments_ok(fn, words, count, credit)) return 2;
    return add_entry(name, address, fn, words, count, credit, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char *name, u32 address, PsxOverrideFn fn, const u32 *words,
                                     u32 count, i32 credit, PsxOverrideInvoker invoker, void *context) {
    using namespace VelkarothV4;
    if (!package_arguments_ok(fn, words, count, credit) || !invoker || !context) return 2;
    return add_entry(name, address, fn, words, count, credit, 1, invoker, context);
}

// Adding an entry does not set the hook, so this must follow the first registration. Once set, the
// hook searches the live table and sees later entries without another call.
void func_override_install(void) {
    using namespace VelkarothV4;
    g_psx_func_override_hook = s_count > 0 ? override_hook : nullptr;
}

// Compacts the table in place and keeps the order of the survivors: built-in, package, built-in
// becomes two entries and returns 1. Indices used with func_override_get may shift.
int func_override_reset_package_armed(void) {
    using namespace VelkarothV4;
    int kept = 0;
    for (int i = 0; i < s_count; ++i)
        if (s_entries[i].package == 0) s_entries[kept++] = s_entries[i];
    const int removed = s_count - kept;
    s_count = kept;
    if (removed > 0) {
        // Either address may belong to an entry just removed. Installing again clears the hook if
        // the table is now empty.
        s_active_phys = s_bypass_phys = 0;
        func_override_install();
    }
    return removed;
}

int func_override_active(void) { return VelkarothV4::s_active_phys != 0; }

// Does nothing outside a running replacement. The dispatch comes back through override_hook, where
// the bypass set here makes the lookup decline once.
void func_override_call_original(CPUState *ctx) {
    using namespace VelkarothV4;
    if (s_active_phys == 0 || !ctx) return;
    const u32 saved_bypass = s_bypass_phys;
    const u32 ra = ctx->gpr[31];
    s_bypass_phys = s_active_phys;
    psx_dispatch_call(ctx, s_active_phys | 0x80000000u, ra);
    ctx->gpr[31] = ra;
    s_bypass_phys = saved_bypass;
}

// Only the return-address register is put back; the callee's results and other register changes
// stay visible to the caller.
void func_override_guest_call(CPUState *ctx, u32 target, u32 return_address) {
    if (!ctx) return;
    const u32 ra = ctx->gpr[31];
    ctx->gpr[31] = return_address;
    psx_dispatch_call(ctx, target, return_address);
    ctx->gpr[31] = ra;
}

int func_override_count(void) { return VelkarothV4::s_count; }

// Each output pointer may be null. A bad index returns 0 and leaves the outputs untouched; a long
// name is cut to size - 1 characters.
int func_override_get_ex(int index, char *name, int size, u32 *address, u64 *calls, u64 *guard_misses,
                         int *guard_count, int *credit) {
    using namespace VelkarothV4;
    if (index < 0 || index >= s_count) return 0;
    const OverrideEntry &e = s_entries[index];
    if (name && size > 0) {
        std::strncpy(name, e.name, size_t(size) - 1);
        name[size - 1] = '\0';
    }
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (guard_misses) *guard_misses = e.guard_misses;
    if (guard_count) *guard_count = int(e.guard_count);
    if (credit) *credit = e.credit;
    return 1;
}

int func_override_get(int index, char *name, int size, u32 *address, u64 *calls) {
    return func_override_get_ex(index, name, size, address, calls, nullptr, nullptr, nullptr);
}
}
