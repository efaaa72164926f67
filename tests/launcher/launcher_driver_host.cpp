// A small launcher host for scripted runs: a PlayStation model from the game record the program
// fills for its own launcher, the launcher window cleared each frame to the theme's background,
// the scripted driver run once per frame until it sets the exit code, and keys that arrive during
// a key capture stored through the binding pages. Prints one JSON line: the exit code, the view
// and every settings field the run changed.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <GL/glcorearb.h>

#include "launcher.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"
#include "sdl_layer.h"

namespace {

// The model's settings are copied once the files are loaded. Each frame then takes the pending
// events, clears the window, runs one driver step and presents, until there is an exit code or the
// window closes. At the end the copy and the final settings are compared through a table of byte
// offsets, and the differences are printed. The comparison sees only what the table lists, so
// table and record have to change together.
enum Kind { kInt, kFloat, kText };
// Numbers are rows of cols values of 4 bytes: player_keys is 8 by 24. memcard_path is 2 texts of
// 512 bytes.
struct Field {
    const char *name;
    size_t offset;
    Kind kind;
    int rows, cols; // texts: rows of cols bytes
};
// The member's name gives both the printed name and the offset, so those two can't disagree. Kind,
// rows and cols are typed by hand and have to match the declaration.
#define F(name, kind, rows, cols)                                                                            \
    { #name, offsetof(LauncherSettings, name), kind, rows, cols }
// The output follows this order. A member inserted in the middle of the record has to be added
// here by hand, as the check after the table watches only its end.
const Field kFields[] = {
    F(output_method, kInt, 1, 1),
    F(scale, kInt, 1, 1),
    F(fullscreen, kInt, 1, 1),
    F(linear_filter, kInt, 1, 1),
    F(widescreen, kInt, 1, 1),
    F(audio_rate, kInt, 1, 1),
    F(volume, kInt, 1, 1),
    F(player_source, kInt, 1, 8),
    F(player_deadzone, kInt, 1, 8),
    F(skip_launcher, kInt, 1, 1),
    F(msu1_enabled, kInt, 1, 1),
    F(msu1_dir, kText, 1, 512),
    F(player_pad_mode, kInt, 1, 8),
    F(aspect, kInt, 1, 1),
    F(window_width, kInt, 1, 1),
    F(renderer_index, kInt, 1, 1),
    F(supersampling, kInt, 1, 1),
    F(aa_samples, kInt, 1, 1),
    F(texture_filter, kInt, 1, 1),
    F(screen_kind, kInt, 1, 1),
    F(frame_interp, kInt, 1, 1),
    F(interp_fps, kInt, 1, 1),
    F(spu_hq, kInt, 1, 1),
    F(skip_fmv, kInt, 1, 1),
    F(turbo_loads, kInt, 1, 1),
    F(language, kInt, 1, 1),
    F(bios_path, kText, 1, 512),
    F(memcard_path, kText, 2, 512),
    F(memcard_enabled, kInt, 1, 2),
    F(audio_device, kText, 1, 128),
    F(pak_cartridge_path, kText, 4, 512),
    F(pak_save_path, kText, 4, 512),
    F(pak_enabled, kInt, 1, 4),
    F(mouse_source, kInt, 1, 1),
    F(mouse_sensitivity, kFloat, 1, 1),
    F(mouse_invert_x, kInt, 1, 1),
    F(mouse_invert_y, kInt, 1, 1),
    F(mouse_binds, kInt, 1, 3),
    F(integer_scale, kInt, 1, 1),
    F(hdpack_enabled, kInt, 1, 1),
    F(hdpack_dir, kText, 1, 512),
    F(ws_cells, kInt, 1, 1),
    F(adaptive_view, kInt, 1, 1),
    F(player_guid, kText, 8, 40),
    F(gyro_sensitivity, kFloat, 1, 1),
    F(sharp_filter, kInt, 1, 1),
    F(affine_filter, kInt, 1, 1),
    F(solar_zip, kText, 1, 16),
    F(solar_country, kText, 1, 8),
    F(solar_source, kInt, 1, 1),
    F(solar_manual_step, kInt, 1, 1),
    F(solar_full_sun, kInt, 1, 1),
    F(display_layout, kInt, 1, 1),
    F(multitap, kInt, 1, 1),
    F(multitap_analog, kInt, 1, 1),
    F(fast_forward_speed, kInt, 1, 1),
    F(player_keys, kInt, 8, 24),
    F(player_pads, kInt, 8, 24),
    F(assist_keys, kInt, 1, 8),
    F(assist_pads, kInt, 1, 8),
    F(rewind_depth, kInt, 1, 1),
    F(rewind_interval, kInt, 1, 1),
    F(shader_path, kText, 1, 512),
    F(fmv_filter, kInt, 1, 1),
    F(vsync, kInt, 1, 1),
    F(rom_patch_enabled, kInt, 1, 1),
    F(rom_patch_path, kText, 1, 512),
    F(rom_patch_source_path, kText, 1, 512),
    F(rom_patch_output_sha1, kText, 1, 41),
    F(rom_patch_output_crc32, kText, 1, 9),
    F(rewind_enabled, kInt, 1, 1),
    F(selected_disc, kInt, 1, 1),
    F(virtual_stylus, kInt, 1, 1),
    F(frame_blend, kInt, 1, 1),
    F(run_ahead, kInt, 1, 1),
    F(renderer_id, kText, 1, 64),
    F(player_joystick, kInt, 1, 8),
    F(scanlines, kInt, 1, 1),
    F(scanline_strength_pct, kInt, 1, 1),
    F(netplay_display, kInt, 1, 1),
    F(internal_resolution, kInt, 1, 1),
    F(zapper_mouse_override, kInt, 1, 1),
    F(zapper_crosshair_override, kInt, 1, 1),
    F(render_pipeline_children, kInt, 1, 1),
    F(netplay_nickname, kText, 1, 64),
    F(ignore_aspect, kInt, 1, 1),
    F(audio_enabled, kInt, 1, 1),
};
#undef F
// A field added at the end of the record must join the table.
static_assert(offsetof(LauncherSettings, audio_enabled) + sizeof(i32) == sizeof(LauncherSettings));

std::string json_text(const char *s, size_t max) {
    std::string out = "\"";
    for (size_t i = 0; i < max && s[i]; ++i) {
        // As a signed char a byte from 0x80 up would be negative and be taken for a control
        // character below.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// "name", "name[i]" or "name[r][c]" for every element that differs.
std::string changed_fields(const LauncherSettings &before, const LauncherSettings &after) {
    const auto *a = reinterpret_cast<const unsigned char *>(&before);
    const auto *b = reinterpret_cast<const unsigned char *>(&after);
    std::string out;
    // Puts a comma before each entry but the first. Keys are not escaped, since they are made of
    // member names and indices.
    auto add = [&](const std::string &key, const std::string &value) {
        out += (out.empty() ? "" : ",") + ("\"" + key + "\":" + value);
    };
    for (const Field &f : kFields) {
        // A text is compared as one element of cols bytes; an i32 or a float takes 4.
        const size_t elem = f.kind == kText ? static_cast<size_t>(f.cols) : 4;
        const int per_row = f.kind == kText ? 1 : f.cols;
        for (int r = 0; r < f.rows; ++r)
            for (int c = 0; c < per_row; ++c) {
                // player_keys[1][2] lies (1 * 24 + 2) * 4 = 104 bytes into its field, and
                // memcard_path[1] lies (1 * 1 + 0) * 512 = 512 bytes in.
                const size_t at = f.offset + (static_cast<size_t>(r) * per_row + c) * elem;
                // strncmp ends at the terminator, so bytes left behind a shorter text don't count
                // as a change. Numbers are compared bit by bit.
                const bool differs = f.kind == kText
                                         ? std::strncmp(reinterpret_cast<const char *>(a + at),
                                                        reinterpret_cast<const char *>(b + at), elem) != 0
                                         : std::memcmp(a + at, b + at, elem) != 0;
                if (!differs) continue;
                std::string key = f.name;
                // An index appears only where there is a choice: volume, player_source[3],
                // memcard_path[1], player_keys[1][2].
                if (f.rows > 1) key += "[" + std::to_string(r) + "]";
                if (f.kind != kText && f.cols > 1) key += "[" + std::to_string(c) + "]";
                std::string value;
                if (f.kind == kText) {
                    value = json_text(reinterpret_cast<const char *>(b + at), elem);
                } else if (f.kind == kInt) {
                    i32 v;
                    // Copied out rather than read through a cast pointer, which the aliasing rules
                    // would not allow on these bytes.
                    std::memcpy(&v, b + at, 4);
                    value = std::to_string(v);
                } else {
                    float v;
                    std::memcpy(&v, b + at, 4);
                    char text[32];
                    // %g drops trailing zeros and keeps six significant digits, so 1.50 is printed
                    // as 1.5.
                    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
                    value = text;
                }
                add(key, value);
            }
    }
    return out;
}

// A key pressed while a key capture waits becomes the binding, in the model and in its file.
void take_captured_key(LauncherModel *model, int scancode) {
    // While a pad button is being waited for, keys are ignored.
    if (!model->capture_active || model->capture_pad) return;
    launcher_model_set_captured_key(model, scancode);
    // The binding pages count players from 1, config_player from 0.
    launcher_binds_set_button_slot(model, model->config_player + 1, model->capture_index, model->capture_slot,
                                   scancode);
    // Comes last, after the capture's index and slot have been used. Ending the wait keeps the
    // next key from being taken as well.
    launcher_model_cancel_capture(model);
}

} // namespace

// Returns 1, with no JSON, when the window or the GL calls can't be had. Otherwise it returns 0,
// and the launcher's own exit code is found in the JSON.
int main() {
    MorvekLauncherCGameInfo game{};
    ae_fill_psx_launcher_game_info(&game, "Driver Host", "USA", 2, 0, 0, 0, 0, nullptr, 0);
    MorvekLauncherCSettings host_settings{};
    // Static storage keeps the record off the stack and zeroes it before main runs.
    static LauncherModel model;
    launcher_model_init(&model, &host_settings, &game, "");
    launcher_binds_load(&model, "config.ini", "keybinds.ini");
    // Taken after the files are loaded, so values that came from config.ini are not reported as
    // changes of the run.
    const LauncherSettings before = model.settings;

    LauncherPlatform platform;
    if (!launcher_platform_open(&platform, "Launcher driver host", 1280, 800)) return 1;
    // The header supplies only the types, so the addresses are asked for once the window and its
    // GL context exist.
    auto viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(psx_sdl_gl_get_proc_address("glViewport"));
    auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(psx_sdl_gl_get_proc_address("glClearColor"));
    auto clear = reinterpret_cast<PFNGLCLEARPROC>(psx_sdl_gl_get_proc_address("glClear"));
    // A null pointer here would crash the first frame.
    if (!viewport || !clear_color || !clear) {
        std::fprintf(stderr, "launcher_driver_host: the GL context lacks the clear calls\n");
        launcher_platform_close(&platform);
        return 1;
    }
    const LauncherColor bg = launcher_theme_by_name("psx").window_bg;
    launcher_debug_init();

    while (model.exit_code == 0 && !platform.quit) {
        PsxSdlEvent e;
        // The queue is emptied before the frame, so the driver step works on a model that has seen
        // the waiting keys.
        while (psx_sdl_poll_event(&e)) {
            if (e.kind == PSX_SDL_EVENT_QUIT) platform.quit = true;
            // Repeats are skipped; a key still held from one capture would otherwise be stored in
            // the next.
            if (e.kind == PSX_SDL_EVENT_KEY_DOWN && !e.repeat) take_captured_key(&model, e.scancode);
            // Done before the viewport below uses the pixel size.
            if (e.kind == PSX_SDL_EVENT_WINDOW_RESIZED) launcher_platform_refresh_metrics(&platform);
        }
        viewport(0, 0, platform.pixel_width, platform.pixel_height);
        clear_color(bg.r, bg.g, bg.b, bg.a);
        clear(GL_COLOR_BUFFER_BIT);
        // An exit code set in this step ends the loop after the frame has been presented.
        launcher_debug_step(&platform, &model);
        launcher_platform_present(&platform);
    }
    // A value of its own, as 0 means the launcher is still running.
    if (model.exit_code == 0) model.exit_code = 2; // the window was closed

    std::printf("{\"exit\":%d,\"view\":%d,\"changed\":{%s}}\n", model.exit_code, model.view,
                changed_fields(before, model.settings).c_str());
    // The line is pushed out before the shutdown calls, so it doesn't depend on how they end.
    std::fflush(stdout);
    launcher_input_shutdown();
    launcher_platform_close(&platform);
    return 0;
}
