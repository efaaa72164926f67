// The launcher's file pickers over the desktop's dialog programs: game files, folders, files with
// filter patterns and files to save, each copied into a caller's buffer. The dialog lets the user
// type any name, so a picked file is checked against the picker's patterns here; a path that
// does not fit the buffer is refused rather than handed on cut.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "file_dialog.h"
#include "launcher_platform.h"
#include "sdl_layer.h"

namespace {

namespace dialog = Velkaroth::platform;

constexpr const char *kWrongType =
    "That file type is not allowed for this picker.\nPlease choose a file matching "
    "the filter (for PlayStation discs, select the .cue sheet).";

// Builds the dialog's request. Only a null title gives way to the fallback; an empty one is passed
// on as it is.
dialog::FileDialogRequest request(dialog::FileDialogKind kind, const char *title, const char *fallback,
                                  const char *const *patterns, int count, const char *description) {
    dialog::FileDialogRequest r;
    r.kind = kind;
    r.title = title ? title : fallback;
    if (patterns && count > 0) {
        dialog::FileDialogFilter f;
        f.label = description && *description ? description : "Files";
        for (int i = 0; i < count; ++i)
            if (patterns[i] && *patterns[i]) f.patterns.emplace_back(patterns[i]);
        // A filter whose patterns were all null or empty is left out, so the dialog is not handed
        // one without patterns.
        if (!f.patterns.empty()) r.filters.push_back(std::move(f));
    }
    return r;
}

// 1 picked (copied into buf), 0 cancelled or no dialog, -2 picked but too long for buf.
int run(const dialog::FileDialogRequest &r, char *buf, size_t cap) {
    // No dialog program gives the same 0 as a cancel; callers who must tell them apart ask
    // launcher_native_file_picker_available.
    if (!dialog::file_dialog_available()) return 0;
    const auto picked = dialog::pick_path(r);
    if (!picked) return 0;
    const std::string path = picked->string();
    // The 1 is for the NUL: a buffer of 10 bytes takes a path of up to 9. On refusal buf is not
    // written, so it keeps the empty string from bad_buffer.
    if (path.size() + 1 > cap) {
        std::fprintf(stderr, "[launcher] the chosen path is longer than %zu bytes and was not taken: %s\n",
                     cap - 1, path.c_str());
        return -2;
    }
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return 1;
}

bool pattern_accepts(const char *pattern, const char *ext) {
    if (!std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*")) return true;
    // Apart from the two catch-all patterns, only the "*.ext" form can match. The extension starts
    // at the last dot, so "*.tar.gz" does not accept "a.tar.gz", whose extension is ".gz".
    if (!ext || std::strncmp(pattern, "*.", 2) != 0 || pattern[2] == '\0') return false;
    // Skipping the star leaves ".cue" to compare with the file's extension, dot included. Case is
    // ignored, so "DISC.CUE" passes.
    return strcasecmp(pattern + 1, ext) == 0;
}

// The extension of the file name after the last separator, from its last dot; null without one.
const char *extension_of(const char *path) {
    // The name is separated first so that a dot in a folder does not count: "/games.old/disc" has
    // no extension.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return std::strrchr(name, '.');
}

// One matching pattern is enough. A file without an extension can still pass through "*" or "*.*".
bool type_allowed(const char *path, const char *const *patterns, int count) {
    const char *ext = extension_of(path);
    for (int i = 0; i < count; ++i)
        if (patterns[i] && pattern_accepts(patterns[i], ext)) return true;
    return false;
}

// Returns nonzero for an unusable buffer. A usable one is emptied before the dialog opens, so the
// caller reads an empty string after a cancel or a refusal.
int bad_buffer(char *buf, size_t cap) {
    if (buf && cap) buf[0] = '\0';
    return !buf || cap == 0;
}

// Returns 1 for a file taken, 0 for none, -1 for an unusable buffer and -2 for a path that is too
// long.
int try_file(dialog::FileDialogKind kind, const char *title, const char *fallback,
             const char *const *patterns, int count, const char *description, char *buf, size_t cap) {
    if (bad_buffer(buf, cap)) return -1;
    const int got = run(request(kind, title, fallback, patterns, count, description), buf, cap);
    // Only files to open are checked against the patterns. A name to save under is returned as
    // typed, and for it the patterns serve just as the dialog's filter.
    if (got != 1 || kind != dialog::FileDialogKind::open_file || !patterns || count <= 0) return got;
    if (type_allowed(buf, patterns, count)) return 1;
    psx_sdl_show_simple_message_box(PSX_SDL_MESSAGEBOX_WARNING, title && *title ? title : "Select file",
                                    kWrongType, nullptr);
    // run has already copied the refused path, so it is wiped here; the caller then sees the same
    // result as after a cancel.
    buf[0] = '\0';
    return 0;
}

// Folds the negative codes into 0, for callers who only ask whether there is a path.
int yes_or_no(int result) { return result == 1 ? 1 : 0; }

} // namespace

extern "C" {

int launcher_pick_rom(char *buf, size_t cap) {
    if (bad_buffer(buf, cap)) return 0;
    // No patterns are given, so the dialog gets no filter and a file of any type is accepted.
    return yes_or_no(
        run(request(dialog::FileDialogKind::open_file, nullptr, "Select game file", nullptr, 0, nullptr), buf,
            cap));
}

// Folders skip try_file, as there is no type to check, but give the same result codes.
int launcher_try_pick_folder_in(const char *title, const char *start, char *buf, size_t cap) {
    if (bad_buffer(buf, cap)) return -1;
    dialog::FileDialogRequest r =
        request(dialog::FileDialogKind::folder, title, "Select folder", nullptr, 0, nullptr);
    // A null start becomes an empty initial path.
    r.initial = start ? start : "";
    return run(r, buf, cap);
}

int launcher_try_pick_folder(const char *title, char *buf, size_t cap) {
    return launcher_try_pick_folder_in(title, nullptr, buf, cap);
}

int launcher_pick_folder(const char *title, char *buf, size_t cap) {
    return yes_or_no(launcher_try_pick_folder(title, buf, cap));
}

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, size_t cap) {
    return try_file(dialog::FileDialogKind::open_file, title, "Select file", patterns, count, description,
                    buf, cap);
}

int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                       char *buf, size_t cap) {
    return yes_or_no(launcher_try_pick_file(title, patterns, count, description, buf, cap));
}

int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count,
                                const char *description, char *buf, size_t cap) {
    return try_file(dialog::FileDialogKind::save_file, title, "Save file", patterns, count, description, buf,
                    cap);
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count,
                            const char *description, char *buf, size_t cap) {
    return yes_or_no(launcher_try_pick_save_file(title, patterns, count, description, buf, cap));
}

int launcher_native_file_picker_available(void) { return dialog::file_dialog_available() ? 1 : 0; }

// Returns 1 when the self-test ran, whatever was picked, and 0 when the variable does not ask for
// it.
int launcher_file_picker_selftest(void) {
    const char *v = std::getenv("MORVEK_UI_PICKER_SELFTEST");
    // Only unset, empty, "0" and exactly "false" turn it off; "FALSE" or "no" would still run it.
    if (!v || !*v || !std::strcmp(v, "0") || !std::strcmp(v, "false")) return 0;
    const int native = launcher_native_file_picker_available();
    std::printf("[picker-selftest] native_available=%d\n", native);
    char path[1024];
    const int picked = launcher_pick_rom(path, sizeof path);
    // path is printed only after a successful pick, and the argument is an empty string otherwise.
    std::printf("[picker-selftest] result=%d path=[%s]\n", picked, picked ? path : "");
    // Without a dialog program the views fall back to their own picker.
    std::printf("[picker-selftest] builtin_fallback=%s\n", native ? "no" : "yes");
    // stdout may be buffered when it goes to a pipe or a file; the flush hands the lines over now
    // instead of at exit.
    std::fflush(stdout);
    return 1;
}

} // extern "C"
