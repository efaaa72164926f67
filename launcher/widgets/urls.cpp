// file: URLs of folders, for the desktop's file browser: share paths keep their double slash,
// drive paths get the three-slash form, and every byte outside the unreserved set is encoded.
#include "widgets.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Checks that a folder exists and turns its path into a file: URL. launcher_directory_url makes
// the path absolute, tests it and passes it to launcher_directory_path_url, which does no disk
// access and only rewrites text.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

bool separator(char c) { return c == '/' || c == '\\'; }

} // namespace

// On success url is filled and error is empty; on failure url is empty and error tells why, also
// when the path code throws.
bool launcher_directory_url(const char *folder, std::string &url, std::string &error) {
    url.clear();
    error.clear();
    if (!folder || !*folder) {
        error = "No folder selected.";
        return false;
    }
    try {
        std::error_code ec;
        const fs::path abs = fs::absolute(fs::path(folder), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const fs::file_status st = fs::status(abs, ec);
        if (!ec && fs::is_directory(st)) {
            url = launcher_directory_path_url(abs);
            return true;
        }
        // A missing path can set the error code too, so the type decides the message. An existing
        // file that is no folder gets the same text.
        const bool missing = st.type() == fs::file_type::not_found;
        error = ec && !missing ? ec.message() : "The selected folder does not exist.";
        return false;
    } catch (const std::exception &e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

std::string launcher_directory_path_url(const fs::path &path) {
    std::string n = path.lexically_normal().string();
    const std::string o = path.string();
    std::replace(n.begin(), n.end(), '\\', '/');
    // Normalising may fold a share's two leading slashes into one, which would make it a local
    // path; the lost ones are put back.
    if (o.size() >= 2 && separator(o[0]) && separator(o[1]) && n.rfind("//", 0) != 0)
        n.insert(0, n.rfind("/", 0) == 0 ? "/" : "//");
    std::string url = n.rfind("//", 0) == 0 ? "file:" : n.rfind("/", 0) == 0 ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(n[i]);
        // Only a drive's colon stays bare; one elsewhere becomes %3A.
        if (unreserved(c) || (c == ':' && i == 1 && i + 1 < n.size() && n[i + 1] == '/')) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}
