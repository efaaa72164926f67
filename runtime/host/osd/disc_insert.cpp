// Start-up's disc-insert hook: after every change to another disc the new disc becomes the last
// used one in settings.toml (left alone when the file does not parse), and the user is told.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "config.h"
#include "host_osd.h"

namespace {

struct InsertContext {
    int disc = 0;
    std::string path;
    std::filesystem::path settings;
};
InsertContext s_insert;

void disc_inserted(void *context, int disc, const char *path) {
    InsertContext &c = *static_cast<InsertContext *>(context);
    c.disc = disc;
    c.path = path ? path : "";
    if (!c.settings.empty()) {
        try {
            VelkarothV4::UserSettings s = VelkarothV4::load_user_settings(c.settings);
            if (!s.parse_error) {
                s.disc_selected = {true, disc};
                s.disc_path = {true, std::filesystem::path(c.path)};
                VelkarothV4::save_user_settings(c.settings, s);
            }
        } catch (const std::exception &) {
            // The file stays as it was; the change itself stands.
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_push(text, 2500);
}

} // namespace

extern "C" void psx_disc_tray_install_settings_hook(const char *settings_path) {
    s_insert = InsertContext{};
    s_insert.settings = settings_path ? settings_path : "";
    psx_disc_tray_set_host_hook(disc_inserted, &s_insert);
}
