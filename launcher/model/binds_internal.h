// File access shared by the binding stores: a missing file reads as empty, any other read failure
// is told once and leaves the file alone, and every write replaces the file whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct LauncherModel;

namespace launcher_binds {

enum class FileRead { ok, missing, failed };

// Reads path (at most 1 MiB) into text; failed prints one "[launcher] " line naming the path.
FileRead read_user_file(const std::string &path, std::string &text);
// Replaces path with text through a temporary and a rename; false prints one "[launcher] " line.
bool write_user_file(const std::string &path, std::string_view text);
// A path the stores take: non-empty and at most 1,023 characters (longer is refused, not cut).
bool path_usable(const char *path);

std::string trim(std::string_view s);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// Copies src into out cut to cap - 1 characters; nothing for a null out or cap 0.
void copy_cut(char *out, size_t cap, std::string_view src);

// The binding pages' own pieces that the gamepad profiles share.
void reload_player_labels(LauncherModel *model, int player); // 1-based
const char *psx_pad_store_path(const LauncherModel *model);
const char *n64_pad_store_path(const LauncherModel *model);
const char *binds_config_path();
std::vector<std::string> snes_gamepad_list(int player0); // list order

} // namespace launcher_binds
