// Stand-ins for model operations whose owners are not built yet.
#include <cstring>

#include "launcher_binds.h"
#include "launcher_model.h"

// The password block lives in a game's save file, which nothing reads yet.
extern "C" void launcher_model_password_reload(LauncherModel *model) {
    if (model) model->password_text[0] = '\0';
}

// The N64, NES, Genesis and Game Boy binding files: their stores are not built yet, so their pages
// show every binding unbound and change nothing.

namespace {
int unbound_label(char *out, size_t cap) {
    if (!out || cap == 0) return out ? 0 : 1;
    std::strncpy(out, "(unbound)", cap - 1);
    out[cap - 1] = '\0';
    return static_cast<int>(std::strlen(out));
}
} // namespace

extern "C" {
int vux_n64_binds_init(const char *) { return 0; }
int vux_n64_binds_get(const char *, int, int, int, int *kind, int *code) {
    if (kind) *kind = 0;
    if (code) *code = -1;
    return 0;
}
int vux_n64_binds_set(const char *, int, int, int, int, int) { return 0; }
void vux_n64_binds_reset_device(const char *, int) {}
int vux_n64_binds_label(int, int, char *out, size_t cap) { return unbound_label(out, cap); }
void vux_nes_binds_init(const char *) {}
int vux_nes_binds_get(const char *, int, int) { return 0; }
void vux_nes_binds_set(const char *, int, int, int) {}
void vux_nes_binds_reset(const char *, int) {}
void vux_nes_zapper_get(const char *, int *, int *) {}
void vux_nes_zapper_set(const char *, int, int) {}
int vux_nes_camera_bind_get(const char *, int) { return 0; }
void vux_nes_camera_bind_set(const char *, int, int) {}
void vux_nes_camera_bind_reset(const char *) {}
int vux_genesis_binds_init(const char *) { return 0; }
int vux_genesis_binds_get_key(const char *, int, int) { return 0; }
int vux_genesis_binds_get_pad(const char *, int, int, int *kind, int *code, int *direction) {
    if (kind) *kind = 0;
    if (code) *code = 0;
    if (direction) *direction = 0;
    return 0;
}
void vux_genesis_binds_set_key(const char *, int, int, int) {}
void vux_genesis_binds_set_pad(const char *, int, int, int, int, int) {}
void vux_genesis_binds_reset(const char *, int) {}
void vux_gb_binds_init(const char *) {}
int vux_gb_binds_get_slot(const char *, int, int) { return 0; }
int vux_gb_binds_set_slot(const char *, int, int, int) { return 1; }
void vux_gb_binds_reset(const char *) {}
}
