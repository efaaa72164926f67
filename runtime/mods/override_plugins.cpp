// Plugins' function overrides: declared by plugin id while static constructors run, armed by
// activation for the plugins of the committed plan, each replacement then running as its plugin.
#include <cstring>
#include <string>
#include <vector>

#include "mod_runtime_internal.h"

namespace VelkarothV4 {
namespace {

// A declaration outlives plans: it is stored once, and activation decides for each plan whether it
// takes effect. The guard array holds up to four words, of which guard_count are in use.
struct FunctionOverridePlugin {
    std::string full_name;
    std::string plugin_id;
    u32 address;
    PsxOverrideFn replacement;
    u32 guard[4];
    u32 guard_count;
    i32 credit;
    bool armed;
};

// A local static is built on first use, so static constructors in other source files can register
// before this file's own globals would be ready.
std::vector<FunctionOverridePlugin> &function_override_plugins() {
    static std::vector<FunctionOverridePlugin> records;
    return records;
}

int invoke_package_override(CPUState *ctx, PsxOverrideFn fn, void *context) {
    const auto *plugin = static_cast<const ModResolution::Plugin *>(context);
    // Stays 0, meaning not handled, if call_hook returns without running the function.
    int handled = 0;
    call_hook(*plugin, ctx, [&] { handled = fn(ctx); });
    return handled;
}

} // namespace

void disarm_function_overrides() {
    func_override_reset_package_armed();
    for (FunctionOverridePlugin &r : function_override_plugins())
        r.armed = false;
}

// Returns an empty string on success. It stops at the first failure, and overrides registered
// before that stay so until disarm_function_overrides runs.
std::string arm_function_overrides(const RuntimeMods &s) {
    for (FunctionOverridePlugin &r : function_override_plugins()) {
        const ModResolution::Plugin *entry = nullptr;
        for (const ModResolution::Plugin &p : s.plan.plugins)
            if (p.id == r.plugin_id) {
                entry = &p;
                break;
            }
        // A declared plugin that is not in the plan is passed over; that is not an error.
        if (!entry) continue;
        // The mask drops the top three address bits, so 0x80012340 is registered as 0x00012340.
        // The context is a pointer into the plan's plugin list, so that list must not move or be
        // freed while the override can run. A netplay plan yields error 2 without registering.
        const int e = s.netplay_plan
                          ? 2
                          : func_override_add_package_scoped(r.full_name.c_str(), r.address & 0x1FFFFFFFu,
                                                             r.replacement, r.guard_count ? r.guard : nullptr,
                                                             r.guard_count, r.credit, invoke_package_override,
                                                             const_cast<ModResolution::Plugin *>(entry));
        if (e != 0)
            return "Cannot arm function override " + r.full_name + " (registration error " +
                   std::to_string(e) + ")";
        r.armed = true;
    }
    return {};
}

} // namespace VelkarothV4

extern "C" int psx_mod_register_function_override(const char *full_name, u32 address, PsxOverrideFn fn,
                                                  const u32 *words, u32 count, i32 credit) {
    using namespace VelkarothV4;
    // The address must be word aligned and non-zero after masking, and count may not exceed the
    // four guard words stored. A null words pointer is accepted only with a count of zero.
    if (!full_name || !*full_name || (address & 0x1FFFFFFFu) == 0 || (address & 3u) || count > 4 || !fn ||
        credit < -1 || (!words && count))
        return 0;
    const std::string name = full_name;
    // "plug:draw" gives the id "plug", and "plug" alone is its own id. ":draw" and "plug:" are
    // refused because one side is empty.
    const size_t colon = name.find(':');
    const std::string id = name.substr(0, colon);
    if (id.empty() || (colon != std::string::npos && colon + 1 == name.size())) return 0;
    auto &records = function_override_plugins();
    for (const FunctionOverridePlugin &r : records)
        if (r.full_name == name && r.address == address) return 0;
    FunctionOverridePlugin r{name, id, address, fn, {}, count, credit, false};
    // The words are copied, so the caller's array need not outlive the call.
    for (u32 i = 0; i < count; ++i)
        r.guard[i] = words[i];
    records.push_back(std::move(r));
    mod_register_function_override_marker(id);
    return 1;
}
