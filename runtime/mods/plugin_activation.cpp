// Plugin activation: a session's set-up turns the committed plan's plugins into running code,
// calling each activation callback and building the guest hook tables and the sound hooks that
// every SPU block passes through.
#include <cstdio>
#include <exception>
#include <string>

#include "core/memory.h"
#include "core/patch_sites.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "mod_runtime_internal.h"
#include "present.h"
#include "spu.h"
#include "textures.h"

namespace VelkarothV4 {

namespace {

std::string s_override_activation_error;

// The overlay handed to the SPU. Hooks run in plan order over the same buffer, so each one
// receives the samples as the hooks before it left them.
void mix_plugin_pcm(int16_t *samples, uint32_t frames) {
    for (const ActivePcmHook &hook : pcm_hooks())
        call_hook(*hook.plugin, nullptr, [&] { hook.pcm(samples, frames); });
}

// Plugins whose id has no sound callback get no hook. Each hook keeps &p, a pointer into the
// plan's own vector, so plan.plugins must not be resized or replaced while the hooks are in use.
void build_pcm_hooks(const RuntimeMods &s) {
    for (const ModResolution::Plugin &p : s.plan.plugins)
        if (ModPcmFn pcm = mod_pcm_callback(p.id)) pcm_hooks().push_back({std::move(pcm), &p});
    if (!pcm_hooks().empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

} // namespace

// Copies the hooks of every plugin in the plan out of the registry. Addresses lose their segment
// bits here, so 0x80012340 and 0xA0012340 both become 0x00012340 and sort together. As with the
// sound hooks, &p ties the tables to the plan's vector.
void build_function_entry_hooks(const ModResolution &plan) {
    auto by_address = [](const auto &a, const auto &b) { return a.address < b.address; };
    auto &entries = active_function_entry_hooks();
    auto &guests = active_guest_functions();
    auto &insns = active_instruction_hooks();
    for (const ModResolution::Plugin &p : plan.plugins) {
        for (ModFunctionEntryHook &h : mod_function_entry_hooks(p.id))
            entries.push_back({h.address & 0x1FFFFFFFu, std::move(h.entry), std::move(h.filter), &p});
        for (ModFunctionEntryHook &h : mod_guest_functions(p.id))
            guests.push_back({h.address & 0x1FFFFFFFu, std::move(h.entry), {}, &p});
        for (ModInstructionHook &h : mod_instruction_hooks(p.id))
            insns.push_back(
                {h.address & 0x1FFFFFFFu, h.word, std::move(h.instruction), &p, std::move(h.memory)});
    }
    // The stable sorts keep hooks that share an address in plan order, and those of one plugin in
    // registration order. Guest functions can use a plain sort because the registry gives an
    // address to one function only.
    std::stable_sort(entries.begin(), entries.end(), by_address);
    std::sort(guests.begin(), guests.end(), by_address);
    std::stable_sort(insns.begin(), insns.end(), by_address);
    update_function_entry_count();
    g_psx_mod_guest_functions = int(guests.size());
    instruction_hooks_changed();
}

} // namespace VelkarothV4

extern "C" {

// The resets run before the plan is looked at, so they happen even without a usable plan; that
// case then falls through and is recorded as a success. A failure returns before set_ok.
void mod_runtime_activate_plugins(void) {
    using namespace VelkarothV4;
    HostLaunchTimingScope activation(HostLaunchStage::plugin_activation);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    mod_reset_plugin_sessions();
    s_override_activation_error.clear();
    disarm_function_overrides();
    clear_disc_request_provider();
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();

    RuntimeMods &s = state();
    if (s.initialized && s.plan.ok) {
        s.extents.clear();
        s.audio_tracks.clear();
        s.extent_base_sector = 0;
        s_override_activation_error = arm_function_overrides(s);
        if (!s_override_activation_error.empty()) {
            s.last_error = s_override_activation_error;
            s.plan.ok = false;
            disarm_function_overrides();
            clear_function_entry_hooks();
            return; // the activation record keeps its failure
        }
        func_override_install();
        s.activating = true;
        psx_mod_immediate_begin_activation();
        for (const ModResolution::Plugin &p : s.plan.plugins) {
            HostLaunchTimingScope callback(HostLaunchStage::plugin_callback, p.package.c_str(),
                                           p.feature.c_str());
            // Plugin code may throw, and the exception must neither cross this C entry nor skip
            // the lines that end the activation. It is turned into error text, which stops the
            // loop before the next plugin is called.
            try {
                PluginCallScope scope(&p, nullptr);
                mod_invoke_activation_plugin(p.id);
            } catch (const std::exception &e) {
                s_override_activation_error = e.what();
            } catch (...) {
                s_override_activation_error = "mod plugin " + p.id + " failed to activate";
            }
            if (!s_override_activation_error.empty()) {
                s.last_error = s_override_activation_error;
                s.plan.ok = false;
                break;
            }
            callback.set_ok();
        }
        psx_mod_immediate_end_activation();
        s.activating = false;
        // Hooks are built only once the loop has ended with the plan still ok, so a plan that
        // fails halfway gets none.
        clear_function_entry_hooks();
        if (s.initialized && s.plan.ok) {
            build_function_entry_hooks(s.plan);
            build_pcm_hooks(s);
        }
        if (!s.plan.ok) return; // the activation record keeps its failure
    }
    activation.set_ok();
}

const char *mod_runtime_activation_error(void) {
    using namespace VelkarothV4;
    // The pointer refers to the static string and is good only until the next activation clears or
    // rewrites it.
    return s_override_activation_error.empty() ? nullptr : s_override_activation_error.c_str();
}
}
