// The room's mod files: what this machine lacks, and the labels of what a member lacks.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "dialogs_internal.h"
#include "lobby_dialogs.h"
#include "mods_pages.h"

// Pins the layout of the record that mod_plan_get fills, so a field added, resized or moved stops
// the build here. The offsets also bound the texts: host_runs from 300 to 492 holds at most 192
// bytes.
static_assert(sizeof(MorvekLauncherCNetplayModPlanEntry) == 684 &&
              offsetof(MorvekLauncherCNetplayModPlanEntry, installed) == 192 &&
              offsetof(MorvekLauncherCNetplayModPlanEntry, builtin) == 292 &&
              offsetof(MorvekLauncherCNetplayModPlanEntry, host_runs) == 300 &&
              offsetof(MorvekLauncherCNetplayModPlanEntry, feature_ids) == 492);

namespace {

template <size_t N> void term(char (&s)[N]) { s[N - 1] = '\0'; }

// Calls f(part) for every non-empty part of text between separators.
template <class F> void for_each_part(std::string_view text, char sep, F &&f) {
    // Empty parts are skipped: "a,,b" gives "a" and "b", and a trailing separator adds nothing.
    while (!text.empty()) {
        const size_t at = text.find(sep);
        const std::string_view part = text.substr(0, at);
        if (!part.empty()) f(part);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would leave the text
        // unchanged and loop forever.
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
}

bool has_resource_entries(const MorvekLauncherCModProvider *p) {
    return p && p->feature_resource_count && p->feature_resource_get;
}

// Calls f(resource) for every resource of the feature, each sealed.
template <class F>
void for_each_resource(const MorvekLauncherCModProvider *p, const char *package, const char *feature, F &&f) {
    const int n = modrec::clamp_count(p->feature_resource_count(p->context, package, feature));
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        // An index the provider does not fill is skipped; the later ones are still asked for.
        if (!p->feature_resource_get(p->context, package, feature, i, &r)) continue;
        modrec::seal(r);
        f(r);
    }
}

} // namespace

bool lobby_plan_entry_get(const MorvekLauncherCNetplayCallbacks *table, int index,
                          MorvekLauncherCNetplayModPlanEntry &out) {
    // Zeroed before the table is checked, so a caller without a table still gets a defined record.
    // On false the texts have not been terminated and must not be read.
    std::memset(&out, 0, sizeof out);
    if (!table || !table->mod_plan_get || !table->mod_plan_get(table->user, index, &out)) return false;
    term(out.package_id);
    term(out.version);
    term(out.name);
    term(out.status);
    term(out.host_runs);
    term(out.feature_ids);
    return true;
}

int lobby_plan_count(const MorvekLauncherCNetplayCallbacks *table) {
    // A count without a get is useless to the callers' loops, so it gives 0 as well.
    if (!table || !table->mod_plan_count || !table->mod_plan_get) return 0;
    return modrec::clamp_count(table->mod_plan_count(table->user));
}

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *model,
                                                        const MorvekLauncherCNetplayCallbacks *table) {
    std::vector<LobbyMissingFile> out;
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!has_resource_entries(p)) return out;
    const int plans = lobby_plan_count(table);
    for (int i = 0; i < plans; ++i) {
        MorvekLauncherCNetplayModPlanEntry e;
        // A mod that is not installed here is passed over; "Lobby Mods" deals with it first.
        if (!lobby_plan_entry_get(table, i, e) || !e.installed) continue;
        for_each_part(e.feature_ids, ',', [&](std::string_view id) {
            const std::string feature(id);
            for_each_resource(p, e.package_id, feature.c_str(), [&](const MorvekLauncherCModResource &r) {
                if (!r.required || r.ready) return;
                // Files are told apart by label: when two features want the same label, the first
                // in plan order keeps its row and its mod name. The return leaves just this
                // resource's callback.
                for (const LobbyMissingFile &kept : out)
                    if (!std::strcmp(kept.resource.label, r.label)) return;
                out.push_back({e.package_id, feature, e.name, r});
            });
        });
    }
    return out;
}

std::string lobby_files_labels(const LauncherModel *model, const char *list) {
    if (!list) return {};
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    std::vector<std::string> labels;
    auto add = [&](std::string label) {
        for (const std::string &l : labels)
            if (l == label) return;
        labels.push_back(std::move(label));
    };
    for_each_part(list, ';', [&](std::string_view part) {
        // Split at the first slash: "pack/feat" gives package "pack" and feature "feat". A part
        // without a slash is dropped.
        const size_t slash = part.find('/');
        if (slash == std::string_view::npos) return;
        const std::string package(part.substr(0, slash)), feature(part.substr(slash + 1));
        bool any = false;
        if (has_resource_entries(p))
            for_each_resource(p, package.c_str(), feature.c_str(), [&](const MorvekLauncherCModResource &r) {
                // Readiness is not tested as in lobby_local_missing_files: r.ready describes this
                // machine, the list describes another member's.
                if (!r.required) return;
                any = true;
                add(r.label);
            });
        // With no provider, or no required resource known here, the feature id stands in for the
        // label, so the part still shows up in the text.
        if (!any) add(feature);
    });
    std::string joined;
    for (const std::string &l : labels) {
        if (!joined.empty()) joined += ", ";
        joined += l;
    }
    return joined;
}
