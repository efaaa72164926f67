// The desktop's open-file dialog, for the set-up window's browse and the start-up disc picker.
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

struct FileDialogRequest {
    std::string title;
    std::vector<FileDialogFilter> filters;
    std::string initial; // file name (or path) the dialog starts at; may be empty
};

// Shows the dialog and waits for it: the chosen path, or nothing when the user cancelled, the
// dialog failed or no dialog program is installed (zenity, else kdialog; said in one line).
std::optional<std::filesystem::path> pick_open_file(const FileDialogRequest &request);

// The argument vectors of the two dialog programs, apart from running them.
std::vector<std::string> zenity_arguments(const FileDialogRequest &request);
std::vector<std::string> kdialog_arguments(const FileDialogRequest &request);

} // namespace Velkaroth::platform

#endif
