// The file dialogs through the desktop's own dialog program, zenity or kdialog, started with
// an argument vector (never a shell, so no title or file name can become a command) and its answer
// read back from a private temporary file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_dialog.h"
#include "platform.h"

namespace Velkaroth::platform {

namespace {

bool on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (!path || !*path) return false;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string full = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::string joined(const std::vector<std::string> &patterns) {
    std::string out;
    for (const std::string &p : patterns)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

} // namespace

bool file_dialog_available() { return on_path("zenity") || on_path("kdialog"); }

std::vector<std::string> zenity_arguments(const FileDialogRequest &request) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (request.kind == FileDialogKind::folder) argv.push_back("--directory");
    if (request.kind == FileDialogKind::save_file) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    argv.push_back("--title=" + request.title);
    if (!request.initial.empty()) {
        // zenity opens a folder only when its name ends in a separator.
        const bool folder = request.kind == FileDialogKind::folder && request.initial.back() != '/';
        argv.push_back("--filename=" + request.initial + (folder ? "/" : ""));
    }
    if (request.kind != FileDialogKind::folder)
        for (const FileDialogFilter &f : request.filters)
            argv.push_back("--file-filter=" + f.label + " | " + joined(f.patterns));
    return argv;
}

std::vector<std::string> kdialog_arguments(const FileDialogRequest &request) {
    const char *verb = request.kind == FileDialogKind::folder      ? "--getexistingdirectory"
                       : request.kind == FileDialogKind::save_file ? "--getsavefilename"
                                                                   : "--getopenfilename";
    std::vector<std::string> argv = {"kdialog", "--title", request.title, verb,
                                     request.initial.empty() ? "." : request.initial};
    std::string filters;
    for (const FileDialogFilter &f : request.filters)
        filters += (filters.empty() ? "" : "\n") + joined(f.patterns) + "|" + f.label;
    if (!filters.empty() && request.kind != FileDialogKind::folder) argv.push_back(filters);
    return argv;
}

std::optional<std::filesystem::path> pick_open_file(const FileDialogRequest &request) {
    FileDialogRequest open = request;
    open.kind = FileDialogKind::open_file;
    return pick_path(open);
}

std::optional<std::filesystem::path> pick_path(const FileDialogRequest &request) {
    std::vector<std::string> argv;
    if (on_path("zenity"))
        argv = zenity_arguments(request);
    else if (on_path("kdialog"))
        argv = kdialog_arguments(request);
    else {
        std::fputs("velkaroth: no file dialog is available (install zenity or kdialog)\n", stderr);
        return std::nullopt;
    }

    // The answer goes to a file only we can read, made with a name nobody can guess or plant.
    std::error_code ec;
    const std::filesystem::path tmp_dir = std::filesystem::temp_directory_path(ec);
    std::string tmpl = ((ec ? std::filesystem::path("/tmp") : tmp_dir) / "velkaroth-dialog-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const std::filesystem::path answer(tmpl);

    ProcessOptions options;
    options.stdout_file = answer;
    std::string err;
    const int64_t pid = spawn_process(argv, options, err);
    const int code = pid < 0 ? -1 : wait_process(pid);
    std::string line;
    {
        std::vector<uint8_t> head;
        bool more = false;
        std::string why;
        read_file_head(answer, 65536, head, more, why);
        line.assign(head.begin(), std::find(head.begin(), head.end(), uint8_t('\n')));
    }
    std::filesystem::remove(answer, ec);
    if (pid < 0) std::fprintf(stderr, "velkaroth: %s\n", err.c_str());
    if (code != 0 || line.empty()) return std::nullopt;
    const std::filesystem::path picked(line);
    // A dialog that answers with a file (or a folder to save in) that is not there has not picked one.
    if (request.kind == FileDialogKind::save_file) {
        const std::filesystem::path parent = picked.parent_path();
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return std::nullopt;
        return picked;
    }
    if (!std::filesystem::exists(picked, ec)) return std::nullopt;
    if (request.kind == FileDialogKind::folder && !std::filesystem::is_directory(picked, ec))
        return std::nullopt;
    return picked;
}

} // namespace Velkaroth::platform
