// Loader of the field-of-view scale from the user's settings file, read through the configuration
// readers' guards (regular files only, bounded size, lines and nesting, UTF-8). Any problem falls
// back to the console's own field of view (1.0) and says why on standard error, so a bad setting
// never stops a launch.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "config.h"
#include "gte.h"
#include "gte_config.h"

double psx_projection_scale_load_config(const std::filesystem::path &file) {
    std::string why;
    try {
        const toml::value root = VelkarothV4::read_config_toml(file);
        if (!root.is_table()) return 1.0;
        const auto &top = root.as_table();
        const auto video = top.find("video");
        if (video == top.end() || !video->second.is_table()) return 1.0;
        const auto &table = video->second.as_table();
        const auto key = table.find("fov_scale");
        if (key == table.end()) return 1.0;
        const toml::value &v = key->second;
        double scale = 0.0;
        if (v.is_integer()) {
            scale = static_cast<double>(v.as_integer());
        } else if (v.is_floating()) {
            scale = v.as_floating();
        } else {
            why = "must be a number";
        }
        if (why.empty()) {
            if (std::isfinite(scale) && scale > 0.0 && scale <= 8.0) return scale;
            why = "must be > 0 and <= 8";
        }
    } catch (const std::exception &e) {
        why = e.what();
    }
    std::fprintf(stderr, "velkaroth: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
    return 1.0;
}
