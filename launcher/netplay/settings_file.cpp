// The network settings file: three "key=value" lines beside the saves, written durably so that a
// torn write keeps the old file.
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "netplay_pages.h"
#include "platform.h"

namespace {

// N is deduced from the array, so the bound is the real size of the field. A longer value is cut
// to N - 1 characters and still terminated.
template <size_t N> void put(char (&out)[N], const std::string &value) {
    std::snprintf(out, N, "%s", value.c_str());
}

// The length and digit checks run before std::stoi, which therefore sees 99999 at most and cannot
// throw. "0" and "70000" fail the range, while "00080" passes as 80.
bool port_text_ok(const std::string &v) {
    if (v.empty() || v.size() > 5) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    const int port = std::stoi(v);
    return port >= 1 && port <= 65535;
}

} // namespace

bool np_save_network_settings(LauncherModel *m, const std::filesystem::path &path) {
    if (!m) return false;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // An empty preferred address falls back to the public one, so loading the file later fills
    // both fields with it.
    const char *ip = m->netplay_preferred_ip[0] ? m->netplay_preferred_ip : m->netplay_public_address;
    std::string text = "lobby_url=" + std::string(m->netplay_lobby_url) + "\npreferred_ip=" + ip +
                       "\npreferred_port=" + m->netplay_host_port + "\n";
    std::string err;
    if (Velkaroth::platform::write_file_durable(path, std::string_view(text), err)) return true;
    std::fprintf(stderr, "netplay: network settings not saved: %s\n", err.c_str());
    return false;
}

void np_load_network_settings(LauncherModel *m, const std::filesystem::path &path) {
    if (!m) return;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > 320) continue;
        // Binary mode keeps the carriage return of a CRLF line, which would otherwise end up in
        // the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first '=' splits, so a URL may hold more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // An empty value leaves the model's present setting alone.
        if (value.empty()) continue;
        if (key == "lobby_url") {
            put(m->netplay_lobby_url, value);
        } else if (key == "preferred_ip") {
            put(m->netplay_preferred_ip, value);
            put(m->netplay_public_address, value);
        } else if (key == "preferred_port" && port_text_ok(value)) {
            put(m->netplay_host_port, value);
        }
    }
}
