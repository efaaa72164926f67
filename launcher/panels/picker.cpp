// The file picking layer: the desktop dialog first, the built-in browser behind it when no dialog
// program can run. The browser's listing is read afresh every frame, so it never shows a stale
// folder; only the visible rows are submitted.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "launcher_platform.h"
#include "panels.h"

namespace fs = std::filesystem;

BuiltinPickerState g_picker;
bool g_native_picker_failed = false;
// The header fixes the length, so a longer list does not compile and a shorter one would leave
// null entries at the end.
const char *const kDiscPatterns[kDiscPatternCount] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

namespace {

constexpr size_t kPickBufSize = 4096; // a desktop pick longer than this is refused, never cut
// One buffer serves all desktop picks. The path given to on_done points into it and is overwritten
// by the next pick, so a completion that keeps the path must copy it.
char g_pick_buf[kPickBufSize];
constexpr size_t kListMax = 65536; // entries listed per folder at most

const char *default_title(int kind) {
    return kind == 2 ? "Select folder" : kind == 1 ? "Save file" : "Select file";
}

// Text that does not fit is cut to cap - 1 bytes and still terminated.
void copy_text(char *dst, size_t cap, const std::string &src) { std::snprintf(dst, cap, "%s", src.c_str()); }

// Only ASCII letters are folded, whatever the locale. The bytes of UTF-8 names pass unchanged, so
// accented capitals and small letters stay different.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string folded(std::string s) {
    for (char &c : s)
        c = fold(c);
    return s;
}

// The error code overload does not throw, and a failed query counts as no. Links are followed, so
// a link to a regular file passes.
bool is_regular(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// An existing folder this process may list.
bool is_usable_folder(const std::string &p) {
    std::error_code ec;
    // Reading lists the names and execute permission allows access to the entries, so a folder
    // needs both.
    return !p.empty() && fs::is_directory(p, ec) && ::access(p.c_str(), R_OK | X_OK) == 0;
}

// Absolute in either the POSIX form or the drive and share forms.
bool is_absolute_name(const char *n) {
    if (n[0] == '/' || n[0] == '\\') return true;
    // Each test runs only if the one before it held, so a short name is never read past its
    // terminator. "C:\x" is absolute, "C:x" and an empty name are not.
    const bool drive = ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' &&
                       (n[2] == '\\' || n[2] == '/');
    return drive;
}

// An absolute name ignores the folder. Otherwise "/games" and "a.cue" give "/games/a.cue".
std::string resolve_name(const char *folder, const char *name) {
    if (is_absolute_name(name)) return name;
    return (fs::path(folder) / name).string();
}

struct PickerEntry {
    std::string path;
    bool is_folder = false;
    std::string key; // the file name folded, for the sort
};

// Whether a folded file name passes folded patterns; no patterns pass everything.
bool folded_name_matches(const std::string &name, const std::vector<std::string> &pats) {
    if (pats.empty()) return true;
    for (const std::string &pat : pats) {
        if (pat.empty() || pat == "*" || pat == "*.*") return true;
        // Only a leading star is a wildcard, and the rest must equal the end of the name. For
        // "*.cue" n is 4, and the last four characters of "disc.cue" are compared with ".cue". The
        // size check keeps the subtraction from wrapping on shorter names. Other patterns must
        // equal the whole name.
        if (pat[0] == '*') {
            const size_t n = pat.size() - 1;
            if (name.size() >= n && name.compare(name.size() - n, n, pat, 1, n) == 0) return true;
        } else if (pat == name) {
            return true;
        }
    }
    return false;
}

// The failed flag reports only that the folder could not be opened. An error during the walk ends
// the list early and returns what was found so far. The patterns come from g_picker and are folded
// once per call, not once per entry.
std::vector<PickerEntry> list_folder(const char *folder, int kind, bool *failed) {
    std::vector<PickerEntry> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    *failed = bool(ec);
    if (ec) return out;
    std::vector<std::string> pats;
    for (const std::string &p : g_picker.patterns)
        pats.push_back(folded(p));
    // The limit counts accepted entries and applies before the sort, so a folder beyond it shows
    // the first ones in directory order, not in alphabetical order.
    for (fs::directory_iterator end; it != end && out.size() < kListMax; it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        // The listing's own type needs no stat; links are followed (a loop or a dangling link fails here).
        bool dir = false;
        if (it->is_symlink(sec)) {
            const fs::file_status st = fs::status(it->path(), sec);
            if (sec || !fs::exists(st)) continue;
            dir = fs::is_directory(st);
        } else {
            dir = it->is_directory(sec);
            if (sec) continue;
        }
        if (!dir && kind == 2) continue;
        std::string key = folded(it->path().filename().string());
        // Folders skip the pattern test; otherwise "*.cue" would hide them and leave no way down
        // the tree.
        if (!dir && !folded_name_matches(key, pats)) continue;
        out.push_back({it->path().string(), dir, std::move(key)});
    }
    // Folders come first, then names without regard to case. Names that differ only in case have
    // equal keys, and their order among themselves is not fixed.
    std::sort(out.begin(), out.end(), [](const PickerEntry &a, const PickerEntry &b) {
        if (a.is_folder != b.is_folder) return a.is_folder;
        return a.key < b.key;
    });
    return out;
}

void set_message(const char *text) { copy_text(g_picker.message, sizeof g_picker.message, text); }

// The popup is closed first, while it is still the current one. The completion inside
// builtin_picker_finish may already open another request.
void finish(bool in_popup, const char *path) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
}

bool probed_button(const char *id, const char *label, ImVec2 size) {
    const bool pressed = ImGui::Button(label, size);
    lf_probe_last_item(id, label);
    return pressed;
}

// The name is cleared because it may hold a full path in the folder being left, and the message
// because it spoke of the old place.
void change_folder(const std::string &folder) {
    copy_text(g_picker.folder, sizeof g_picker.folder, folder);
    g_picker.name[0] = 0;
    g_picker.message[0] = 0;
}

// Each kind either ends the request through finish or leaves a message and keeps the browser open.
// After finish the state has been reset, and may belong to a new request, so every branch returns
// at once.
void confirm(bool in_popup) {
    BuiltinPickerState &p = g_picker;
    if (p.kind == 2) {
        if (is_usable_folder(p.folder)) {
            // The path is copied because finishing resets g_picker, and p.folder with it, before
            // the completion reads the path.
            const std::string chosen = p.folder;
            finish(in_popup, chosen.c_str());
        } else {
            set_message("Open an existing folder first.");
        }
        return;
    }
    if (p.kind == 1) {
        // A name ending in a slash, such as "saves/", has an empty file name part and is refused
        // like an empty field.
        if (!p.name[0] || fs::path(p.name).filename().empty()) {
            set_message("Type a file name to save as.");
            return;
        }
        const std::string target = resolve_name(p.folder, p.name);
        const fs::path parent = fs::path(target).parent_path();
        std::error_code ec;
        if (!fs::is_directory(parent.empty() ? fs::path(p.folder) : parent, ec)) {
            set_message("That folder does not exist.");
            return;
        }
        // symlink_status looks at the link itself, so a dangling link also counts as an existing
        // file. The first press only arms the overwrite and the second one goes through.
        if (fs::exists(fs::symlink_status(target, ec)) && !p.overwrite_armed) {
            p.overwrite_armed = true;
            set_message("That file already exists. Press Overwrite to replace it.");
            return;
        }
        finish(in_popup, target.c_str());
        return;
    }
    // An empty name stays empty and fails is_regular, instead of resolving to the folder. A typed
    // name has to pass the patterns too, since it need not come from the filtered list.
    const std::string target = p.name[0] ? resolve_name(p.folder, p.name) : std::string();
    if (is_regular(target) && builtin_picker_matches(target.c_str())) {
        finish(in_popup, target.c_str());
        return;
    }
    if (!p.description.empty())
        std::snprintf(p.message, sizeof p.message, "Select an existing file matching: %s",
                      p.description.c_str());
    else
        set_message("Select an existing file of the right type.");
}

// ImGui calls this on each edit of the name field, so typing after the warning asks for the
// confirmation again.
int clear_armed(ImGuiInputTextCallbackData *) {
    g_picker.overwrite_armed = false;
    return 0;
}

} // namespace

// The start is the first that works of the request's path, the model's ROM, the folder of
// MORVEK_APPIMAGE_PATH, HOME and the current directory. Nothing is drawn here, as the drawing code
// picks up the state while open is set.
void open_builtin_picker(LauncherModel *model, PickRequest &&request) {
    // The whole state is replaced, so no message, name or armed overwrite carries over. The
    // on_done of a request still open is dropped without being called.
    g_picker = BuiltinPickerState{};
    BuiltinPickerState &p = g_picker;
    p.open = true;
    p.kind = request.kind;
    p.embedded = request.embedded;
    p.patterns = std::move(request.patterns);
    p.description = std::move(request.description);
    p.on_done = std::move(request.on_done);
    copy_text(p.title, sizeof p.title, request.title.empty() ? default_title(p.kind) : request.title);

    std::string start;
    std::error_code ec;
    if (is_regular(request.start_path) || is_usable_folder(request.start_path)) start = request.start_path;
    if (start.empty() && model && is_regular(model->rom_path)) start = model->rom_path;
    if (start.empty()) {
        if (const char *app = std::getenv("MORVEK_APPIMAGE_PATH")) {
            const std::string dir = fs::path(app).parent_path().string();
            if (is_usable_folder(dir)) start = dir;
        }
    }
    if (start.empty()) {
        if (const char *home = std::getenv("HOME"); home && is_usable_folder(home)) start = home;
    }
    // A file is split into a folder to list and a name to preselect: "/g/a.cue" lists "/g" with
    // "/g/a.cue" in the name field. The name is made absolute because the rows compare their full
    // path with it. A folder request takes only the folder.
    if (is_regular(start)) {
        if (p.kind != 2) copy_text(p.name, sizeof p.name, fs::absolute(start, ec).string());
        start = fs::path(start).parent_path().string();
    }
    // This also catches a bare relative file name, whose parent path is empty.
    if (!is_usable_folder(start)) start = fs::current_path(ec).string();
    copy_text(p.folder, sizeof p.folder, start);
    p.focus_name = true;
}

// A result of 1 is a pick, 0 a cancel and -2 a path too long for the buffer; these call on_done
// before returning. Anything else means that the dialog could not run, and the built-in browser
// takes over. Callers must therefore cope with a completion that runs inside this call.
void ui_pick(LauncherModel *model, PickRequest request) {
    if (launcher_native_file_picker_available()) {
        // These pointers borrow the request's strings, so the request may be moved only after the
        // dialog has returned.
        std::vector<const char *> pats;
        for (const std::string &s : request.patterns)
            pats.push_back(s.c_str());
        const char *const *pp = pats.empty() ? nullptr : pats.data();
        const int count = int(pats.size());
        const char *title = request.title.empty() ? nullptr : request.title.c_str();
        const char *desc = request.description.empty() ? nullptr : request.description.c_str();
        // An unknown kind keeps -1 and is treated like a dialog that could not run.
        int r = -1;
        switch (request.kind) {
        case 2:
            // Of the three dialogs only this one is given start_path. The built-in browser uses it
            // for every kind.
            r = launcher_try_pick_folder_in(title,
                                            request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                            g_pick_buf, sizeof g_pick_buf);
            break;
        case 1:
            r = launcher_try_pick_save_file(title, pp, count, desc, g_pick_buf, sizeof g_pick_buf);
            break;
        case 0:
            r = launcher_try_pick_file(title, pp, count, desc, g_pick_buf, sizeof g_pick_buf);
            break;
        default:
            break;
        }
        if (r == 0 || r == -2) {
            if (r == -2 && model)
                copy_text(model->status_text, sizeof model->status_text, "The chosen path is too long.");
            // A path that is too long ends as a cancel for the caller, and the status text tells
            // the user why.
            if (request.on_done) request.on_done(nullptr);
            return;
        }
        if (r == 1) {
            if (request.on_done) request.on_done(g_pick_buf);
            return;
        }
        g_native_picker_failed = true;
    }
    open_builtin_picker(model, std::move(request));
}

bool builtin_picker_matches(const char *path) {
    if (g_picker.patterns.empty()) return true;
    std::vector<std::string> pats;
    for (const std::string &p : g_picker.patterns)
        pats.push_back(folded(p));
    // Both sides are folded, so "GAME.CUE" passes "*.cue". A null path is matched as an empty
    // name.
    return folded_name_matches(folded(fs::path(path ? path : "").filename().string()), pats);
}

// The completion is moved out and the state reset before the call, because the completion may open
// a new request, which a later reset would wipe. For the same reason path must not point into
// g_picker.
void builtin_picker_finish(const char *path) {
    PickDone done = std::move(g_picker.on_done);
    g_picker = BuiltinPickerState{};
    if (done) done(path);
}

// Runs once per frame inside a window the caller has begun. Input is handled while drawing: the
// folder controls come before the listing, so their change is listed in the same frame, and a
// click on a row shows its effect in the list on the next.
void draw_builtin_rom_picker_contents(LauncherModel *, bool in_popup) {
    BuiltinPickerState &p = g_picker;
    if (!p.open) return;
    const LauncherTheme &th = *g_th;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.accent));
    ImGui::TextUnformatted(p.title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted("Built-in browser (no desktop file-picker service required)");
    if (!p.description.empty()) ImGui::Text("Showing: %s", p.description.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6.0f));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        // Enter only checks the folder and updates the message. The listing below reads p.folder
        // whether or not the check passed.
        if (is_usable_folder(p.folder))
            p.message[0] = 0;
        else
            set_message("That folder does not exist or cannot be opened.");
    }
    lf_probe_last_item("##builtin_picker_directory", p.folder);
    if (probed_button("Up", "Up", ImVec2(82.0f, 30.0f))) {
        const std::string up = fs::path(p.folder).parent_path().string();
        // The parent of "/" is "/" itself, so Up stays at the root. A relative name with a single
        // part has an empty parent and is left alone.
        if (!up.empty()) change_folder(up);
    }
    ImGui::SameLine();
    if (probed_button("Home", "Home", ImVec2(82.0f, 30.0f))) {
        if (const char *home = std::getenv("HOME")) change_folder(home);
    }

    bool failed = false;
    const std::vector<PickerEntry> entries = list_folder(p.folder, p.kind, &failed);
    // A message already shown is kept, so the listing error does not replace a more exact one.
    if (failed && !p.message[0]) set_message("Unable to open this folder.");

    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300.0f), true);
    ImGuiListClipper clipper;
    // The clipper works out the visible range from one row height, so each entry must stay a
    // single row of equal height.
    clipper.Begin(int(entries.size()));
    std::string label;
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const PickerEntry &e = entries[size_t(i)];
            label.assign(e.is_folder ? "[Folder] " : "");
            label += fs::path(e.path).filename().string();
            // ImGui does not display what follows "##" but uses it for the ID, so the full path
            // tells the rows apart.
            label += "##";
            label += e.path;
            // A click stores the full path, which is what matches here. A bare name typed by hand
            // works on confirm but highlights no row.
            const bool selected = !e.is_folder && e.path == p.name;
            if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (e.is_folder) {
                    // The entries are a local list that g_picker does not own, so changing the
                    // folder inside the loop leaves the remaining rows valid.
                    change_folder(e.path);
                } else {
                    copy_text(p.name, sizeof p.name, e.path);
                    p.message[0] = 0;
                }
            }
            lf_probe_last_item(label.c_str(), e.path.c_str());
        }
    }
    ImGui::EndChild();

    if (p.kind != 2) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(p.kind == 1 ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        // Focus is taken once per request; doing it on each frame would keep pulling the keyboard
        // away from the folder field.
        if (p.focus_name) {
            ImGui::SetKeyboardFocusHere();
            p.focus_name = false;
        }
        ImGui::InputText("##builtin_picker_selected", p.name, sizeof p.name, ImGuiInputTextFlags_CallbackEdit,
                         clear_armed);
        lf_probe_last_item("##builtin_picker_selected", p.name);
    }
    if (p.message[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(th)));
        ImGui::TextUnformatted(p.message);
        ImGui::PopStyleColor();
        lf_probe_last_item("##builtin_picker_message", p.message);
    }
    ImGui::Dummy(ImVec2(0, 6.0f));
    const char *confirm_label = p.kind == 2   ? "Use this folder"
                                : p.kind == 1 ? (p.overwrite_armed ? "Overwrite" : "Save here")
                                              : "Use selected file";
    if (probed_button(confirm_label, confirm_label, ImVec2(180.0f, 34.0f))) {
        confirm(in_popup);
        if (!g_picker.open) return; // finished: the callback may have opened another request
    }
    ImGui::SameLine();
    // The part after "##" keeps this ID distinct from other Cancel buttons in the same window.
    if (probed_button("Cancel##builtin_picker", T("Cancel"), ImVec2(110.0f, 34.0f)))
        finish(in_popup, nullptr);
}

bool builtin_picker_open() { return g_picker.open; }
bool builtin_picker_embedded() { return g_picker.embedded; }

// Patterns, title and description are copied into the request, so the caller's arrays may go away
// afterwards. Null patterns are skipped. The start is the model's ROM if that file still exists,
// else the file named by MORVEK_DISC_HINT. on_done stays empty for the caller to set.
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.title = (title && *title) ? title : "Select game file";
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i]) r.patterns.emplace_back(patterns[i]);
    if (description) r.description = description;
    if (model && is_regular(model->rom_path)) {
        r.start_path = model->rom_path;
    } else if (const char *hint = std::getenv("MORVEK_DISC_HINT"); hint && is_regular(hint)) {
        r.start_path = hint;
    }
    r.embedded = embedded;
    return r;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded) {
    PickRequest r = rom_pick_request(model, title, patterns, count, description, embedded);
    // The raw model pointer must stay valid until the pick ends, which can be many frames later. A
    // cancel keeps the current ROM.
    r.on_done = [model](const char *path) {
        if (path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(r));
}

void request_disc_slot_picker(LauncherModel *model, int slot, const char *title, const char *const *patterns,
                              int count, const char *description, bool embedded) {
    PickRequest r = rom_pick_request(model, title, patterns, count, description, embedded);
    // The slot is captured by value, so the pick goes to the disc it was asked for even if the
    // selection changes meanwhile.
    r.on_done = [model, slot](const char *path) {
        if (path) launcher_model_set_disc_path(model, slot, path);
    };
    ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel *model, const char *title, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.title = (title && *title) ? title : "Select BIOS file";
    r.patterns = {"*.bin", "*.rom"};
    r.description = "BIOS image (.bin .rom)";
    // The stored path is passed on unchecked, since open_builtin_picker tests it and moves to the
    // next candidate when it no longer exists.
    if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
    r.embedded = embedded;
    r.on_done = [model](const char *path) {
        if (path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(r));
}

void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *description, PickDone on_done) {
    PickRequest r;
    r.kind = 0;
    // A null title stays empty, which ui_pick passes to the desktop dialog as null and the
    // built-in browser replaces by the default for the kind.
    if (title) r.title = title;
    r.patterns = std::move(patterns);
    if (description) r.description = description;
    r.on_done = std::move(on_done);
    ui_pick(model, std::move(r));
}

// No patterns are needed, because a folder request lists folders only.
void ui_pick_folder(LauncherModel *model, const char *title, PickDone on_done) {
    PickRequest r;
    r.kind = 2;
    if (title) r.title = title;
    r.on_done = std::move(on_done);
    ui_pick(model, std::move(r));
}
