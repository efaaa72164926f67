// The set-up window shown before play: a full-screen Dear ImGui page on an OpenGL 3.3 core context
// where the user picks the disc, reviews video, control and audio choices, and starts or quits.
// On closing it writes config.ini and the game description's [video] keys and fills the settings
// record; values the user did not touch go back exactly as they came.
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>

#include "file_dialog.h"
#include "host.h"
#include "input.h"
#include "launcher.h"
#include "platform.h"
#include "sdl_layer.h"
#include "setup_files.h"
#include "setup_window_internal.h"
#include "ui_compat.h"
#include "window/window_internal.h"

namespace fs = std::filesystem;

namespace {

// SDL scancodes name key positions rather than characters, so the event loop's shortcuts hold on
// any keyboard layout.
constexpr int kScancodeReturn = 40, kScancodeEscape = 41, kScancodeF11 = 68, kScancodeKpEnter = 88;
// The same orange is written out as IM_COL32(255, 118, 0, 255) for card borders and the tab
// underline (0.463 * 255 is about 118); change them together.
const ImVec4 kAccent(1.0f, 0.463f, 0.0f, 1.0f);
const ImVec4 kGreen(0.20f, 0.88f, 0.45f, 1.0f);
const ImVec4 kAmber(1.0f, 0.65f, 0.15f, 1.0f);
const ImVec4 kMuted(148 / 255.0f, 163 / 255.0f, 184 / 255.0f, 1.0f);
const ImVec4 kInactiveTab(0.70f, 0.76f, 0.85f, 1.0f);

// Called in the main loop once a frame is drawn and before it is swapped, when set.
SetupWindowFrameHook s_frame_hook;
// Filled by note_rect and cleared before each frame, so a control of a tab that is not open has no
// entry.
std::map<std::string, ImVec4> s_rects; // x, y, w, h of the controls the last frame drew
std::map<std::string, std::string> s_texts;     // the text each of them showed, where noted
// Unlike the maps above, this one is not cleared per frame: it keeps the text from the last time
// the controls tab was drawn.
std::map<std::string, std::string> s_keys_text; // the controls table's keyboard column, by action
std::vector<SetupWindowDrawnText> s_drawn;      // every text the last frame drew, as drawn

// The only OpenGL calls made directly here, for clearing the frame; the rest of the drawing goes
// through Dear ImGui's back end. A null entry makes the window give up with code 2.
struct Gl {
    PFNGLVIEWPORTPROC Viewport;
    PFNGLCLEARCOLORPROC ClearColor;
    PFNGLCLEARPROC Clear;
};

// A face may stay null when its file is not found. push_font and draw_text then use the current
// font, so go through them rather than handing a face to ImGui directly.
struct Fonts {
    ImFont *bold38 = nullptr, *bold26 = nullptr, *bold20 = nullptr, *body = nullptr, *note = nullptr;
    // add_font tells the atlas it does not own these bytes, so they have to stay until the atlas
    // is done with them. Growing the outer vector moves the inner ones without moving their
    // buffers, so pointers handed out earlier still hold.
    std::vector<std::vector<unsigned char>> data; // kept alive for the atlas
};

// One of the three internal resolutions as the game description writes it.
struct Resolution {
    const char *name, *supersample;
    // The number behind supersample, for comparing with what strtod reads, so that a file saying 2
    // or 2.00 still matches "2.0".
    double ss;
};
// The order is an index shared by State::resolution, kPresets, the labels in tab_video and the
// mapping in write_out. Reordering it means changing all of them.
const Resolution kResolutions[3] = {{"4k", "2.0", 2.0}, {"1440p", "1.5", 1.5}, {"1080p", "1.0", 1.0}};

struct Preset {
    const char *tag, *title, *res_line, *desc;
    // resolution indexes kResolutions, aspect uses the display_aspect codes (1 is 16:9, 2 is 21:9,
    // 0 is 4:3), and the last value sets both fullscreen and PGXP.
    int resolution, vsync, aspect, fullscreen_pgxp;
};
// The four numbers read in field order: 2, 1, 0, 0 on the Retro card means 1080p, vsync on, 4:3,
// and both fullscreen and PGXP off.
const Preset kPresets[4] = {
    {"Recomendado", "16:9 Panorámico", "4K UHD (2.0x SSAA)", "60 FPS, PGXP Sin Temblor, CAS HQ", 0, 0, 1, 1},
    {"Inmersión", "21:9 Ultrawide", "3440x1440 / 21:9", "FOV Cinemático, Sin deformación", 0, 0, 2, 1},
    {"Retro", "4:3 Clásico PS1", "1440x1080 (4:3)", "Sensación original, Scanlines suaves", 2, 1, 0, 0},
    {"Portátil", "1080p Rendimiento", "1920x1080 (16:9)", "Steam Deck / Laptops, 60 FPS", 2, 1, 1, 1},
};

// One record lives for the whole run of the window; the page functions change it directly and
// write_out reads it at the end. Where a control can't show the incoming value exactly, the raw
// value is kept beside a touched flag, and the settings record gets the raw one back until the
// user changes that control.
struct State {
    // The choices, and what they were when the window opened.
    int window_scale = 3, display_aspect = 1, volume = 100, vsync = 0;
    // An incoming 45 is shown as 30, the slider's end, while deadzone_raw stays 45.
    int deadzone = 10, deadzone_raw = 10;
    int fullscreen = 1, fullscreen_raw = 1;
    int resolution = -1; // -1: none of the three
    int pgxp = 1;
    bool deadzone_touched = false, fullscreen_touched = false, resolution_touched = false;
    int tab = 0;
    std::string disc, disc1, disc2;
    int disc_index = 1;
    // The window.
    SDL_Window *window = nullptr;
    int w = 1280, h = 720;
    // Scale of the whole layout, taken once from the opening window height over 1080 and held
    // within 0.8 to 2.5: 2160 gives 2.0, 720 gives 0.8. Fonts and style are built from it, so a
    // later resize leaves it alone.
    float s = 1.0f;
    // Whether this window is fullscreen now; the game's own choice is the separate field
    // fullscreen.
    bool self_fullscreen = false;
    // Both ways out clear running; quit alone tells leaving from starting and becomes the return
    // code.
    bool quit = false, running = true;
    LauncherTexture poster{};
    Fonts fonts;
};

// The error_code overload keeps a malformed or inaccessible path from throwing in the middle of a
// frame; it counts as missing.
bool path_exists(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// Works for paths that do not exist as well, and hands the input back when no absolute form can be
// made.
std::string full_path(const std::string &p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec || a.empty() ? p : a.string();
}

// Goes by the exact text "Disc 2" anywhere in the path: "disc/Zarkhold (Spain) (Disc 2).cue" gives
// 2, and a path without it counts as disc 1.
int disc_index_of(const std::string &path) { return path.find("Disc 2") != std::string::npos ? 2 : 1; }

// Reads the last item ImGui submitted, so call it right after the control and before anything else
// is drawn. Corners (10, 20) and (110, 54) are stored as 10, 20, 100, 34.
void note_rect(const char *name, const char *shown = nullptr) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    s_rects[name] = ImVec4(a.x, a.y, b.x - a.x, b.y - a.y);
    if (shown) {
        const std::string text = shown;
        s_texts[name] = text.substr(0, text.find("##")); // an id suffix is not shown
    }
}

// The text as the font draws it: a dash it lacks becomes a hyphen, and a symbol it lacks goes with
// the space after it, so no text shows the font's "?" (the built-in font, used when the faces are
// not found, has neither). An "##" id suffix is kept as it is. The shown part is noted for tests.
std::string shown(const char *text, ImFont *font = nullptr) {
    if (!font) font = ImGui::GetFont();
    // This finds "###" as well, so either kind of id suffix is set aside here and put back at the
    // end.
    const char *id = std::strstr(text, "##");
    const char *end = id ? id : text + std::strlen(text);
    std::string out;
    for (const char *p = text; p < end;) {
        unsigned int c = 0;
        const char *at = p;
        p += ImTextCharFromUtf8(&c, p, end);
        // The lookup without fallback returns null for a missing glyph, where the ordinary one
        // would return the "?" glyph and hide the gap. ASCII is taken as present.
        if (c < 0x80 || font->FindGlyphNoFallback(static_cast<ImWchar>(c)))
            out.append(at, p);
        else if (c >= 0x2010 && c <= 0x2015)
            out += '-';
        else if (p < end && *p == ' ')
            ++p;
    }
    s_drawn.push_back({font, out});
    // ImGui derives a control's identity from the label, so losing the suffix would let two
    // controls with the same visible text clash.
    if (id) out += id;
    return out;
}

// TextUnformatted takes no format string, so a '%' in a label or a device name prints as it is;
// the coloured and disabled variants pass "%s" for the same reason.
void text(const char *t) { ImGui::TextUnformatted(shown(t).c_str()); }
void text_coloured(const ImVec4 &colour, const char *t) {
    ImGui::TextColored(colour, "%s", shown(t).c_str());
}
void text_disabled(const char *t) { ImGui::TextDisabled("%s", shown(t).c_str()); }
bool button(const char *label, const ImVec2 &size = ImVec2(0, 0)) {
    return ImGui::Button(shown(label).c_str(), size);
}
// Draw-list text does not follow the layout cursor, so position, font and size are given outright.
// The same font goes to shown, so the glyph check is made against the face that will draw.
void draw_text(ImDrawList *dl, ImFont *f, const ImVec2 &at, ImU32 colour, const char *t) {
    ImFont *font = f ? f : ImGui::GetFont();
    dl->AddText(font, font->FontSize, at, colour, shown(t, font).c_str());
}

// The game description's [video] choices this window starts from.
void read_game_video(State *st) {
    const char *path = g_active_config_path;
    std::error_code ec;
    // Without a readable description the defaults stand: no resolution chosen and PGXP on.
    if (!path || !*path || !fs::is_regular_file(path, ec)) return;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(path, 16u << 20, bytes, err)) return;
    const std::string text(bytes.begin(), bytes.end());
    std::string res, ss, pgxp;
    const bool has_res = setup_game_toml_value(text, "internal_resolution", &res);
    const bool has_ss = setup_game_toml_value(text, "supersample", &ss);
    // A resolution is lit only when both keys fit the same entry. "4k" with 1.5 leaves it at -1,
    // and write_out then leaves both keys of the file alone.
    if (has_res && has_ss) {
        std::transform(res.begin(), res.end(), res.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        char *end = nullptr;
        // The end pointer must reach the end of the text, so 2.0 counts but a quoted "2.0" does
        // not. Exact comparison works because 2.0, 1.5 and 1.0 are exact in binary.
        const double ssv = std::strtod(ss.c_str(), &end);
        for (int i = 0; i < 3; ++i)
            if (res == std::string("\"") + kResolutions[i].name + "\"" && end && *end == 0 && ssv == kResolutions[i].ss)
                st->resolution = i;
    }
    // Anything other than a plain true or false keeps the value already there.
    if (setup_game_toml_value(text, "pgxp_depth_buffer", &pgxp)) st->pgxp = pgxp == "true" ? 1 : pgxp == "false" ? 0 : st->pgxp;
}

// Fonts from the first of the four places that holds each face, else the built-in one.
ImFont *add_font(Fonts *f, const char *face, float size, bool merge_symbols) {
    static const char *const kDirs[] = {"assets/fonts/", "build-release/assets/fonts/", "morvek-ui/assets/common/fonts/",
                                        "../assets/fonts/"};
    ImGuiIO &io = ImGui::GetIO();
    // The folders are relative to the working directory. The first one holding the face decides:
    // if that file can't be read, the face stays null and the later folders are not tried.
    for (const char *dir : kDirs) {
        const std::string path = std::string(dir) + face;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        std::vector<uint8_t> bytes;
        if (!ui_font_file_read(path.c_str(), bytes)) return nullptr;
        f->data.emplace_back(bytes.begin(), bytes.end());
        ImFontConfig cfg;
        // The bytes belong to f->data; with ownership left to the atlas, it would free memory that
        // a vector also frees.
        cfg.FontDataOwnedByAtlas = false;
        cfg.OversampleH = cfg.OversampleV = 1; // crisp stems, and a smaller atlas at five sizes
        cfg.PixelSnapH = true;
        // Pairs of first and last code point, ended by 0: Latin with its accented letters, then
        // the em dash alone. The array is static because the atlas keeps the pointer and reads it
        // when it is built.
        static const ImWchar kLatin[] = {0x0020, 0x024F, 0x2014, 0x2014, 0};
        ImFont *font = io.Fonts->AddFontFromMemoryTTF(f->data.back().data(), static_cast<int>(f->data.back().size()),
                                                      size, &cfg, kLatin);
        // Merging adds glyphs to the font added just before, so no other font may be added in
        // between. Without the symbol file the face still works, and shown leaves those symbols
        // out.
        if (font && merge_symbols) {
            // Symbols Lato lacks, from DejaVu Sans beside it.
            const std::string sym = std::string(dir) + "DejaVuSans.ttf";
            std::vector<uint8_t> sb;
            if (fs::is_regular_file(sym, ec) && ui_font_file_read(sym.c_str(), sb)) {
                f->data.emplace_back(sb.begin(), sb.end());
                ImFontConfig m;
                m.FontDataOwnedByAtlas = false;
                m.MergeMode = true;
                m.OversampleH = m.OversampleV = 1;
                // The play triangle, the lightning bolt and the check mark, as used by the start
                // button, the installer button and the green status lines. A new symbol in a label
                // needs its code point here.
                static const ImWchar kSymbols[] = {0x25B6, 0x25B6, 0x26A1, 0x26A1, 0x2714, 0x2714, 0};
                io.Fonts->AddFontFromMemoryTTF(f->data.back().data(), static_cast<int>(f->data.back().size()), size, &m,
                                               kSymbols);
            }
        }
        return font;
    }
    return nullptr;
}

void load_fonts(State *st) {
    const float s = st->s;
    Fonts &f = st->fonts;
    f.body = add_font(&f, "LatoLatin-Regular.ttf", 18 * s, true);
    // The body face must exist, being the default font that null faces fall back to; hence the
    // built-in font here and nowhere below.
    if (!f.body) f.body = ImGui::GetIO().Fonts->AddFontDefault();
    // Loaded without the merged symbols, so a symbol in text drawn with this face is left out by
    // shown.
    f.note = add_font(&f, "LatoLatin-Regular.ttf", 14 * s, false);
    f.bold38 = add_font(&f, "LatoLatin-Bold.ttf", 38 * s, true);
    f.bold26 = add_font(&f, "LatoLatin-Bold.ttf", 26 * s, true);
    f.bold20 = add_font(&f, "LatoLatin-Bold.ttf", 20 * s, true);
    ImGui::GetIO().FontDefault = f.body;
}

void load_poster(State *st) {
    static const char *const kPosters[] = {"assets/img/poster.png",          "assets/img/poster.bmp",
                                           "build-release/assets/img/poster.png", "build-release/assets/img/poster.bmp",
                                           "launcher_assets/img/poster.png", "launcher_assets/img/poster.bmp",
                                           "assets/img/boxart.png"};
    for (const char *p : kPosters) {
        if (!path_exists(p)) continue;
        // Uploads a texture, so the GL context has to be current. When this loader yields none,
        // the same file is tried as a BMP, and after that the next path; with no poster at all,
        // draw_banner paints a gradient.
        launcher_texture_load(&st->poster, p);
        if (st->poster.tex) return;
        int w = 0, h = 0;
        if (u8 *px = psx_sdl_load_bmp_rgba(p, &w, &h)) {
            launcher_texture_from_rgba(&st->poster, px, w, h);
            psx_sdl_free(px);
            if (st->poster.tex) return;
        }
    }
}

void apply_style(float s) {
    // Sizes are multiplied by s because ImGui does not scale its style by itself. Colours not set
    // here keep ImGui's defaults.
    ImGuiStyle &st = ImGui::GetStyle();
    st.WindowRounding = 0;
    st.WindowBorderSize = st.ChildBorderSize = 0;
    st.FrameRounding = 6 * s;
    st.FramePadding = ImVec2(12 * s, 8 * s);
    st.ItemSpacing = ImVec2(12 * s, 12 * s);
    st.ItemInnerSpacing = ImVec2(10 * s, 8 * s);
    st.ScrollbarRounding = 4 * s;
    st.GrabRounding = 5 * s;
    ImVec4 *c = st.Colors;
    c[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1);
    c[ImGuiCol_TextDisabled] = ImVec4(0.50f, 0.58f, 0.68f, 1);
    // Matches the clear colour in the main loop, so the page and the cleared frame behind it look
    // like one surface.
    c[ImGuiCol_WindowBg] = c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = ImVec4(0.047f, 0.071f, 0.122f, 1);
    c[ImGuiCol_ChildBg] = ImVec4(0.063f, 0.094f, 0.157f, 1);
    c[ImGuiCol_Border] = ImVec4(0.141f, 0.200f, 0.314f, 1);
    c[ImGuiCol_FrameBg] = ImVec4(0.090f, 0.133f, 0.220f, 1);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.125f, 0.180f, 0.290f, 1);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.160f, 0.224f, 0.353f, 1);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = kAccent;
    c[ImGuiCol_SliderGrabActive] = ImVec4(1.0f, 0.60f, 0.20f, 1);
    c[ImGuiCol_Button] = ImVec4(0.094f, 0.141f, 0.231f, 1);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.137f, 0.200f, 0.322f, 1);
    c[ImGuiCol_ButtonActive] = ImVec4(0.180f, 0.259f, 0.412f, 1);
    c[ImGuiCol_Header] = ImVec4(kAccent.x, kAccent.y, kAccent.z, 0.25f);
    c[ImGuiCol_HeaderHovered] = ImVec4(kAccent.x, kAccent.y, kAccent.z, 0.40f);
    c[ImGuiCol_HeaderActive] = ImVec4(kAccent.x, kAccent.y, kAccent.z, 0.60f);
}

// Pushes in either case, so the callers' PopFont stays balanced when a face is missing.
void push_font(ImFont *f) { ImGui::PushFont(f ? f : ImGui::GetFont()); }

// Leaves or enters the window's own fullscreen; leaving gives 1280 s x 720 s, centred.
void toggle_self_fullscreen(State *st) {
    // The flag flips first and the window follows it. The game's fullscreen choice is not touched.
    st->self_fullscreen = !st->self_fullscreen;
    psx_sdl_set_window_fullscreen(st->window, st->self_fullscreen);
    if (!st->self_fullscreen) {
        // With s = 2 on a 3840 x 2160 display this gives 2560 x 1440, placed 640 from the left and
        // 360 from the top. The display's own origin is added, so the window stays on the monitor
        // it was on.
        const int w = static_cast<int>(1280 * st->s), h = static_cast<int>(720 * st->s);
        psx_sdl_set_window_size(st->window, w, h);
        PsxSdlRect b{};
        const int display = psx_sdl_display_for_window(st->window);
        if (psx_sdl_get_display_bounds(display < 0 ? 0 : display, &b))
            psx_sdl_set_window_position(st->window, b.x + (b.w - w) / 2, b.y + (b.h - h) / 2);
    }
    psx_sdl_sync_window(st->window);
}

} // namespace

bool try_resolve_disc_path(const std::string &name, std::string *out) {
    if (name.empty()) return false;
    // Tried in order and relative to the working directory; the empty prefix comes first, so an
    // absolute path matches as given.
    static const char *const kPrefixes[] = {"", "./", "../", "../../", "disc/", "../disc/", "../../disc/"};
    for (const char *prefix : kPrefixes) {
        const std::string p = prefix + name;
        if (!path_exists(p)) continue;
        // Written only on success and as a full path; out may be null when only the answer
        // matters.
        if (out) *out = full_path(p);
        return true;
    }
    return false;
}

bool setup_window_control_rect(const char *name, float *x, float *y, float *w, float *h) {
    // Answers from the last frame drawn. A null name is looked up as the empty string, and on
    // false the four outputs keep their values.
    const auto it = s_rects.find(name ? name : "");
    if (it == s_rects.end()) return false;
    *x = it->second.x;
    *y = it->second.y;
    *w = it->second.z;
    *h = it->second.w;
    return true;
}

void setup_window_set_frame_hook_for_test(SetupWindowFrameHook hook) { s_frame_hook = hook; }

// The desktop's open-file dialog over the window; true with path set when a file was chosen.
bool prompt_browse_zkh_disc(SDL_Window *window, bool fullscreen, std::string *path) {
    // A fullscreen window can cover the desktop's dialog, so it steps out of fullscreen first,
    // with a short pause for the window system to follow.
    if (fullscreen) {
        psx_sdl_set_window_fullscreen(window, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Velkaroth::platform::FileDialogRequest req;
    req.title = "Selecciona la imagen de disco de Zarkhold (.cue, .chd, .bin)";
    req.filters = {{"Imágenes de disco PS1 (*.cue;*.chd;*.bin;*.iso)", {"*.cue", "*.chd", "*.bin", "*.iso"}},
                   {"Todos los archivos (*.*)", {"*"}}};
    // path serves both ways: the current disc goes in as the dialog's starting point and the pick
    // comes out.
    req.initial = *path;
    const auto picked = Velkaroth::platform::pick_open_file(req);
    // Fullscreen is restored before the result is looked at, so cancelling the dialog also brings
    // the window back as it was.
    if (fullscreen) {
        psx_sdl_set_window_fullscreen(window, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!picked || picked->empty()) return false;
    *path = picked->string();
    return true;
}

namespace {

// A browse whose pick exists: it becomes the disc; true when it did.
bool browse(State *st) {
    // Works on a copy, so a cancelled dialog or a pick that does not exist leaves the current disc
    // in place. The call blocks the window's loop until the dialog closes.
    std::string pick = st->disc;
    if (!prompt_browse_zkh_disc(st->window, st->self_fullscreen, &pick) || !path_exists(pick)) return false;
    st->disc = pick;
    st->disc_index = disc_index_of(pick);
    return true;
}

bool choice_button(const char *label, bool selected, ImVec2 size = ImVec2(0, 0)) {
    // selected is a copy that can't change between push and pop, so the colour stack stays
    // balanced even though the caller updates its state on a press.
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(kAccent.x, kAccent.y, kAccent.z, 0.95f));
    const std::string drawn = shown(label);
    const bool pressed = ImGui::Button(drawn.c_str(), size);
    if (selected) ImGui::PopStyleColor();
    // Recorded under the full label, suffix included: tests look for "Ventana##fs_off", while the
    // noted text is "Ventana".
    note_rect(label, drawn.c_str());
    return pressed;
}

void draw_banner(State *st, float bw) {
    const float s = st->s, h = static_cast<float>(st->h);
    ImGui::SetCursorPos(ImVec2(0, 0));
    // Takes no input, so the banner can't catch the mouse or the keyboard focus.
    ImGui::BeginChild("##zkh_banner", ImVec2(bw, h), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoInputs);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetWindowPos(), b(a.x + bw, a.y + h);
    if (st->poster.tex) {
        // Cropped symmetrically to the banner's aspect.
        const float img = static_cast<float>(st->poster.width) / static_cast<float>(st->poster.height);
        const float box = bw / h;
        ImVec2 uv0(0, 0), uv1(1, 1);
        // keep is the share of the image that stays visible, and half of the rest is cut on each
        // side. A square poster in a 540 x 1080 banner has img 1 and box 0.5, so keep is 0.5 and u
        // runs from 0.25 to 0.75.
        if (img > box) {
            const float keep = box / img;
            uv0.x = (1 - keep) / 2;
            uv1.x = 1 - uv0.x;
        } else {
            const float keep = img / box;
            uv0.y = (1 - keep) / 2;
            uv1.y = 1 - uv0.y;
        }
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(st->poster.tex)), a, b, uv0, uv1);
    } else {
        dl->AddRectFilledMultiColor(a, b, IM_COL32(14, 24, 45, 255), IM_COL32(20, 38, 70, 255), IM_COL32(10, 15, 28, 255),
                                    IM_COL32(5, 8, 16, 255));
    }
    const float fade = 175 * s;
    // The colours go clockwise from the top left: transparent above, nearly opaque below, so the
    // text stays readable over a bright poster.
    dl->AddRectFilledMultiColor(ImVec2(a.x, b.y - fade), b, IM_COL32(12, 19, 32, 0), IM_COL32(12, 19, 32, 0),
                                IM_COL32(12, 19, 32, 250), IM_COL32(12, 19, 32, 250));
    // y counts upwards from the banner's bottom edge, so the lines keep their place over the fade
    // at any window height.
    auto line = [&](ImFont *f, float y, ImU32 col, const char *t) {
        draw_text(dl, f, ImVec2(a.x + 28 * s, a.y + h - y * s), col, t);
    };
    line(st->fonts.bold26, 145, IM_COL32(255, 255, 255, 255), "ZARKHOLD");
    line(st->fonts.bold20, 100, ImGui::GetColorU32(kAccent), "PlayStation \xE2\x80\x94 Edición Española");
    line(st->fonts.body, 60, IM_COL32(148, 163, 184, 230), "PC Native Recompilation | 4K UHD / PGXP / 16:9 / 60 Hz");
    ImGui::EndChild();
}

void draw_disc_card(State *st, int index, float cw) {
    const float s = st->s;
    const bool selected = st->disc_index == index;
    const std::string id = index == 1 ? "##zkh_disc1" : "##zkh_disc2";
    // Taken before the button, which moves the layout cursor on. The invisible button supplies
    // click and hover, and the card is then painted over its area.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size(cw, 75 * s);
    const bool pressed = ImGui::InvisibleButton(id.c_str(), size);
    note_rect(index == 1 ? "disc1" : "disc2");
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 fill = selected ? IM_COL32(20, 36, 62, 255) : hovered ? IM_COL32(24, 34, 52, 255) : IM_COL32(15, 23, 38, 255);
    const ImU32 border =
        selected ? IM_COL32(255, 118, 0, 255) : hovered ? IM_COL32(255, 150, 40, 255) : IM_COL32(40, 58, 90, 255);
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, fill, 8 * s);
    dl->AddRect(p, q, border, 8 * s, 0, 2.5f * s);
    const std::string title = std::string(selected ? "[ACTIVO] " : "") +
                              (index == 1 ? "DISCO 1: Primera Parte" : "DISCO 2: Segunda Parte");
    draw_text(dl, st->fonts.bold20, ImVec2(p.x + 16 * s, p.y + 12 * s),
              selected ? ImGui::GetColorU32(kAccent) : IM_COL32(255, 255, 255, 255), title.c_str());
    draw_text(dl, st->fonts.note, ImVec2(p.x + 16 * s, p.y + 44 * s), IM_COL32(148, 163, 184, 255),
              index == 1 ? "El viaje comienza: la fortaleza y las tierras del norte."
                         : "El desenlace: las ruinas del sur y la última batalla.");
    if (pressed) {
        st->disc_index = index;
        const std::string &found = index == 1 ? st->disc1 : st->disc2;
        // The search at start leaves the path empty when it finds no image; the current disc is
        // then kept rather than replaced with nothing.
        if (!found.empty()) st->disc = found;
    }
}

// A preset card is lit while the choices are the ones it sets.
bool preset_matches(const State &st, const Preset &p) {
    // Compares all that a press sets, so changing one of these on another tab puts the card out.
    // The four presets differ in these values, so at most one is lit, and none while resolution is
    // -1.
    return st.resolution == p.resolution && st.vsync == p.vsync && st.display_aspect == p.aspect &&
           st.fullscreen == p.fullscreen_pgxp && st.pgxp == p.fullscreen_pgxp;
}

void tab_play(State *st, float panel) {
    const float s = st->s;
    push_font(st->fonts.bold20);
    text("Elige el disco de tu aventura:");
    ImGui::PopFont();
    // Just under half the room, so two cards fit side by side: a panel of 1060 at s = 1 gives 480
    // each. Below 320 s a card stops shrinking.
    const float cw = std::max(320 * s, 0.48f * (panel - 60 * s));
    draw_disc_card(st, 1, cw);
    ImGui::SameLine();
    draw_disc_card(st, 2, cw);
    // InputText wants a writable, terminated buffer, so the path is copied for each frame. The
    // field is read-only and nothing is copied back.
    std::vector<char> buf(st->disc.begin(), st->disc.end());
    buf.push_back(0);
    ImGui::SetNextItemWidth(panel - 200 * s);
    ImGui::InputText("##zkh_disc_path", buf.data(), buf.size(), ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    if (button("Examinar...")) browse(st);
    note_rect("browse");
    if (path_exists(st->disc))
        text_coloured(kGreen, st->disc_index == 2 ? "\xE2\x9C\x94 Disco verificado: SLES-10000"
                                                  : "\xE2\x9C\x94 Disco verificado: SLES-00000");
    else
        text_coloured(kAmber,
                      "Aviso: Copia los discos (.cue/.bin/.chd) a la carpeta 'disc' o pulsa Examinar.");
    text("Presets Recomendados:");
    // Three gaps between four cards; the 12 s has to match the horizontal ItemSpacing from
    // apply_style. A panel of 1036 at s = 1 gives cards of 250.
    const float pw = (panel - 3 * 12 * s) / 4;
    for (int i = 0; i < 4; ++i) {
        if (i) ImGui::SameLine();
        const Preset &p = kPresets[i];
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string id = "##zkh_preset" + std::to_string(i);
        const bool pressed = ImGui::InvisibleButton(id.c_str(), ImVec2(pw, 110 * s));
        note_rect(("preset" + std::to_string(i)).c_str());
        ImDrawList *dl = ImGui::GetWindowDrawList();
        // Judged before the press is applied below, so a card just pressed lights up in the next
        // frame.
        const bool lit = preset_matches(*st, p);
        dl->AddRectFilled(at, ImVec2(at.x + pw, at.y + 110 * s), lit ? IM_COL32(20, 36, 62, 255) : IM_COL32(15, 23, 38, 255),
                          8 * s);
        dl->AddRect(at, ImVec2(at.x + pw, at.y + 110 * s), lit ? IM_COL32(255, 118, 0, 255) : IM_COL32(40, 58, 90, 255),
                    8 * s, 0, 2 * s);
        auto card_text = [&](ImFont *f, float y, ImU32 col, const char *t) {
            draw_text(dl, f, ImVec2(at.x + 12 * s, at.y + y * s), col, t);
        };
        card_text(st->fonts.note, 8, ImGui::GetColorU32(kAccent), p.tag);
        card_text(st->fonts.bold20, 28, IM_COL32(255, 255, 255, 255), p.title);
        card_text(st->fonts.body, 56, IM_COL32(148, 163, 184, 255), p.res_line);
        card_text(st->fonts.note, 84, IM_COL32(100, 116, 139, 255), p.desc);
        if (pressed) {
            st->resolution = p.resolution;
            st->resolution_touched = true;
            st->vsync = p.vsync;
            st->display_aspect = p.aspect;
            st->fullscreen = st->pgxp = p.fullscreen_pgxp;
            // Marks fullscreen as the user's own choice, so write_out passes on this value instead
            // of the one that came in.
            st->fullscreen_touched = true;
        }
    }
    text("Modo Panorámico:");
    const char *labels[3] = {"16:9 Widescreen", "21:9 Ultrawide", "4:3 Clásico"};
    // Pairs with labels by position: the buttons run 16:9, 21:9, 4:3, while the stored codes are
    // 1, 2, 0.
    const int codes[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        if (choice_button(labels[i], st->display_aspect == codes[i], ImVec2(150 * s, 34 * s))) st->display_aspect = codes[i];
    }
}

void tab_video(State *st) {
    push_font(st->fonts.bold26);
    text("Ajustes de Renderizado y Gráficos (4K Remaster)");
    ImGui::PopFont();
    text("Pantalla Completa (Fullscreen):");
    ImGui::SameLine();
    if (choice_button("Ventana##fs_off", st->fullscreen == 0)) {
        st->fullscreen = 0;
        st->fullscreen_touched = true;
    }
    ImGui::SameLine();
    if (choice_button("Completa##fs_on", st->fullscreen != 0)) {
        st->fullscreen = 1;
        st->fullscreen_touched = true;
    }
    text("VSync (Sincronización vertical):");
    ImGui::SameLine();
    // The wording changes with the state, and the name note_rect records changes with it:
    // "Off##vs_off" while vsync is on, "Off (Baja latencia)##vs_off" while it is off.
    if (choice_button(st->vsync ? "Off##vs_off" : "Off (Baja latencia)##vs_off", !st->vsync)) st->vsync = 0;
    ImGui::SameLine();
    if (choice_button(st->vsync ? "On (60 Hz)##vs_on" : "On##vs_on", st->vsync != 0)) st->vsync = 1;
    text("Resolución Interna de Renderizado:");
    // Same order as kResolutions, since the loop index is stored as the choice.
    const char *res[3] = {"4K UHD (2.0x SSAA)", "1440p QHD (1.5x SSAA)", "1080p Nativo"};
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        if (choice_button(res[i], st->resolution == i)) {
            st->resolution = i;
            st->resolution_touched = true;
        }
    }
    text("PGXP Subpixel Precision:");
    ImGui::SameLine();
    const bool pgxp_on = st->pgxp != 0; // the press below flips it; the colour pushed is popped
    if (pgxp_on) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.10f, 0.45f, 0.25f, 1));
    // After "###" only that part makes the identity, so the button stays the same control for
    // ImGui while its visible text switches.
    if (button(pgxp_on ? "ACTIVADO (Sin temblor de polígonos)###pgxp"
                       : "DESACTIVADO (Polígonos originales PS1)###pgxp"))
        st->pgxp = !st->pgxp;
    if (pgxp_on) ImGui::PopStyleColor();
    note_rect("pgxp");
    text_disabled("Corrige la precisión de los vértices: los polígonos dejan de temblar al moverse.");
    text("Efectos Remaster (Post-Processing):");
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.12f, 0.18f, 0.30f, 1));
    button("CAS Sharpening + HDR Bloom + FXAA HQ Activos");
    ImGui::PopStyleColor();
    text_disabled("Acentúa el detalle de las texturas y añade resplandor a las luces intensas.");
}

// A pad input's keyboard keys, as player 1 has them bound now.
std::string keys_of(const char *input_name) {
    std::string out;
    for (int i = 0; i < psx_keybinds_button_count(); ++i) {
        if (std::strcmp(psx_keybinds_button_name(i), input_name) != 0) continue;
        // First the main key, then the alternate; with both bound they read "A  /  B", and with
        // neither the result is "-".
        for (int code : {psx_keybinds_get_button(1, i), psx_keybinds_get_button_alt(1, i)}) { // player 1
            // SDL's scancodes lie below 512 and 0 means no key, so an unbound slot is passed over
            // instead of being looked up.
            if (code <= 0 || code >= 512) continue;
            const char *name = psx_sdl_scancode_name(code);
            if (!name || !*name) continue;
            if (!out.empty()) out += "  /  ";
            out += name;
        }
    }
    return out.empty() ? "-" : out;
}

// A pad input's sources in the default controller map, by SDL's names.
std::string pad_of(const char *input_name) {
    // Positions follow SDL's numbering of gamepad buttons and axes, because src.index is used
    // directly: 0 is a, 11 is dpup. Don't reorder.
    static const char *const kButtons[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
                                           "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright"};
    static const char *const kAxes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
    std::string out;
    for (const PsxButtonMap &m : controller_map) {
        if (std::strcmp(m.name, input_name) != 0) continue;
        for (const ControllerSource &src : m.sources) {
            std::string name;
            // A source that is not a button is read as an axis and named without its direction. An
            // index beyond the tables is left out.
            if (src.kind == CONTROLLER_SOURCE_BUTTON && src.index < std::size(kButtons)) name = kButtons[src.index];
            else if (src.kind != CONTROLLER_SOURCE_BUTTON && src.index < std::size(kAxes)) name = kAxes[src.index];
            if (name.empty()) continue;
            if (!out.empty()) out += " / ";
            out += name;
        }
    }
    return out.empty() ? "-" : out;
}

void tab_controls(State *st) {
    const float s = st->s;
    push_font(st->fonts.bold26);
    text("Mapeo de Mandos y DualShock (ZKH1)");
    ImGui::PopFont();
    text("Dispositivo Conectado:");
    ImGui::SameLine();
    std::string pad_name;
    // Runs in each frame the tab is open, so plugging in a pad shows without a restart. The first
    // gamepad is opened only to ask its name and closed again at once.
    for (int i = 0; i < psx_sdl_joystick_count(); ++i)
        if (psx_sdl_joystick_is_gamepad(i)) {
            PsxSdlGamepad *pad = psx_sdl_gamepad_open(i);
            const char *n = pad ? psx_sdl_gamepad_name(pad) : nullptr;
            pad_name = n && *n ? n : "Mando Compatible";
            psx_sdl_gamepad_close(pad);
            break;
        }
    if (!pad_name.empty())
        text_coloured(kGreen, (pad_name + " [DETECTADO]").c_str());
    else
        text_coloured(ImVec4(0.40f, 0.75f, 1.0f, 1), "Teclado y Ratón (Mando no conectado)");
    text("Modo de Control:");
    ImGui::SameLine();
    choice_button("DualShock Analógico (Sticks Activos)", true);
    text("Zona Muerta del Stick:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300 * s);
    // The slider returns true only when it changes the value, so merely opening the tab leaves the
    // incoming deadzone to be passed back.
    if (ImGui::SliderInt("##deadzone", &st->deadzone, 0, 30, "%d%%")) st->deadzone_touched = true;
    note_rect("deadzone");
    struct Row {
        const char *action;
        bool accent;
        // Unfilled entries are null and end the loop below. The names must equal those of the key
        // bindings and the controller map exactly, or the cell shows "-".
        const char *inputs[4];
    } const rows[] = {
        {"Mover", false, {"up", "down", "left", "right"}}, {"Acción principal", true, {"square"}},
        {"Acción secundaria", false, {"circle"}},          {"Acción de postura", false, {"cross"}},
        {"Cambiar vista", false, {"triangle"}},            {"Menú rápido A", false, {"r1"}},
        {"Menú rápido B", false, {"l1"}},                  {"Comunicación", true, {"select"}},
        {"Pausa / Menú de Opciones", false, {"start"}},
    };
    if (ImGui::BeginTable("ZkhControlsTable", 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
        for (const char *header : {"Acción", "Teclado", "Mando"})
            ImGui::TableSetupColumn(shown(header).c_str());
        ImGui::TableHeadersRow();
        for (const Row &r : rows) {
            std::string keys, pads;
            for (const char *in : r.inputs) {
                if (!in) break;
                // Several inputs are joined with commas, and the alternatives of one input with
                // slashes: Mover bound to W, S, A and D reads "W, S, A, D".
                const std::string k = keys_of(in), p = pad_of(in);
                keys += (keys.empty() ? "" : ", ") + k;
                pads += (pads.empty() ? "" : ", ") + p;
            }
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            if (r.accent)
                text_coloured(kAccent, r.action);
            else
                text(r.action);
            ImGui::TableSetColumnIndex(1);
            text(keys.c_str());
            ImGui::TableSetColumnIndex(2);
            text(pads.c_str());
            s_keys_text[r.action] = keys;
        }
        ImGui::EndTable();
    }
}

void open_folder(const std::string &folder) { ui_open_address(folder.c_str()); }

void tab_audio(State *st) {
    const float s = st->s;
    push_font(st->fonts.bold26);
    text("Audio HQ, Doblaje Castellano y Texturas HD");
    ImGui::PopFont();
    text("Volumen Maestro:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300 * s);
    // Bound straight to the state without a touched flag: the incoming volume was already brought
    // into 0 to 100.
    ImGui::SliderInt("##zkh_vol", &st->volume, 0, 100, "%d%%");
    note_rect("volume");
    text_coloured(
        kGreen,
        "\xE2\x9C\x94 Audio SPU HQ 44.100 Hz / 24 Canales estéreo con interpolación Gaussiana nativa.");
    text_disabled("Doblaje al castellano integrado: voces y textos de la edición española.");
    text_disabled("\xE2\x9C\x94 Turbo Seek CD-ROM: Cargas instantáneas.");
    push_font(st->fonts.bold20);
    text("Pack de Texturas y Fondos HD");
    ImGui::PopFont();
    // Relative to the working directory; full_path makes it absolute before it is handed to the
    // desktop.
    const std::string base = "mods/texture-packs/SLES-00000/";
    if (button("Abrir Carpeta de Reemplazos HD")) open_folder(full_path(base + "replacements"));
    note_rect("replacements");
    if (button("Abrir Carpeta de Volcados (Dumps)")) open_folder(full_path(base + "dumps"));
    note_rect("dumps");
    // The installer is a script of unknown origin: its folder is opened, never the script.
    const char *installer = "\xE2\x9A\xA1 Ejecutar Asistente de Texturas (INSTALAR_PACK_TEXTURAS_HD.bat)";
    // Converted once and used for both the button and the note, since each call to shown adds an
    // entry to the list of drawn texts.
    const std::string installer_shown = shown(installer);
    if (ImGui::Button(installer_shown.c_str())) open_folder(full_path("."));
    note_rect("installer", installer_shown.c_str());
    text_disabled(
        "Arrastra cualquier .zip con texturas HD al script para instalarlo y activarlo automáticamente.");
}

void draw_page(State *st) {
    const float s = st->s, w = static_cast<float>(st->w), h = static_cast<float>(st->h);
    // About a third of the width, within 380 s and 640 s. At 1920 x 1080 with s = 1 that is 614.4,
    // which leaves 1251.6 for the panel after margins of 36 and 18.
    const float bw = std::min(640 * s, std::max(380 * s, 0.32f * w));
    draw_banner(st, bw);
    const float panel = w - bw - 54 * s;
    ImGui::SetCursorPos(ImVec2(bw + 36 * s, 0));
    ImGui::BeginChild("##zkh_panel", ImVec2(panel, h), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddTriangleFilled(ImVec2(p.x, p.y + 24 * s), ImVec2(p.x + 10 * s, p.y + 24 * s), ImVec2(p.x + 10 * s, p.y + 44 * s),
                              ImGui::GetColorU32(kAccent));
        dl->AddTriangleFilled(ImVec2(p.x + 14 * s, p.y + 24 * s), ImVec2(p.x + 24 * s, p.y + 24 * s),
                              ImVec2(p.x + 24 * s, p.y + 44 * s), ImGui::GetColorU32(kAccent));
    }
    ImGui::SetCursorPos(ImVec2(34 * s, 20 * s));
    push_font(st->fonts.bold38);
    text("ZARKHOLD \xE2\x80\x94 RECOMPILED PC EDITION");
    ImGui::PopFont();
    // Tested once, before the tab is drawn, so the status line and the main button agree within a
    // frame. A disc picked on the tab counts from the next frame.
    const bool ready = path_exists(st->disc);
    text_coloured(ready ? kGreen : kAmber,
                  ready
                      ? "Todo listo: pulsa INICIAR o Enter para comenzar la aventura."
                      : "Aviso: Selecciona la imagen de disco (.cue/.chd/.bin) pulsando Examinar o Iniciar.");
    note_rect("status");
    const char *tabs[4] = {"Misión (Play)", "Vídeo y Pantalla", "Controles", "Audio y Mejoras"};
    push_font(st->fonts.bold26);
    for (int i = 0; i < 4; ++i) {
        if (i) ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, st->tab == i ? kAccent : kInactiveTab);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        const std::string id = std::string(tabs[i]) + "##tab" + std::to_string(i);
        // A press changes the tab in the middle of the loop: the underline below and the page
        // follow in this frame, the text colour in the next. Two colours are pushed and popped
        // either way.
        if (button(id.c_str())) st->tab = i;
        ImGui::PopStyleColor(2);
        note_rect(("tab" + std::to_string(i)).c_str());
        if (st->tab == i) {
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            dl->AddLine(ImVec2(a.x, b.y + 2), ImVec2(b.x, b.y + 2), IM_COL32(255, 118, 0, 255), 3 * s);
        }
    }
    ImGui::PopFont();
    {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddLine(ImVec2(p.x, p.y), ImVec2(p.x + panel - 40 * s, p.y), IM_COL32(36, 51, 80, 255), 1.5f);
        // A draw-list line takes no room in the layout, so an empty item makes space for it.
        ImGui::Dummy(ImVec2(1, 4 * s));
    }
    switch (st->tab) {
    case 0: tab_play(st, panel - 40 * s); break;
    case 1: tab_video(st); break;
    case 2: tab_controls(st); break;
    default: tab_audio(st); break;
    }
    // The bottom bar.
    ImGui::SetCursorPos(ImVec2(34 * s, h - 105 * s));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.55f, 0.63f, 0.74f, 1));
    push_font(st->fonts.note);
    text("Los ajustes se guardan automáticamente. Puedes pulsar F11 o Alt+Enter en cualquier momento.");
    ImGui::PopFont();
    ImGui::PopStyleColor();
    // Placed from the bottom edge, so the bar does not move with the length of the tab above.
    ImGui::SetCursorPos(ImVec2(34 * s, h - 80 * s));
    // Both branches push exactly three colours, which the single PopStyleColor(3) below relies on.
    if (ready) {
        ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.58f, 0.15f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.85f, 0.38f, 0.0f, 1));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.18f, 0.40f, 0.70f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.25f, 0.50f, 0.85f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.12f, 0.30f, 0.60f, 1));
    }
    push_font(st->fonts.bold20);
    // The "###main" id stays the same when the label switches, so ImGui sees one button before and
    // after a disc is found.
    const char *main_label =
        ready ? "  \xE2\x96\xB6 INICIAR ZARKHOLD  ###main" : "  SELECCIONAR DISCO  ###main";
    const std::string main_shown = shown(main_label);
    const bool main_pressed = ImGui::Button(main_shown.c_str(), ImVec2(340 * s, 54 * s));
    ImGui::PopFont();
    ImGui::PopStyleColor(3);
    note_rect("main", main_shown.c_str());
    if (main_pressed) {
        // Without a disc the button opens the file dialog, and a successful pick starts the game
        // at once; a cancelled one returns to the page.
        if (ready) st->running = false;
        else if (browse(st)) st->running = false;
    }
    ImGui::SameLine();
    // The text alone: no bundled font draws a fullscreen symbol.
    const char *fullscreen_label = "Pantalla Completa (F11)";
    if (button(fullscreen_label, ImVec2(240 * s, 54 * s))) toggle_self_fullscreen(st);
    note_rect("fullscreen", fullscreen_label);
    ImGui::SameLine();
    if (button("Salir (Esc)", ImVec2(130 * s, 54 * s))) {
        st->quit = true;
        st->running = false;
    }
    note_rect("quit", "Salir (Esc)");
    ImGui::EndChild();
}

// What the window writes when it closes, on start and on quit alike.
void write_out(const State &st, MorvekLauncherCSettings *settings, char *out, size_t size) {
    // pad_mode is not set here and keeps its default of 1. Fullscreen and deadzone go in as shown
    // on the page, unlike in the settings record below.
    SetupIniValues ini;
    ini.disc = st.disc;
    ini.fullscreen = st.fullscreen != 0;
    ini.display_aspect = st.display_aspect;
    ini.vsync = st.vsync;
    ini.pgxp = st.pgxp;
    ini.volume = st.volume;
    ini.deadzone = st.deadzone;
    // The result is not needed: a failure has printed its line, and the game description and the
    // settings record are still filled.
    setup_write_config_ini("config.ini", ini);
    SetupTomlEdits edits;
    // Values go in as TOML text, so strings carry their own quotes while the supersample number
    // and the booleans are bare.
    edits.emplace_back("aspect_ratio", st.display_aspect == 1 ? "\"16:9\"" : st.display_aspect == 2 ? "\"21:9\"" : "\"4:3\"");
    // At -1 the user picked none of the three and the file held none of them, so both keys keep
    // whatever it says.
    if (st.resolution >= 0) {
        edits.emplace_back("internal_resolution", std::string("\"") + kResolutions[st.resolution].name + "\"");
        edits.emplace_back("supersample", kResolutions[st.resolution].supersample);
    }
    edits.emplace_back("vsync", st.vsync ? "\"on\"" : "\"off\"");
    edits.emplace_back("pgxp_depth_buffer", st.pgxp ? "true" : "false");
    if (g_active_config_path) setup_update_game_toml(g_active_config_path, edits);
    if (settings) {
        // An incoming fullscreen of 2 was shown as 1; untouched, it goes back as 2.
        settings->fullscreen = st.fullscreen_touched ? st.fullscreen : st.fullscreen_raw;
        settings->window_scale = st.window_scale;
        settings->display_aspect = st.display_aspect == 1 ? 1 : st.display_aspect == 2 ? 2 : 0;
        settings->widescreen = st.display_aspect == 1 || st.display_aspect == 2;
        settings->linear_filtering = 1;
        settings->volume = st.volume;
        // The record has its own coding, 1 for on and 2 for off, where config.ini gets 1 and 0.
        settings->vsync = st.vsync ? 1 : 2;
        // The record counts the other way round: index 0 (4k) becomes 2, 1 stays 1, and 2 (1080p)
        // becomes 0. With no choice the record's value is left as it came.
        if (st.resolution >= 0) settings->resolution_preset = st.resolution == 0 ? 2 : st.resolution == 1 ? 1 : 0;
        settings->controller_mode = 1;
        settings->deadzone = st.deadzone_touched ? st.deadzone : st.deadzone_raw;
        settings->setup_window_flag = 1;
    }
    if (out && size && !st.disc.empty()) {
        const std::string path = path_exists(st.disc) ? full_path(st.disc) : st.disc;
        // Strictly less, to leave room for the terminator: with size 260, a path of 259 bytes fits
        // and one of 260 does not. A path that is too long gives an empty string, as a cut one
        // would name another file.
        if (path.size() < size) {
            std::memcpy(out, path.c_str(), path.size() + 1);
        } else {
            out[0] = 0;
            std::fprintf(stderr, "velkaroth: the chosen disc path (%zu bytes) does not fit the launcher's %zu; not passed on\n",
                         path.size(), size);
        }
    }
}

} // namespace

std::string setup_window_control_text_for_test(const char *name) {
    // Only controls noted with a text have an entry; others, and those not in the last frame, give
    // an empty string.
    const auto it = s_texts.find(name ? name : "");
    return it == s_texts.end() ? std::string() : it->second;
}

std::vector<SetupWindowDrawnText> setup_window_drawn_texts_for_test() { return s_drawn; }

std::string setup_window_controls_keys_for_test(const char *action) {
    // Keyed by the action text exactly as the table shows it, such as "Mover"; empty until the
    // controls tab has been drawn once.
    const auto it = s_keys_text.find(action ? action : "");
    return it == s_keys_text.end() ? std::string() : it->second;
}

extern "C" int morvek_launcher_run_window(const char *title, MorvekLauncherCSettings *settings,
                                          MorvekLauncherCGameInfo *game, const char *exe_dir, const char *disc,
                                          char *out, size_t size) {
    // Entry point with C linkage; the return codes are those of the function below.
    return run_zkh_modern_launcher(title, settings, game, exe_dir, disc, out, size);
}

// Returns 0 to start the game, 1 when the user quit, and 2 when no window could be shown. On 2
// nothing has been written: files, settings and out are as the caller left them.
int run_zkh_modern_launcher(const char *, MorvekLauncherCSettings *settings, MorvekLauncherCGameInfo *, const char *,
                            const char *preselected, char *out, size_t size) {
    State st;
    // The discs, before any window exists.
    static const char *const kNames[6] = {"disc/Zarkhold (Spain) (Disc %d).cue", "Zarkhold (Spain) (Disc %d).cue",
                                          "Zarkhold (Spain) (Disc %d).chd",      "disc/Zarkhold (Spain) (Disc %d).chd",
                                          "disc/Zarkhold (Disc %d).cue",         "Zarkhold (Disc %d).chd"};
    for (int d = 1; d <= 2; ++d)
        for (const char *pattern : kNames) {
            std::string name = pattern;
            // The pattern is not used as a format string: the two characters "%d" are swapped for
            // the digit. Each name in the list has to contain them, since replace throws on npos.
            name.replace(name.find("%d"), 2, std::to_string(d));
            // The order of the names outranks the order of the folders: the first name is tried
            // under all prefixes before the second is looked at.
            if (try_resolve_disc_path(name, d == 1 ? &st.disc1 : &st.disc2)) break;
        }
    if (preselected && *preselected) {
        // A given disc that can't be found is kept as typed, so the page shows it and asks for
        // another instead of quietly switching to disc 1.
        if (!try_resolve_disc_path(preselected, &st.disc)) st.disc = preselected;
    } else {
        st.disc = st.disc1;
    }
    st.disc_index = disc_index_of(st.disc);
    if (settings) {
        st.window_scale = settings->window_scale > 0 ? settings->window_scale : 3;
        st.display_aspect = settings->display_aspect >= 0 ? settings->display_aspect : 1;
        // The cast makes a negative number huge, so -1 ends up as 100, like any value above the
        // range.
        st.volume = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(settings->volume), 100u));
        st.vsync = settings->vsync == 1;
        // Saved before the clamp, so the record can get its own value back.
        st.deadzone_raw = settings->deadzone;
        st.deadzone = std::clamp(settings->deadzone, 0, 30);
        st.fullscreen_raw = settings->fullscreen;
        st.fullscreen = settings->fullscreen != 0;
    }
    read_game_video(&st);

    // The window and its context.
    psx_sdl_set_main_ready();
    // Both bits have to be set; when either subsystem is missing, both are requested.
    if (psx_sdl_was_init(PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD) != (PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD) &&
        !psx_sdl_init(PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD))
        return 2;
    if (video_driver_is_displayless(psx_sdl_current_video_driver(), std::getenv("SDL_VIDEODRIVER"))) return 2;
    if (!psx_sdl_gl_usable(nullptr, 0)) return 2; // the game window says why
    // SDL applies these when the window and its context are created, so they must come before
    // both.
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
    PsxSdlDisplayMode mode{};
    // Used when the desktop mode can't be read or has no size.
    int dw = 1920, dh = 1080;
    if (psx_sdl_get_desktop_display_mode(psx_sdl_primary_display(), &mode) && mode.w > 0 && mode.h > 0) {
        dw = mode.w;
        dh = mode.h;
    }
    const char *kTitle = "Zarkhold \xE2\x80\x94 Setup & Configuration Launcher";
    st.window = psx_sdl_create_window(kTitle, dw, dh,
                                      PSX_SDL_WINDOW_FULLSCREEN | PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY);
    st.self_fullscreen = st.window != nullptr;
    // A second try with a plain window, for when fullscreen is refused; self_fullscreen was
    // recorded just before, from the first try.
    if (!st.window) st.window = psx_sdl_create_window(kTitle, 1280, 720, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!st.window) return 2;
    psx_sdl_get_window_size(st.window, &st.w, &st.h);
    PsxSdlGlContext ctx = psx_sdl_gl_create_context(st.window);
    Gl gl{};
    // Looked up after the context exists, because the addresses may depend on it.
    gl.Viewport = reinterpret_cast<PFNGLVIEWPORTPROC>(psx_sdl_gl_get_proc_address("glViewport"));
    gl.ClearColor = reinterpret_cast<PFNGLCLEARCOLORPROC>(psx_sdl_gl_get_proc_address("glClearColor"));
    gl.Clear = reinterpret_cast<PFNGLCLEARPROC>(psx_sdl_gl_get_proc_address("glClear"));
    if (!ctx || !psx_sdl_gl_make_current(st.window, ctx) || !gl.Viewport || !gl.ClearColor || !gl.Clear) {
        psx_sdl_gl_destroy_context(ctx);
        psx_sdl_destroy_window(st.window);
        return 2;
    }
    // Waiting for the display's refresh paces the loop, which has no other pause. It concerns this
    // window only, not the vsync choice.
    psx_sdl_gl_set_swap_interval(1);
    PsxSdlCursor *hand = psx_sdl_create_system_cursor(1), *arrow = psx_sdl_create_system_cursor(0);

    // Dear ImGui.
    st.s = std::clamp(static_cast<float>(st.h) / 1080.0f, 0.8f, 2.5f);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // The loop sets the cursor itself after each frame, so ImGui's back end is told to leave it
    // alone.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
    // Keeps ImGui from writing its imgui.ini into the working directory.
    io.IniFilename = nullptr;
    // Needs the ImGui context and st.s, and must come before the first frame, when the atlas is
    // built.
    load_fonts(&st);
    psx_sdl_imgui_init_for_opengl(st.window, ctx);
    ImGui_ImplOpenGL3_Init("#version 330");
    load_poster(&st);
    apply_style(st.s);

    int frame = 0;
    // ImGui's own mark for no pointer; have_mouse keeps it from replacing the back end's position
    // before a pointer event arrives.
    ImVec2 mouse(-FLT_MAX, -FLT_MAX);
    bool have_mouse = false;
    while (!st.quit && st.running) {
        PsxSdlEvent e;
        while (psx_sdl_poll_event(&e)) {
            // ImGui sees the event first, and the window's own keys are then tested regardless of
            // what ImGui did with it.
            psx_sdl_imgui_process_event(&e);
            int nw = 0, nh = 0, mx = 0, my = 0;
            if (psx_sdl_event_mouse_position(&e, &mx, &my)) {
                mouse = ImVec2(static_cast<float>(mx), static_cast<float>(my));
                have_mouse = true;
            }
            if (e.kind == PSX_SDL_EVENT_QUIT || (e.kind == PSX_SDL_EVENT_KEY_DOWN && e.scancode == kScancodeEscape)) {
                st.quit = true;
                st.running = false;
            } else if (e.kind == PSX_SDL_EVENT_KEY_DOWN && (e.scancode == kScancodeReturn || e.scancode == kScancodeKpEnter)) {
                // Enter acts like the main button: it starts with a disc that exists, and
                // otherwise opens the dialog and starts only after a pick.
                if (path_exists(st.disc) || browse(&st)) st.running = false;
            } else if (e.kind == PSX_SDL_EVENT_KEY_DOWN && e.scancode == kScancodeF11) {
                toggle_self_fullscreen(&st);
            } else if (psx_sdl_event_window_size(&e, &nw, &nh)) {
                st.w = nw;
                st.h = nh;
            }
        }
        // Leaves before a frame is begun, so each NewFrame is matched by a Render.
        if (!st.running) break;
        ImGui_ImplOpenGL3_NewFrame();
        psx_sdl_imgui_new_frame();
        // This back end reads the pointer from the window system; the events' position is the one
        // newer back ends take, and the only one synthetic events carry.
        if (have_mouse) io.MousePos = mouse;
        ImGui::NewFrame();
        // A minimised window can report zero; the last real size is kept, so the layout does not
        // collapse.
        if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
            st.w = static_cast<int>(io.DisplaySize.x);
            st.h = static_cast<int>(io.DisplaySize.y);
        }
        // Cleared just before drawing, so the frame hook and the test functions see this frame's
        // controls only.
        s_rects.clear();
        s_texts.clear();
        s_drawn.clear();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(st.w), static_cast<float>(st.h)));
        // Zero padding lets the banner reach the window's edge. It is popped right after Begin, so
        // what is drawn inside keeps the normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("ZKHLauncherMain", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        draw_page(&st);
        ImGui::End();
        // Comes after the page is drawn, because hover and active states belong to the items just
        // submitted.
        psx_sdl_set_cursor(ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() ||
                                   ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand
                               ? hand
                               : arrow);
        ImGui::Render();
        gl.Viewport(0, 0, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
        gl.ClearColor(0.047f, 0.071f, 0.122f, 1.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Before the swap, while the back buffer still holds the finished frame for a hook that
        // wants to read it.
        if (s_frame_hook) s_frame_hook(st.window, frame);
        ++frame;
        psx_sdl_gl_swap_window(st.window);
    }

    // Closing: everything the window made goes; SDL stays up for the game.
    launcher_texture_free(&st.poster);
    // Goes before the GL context is destroyed, since it deletes GL objects. The font bytes live in
    // st and so outlast the ImGui context that refers to them.
    ImGui_ImplOpenGL3_Shutdown();
    psx_sdl_imgui_shutdown();
    ImGui::DestroyContext();
    psx_sdl_gl_destroy_context(ctx);
    psx_sdl_destroy_window(st.window);
    psx_sdl_free_cursor(hand);
    psx_sdl_free_cursor(arrow);
    if (morvek_launcher_quits_sdl()) psx_sdl_quit();
    // Runs for start and quit alike, once the window is gone; it needs only the values in st.
    write_out(st, settings, out, size);
    return st.quit ? 1 : 0;
}
