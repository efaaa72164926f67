// The desktop's file dialogs: the open-file one for the set-up window's browse and the start-up
// disc picker, and the folder and save-file ones for the launcher's pickers.
#ifndef PSX_PLATFORM_FILE_DIALOG_H
#define PSX_PLATFORM_FILE_DIALOG_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velkaroth::platform {

struct FileDialogFilter {
    std::string label;                 // "Disc images"
    std::vector<std::string> patterns; // {"*.cue", "*.chd"}
};

enum class FileDialogKind { open_file, folder, save_file };

struct FileDialogRequest {
    std::string title;
    std::vector<FileDialogFilter> filters; // not used by the folder dialog
    std::string initial; // file name (or path; a folder for the folder dialog) it starts at; may be empty
    FileDialogKind kind = FileDialogKind::open_file;
};

// Whether a dialog program (zenity or kdialog) is on PATH.
bool file_dialog_available();

// Shows the dialog and waits for it: the chosen path, or nothing when the user cancelled, the
// dialog failed or no dialog program is installed (zenity, else kdialog; said in one line).
std::optional<std::filesystem::path> pick_open_file(const FileDialogRequest &request);
// The same for any kind of dialog: an open file or a folder must exist; a file to save need not,
// but its folder must.
std::optional<std::filesystem::path> pick_path(const FileDialogRequest &request);

// The argument vectors of the two dialog programs for the request's kind, apart from running them.
std::vector<std::string> zenity_arguments(const FileDialogRequest &request);
std::vector<std::string> kdialog_arguments(const FileDialogRequest &request);

} // namespace Velkaroth::platform

#endif
