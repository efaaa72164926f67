// The mods pages' reads of the provider's records, the status text, links and the folder opener.
#include <cstring>
#include <thread>

#include <strings.h>

#include <imgui.h>

#include "frame/frame.h"
#include "mods_pages.h"
#include "platform.h"
#include "ui_compat.h"

namespace {

// Writes a terminator into the last byte, whatever it held. A shorter string is unchanged, while
// one that fills the array loses its last character. The size is deduced from the array, so a
// plain pointer does not compile.
template <size_t N> void term(char (&s)[N]) { s[N - 1] = '\0'; }

// All eight entries are terminated, even those past the count. The count is held to 0..8, so -1
// becomes 0 and 12 becomes 8, and a loop up to it stays inside the array.
void seal_links(MorvekLauncherCModAuthorLink (&links)[8], i32 &count) {
    for (MorvekLauncherCModAuthorLink &l : links) {
        term(l.name);
        term(l.url);
    }
    count = count < 0 ? 0 : count > 8 ? 8 : count;
}

// The last notice this unit wrote; the status draws as a success only while it still holds it.
std::string s_notice;

} // namespace

namespace modrec {

// The seal functions run after a provider has filled a record and before its text is read. A text
// field added to a record needs its own line here, or string calls could read past its end.
void seal(MorvekLauncherCModPackage &p) {
    term(p.id);
    term(p.version);
    term(p.name);
    term(p.author);
    seal_links(p.author_links, p.author_link_count);
    term(p.description);
    term(p.license);
    term(p.source_name);
    term(p.source_url);
    term(p.notice);
}

void seal(MorvekLauncherCModFeature &f) {
    term(f.id);
    term(f.package_id);
    term(f.package_version);
    term(f.package_name);
    term(f.name);
    term(f.author);
    seal_links(f.author_links, f.author_link_count);
    term(f.description);
    term(f.source_name);
    term(f.source_url);
    term(f.group);
    term(f.diagnostic);
    // A negative count becomes zero, but a large one is not limited here.
    if (f.option_count < 0) f.option_count = 0;
}

void seal(MorvekLauncherCModOption &o) {
    term(o.id);
    term(o.label);
    term(o.description);
    term(o.group);
    term(o.value);
    term(o.default_value);
}

void seal(MorvekLauncherCModChoice &c) {
    term(c.value);
    term(c.label);
}

void seal(MorvekLauncherCModVersion &v) { term(v.version); }

void seal(MorvekLauncherCModDiagnostic &d) {
    term(d.resource);
    term(d.message);
    term(d.related_package);
    term(d.related_feature);
}

// pick_mod_feature_resource walks file_patterns up to its terminator, so that field in particular
// must be sealed first.
void seal(MorvekLauncherCModResource &r) {
    term(r.id);
    term(r.label);
    term(r.description);
    term(r.path);
    term(r.status);
    term(r.file_patterns);
    term(r.file_description);
    term(r.format);
}

bool get_package(const MorvekLauncherCModProvider *p, int index, MorvekLauncherCModPackage &out) {
    // Fields the provider does not fill read as zero or empty text instead of values from the
    // record's last use. On false the record may be partly written and is not sealed, so callers
    // must not read it.
    std::memset(&out, 0, sizeof out);
    if (!p || !p->package_get || !p->package_get(p->context, index, &out)) return false;
    seal(out);
    return true;
}

bool get_feature(const MorvekLauncherCModProvider *p, int index, MorvekLauncherCModFeature &out) {
    std::memset(&out, 0, sizeof out);
    if (!p || !p->feature_get || !p->feature_get(p->context, index, &out)) return false;
    seal(out);
    return true;
}

// Accepts a null provider, and gives the general message when there is no error callback or no
// text. At most 255 bytes are read, so a 300-byte message is cut.
std::string error_text(const MorvekLauncherCModProvider *p) {
    const char *e = p && p->error ? p->error(p->context) : nullptr;
    if (!e || !*e) return "The mod operation failed.";
    return std::string(e, strnlen(e, 255));
}

void set_status(LauncherModel *model, const std::string &text, bool notice) {
    if (!model) return;
    lf_copy_text(model->mods_status, sizeof model->mods_status, text.c_str());
    // Copied back from the model, not from text, because lf_copy_text is given the field's size. A
    // notice cut to fit would otherwise never equal the stored status.
    s_notice = notice ? std::string(model->mods_status) : std::string();
}

// Compares contents, so a different status written elsewhere stops counting as a notice without
// anyone clearing s_notice.
bool status_is_notice(const LauncherModel *model) {
    return model && model->mods_status[0] && s_notice == model->mods_status;
}

// Never returns null. The text is either the provider's own or a literal, so it must not be freed.
const char *package_extension(const MorvekLauncherCModProvider *p) {
    return p && p->package_extension && *p->package_extension ? p->package_extension : ".zidura";
}

const char *package_file_type(const MorvekLauncherCModProvider *p) {
    return p && p->package_file_type && *p->package_file_type ? p->package_file_type
                                                              : "Velkaroth mod package (.zidura)";
}

void refresh_bios(LauncherModel *model) {
    if (model && model->game.bios_applies && model->game.bios_verify)
        launcher_model_refresh_bios_status(model);
}

} // namespace modrec

bool mod_link_openable(const char *url) {
    if (!url) return false;
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// An address that may not be opened is drawn as dim text, with the address still in the tooltip
// for the user to read.
void draw_mod_link(const char *label, const char *url, const LauncherTheme &theme) {
    if (mod_link_openable(url)) {
        ui_link(label, url);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered() && url && *url) ImGui::SetTooltip("%s", url);
}

// True means only that the opener was started, as its exit result is not looked at. error is
// written on failure only.
bool mod_open_folder_url(const std::string &url, std::string &error) {
    std::string why;
    const int64_t pid = Velkaroth::platform::spawn_process({"xdg-open", url}, {}, why);
    if (pid <= 0) {
        error = why.empty() ? "The system folder opener failed." : why;
        return false;
    }
    // Reaped off the UI thread: a slow file manager never holds a frame.
    std::thread([pid] { Velkaroth::platform::wait_process(pid); }).detach();
    return true;
}
