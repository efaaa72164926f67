// The plugin registry: the native code compiled in under plugin ids, and beside it the media
// preparers, built-in resolvers and option-changed callbacks that packages name. Every map is a
// function-local static, so static constructors may register in any order; registrations are
// silent, a refused one leaves every map as it was, and the first one of a field stays. The
// audit compares the plugin ids manifests declare with those built in.
#include <set>
#include <system_error>

#include "mods.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

// The one id rule of every registration but the option-changed one.
bool registrable_id(const std::string &id) { return valid_mod_id(id); }

// Built on first use, so a registration made by a static constructor in another source file finds
// a live map whatever the construction order. The map is ordered by id, which fixes the order of
// session resets and of the id list.
std::map<std::string, RegisteredPlugin> &registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

// Looks an id up without creating it. Checks have to go through here and not through operator[],
// which would add an empty record for an id whose registration is then refused.
const RegisteredPlugin *find_plugin(const std::string &id) {
    const auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

// True when there is something to call. The override marker is left out on purpose: it is no
// callable, so mod_plugin_registered tests it separately and a marker alone keeps an id out of
// mod_registered_plugin_ids.
bool has_code(const RegisteredPlugin &p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.entry_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

// Drops the top three address bits, so the same location seen through different segments compares
// equal: 0x80012340 and 0xA0012340 both give 0x00012340.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;

// Stores fn in the field of id unless the id is malformed, fn is empty or the field is set.
template <class Fn> bool set_callback(const std::string &id, Fn fn, Fn RegisteredPlugin::*field) {
    // All refusals come before operator[] below, which creates the record when the id is new. The
    // member pointer lets this one function serve all five single-callback fields.
    if (!registrable_id(id) || !fn) return false;
    const RegisteredPlugin *existing = find_plugin(id);
    if (existing && existing->*field) return false;
    registered_plugins()[id].*field = std::move(fn);
    return true;
}

// Entry hooks are stored with the address as given, hence the mask on both sides. Plain entries
// and filters share the list, so one id can have either at an address but not both; another id may
// still hook the same address.
bool entry_address_taken(const std::string &id, uint32_t address) {
    const RegisteredPlugin *p = find_plugin(id);
    if (!p) return false;
    for (const ModFunctionEntryHook &h : p->entry_hooks)
        if ((h.address & kPhysical) == (address & kPhysical)) return true;
    return false;
}

// Instruction and memory hooks sit on a word of main RAM, reached through any segment but KSEG2.
bool instruction_address_ok(uint32_t address) {
    // 0x80012344 passes: it is word aligned, below KSEG2 and at physical 0x12344, under the 8 MB
    // limit. 0x80012346 fails on alignment and 0x80800000 on the limit, since its physical part is
    // exactly 0x800000.
    return (address & 3u) == 0 && address <= 0xBFFFFFFFu && (address & 0x1FFFFFFCu) < 0x800000u;
}

// LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR, LWC2 and SWC2.
bool load_or_store(uint32_t word) {
    // The top six bits of a MIPS instruction are its opcode. For 0x8C820010 they are 0x23, which
    // is LW and lies in the first range; 0x27 and 0x2C are gaps and are refused.
    const uint32_t op = word >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

} // namespace

/* [SECTION] Callbacks and hooks ------------------------------------------------------------- */

bool mod_register_activation_plugin(const std::string &id, ModPluginFn fn) {
    return set_callback(id, std::move(fn), &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string &id, ModPluginFn fn) {
    return set_callback(id, std::move(fn), &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string &id, ModPluginFn fn) {
    return set_callback(id, std::move(fn), &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string &id, ModPcmFn fn) {
    return set_callback(id, std::move(fn), &RegisteredPlugin::pcm);
}
bool mod_register_savestate_plugin(const std::string &id, ModPluginFn fn) {
    return set_callback(id, std::move(fn), &RegisteredPlugin::savestate);
}

// Of the two callables in the pushed record only the entry is set; the filter stays empty, which
// is how the two kinds are told apart in the shared list. The address keeps its segment until
// activation masks it.
bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModEntryFn fn) {
    if (!registrable_id(id) || !fn || address == 0 || entry_address_taken(id, address)) return false;
    registered_plugins()[id].entry_hooks.push_back({address, std::move(fn), {}});
    return true;
}

// The mirror image of the entry registration: the entry stays empty and the filter is set. It is
// subject to the same one-per-address check, so whichever kind registers first under an id holds
// the address.
bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterFn fn) {
    if (!registrable_id(id) || !fn || address == 0 || entry_address_taken(id, address)) return false;
    registered_plugins()[id].entry_hooks.push_back({address, {}, std::move(fn)});
    return true;
}

// Guest functions live in a physical window of their own, 0x0F000000 to 0x0FFFFFFF, far above the
// main RAM that instruction hooks accept. 0x8F000010 is stored as 0x0F000010, while 0x80012340 is
// refused.
bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModEntryFn fn) {
    if (!registrable_id(id) || !fn) return false;
    const uint32_t physical = address & kPhysical;
    if ((address & 3u) != 0 || address > 0xBFFFFFFFu || physical < 0x0F000000u || physical > 0x0FFFFFFFu)
        return false;
    // The search covers every id, not just this one, because a call to the address has to lead to
    // one function. Stored addresses are already physical, so no mask is needed on h.address.
    for (const auto &[other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook &h : plugin.guest_functions)
            if (h.address == physical) return false;
    registered_plugins()[id].guest_functions.push_back({physical, std::move(fn), {}});
    return true;
}

// The address is stored in physical form together with the instruction word given for it, and
// activation copies both into the active table. The memory callable stays empty.
bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t word, ModEntryFn fn) {
    if (!registrable_id(id) || !fn || !instruction_address_ok(address)) return false;
    const uint32_t physical = address & kPhysical;
    if (const RegisteredPlugin *p = find_plugin(id))
        for (const ModInstructionHook &h : p->instruction_hooks)
            if (h.address == physical) return false;
    registered_plugins()[id].instruction_hooks.push_back({physical, word, std::move(fn), {}});
    return true;
}

// The word is tested first: an address hook makes sense only on an instruction that accesses
// memory. A duplicate is the same address, the same word and an existing memory callable, so an
// instruction hook at that place does not block this one.
bool mod_register_memory_address_plugin(const std::string &id, uint32_t address, uint32_t word,
                                        ModMemoryFn fn) {
    if (!load_or_store(word)) return false;
    if (!registrable_id(id) || !fn || !instruction_address_ok(address)) return false;
    const uint32_t physical = address & kPhysical;
    if (const RegisteredPlugin *p = find_plugin(id))
        for (const ModInstructionHook &h : p->instruction_hooks)
            if (h.address == physical && h.word == word && h.memory) return false;
    registered_plugins()[id].instruction_hooks.push_back({physical, word, {}, std::move(fn)});
    return true;
}

// Records that the id is known without giving it code. The second call for an id returns false,
// like a second callback for a field that is set.
bool mod_register_function_override_marker(const std::string &id) {
    if (!registrable_id(id)) return false;
    const RegisteredPlugin *existing = find_plugin(id);
    if (existing && existing->override_marker) return false;
    registered_plugins()[id].override_marker = true;
    return true;
}

/* [SECTION] Lookups ------------------------------------------------------------------------- */

bool mod_plugin_registered(const std::string &id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p && (has_code(*p) || p->override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto &[id, plugin] : registered_plugins())
        if (has_code(plugin)) ids.push_back(id);
    return ids;
}

// Resets every registered plugin, not only those in the plan. Activation calls this before it
// reads the plan, so a plugin the new plan no longer contains is still told that its session is
// over.
void mod_reset_plugin_sessions() {
    for (const auto &[id, plugin] : registered_plugins())
        if (plugin.session_reset) plugin.session_reset();
}

// An unknown id or an unset callback is passed over silently, here and in the two functions below.
// Activation therefore counts a plugin that has only hooks as activated.
void mod_invoke_activation_plugin(const std::string &id) {
    if (const RegisteredPlugin *p = find_plugin(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string &id) {
    if (const RegisteredPlugin *p = find_plugin(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string &id) {
    if (const RegisteredPlugin *p = find_plugin(id); p && p->savestate) p->savestate();
}

// An empty function means no sound callback, which build_pcm_hooks tests before adding a hook.
ModPcmFn mod_pcm_callback(const std::string &id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->pcm : ModPcmFn{};
}

// The list is returned by value, as in the next two functions. Activation moves the callables out
// of what it gets, and with a reference that would empty the registry and leave the next session
// without hooks.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// Kept apart from the plugin records, so an id found only here does not count as registered and
// mod_clear_plugins_for_tests does not remove it.
std::map<std::string, ModOptionChangedFn> &option_changed_plugins() {
    static std::map<std::string, ModOptionChangedFn> plugins;
    return plugins;
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

/* [SECTION] Resolvers and preparers --------------------------------------------------------- */

std::map<std::string, ModBuiltinResolver> &builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

// try_emplace leaves an existing entry untouched and reports false in second, so the first
// resolver of an id stays.
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver fn) {
    if (!registrable_id(id) || !fn) return false;
    return builtin_resolvers().try_emplace(id, std::move(fn)).second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

std::map<std::string, MediaPreparer> &media_preparers() {
    static std::map<std::string, MediaPreparer> preparers;
    return preparers;
}

// Only the primary function is required. The alternate is stored even when empty, so whoever uses
// the entry must test it before calling.
bool mod_register_media_preparer(const std::string &id, ModMediaPrepareFn primary,
                                 ModMediaPrepareFn alternate) {
    if (!registrable_id(id) || !primary) return false;
    return media_preparers().try_emplace(id, MediaPreparer{std::move(primary), std::move(alternate)}).second;
}

/* [SECTION] Audit --------------------------------------------------------------------------- */

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path> &roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        // The error codes keep the file system calls from throwing: a bad root becomes an error
        // entry and the remaining roots are still walked.
        std::error_code ec;
        if (!fs::is_directory(fs::status(root, ec))) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // symlink_status looks at the link itself, so a manifest.toml that is a symbolic link
            // is skipped and not read through.
            if (it->path().filename() != "manifest.toml" ||
                !fs::is_regular_file(it->symlink_status(entry_ec)))
                continue;
            ModPackage package;
            std::string why;
            if (!ModPackageManager::read_manifest(it->path(), package, &why)) {
                // The reader's text names the manifest already.
                const std::string prefix = it->path().string() + ": ";
                audit.errors.push_back(why.rfind(prefix, 0) == 0 ? why : prefix + why);
                continue;
            }
            // Counts manifests that could be read; the rejected ones appear in errors instead.
            ++audit.manifests;
            for (const ModPlugin &plugin : package.plugins)
                declared.insert(plugin.id);
        }
        // A failed increment ends the loop with ec set, so a walk that broke off is reported here
        // and not taken for a complete one.
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    // The set has already sorted the ids and merged those declared by several manifests. The
    // comparison below goes one way, listing built-in ids that no manifest declares.
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

} // namespace VelkarothV4

/* [SECTION] C entries ------------------------------------------------------------------------- */

namespace {
// A null id or callable gives 0 before anything is converted.
template <class Register, class Fn, class... Args>
int c_register(const char *id, Fn fn, Register reg, Args... args) {
    // The test has to come first, because building a std::string from a null pointer is undefined
    // behaviour. The callable is passed on last, after the address and word, to match the C++
    // registration functions.
    if (!id || !fn) return 0;
    return reg(std::string(id), args..., fn) ? 1 : 0;
}
} // namespace

extern "C" {
int psx_mod_register_activation_plugin(const char *id, PsxModPluginFn fn) {
    return c_register(id, fn, [](const std::string &i, PsxModPluginFn f) {
        return VelkarothV4::mod_register_activation_plugin(i, f);
    });
}
int psx_mod_register_session_reset_plugin(const char *id, PsxModPluginFn fn) {
    return c_register(id, fn, [](const std::string &i, PsxModPluginFn f) {
        return VelkarothV4::mod_register_session_reset_plugin(i, f);
    });
}
int psx_mod_register_vblank_plugin(const char *id, PsxModPluginFn fn) {
    return c_register(id, fn, [](const std::string &i, PsxModPluginFn f) {
        return VelkarothV4::mod_register_vblank_plugin(i, f);
    });
}
int psx_mod_register_pcm_plugin(const char *id, PsxModPcmFn fn) {
    return c_register(id, fn, [](const std::string &i, PsxModPcmFn f) {
        return VelkarothV4::mod_register_pcm_plugin(i, f);
    });
}
int psx_mod_register_savestate_plugin(const char *id, PsxModPluginFn fn) {
    return c_register(id, fn, [](const std::string &i, PsxModPluginFn f) {
        return VelkarothV4::mod_register_savestate_plugin(i, f);
    });
}
int psx_mod_register_function_entry_plugin(const char *id, u32 address, PsxModEntryFn fn) {
    // Turned away before the id is copied into a string; the C++ function makes the same test for
    // its direct callers.
    if (address == 0) return 0;
    return c_register(
        id, fn,
        [](const std::string &i, u32 a, PsxModEntryFn f) {
            return VelkarothV4::mod_register_function_entry_plugin(i, a, f);
        },
        address);
}
int psx_mod_register_function_filter_plugin(const char *id, u32 address, PsxModFilterFn fn) {
    if (address == 0) return 0;
    return c_register(
        id, fn,
        [](const std::string &i, u32 a, PsxModFilterFn f) {
            return VelkarothV4::mod_register_function_filter_plugin(i, a, f);
        },
        address);
}
int psx_mod_register_guest_function_plugin(const char *id, u32 address, PsxModEntryFn fn) {
    return c_register(
        id, fn,
        [](const std::string &i, u32 a, PsxModEntryFn f) {
            return VelkarothV4::mod_register_guest_function_plugin(i, a, f);
        },
        address);
}
int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 word, PsxModEntryFn fn) {
    return c_register(
        id, fn,
        [](const std::string &i, u32 a, u32 w, PsxModEntryFn f) {
            return VelkarothV4::mod_register_instruction_plugin(i, a, w, f);
        },
        address, word);
}
int psx_mod_register_memory_address_plugin(const char *id, u32 address, u32 word, PsxModMemoryFn fn) {
    return c_register(
        id, fn,
        [](const std::string &i, u32 a, u32 w, PsxModMemoryFn f) {
            return VelkarothV4::mod_register_memory_address_plugin(i, a, w, f);
        },
        address, word);
}
// Writes straight to the map, so the id only has to be non-empty, and a later registration under
// the same id replaces the earlier one.
int psx_mod_register_option_changed_plugin(const char *id, PsxModOptionChangedFn fn) {
    if (!id || !*id || !fn) return 0;
    VelkarothV4::option_changed_plugins()[id] = fn;
    return 1;
}
}
