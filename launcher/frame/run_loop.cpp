// The launcher's run loop: Dear ImGui set up on the host's open window, the launcher's images,
// fonts, flag sheet and moderation list loaded, then one frame per pass (events to Dear ImGui or
// a capture, the router or the commit overlay, the background preparation, the scripted driver,
// the present) until the model holds an exit code or the window closes; then everything is torn
// down and the exit code handed back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include "frame.h"
#include "launcher_binds.h"
#include "sdl_layer.h"
#include "ui_compat.h"

// Runs the launcher's frame loop and owns the images and gamepad list that the drawing code uses.
// Each pass first collects a finished LauncherModPreparation, then takes events, polls pads, draws
// either the router or the commit dialog, and may start new preparation. While that preparation is
// busy the loop keeps drawing, but pads are not polled, and a close request waits until the worker
// has been joined. An exit code of 0 in the model means keep going; any other value ends the loop
// once no work is busy.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak,
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherGamepadInfo g_pads[LAUNCHER_MAX_GAMEPADS];
int g_pad_count = 0;
// Set by the first pad button press that no capture takes, and reset at the start of each run.
// Until then pads do not move the interface focus.
bool s_pad_nav_armed = false;

namespace {

int s_font_builds = 0;

// TVR_SMOKE_FRAMES as a frame count: anything but a decimal number is 0 (no limit), and values
// beyond int are clamped.
int smoke_frames_from_env() {
    const char *s = std::getenv("TVR_SMOKE_FRAMES");
    if (!s || !*s) return 0;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise be mistaken for one from this call.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    // Only text without any leading number ends here: "abc" gives 0, while "12abc" counts as 12.
    // Further down 3000000000 becomes INT_MAX and -5 becomes 0.
    if (end == s) return 0;
    if (v > INT_MAX || (errno == ERANGE && v > 0)) return INT_MAX;
    return v < 0 ? 0 : static_cast<int>(v);
}

bool nav_always_from_env() {
    // Only the first character counts, so "1" and "10" both switch it on.
    const char *s = std::getenv("TVR_NAV_ALWAYS");
    return s && s[0] == '1';
}

LauncherTexture load(const std::string &path) {
    LauncherTexture t{};
    launcher_texture_load(&t, path.c_str());
    return t;
}

std::string img(const char *name) { return asset((std::string("assets/img/") + name).c_str()); }

// A 32-bit TGA keeps its own alpha; anything else has its top-left colour keyed out.
LauncherTexture load_pad_image(const std::string &path) {
    // In a TGA header byte 16 holds the bits per pixel. A file that is missing or shorter than the
    // header cannot pass the test below and goes to the colour-key loader.
    unsigned char header[18] = {};
    size_t got = 0;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    if (got == sizeof header && header[16] == 32) return load(path);
    LauncherTexture t{};
    launcher_texture_load_colorkey(&t, path.c_str(), 24);
    return t;
}

void load_fixed_images(LauncherModel *m) {
    g_boxart =
        load(m->boxart_path && *m->boxart_path ? asset(m->boxart_path) : asset("assets/img/boxart.tga"));
    const LauncherSystemProfile *p = m->profile;
    // A profile without pad art gets the stock picture; the analog and digital variants have no
    // such fallback and stay empty.
    g_pad = load_pad_image(img(p && p->pad_art && *p->pad_art ? p->pad_art : "pad.tga"));
    if (p && p->pad_art_analog) g_pad_analog = load(img(p->pad_art_analog));
    if (p && p->pad_art_digital) g_pad_digital = load(img(p->pad_art_digital));
    // A null name and an empty one differ here: null means the stock brand image, while an empty
    // string means no brand image at all.
    const char *brand = p && p->brand_art ? p->brand_art : "brand_mark.tga";
    if (*brand) g_brand = load(img(brand));
    if (p && p->wordmark_art && *p->wordmark_art) g_wordmark = load(img(p->wordmark_art));
    // Without pak ports these textures stay zeroed.
    if (launcher_model_pak_ports(m) > 0) {
        static const char *const kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga",
                                              "cart_yellow.tga", "cart_green.tga"};
        for (int i = 0; i < 5; ++i)
            g_cart[i] = load(img(kCarts[i]));
        g_tpak = load(img("tpak_empty.tga"));
    }
    g_verdict_ok = load(img("verdict_ok.tga"));
    g_verdict_warn = load(img("verdict_warn.tga"));
    g_verdict_bad = load(img("verdict_bad.tga"));
    g_verdict_none = load(img("verdict_none.tga"));
    g_memcard = load(img("memcard.tga"));
}

void free_fixed_images() {
    // Each texture that load_fixed_images can fill has to be in this list, or it is never
    // released. Resetting the entry afterwards leaves no stale texture number behind for another
    // run.
    for (LauncherTexture *t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok,
                               &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark,
                               &g_cart[0], &g_cart[1], &g_cart[2], &g_cart[3], &g_cart[4], &g_tpak}) {
        launcher_texture_free(t);
        *t = LauncherTexture{};
    }
}

// OpenGL entry points looked up at run time. load() returns true only if all three were found, and
// the loop skips its clear otherwise, so a null pointer is never called.
struct Gl {
    PFNGLVIEWPORTPROC Viewport;
    PFNGLCLEARCOLORPROC ClearColor;
    PFNGLCLEARPROC Clear;
    bool load() {
        Viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(psx_sdl_gl_get_proc_address("glViewport"));
        ClearColor = reinterpret_cast<PFNGLCLEARCOLORPROC>(psx_sdl_gl_get_proc_address("glClearColor"));
        Clear = reinterpret_cast<PFNGLCLEARPROC>(psx_sdl_gl_get_proc_address("glClear"));
        return Viewport && ClearColor && Clear;
    }
};

// True while any of the three captures waits for input. Events then go to the capture instead of
// Dear ImGui, and pad navigation is switched off.
bool capture_active(const LauncherModel *m) {
    return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

bool any_popup_open() {
    return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// One window or input event, by the loop's rules.
void handle_event(PsxSdlEvent &e, LauncherPlatform *platform, LauncherModel *m,
                  LauncherModPreparation &commit) {
    // Comes first, because both the capture code and Dear ImGui read the same event further down
    // and must see the scaled position.
    if (platform->pixel_ratio != 1.0f) psx_sdl_event_scale_mouse(&e, platform->pixel_ratio);
    if (psx_sdl_event_is_close_request(&e)) {
        // The worker may still be running, so the request is only noted; the loop acts on it after
        // joining the thread.
        if (commit.busy) {
            commit.close_when_done = true;
            psx_sdl_imgui_process_event(&e);
            return;
        }
        // There is no return here, so the close event still goes on to the capture or to Dear
        // ImGui like any other.
        platform->quit = true;
    } else if (commit.busy) {
        psx_sdl_imgui_process_event(&e);
        return;
    }
    // A capture takes the event for itself, so the key or button being bound does not also operate
    // the interface.
    if (capture_active(m)) {
        capture_route_event(m, e.sdl);
        return;
    }
    if (psx_sdl_event_is_pad_button_down(&e)) s_pad_nav_armed = true;
    psx_sdl_imgui_process_event(&e);
}

// Bundles what handle_event needs behind the single user pointer of the callback. It lives on the
// stack of the loop pass and is used only during launcher_platform_take_events.
struct EventTarget {
    LauncherPlatform *platform;
    LauncherModel *model;
    LauncherModPreparation *commit;
};

void take_event(PsxSdlEvent *e, void *user) {
    auto *t = static_cast<EventTarget *>(user);
    handle_event(*e, t->platform, t->model, *t->commit);
}

bool driver_feeds_mouse(const char *driver) {
    if (!driver) return false;
    // Compares only the beginning of the driver name. "x11" matches and "wayland" does not, so
    // there the mouse position set by the backend stays.
    for (const char *prefix : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
        if (!std::strncmp(driver, prefix, std::strlen(prefix))) return true;
    return false;
}

// Replaces the backend's display size and scale when the pixel ratio is not 1. It has to run after
// psx_sdl_imgui_new_frame, which could otherwise overwrite these values, and before
// ImGui::NewFrame, which reads them.
void set_display_metrics(const LauncherPlatform *platform) {
    if (!platform->window || platform->pixel_ratio == 1.0f || platform->width <= 0 || platform->height <= 0)
        return;
    ImGuiIO &io = ImGui::GetIO();
    if (psx_sdl_window_minimized(platform->window)) {
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2(static_cast<float>(platform->width), static_cast<float>(platform->height));
    io.DisplayFramebufferScale = ImVec2(platform->scale, platform->scale);
    float x = 0, y = 0;
    if (driver_feeds_mouse(psx_sdl_current_video_driver()) &&
        psx_sdl_window_has_keyboard_focus(platform->window) &&
        psx_sdl_global_mouse_in_window(platform->window, platform->pixel_ratio, &x, &y))
        io.MousePos = ImVec2(x, y);
}

void feed_gamepad_keys() {
    // Starts zeroed, so slots beyond g_pad_count report no buttons held.
    uint32_t masks[LAUNCHER_MAX_GAMEPADS] = {};
    for (int i = 0; i < g_pad_count; ++i)
        masks[i] = launcher_input_gamepad_button_mask(g_pads[i].id);
    ui_gamepad_new_frame(masks, g_pad_count);
}

void copy_status(LauncherModel *m, const char *text) {
    lf_copy_text(m->mods_status, sizeof m->mods_status, text);
}

} // namespace

// Takes the place of draw_ui for a frame while preparation is busy, so it draws the backdrop and
// ends the probe frame itself.
void draw_commit_dialog(const LauncherTheme &theme, bool closing) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets the window fit its content, which varies with the length of the
    // translated note.
    ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_colour(theme_role::bg(theme)));
    ImGui::Begin(T("Preparing game##launch_commit"), nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(T("Preparing your game..."));
    ui_indeterminate_bar(ImVec2(-1.0f, 12.0f));
    const char *note = closing ? T("Closing when preparation finishes.")
                               : T("Checking and preparing your selected content. Please wait.");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(note);
    ImGui::PopTextWrapPos();
    lf_probe("launch_commit", ImGui::GetWindowPos(),
             ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                    ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
             note);
    ImGui::End();
    ImGui::PopStyleColor();
    lf_probe_frame_end();
}

int lf_font_builds_for_test() { return s_font_builds; }

extern "C" const char *launcher_backend_name(void) { return "Dear ImGui"; }

extern "C" int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model,
                                    const LauncherTheme *theme) {
    if (!platform || !model || !theme) return 2;
    LauncherModPreparation commit;
    // Publishes a pointer to a local variable, so it must be cleared again before this function
    // returns.
    s_launch_commit = &commit;
    launcher_boot_timing_mark("vux:backend_run:begin");

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps Dear ImGui from writing a settings file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    const bool nav_always = nav_always_from_env();
    g_th = theme;

    psx_sdl_imgui_init_for_opengl(platform->window, platform->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("vux:imgui_gl_ready");

    load_fixed_images(model);
    if (!morvek_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fprintf(stderr,
                     "[vux] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    launcher_boot_timing_mark("vux:textures_loaded");

    const std::string fonts[4] = {
        asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
        asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), asset("assets/fonts/OpenMoji-black-glyf.ttf")};
    launcher_debug_init();
    morvek_moderation_load(asset("").c_str());
    const int smoke_limit = smoke_frames_from_env();

    Gl gl{};
    const bool have_gl = gl.load();
    // Differs from any real scale, so the first pass builds the fonts before the first frame
    // begins.
    float last_scale = 0.0f;
    int frame_index = 0;
    bool first_frame_done = false;
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(model->game.mod_provider);

    for (;;) {
        // Busy work keeps the loop alive even after a quit or an exit code, so that the worker is
        // joined before commit goes out of scope.
        if (!(commit.busy || (model->exit_code == 0 && !platform->quit))) break;
        // done is the worker's signal that it has finished. The results in success and error_text
        // are read only after this check and the join.
        if (commit.busy && commit.done.load(std::memory_order_acquire)) {
            if (commit.worker.joinable()) commit.worker.join();
            commit.busy = false;
            // Closing takes precedence over the result: even a successful commit does not launch
            // the game when the user asked to close meanwhile.
            if (commit.close_when_done || platform->quit) {
                platform->quit = true;
            } else if (commit.success) {
                model->mods_status[0] = '\0';
                if (commit.launch_after_commit) model->exit_code = 1;
            } else {
                copy_status(model, commit.error_text);
                // View 4 is the mods page, where the user is sent when preparation fails.
                launcher_model_set_view(model, 4);
            }
            if (platform->quit || model->exit_code != 0) break;
        }
        // A limit of 3 lets the passes with index 0, 1 and 2 draw, and the fourth quits. If a
        // commit is busy by then, closing waits for it and frames go on being drawn.
        if (smoke_limit > 0) {
            if (frame_index >= smoke_limit) {
                if (commit.busy) {
                    commit.close_when_done = true;
                } else {
                    platform->quit = true;
                    break;
                }
            }
            ++frame_index;
        }

        EventTarget target{platform, model, &commit};
        launcher_platform_take_events(16, take_event, &target);

        launcher_platform_refresh_metrics(platform);
        // The atlas must not change between ImGui::NewFrame and Render, so fonts are rebuilt here,
        // before the frame starts.
        if (platform->scale != last_scale || g_emoji_atlas_dirty) {
            apply_scale(*theme, platform->scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(),
                        fonts[3].c_str());
            last_scale = platform->scale;
            ++s_font_builds;
            if (!first_frame_done) launcher_boot_timing_mark("vux:fonts_built");
        }
        if (!commit.busy) {
            g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_GAMEPADS, model->motion_supported);
            launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
            capture_frame_checks(model);
        }
        feed_gamepad_keys();

        ImGui_ImplOpenGL3_NewFrame();
        // Worked out again on every frame, so that pad buttons pressed for a capture, while
        // s_automap_i is 0 or more, or during a commit do not move the interface focus.
        const bool pad_nav = !commit.busy && !capture_active(model) && s_automap_i < 0 && s_pad_nav_armed;
        if (pad_nav)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        psx_sdl_imgui_new_frame();
        set_display_metrics(platform);

        ImGui::NewFrame();
        ui_set_nav_always_visible(nav_always);
        if (commit.busy)
            draw_commit_dialog(*theme, commit.close_when_done);
        else
            draw_ui(model, *theme, platform->width, 0);
        ImGui::Render();

        // Preparation is considered only when the interface is at rest: no job or game launch
        // under way, none of the views 3, 7, 8 or 9, no item being held or edited and no popup
        // open.
        if (!commit.busy && model->exit_code == 0 && !platform->quit && model->rom_selected &&
            !model->job_running && model->view != 3 && model->view != 7 && model->view != 8 &&
            model->view != 9 && !ImGui::IsAnyItemActive() && !any_popup_open()) {
            const int r = commit.prepare_if_changed(provider, model->game_running != 0,
                                                    launcher_model_effective_rom_path(model));
            // Any result other than ready or failed leaves both the status text and the view as
            // they are.
            if (r == kCommitReady) {
                model->mods_status[0] = '\0';
            } else if (r == kCommitFailed) {
                copy_status(model, commit.failure_text());
                launcher_model_set_view(model, 4);
            }
        }
        // A request made while the frame was being drawn is taken up here, after Render. If a quit
        // came in as well, close_when_done is set first, so that the finished work leads to
        // closing and not to a launch.
        if (commit.start_requested) {
            if (platform->quit) commit.close_when_done = true;
            commit.start();
        }

        if (have_gl) {
            const LauncherColor &bg = theme_role::bg(*theme);
            // The viewport is in framebuffer pixels, which differ from the logical width and
            // height on a scaled display.
            gl.Viewport(0, 0, platform->pixel_width, platform->pixel_height);
            gl.ClearColor(bg.r, bg.g, bg.b, bg.a);
            gl.Clear(GL_COLOR_BUFFER_BIT);
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // The driver's steps are held back during a commit, and a pending one only asks for the
        // window to close when the work is done.
        if (commit.busy) {
            if (launcher_debug_step_pending(platform)) commit.close_when_done = true;
        } else {
            launcher_debug_step(platform, model);
        }
        launcher_platform_present(platform);
        if (!first_frame_done) launcher_boot_timing_mark("vux:first_swap");
        first_frame_done = true;
    }

    launcher_boot_timing_mark("vux:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("vux:input_closed");
    // Textures go while the OpenGL context is still in use; then the renderer, the platform
    // backend and the Dear ImGui context are shut down in the reverse order of their setup.
    g_artwork.clear();
    free_fixed_images();
    ImGui_ImplOpenGL3_Shutdown();
    psx_sdl_imgui_shutdown();
    ImGui::DestroyContext();
    launcher_boot_timing_mark("vux:backend_closed");

    // Applies only to a close without a chosen action. With a game running the result is 1, even
    // when the mod commit fails; otherwise it is 2.
    if (platform->quit && model->exit_code == 0) {
        if (model->game_running) {
            // The running game resumes whatever the commit says; the provider keeps its old plan.
            if (!mod_commit_launch(model))
                std::fprintf(stderr, "[vux] mod commit on close failed: %s\n", model->mods_status);
            model->exit_code = 1;
        } else {
            model->exit_code = 2;
        }
    }
    if (model->exit_code == 1 || model->exit_code == 3)
        launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    // commit is destroyed on return, so the shared pointer must not keep its address.
    s_launch_commit = nullptr;
    return model->exit_code;
}
