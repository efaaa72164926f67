// file: URLs of folders, for the desktop's file browser.
#include "widgets.h"

bool launcher_directory_url(const char *, std::string &url, std::string &error) {
    url.clear();
    error.clear();
    return false;
}
std::string launcher_directory_path_url(const std::filesystem::path &) { return {}; }
