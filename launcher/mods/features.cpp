// The features tab of the mods page: every feature of the installed packages in groups, its
// switch, the search, Install and Disable all, and the detail pane with origin, author links,
// channel, camera note, files, validation and options. Rebuilt from the provider every frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "mods_pages.h"
#include "panels.h"
#include "ui_compat.h"

namespace {

// Draws the features tab from scratch each frame and sends clicks to the game's mod provider.
// draw_mod_features runs the toolbar, then reads the provider's records into a filtered, sorted
// list, settles which feature is selected, and draws the list and detail panes from that. The
// selection is the provider's index, kept in the model beside the search text and the status line,
// so it means the same thing in both panes. Switching goes through change_mod_feature or
// disable_all_mod_features, and failures come back as status text. The order inside a frame
// matters: toolbar actions come before the records are read, and sorting comes before grouping.
const ImVec4 kTexturePackGreen(0.25f, 0.80f, 0.35f, 1.0f);

// Takes an unsigned byte so UTF-8 bytes at 0x80 and above pass through unchanged; 'A' (65) becomes
// 'a' (97). The locale plays no part.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Draws the text unformatted, so a '%' in a mod's name or author is shown as it is and not read as
// a format.
void text_coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void wrapped_coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    // A wrap position of 0 means the right edge of the window's content area. Each push here needs
    // its pop, or the wrapping and colour would leak into later widgets.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// nullptr stands for a channel without a badge. Callers test for it before they use channel_note
// or channel_colour, which have no such case.
const char *channel_word(int channel) {
    return channel == 1 ? "EXPERIMENTAL" : channel == 2 ? "DEVELOPER" : nullptr;
}

// Every value other than 1 gets the developer text, so call it only when channel_word returned a
// word.
const char *channel_note(int channel) {
    return channel == 1
               ? "Works, but has not been validated on this game. Expect rough edges, and turn it off "
                 "if something looks wrong."
               : "A work-in-progress instrument rather than a player feature. Released builds do not "
                 "include it -- you are seeing it because this is a local build.";
}

const LauncherColor &channel_colour(const LauncherTheme &theme, int channel) {
    return channel == 1 ? theme_role::warning(theme) : theme_role::link(theme);
}

// The search haystack of one feature, built into a buffer reused across frames.
const std::string &feature_haystack(const MorvekLauncherCModFeature &f) {
    static std::string s;
    // The buffer keeps its capacity between calls. The returned reference is good only until the
    // next call, which overwrites it.
    s.clear();
    // The space after each field keeps the end of one and the start of the next from forming a
    // false match, though a query that contains a space can still span two fields.
    for (const char *part : {f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id}) {
        s += part;
        s += ' ';
    }
    s += f.diagnostic;
    if (const char *word = channel_word(f.channel)) {
        s += ' ';
        // The translated word goes in, so a search finds the channel by the word the detail pane
        // shows.
        s += T(word);
    }
    return s;
}

void status_line(LauncherModel *model, const LauncherTheme &theme) {
    // An empty status draws nothing and takes up no room.
    if (!model->mods_status[0]) return;
    const LauncherColor &c =
        modrec::status_is_notice(model) ? theme_role::success(theme) : theme_role::warning(theme);
    wrapped_coloured(c, model->mods_status);
    lf_probe_last_item("mods_status", model->mods_status);
}

void draw_entry(LauncherModel *model, const LauncherTheme &theme, const ModFeatureListItem &item) {
    const MorvekLauncherCModFeature &f = item.feature;
    // Both ids are pushed because two packages may use the same feature id. Using ids and not the
    // row number keeps a widget's identity with its feature when a search or a sort moves the row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // The checkbox edits a local copy. The provider holds the real state, so a refused change
    // shows as the old state again once the record is next read.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(model, f, on);
    char probe_id[32];
    std::snprintf(probe_id, sizeof probe_id, "mod_feature_enable_%d", item.index);
    lf_probe_last_item(probe_id, f.name);
    // The tooltip names what a click would do, which is the opposite of the current state. It
    // belongs to the checkbox and must come before the next widget is drawn.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? T("Disable") : T("Enable"), f.name, f.description,
                          f.diagnostic[0] ? "\n" : "", f.diagnostic);
    ImGui::SameLine();
    // The mark depends on the flag, its tooltip on the text, so a flagged feature without a
    // message still gets its "!".
    if (f.has_diagnostic) {
        text_coloured(theme_role::warning(theme), "!");
        if (ImGui::IsItemHovered() && f.diagnostic[0]) ImGui::SetTooltip("%s", f.diagnostic);
        ImGui::SameLine();
    }
    if (const char *word = channel_word(f.channel)) {
        text_coloured(channel_colour(theme, f.channel), T(f.channel == 1 ? "EXP" : "DEV"));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", T(word), T(channel_note(f.channel)));
        ImGui::SameLine();
    }
    char label[320];
    // The newline makes a two-line row, which the fixed height of 44 is there to hold. The package
    // id stands in for a missing name, and text too long for the buffer is cut.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name,
                  f.package_name[0] ? f.package_name : f.package_id, f.package_version[0] ? "  " : "",
                  f.package_version);
    if (ImGui::Selectable(label, model->mod_feature_selected == item.index, 0, ImVec2(0, 44)))
        model->mod_feature_selected = item.index;
    std::snprintf(probe_id, sizeof probe_id, "mod_feature_%d", item.index);
    lf_probe_last_item(probe_id, f.name);
    ImGui::PopID();
    ImGui::PopID();
}

// Relies on the items being sorted by group. It takes each run of equal groups as one section, so
// unsorted input would give the same group several headers with the same ID.
void draw_list(LauncherModel *model, const LauncherTheme &theme, const std::vector<ModFeatureListItem> &items,
               int listed) {
    const bool searching = model->mod_search[0] != '\0';
    // No step in the loop header: i jumps to the end of the run. Groups A, A, B give the runs 0 to
    // 2 and 2 to 3.
    for (size_t i = 0; i < items.size();) {
        const char *group = items[i].feature.group;
        size_t end = i + 1;
        while (end < items.size() && std::strcmp(items[end].feature.group, group) == 0)
            ++end;
        ImGui::PushID(group[0] ? group : "##general");
        // Set on every frame of a search, so a group the user had collapsed can't hide its
        // matches.
        if (searching) ImGui::SetNextItemOpen(true);
        const char *heading = group[0] ? group : T("General");
        const bool open = ImGui::CollapsingHeader(heading, ImGuiTreeNodeFlags_DefaultOpen);
        char probe_id[32];
        std::snprintf(probe_id, sizeof probe_id, "mod_group_%zu", i);
        lf_probe_last_item(probe_id, heading);
        if (open)
            for (size_t k = i; k < end; ++k)
                draw_entry(model, theme, items[k]);
        ImGui::PopID();
        i = end;
    }
    if (items.empty()) {
        // listed counts features before the search is applied, which tells an empty installation
        // from a search without hits.
        const char *hint = listed == 0 ? T("No mod features installed.") : T("No matching features.");
        text_coloured(theme.text_dim, hint);
        lf_probe_last_item("mod_features_empty", hint);
    }
}

void draw_files(LauncherModel *model, const LauncherTheme &theme, const MorvekLauncherCModFeature &f) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    // All three operations are needed to show and change files; without any one of them the whole
    // section is left out.
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = modrec::clamp_count(p->feature_resource_count(p->context, f.package_id, f.id));
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    text_coloured(theme.accent, T("Files"));
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModResource r{};
        if (!p->feature_resource_get(p->context, f.package_id, f.id, i, &r)) continue;
        modrec::seal(r);
        // The buttons carry the same labels on every row, so the resource id is what tells them
        // apart.
        ImGui::PushID(r.id);
        if (r.required)
            ImGui::TextUnformatted(r.label);
        else
            ImGui::Text("%s %s", r.label, T("(optional)"));
        if (r.description[0]) mod_text_wrapped(r.description);
        // The pack is recognised by this exact text in the record, so the string must stay in step
        // with what the provider supplies.
        const bool texture_pack = std::strcmp(r.file_description, "HD texture pack") == 0;
        ImVec4 colour;
        // A ready file takes green for a texture pack and the link colour otherwise. When not
        // ready, the two "not installed" texts are dimmed whatever else is set; after that a
        // required file, or one with a path, gets the warning colour, and an optional file with
        // nothing chosen is dimmed.
        if (r.ready)
            colour = texture_pack ? kTexturePackGreen : im_colour(theme_role::link(theme));
        else if (std::strncmp(r.status, "Not installed", 13) == 0 ||
                 std::strncmp(r.status, "No texture pack installed", 25) == 0)
            colour = im_colour(theme.text_dim);
        else
            colour = im_colour(r.required || r.path[0] ? theme_role::warning(theme) : theme.text_dim);
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        mod_text_wrapped(r.status[0] ? r.status : T("Not selected"));
        ImGui::PopStyleColor();
        if (r.path[0]) {
            const char *slash = std::strrchr(r.path, '/');
            const char *back = std::strrchr(r.path, '\\');
            // Shows the part after the last separator of either kind. For "C:\mods/tex\a.png" the
            // slash gives "tex\a.png" and the backslash "a.png"; the later pointer wins. Both
            // point into r.path, so comparing them is valid, and a path without separators is
            // shown whole.
            const char *last = std::max(slash ? slash + 1 : r.path, back ? back + 1 : r.path);
            text_coloured(theme.text_dim, last);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
        const char *button = texture_pack ? "Select Texture Pack Folder"
                             : r.path[0]  ? T(folder ? "Change folder" : "Change file")
                                          : T(folder ? "Select folder" : "Select file");
        if (ImGui::Button(button)) pick_mod_feature_resource(model, f.package_id, f.id, r, nullptr);
        // Clearing is offered for optional files only; a required one can be changed but not
        // emptied here.
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(T("Clear selection"))) {
                if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, ""))
                    modrec::set_status(
                        model, std::string(r.label) + " selection cleared. Changes apply on PLAY.", true);
                else
                    mod_note_error(model);
            }
        }
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(T("Open folder"))) {
                std::string url, error;
                // The second step runs only if the path could be turned into a URL, and the
                // success text needs both. A failure in either reports through the same error
                // string.
                if (launcher_directory_url(r.path, url, error) && mod_open_folder_url(url, error))
                    modrec::set_status(model, std::string(r.label) + " opened.", true);
                if (!error.empty()) modrec::set_status(model, "Could not open folder: " + error);
            }
            lf_probe_last_item("mod_open_folder", r.label);
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

void draw_detail(LauncherModel *model, const LauncherTheme &theme, int listed) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    auto f = std::make_unique<MorvekLauncherCModFeature>();
    // The record is read again here, after the list has been drawn, so a row clicked or a switch
    // flipped in this frame already shows in the pane.
    if (listed == 0 || !modrec::get_feature(p, model->mod_feature_selected, *f) ||
        !launcher_mod_feature_listed(p, f.get())) {
        const char *hint = T("Install or select a feature to configure it.");
        text_coloured(theme.text_dim, hint);
        lf_probe_last_item("mod_feature_detail_hint", hint);
        return;
    }
    text_coloured(theme_role::link(theme), f->name);
    lf_probe_last_item("mod_feature_detail", f->name);
    // Needs both a game with quick controls and a provider that can store the choice.
    if (model->game.quick_controls && p->feature_set_quick) {
        bool quick = f->quick != 0;
        // The provider is called only on the frame of the click, because && stops at an untouched
        // checkbox. A result of 0 is a failure and goes to the status line.
        if (ImGui::Checkbox(T("Show in Quick Mods"), &quick) &&
            !p->feature_set_quick(p->context, f->package_id, f->id, quick ? 1 : 0))
            mod_note_error(model);
        lf_probe_last_item("mod_feature_quick", f->quick ? "on" : "off");
    }
    if (const char *word = channel_word(f->channel)) {
        ImGui::SameLine();
        text_coloured(channel_colour(theme, f->channel), T(word));
    }
    if (f->group[0]) {
        ImGui::SameLine();
        text_coloured(theme.text_dim, f->group);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::Text("%s %s%s%s", T("From"), f->package_name[0] ? f->package_name : f->package_id,
                f->package_version[0] ? " " : "", f->package_version);
    ImGui::PopStyleColor();
    if (f->author[0]) draw_linkified_mod_author(f->author, f->author_links, f->author_link_count, theme);
    if (f->source_url[0]) {
        text_coloured(theme.text_dim, T("Source: "));
        ImGui::SameLine(0, 0);
        draw_mod_link(f->source_name[0] ? f->source_name : T("Project page"), f->source_url, theme);
    }
    if (channel_word(f->channel)) {
        wrapped_coloured(channel_colour(theme, f->channel), T(channel_note(f->channel)));
        ImGui::Spacing();
    }
    if (f->description[0]) mod_text_wrapped(f->description);
    ImGui::Spacing();
    if (f->camera) {
        ImGui::Separator();
        ImGui::Spacing();
        text_coloured(theme.accent, T("3D camera controls"));
        if (f->enabled) {
            mod_text_wrapped(
                T("This mod adds live camera input. Review the current right-stick and keyboard bindings "
                  "before playing."));
            if (ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(model, 0);
        } else {
            mod_text_wrapped(T("Enable this feature to expose its camera bindings on the Controller page."));
        }
        ImGui::Spacing();
    }
    draw_files(model, theme, *f);
    draw_mod_feature_diagnostics(p, theme, *f);
    if (f->option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string group;
        const int n = modrec::clamp_count(f->option_count);
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModOption o{};
            // An option that can't be read is skipped and the rest are still drawn.
            if (!p->feature_option_get(p->context, f->package_id, f->id, i, &o)) continue;
            modrec::seal(o);
            // A heading is drawn when the group differs from that of the option before. Options
            // are not sorted here, so the provider's order decides the sections: A, A, B gives two
            // headings.
            if (group != o.group) {
                group = o.group;
                ImGui::Spacing();
                text_coloured(theme.accent, o.group[0] ? o.group : T("Configuration"));
                ImGui::Separator();
            }
            draw_mod_feature_option(model, *f, o);
        }
    }
}

} // namespace

bool mod_text_contains_folded(const std::string &haystack, const char *needle) {
    const size_t n = std::strlen(needle);
    if (n == 0) return true;
    // A needle longer than the text can't match. The loop then tries each start that leaves room
    // for n bytes: 5 bytes of text and a needle of 2 give starts 0 to 3, so h[i + k] stays in
    // range.
    if (n > haystack.size()) return false;
    const auto *h = reinterpret_cast<const unsigned char *>(haystack.data());
    const auto *q = reinterpret_cast<const unsigned char *>(needle);
    for (size_t i = 0; i + n <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < n && fold(h[i + k]) == fold(q[k]))
            ++k;
        if (k == n) return true;
    }
    return false;
}

// Orders by group first, which draw_list needs to form its sections, then by name, package id and
// feature id, so only records with both ids equal can tie. The comparison is by bytes: an empty
// group comes first and capitals come before small letters.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
    const MorvekLauncherCModFeature &x = a.feature, &y = b.feature;
    if (int c = std::strcmp(x.group, y.group)) return c < 0;
    if (int c = std::strcmp(x.name, y.name)) return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
    return std::strcmp(x.id, y.id) < 0;
}

bool mod_text_matches(const char *query, const MorvekLauncherCModPackage &package) {
    // No query, null or empty, matches every package.
    if (!query || !*query) return true;
    static std::string s;
    s.clear();
    s.append(package.name).append(" ").append(package.id).append(" ").append(package.author).append(" ");
    s.append(package.description);
    return mod_text_contains_folded(s, query);
}

// Replaces whatever the status line held. Call it right after the failing operation, since another
// provider call may change the error text it reads.
void mod_note_error(LauncherModel *model) {
    modrec::set_status(model, modrec::error_text(modrec::provider(model)));
}

void change_mod_feature(LauncherModel *model, const MorvekLauncherCModFeature &feature, bool enable) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p) {
        modrec::set_status(model, "The mod operation failed.");
        return;
    }
    // The feature must still be listed and the model must allow mod changes; otherwise the
    // provider's switch is not called and the click ends as an error.
    const bool attempt =
        p->feature_enable && launcher_model_can_open_mods(model) && launcher_mod_feature_listed(p, &feature);
    if (!attempt || !p->feature_enable(p->context, feature.package_id, feature.id, enable ? 1 : 0))
        mod_note_error(model);
    else if (enable)
        prompt_missing_mod_resources(model, feature.package_id, feature.id, 0);
    // Runs after a failed switch as well as a successful one; only a missing provider returns
    // before it.
    modrec::refresh_bios(model);
}

void draw_mod_feature_diagnostics(const MorvekLauncherCModProvider *provider, const LauncherTheme &theme,
                                  const MorvekLauncherCModFeature &feature) {
    // The feature's own summary needs no provider, so it comes before the check that guards the
    // detailed list.
    if (feature.diagnostic[0]) {
        ImGui::Spacing();
        wrapped_coloured(feature.has_diagnostic ? theme_role::warning(theme) : theme.text_dim,
                         feature.diagnostic);
    }
    if (!provider || !provider->diagnostic_count || !provider->diagnostic_get) return;
    const int n =
        modrec::clamp_count(provider->diagnostic_count(provider->context, feature.package_id, feature.id));
    if (n <= 0) return;
    ImGui::Spacing();
    text_coloured(theme.accent, "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModDiagnostic d{};
        if (!provider->diagnostic_get(provider->context, feature.package_id, feature.id, i, &d)) continue;
        modrec::seal(d);
        ImGui::PushID(i);
        wrapped_coloured(d.severity == 2 ? theme_role::warning(theme) : theme.text_dim, d.message);
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
        if (d.resource[0]) ImGui::Text("Resource: %s", d.resource);
        if (d.related_feature[0])
            ImGui::Text("Also involved: %s%s%s", d.related_package, d.related_package[0] ? " / " : "",
                        d.related_feature);
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
}

// Joined together, the pieces give back the author text exactly. "Ann and Bob" with links Ann (0)
// and Bob (1) finds Ann at 0 and moves pos to 3, then finds Bob at 8, giving "Ann" with link 0, "
// and " with -1 and "Bob" with link 1.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const MorvekLauncherCModAuthorLink *links,
                                              int link_count) {
    std::vector<ModAuthorPiece> out;
    const std::string text = author ? author : "";
    // At most 8 links are looked at, whatever link_count says; a null array or a negative count
    // means none.
    const int count = !links || link_count < 0 ? 0 : link_count > 8 ? 8 : link_count;
    size_t pos = 0;
    while (pos < text.size()) {
        int best = -1;
        size_t best_at = std::string::npos;
        for (int i = 0; i < count; ++i) {
            const std::string name(links[i].name, strnlen(links[i].name, sizeof links[i].name));
            // An empty name would be found at pos with length 0, and pos would never advance. A
            // name without an address is left as plain text.
            if (name.empty() || !links[i].url[0]) continue;
            const size_t at = text.find(name, pos);
            // A missing name gives npos, which is not below the starting npos, so best stays -1
            // when nothing is found. The strict comparison keeps the lower index on a tie.
            if (at < best_at) {
                best_at = at;
                best = i;
            }
        }
        if (best < 0) {
            out.push_back({text.substr(pos), -1});
            break;
        }
        if (best_at > pos) out.push_back({text.substr(pos, best_at - pos), -1});
        const size_t n = strnlen(links[best].name, sizeof links[best].name);
        out.push_back({text.substr(best_at, n), best});
        pos = best_at + n;
    }
    return out;
}

void draw_linkified_mod_author(const char *author, const MorvekLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &theme) {
    if (!author || !*author) return;
    text_coloured(theme.text_dim, "by: ");
    const std::vector<ModAuthorPiece> pieces = mod_author_pieces(author, links, link_count);
    for (const ModAuthorPiece &piece : pieces) {
        // Zero spacing joins the runs into one line, since the spaces between names are already in
        // the pieces.
        ImGui::SameLine(0, 0);
        if (piece.link < 0) {
            text_coloured(theme.text_dim, piece.text.c_str());
            continue;
        }
        // links can't be null here: a piece gets an index of 0 or more only from an entry that was
        // read.
        const MorvekLauncherCModAuthorLink &l = links[piece.link];
        const std::string url(l.url, strnlen(l.url, sizeof l.url));
        draw_mod_link(piece.text.c_str(), url.c_str(), theme);
    }
}

void disable_all_mod_features(LauncherModel *model) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int n = modrec::clamp_count(p->feature_count(p->context));
    // Every record is read before anything is switched, so a failed read returns with no feature
    // changed. The vector must not grow afterwards, because switched holds pointers into it.
    std::vector<MorvekLauncherCModFeature> snapshot(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!modrec::get_feature(p, i, snapshot[size_t(i)])) {
            mod_note_error(model);
            return;
        }
    std::vector<const MorvekLauncherCModFeature *> switched;
    for (const MorvekLauncherCModFeature &f : snapshot) {
        if (launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->context, f.package_id, f.id, 0)) {
            switched.push_back(&f);
            continue;
        }
        // The text is copied before the rollback, whose own provider calls could replace it. At
        // most 255 bytes are kept.
        const char *e = p->error ? p->error(p->context) : nullptr;
        const std::string kept = e ? std::string(e, strnlen(e, 255)) : std::string();
        // Goes back in reverse with each feature's saved value: if A and B were switched off and C
        // fails, B goes on first, then A.
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->context, (*it)->package_id, (*it)->id, (*it)->enabled);
        if (kept.empty())
            mod_note_error(model);
        else
            modrec::set_status(model, kept);
        return;
    }
    // Done once after the whole batch, not once per feature.
    modrec::refresh_bios(model);
    modrec::set_status(model, T("All mod features disabled. Changes apply on PLAY."), true);
}

void draw_mod_features(LauncherModel *model, const LauncherTheme &theme) {
    const MorvekLauncherCModProvider *p = modrec::provider(model);
    // The provider's feature operations are called below without null checks, so this test must
    // stay first.
    if (!mod_provider_has_feature_ops(p)) return;
    // Counts all records, including those the tab does not list; it bounds the provider's indices,
    // not the rows.
    const int count = modrec::clamp_count(p->feature_count(p->context));

    char label[96], pattern[64];
    const char *ext = modrec::package_extension(p);
    std::snprintf(label, sizeof label, "%s %s", T("Install"), ext);
    if (ImGui::Button(label)) {
        // The extension brings its own dot, so ".zidura" becomes the pattern "*.zidura".
        std::snprintf(pattern, sizeof pattern, "*%s", ext);
        ui_pick_file(model, T("Install Mod Package"), {pattern}, modrec::package_file_type(p),
                     [model](const char *path) { mod_install_done(model, path, true); });
    }
    lf_probe_last_item("mods_install", label);
    ImGui::SameLine();
    // Comes before the records are read, so the list below already shows the new switches in this
    // frame.
    if (ImGui::Button(T("Disable all"))) disable_all_mod_features(model);
    lf_probe_last_item("mods_disable_all", T("Disable all"));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    // Edits the model's buffer in place, so a typed letter filters the list in the same frame.
    ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), model->mod_search,
                             sizeof model->mod_search);
    lf_probe_last_item("mod_search", model->mod_search);
    status_line(model, theme);
    ImGui::Spacing();

    // The list, with the selection kept on a listed feature.
    static std::vector<ModFeatureListItem> items;
    items.clear();
    items.reserve(size_t(count));
    // Packages may have gone since the last frame, so the index is brought into range first: 5
    // features and a selection of 9 give 4.
    if (count < 1)
        model->mod_feature_selected = 0;
    else if (model->mod_feature_selected >= count)
        model->mod_feature_selected = count - 1;
    int listed = 0, first_listed = -1;
    bool selected_listed = false;
    ModFeatureListItem item;
    for (int i = 0; i < count; ++i) {
        if (!modrec::get_feature(p, i, item.feature) || !launcher_mod_feature_listed(p, &item.feature))
            continue;
        // Counted before the search filter, so a search without hits still leaves listed above 0
        // and the detail pane in use.
        ++listed;
        if (first_listed < 0) first_listed = i;
        // Also tested before the filter: typing a search that hides the selected feature does not
        // change the selection.
        if (i == model->mod_feature_selected) selected_listed = true;
        if (model->mod_search[0] &&
            !mod_text_contains_folded(feature_haystack(item.feature), model->mod_search))
            continue;
        // Keeps the provider's index with the copy, since sorting moves the rows.
        item.index = i;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    // Applies when the selected index is a record the tab does not list. The top row of the sorted
    // list takes over or, if the search hides everything, the first listed feature in the
    // provider's order.
    if (listed > 0 && !selected_listed)
        model->mod_feature_selected = items.empty() ? first_listed : items.front().index;

    // A fixed 330 for the list; a size of 0 in the detail pane takes the room that is left.
    ui_begin_child("##mod_feature_list", ImVec2(330.0f, 0.0f), UiChild_Border);
    draw_list(model, theme, items, listed);
    ui_end_child();
    ImGui::SameLine();
    ui_begin_child("##mod_feature_detail", ImVec2(0.0f, 0.0f), UiChild_Border);
    draw_detail(model, theme, listed);
    ui_end_child();
}
