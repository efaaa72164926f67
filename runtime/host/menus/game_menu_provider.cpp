// The built-in in-game menu provider: "Game menu" on the menu model, drawn by the ImGui renderer
// with an ImGui context and OpenGL 3 back end of its own over the presented frame. Input comes
// from the host's input sink only (the ImGui SDL back end is not used). One mutex guards all of
// it; host callbacks run with it held, and the host never calls in holding its own, so the order
// is always this mutex, then the host's.
#include <cfloat>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "game_menu.h"
#include "runtime_ui_render.h"
#include "sdl_layer.h"

namespace vux_psx {
namespace {

// SDL2's event record as the SDL layer hands it on (the event numbers are SDL3's too): the type,
// and the few fields read here, by offset, since only the SDL layer includes SDL.
constexpr u32 kKeyDown = 0x300, kKeyUp = 0x301, kTextInput = 0x303, kMouseButtonDown = 0x401,
              kMouseWheel = 0x403, kPadAxis = 0x650, kPadButtonDown = 0x651, kPadButtonUp = 0x652;
// These offsets are byte positions in the raw event record and are valid only for the record
// layout the SDL layer hands on. If that layout changes, field() still reads bytes without
// complaint, but the wrong ones.
constexpr size_t kKeyRepeatAt = 13, kKeySymAt = 20, kKeyModAt = 24, kPadButtonAt = 12;
constexpr i32 kF10 = 0x40000043, kKeyL = 'l', kEscape = 27, kBackspace = 8, kReturn = 13,
              kKpEnter = 0x40000058, kSpace = 32, kUp = 0x40000052, kDown = 0x40000051, kLeft = 0x40000050,
              kRight = 0x4000004F;
// Either control key counts: sdl_event tests the modifier word against both bits with a plain and.
constexpr u16 kCtrl = 0x0040 | 0x0080;
// Pad button numbers of the chord that toggles the menu; both must be down at once.
constexpr int kBack = 4, kLeftStick = 7;

constexpr const char *kRestartNotice = "Applies after a quick restart on close"; // fits a model status

// The provider's whole state, one instance for the process, read and written under s_mutex. The
// model exists from a successful p_attach to p_detach, while the ImGui context and its GL side are
// made by the first draw that needs them and dropped by release_gl, so either can exist without
// the other.
struct State {
    MorvekRuntimeUi *model = nullptr;
    const PsxMenuHost *host = nullptr;
    char subtitle[96] = "";
    char status[160] = "";
    PsxHostVideoSettings video{};
    int pause_in_menu = 1;
    int disc = 1;
    // Set only when the host accepted the pause this menu asked for, so that closing releases the
    // menu's own pause and no one else's.
    int paused_by_menu = 0;
    // Nonzero while a changed setting waits for a restart; cb_visibility turns it into
    // request_exit(2) when the menu closes.
    int restart = 0;
    // Pad buttons now down, one bit per button number. It is kept up to date while the menu is
    // closed too, because the opening chord has to be seen then.
    u32 held = 0;
    bool notice = false; // a value change set a notice the model's "Saved" would hide
    ImGuiContext *ctx = nullptr;
    bool gl_ready = false, gl_fail_told = false;
    u64 previous = 0;
};

State s;
std::mutex s_mutex;

bool key_is(const MorvekRuntimeUiItem *item, const char *key) {
    return item && item->key && std::strcmp(item->key, key) == 0;
}

// The text is kept in s.status as well as passed to the model, because cb_changed may have to show
// it a second time.
void status(const char *text) {
    std::snprintf(s.status, sizeof s.status, "%s", text);
    morvek_runtime_ui_set_status(s.model, s.status);
}

// The model shows "Saved" after every accepted change; a change with a notice of its own shows
// the notice again once that is done.
void cb_changed(void *) {
    // The model writes "Saved" first and calls this afterwards, so setting the status here
    // replaces it. The flag is cleared on each call, which keeps an old notice from covering the
    // "Saved" of a later, ordinary change.
    if (s.notice) morvek_runtime_ui_set_status(s.model, s.status);
    s.notice = false;
}

// Needs s_mutex held. Opening or closing runs cb_visibility before this returns, so the pause, the
// subtitle and a waiting restart are dealt with inside the call. The callbacks use this and not
// p_set_open, which would lock the same non-recursive mutex again.
void set_open_locked(int open) {
    if (!s.model) return;
    if (open)
        morvek_runtime_ui_open(s.model);
    else
        morvek_runtime_ui_close(s.model);
}

// Answers from the copies in s, not from the host: the video record is fetched when the menu opens
// and then edited by cb_set. Returning 0 marks the value as unknown, and the model then shows "?"
// and refuses to step it.
int cb_get(void *, const MorvekRuntimeUiItem *item, int *out) {
    if (!item || !item->key || !out) return 0;
    if (key_is(item, "display.fullscreen"))
        *out = s.video.fullscreen;
    else if (key_is(item, "graphics.render_thread"))
        *out = s.video.render_thread;
    else if (key_is(item, "system.pause_in_menu"))
        *out = s.pause_in_menu;
    else if (key_is(item, "media.disc"))
        *out = s.disc;
    else
        return 0;
    return 1;
}

// Stores a value the model has stepped. Returning 1 makes the model show "Saved" and call
// cb_changed; returning 0 leaves the item as it was with no message.
int cb_set(void *, const MorvekRuntimeUiItem *item, int value) {
    if (!item || !item->key) return 0;
    const bool fullscreen = key_is(item, "display.fullscreen");
    if (fullscreen || key_is(item, "graphics.render_thread")) {
        if (fullscreen)
            s.video.fullscreen = value;
        else
            s.video.render_thread = value != 0;
        if (s.host && s.host->video_apply) {
            // The whole record is applied at once. A negative result means the change is deferred;
            // otherwise the low three bits say whether a restart is needed. They replace the
            // earlier ones, so a result of 2 arms the restart and a later result of 0, say after
            // switching back, disarms it.
            const int bits = s.host->video_apply(&s.video);
            if (bits < 0) {
                status("Applies after the match");
                s.notice = true;
            } else {
                s.restart = bits & 7;
                if (s.restart) {
                    status(kRestartNotice);
                    s.notice = true;
                }
            }
        }
        return 1;
    }
    if (key_is(item, "system.pause_in_menu")) {
        s.pause_in_menu = value != 0;
        const bool open = morvek_runtime_ui_is_open(s.model) != 0;
        // The setting acts at once on an open menu. Turning it off releases a pause the menu
        // holds, and turning it on takes one if none is held. If the host refuses, paused_by_menu
        // stays 0 and closing the menu will release nothing.
        if ((value == 0 || !open) && s.paused_by_menu) {
            if (s.host && s.host->set_paused) s.host->set_paused(0);
            s.paused_by_menu = 0;
        } else if (value != 0 && open && !s.paused_by_menu && s.host && s.host->set_paused) {
            s.paused_by_menu = s.host->set_paused(1) != 0;
        }
        return 1;
    }
    if (key_is(item, "media.disc")) {
        // Disc numbers start at 1 and the count is asked afresh, so with two discs 0 and 3 are
        // refused. This only records the choice; "media.insert" is what hands it to the host.
        if (value < 1 || !s.host || !s.host->disc_count || value > s.host->disc_count()) return 0;
        s.disc = value;
        return 1;
    }
    return 0;
}

int cb_action(void *, const MorvekRuntimeUiItem *item) {
    if (!item || !item->key || !s.host) return 0;
    if (key_is(item, "system.resume")) {
        set_open_locked(0);
    } else if (key_is(item, "system.return_to_launcher")) {
        // Closing comes first, so the menu's pause is released, and request_exit(2) sent if a
        // restart is waiting, before the exit request below.
        set_open_locked(0);
        if (s.host->request_exit) s.host->request_exit(1);
    } else if (key_is(item, "system.quit")) {
        set_open_locked(0);
        if (s.host->request_exit) s.host->request_exit(0);
    } else if (key_is(item, "media.insert")) {
        // Without a disc_insert callback the result is -1 and falls into the general failure text.
        // The menu closes only on 0; on a failure it stays open so that the status can be read.
        const int r = s.host->disc_insert ? s.host->disc_insert(s.disc) : -1;
        if (r == 0)
            set_open_locked(0);
        else if (r == 3)
            status("Disc changes are unavailable in this game mode.");
        else
            status("That disc could not be inserted.");
    }
    return 0; // never "Done": every action shows its own outcome
}

// Items outside "media." are enabled whenever they have a key. Disc items need at least two discs
// and no network play; since the host is asked on each query, they grey out as soon as a network
// session starts.
int cb_enabled(void *, const MorvekRuntimeUiItem *item) {
    if (!item || !item->key) return 0;
    if (std::strncmp(item->key, "media.", 6) != 0) return 1;
    if (!s.host || !s.host->disc_count) return 0;
    return s.host->disc_count() >= 2 && !(s.host->netplay_active && s.host->netplay_active());
}

// Runs inside the model's open and close. Opening puts the view back at the section list and
// refreshes what is shown from the host; closing undoes the pause and then asks for any waiting
// restart.
void cb_visibility(void *, int open) {
    const PsxMenuHost *h = s.host;
    if (!h) return;
    if (open) {
        // Selecting section 0 does nothing when it is already the current one, so leave_section is
        // also needed to clear the row, the folder and the in-section state.
        runtime_ui_select_section(s.model, 0);
        morvek_runtime_ui_leave_section(s.model);
        if (h->video_get) h->video_get(&s.video);
        s.restart = 0;
        const int mounted = h->disc_mounted ? h->disc_mounted() : 0;
        // The selector's range starts at 1, so an empty drive (0) has to begin there too; with
        // disc 3 mounted it begins at 3.
        s.disc = mounted >= 2 ? mounted : 1;
        s.subtitle[0] = '\0';
        if (h->disc_count && h->disc_count() >= 2) {
            if (mounted > 0)
                std::snprintf(s.subtitle, sizeof s.subtitle, "Mounted: Disc %d", mounted);
            else
                std::snprintf(s.subtitle, sizeof s.subtitle, "%s", "No disc inserted");
        }
        s.paused_by_menu = 0;
        if (s.pause_in_menu && h->set_paused) {
            // A refused pause leaves paused_by_menu at 0 and is told to the player, since the game
            // goes on behind the menu.
            s.paused_by_menu = h->set_paused(1) != 0;
            if (!s.paused_by_menu) status("Online: the game keeps running");
        }
        return;
    }
    if (s.paused_by_menu && h->set_paused) h->set_paused(0);
    s.paused_by_menu = 0;
    if (s.restart) {
        // Cleared before the request, so a second close cannot ask for the same restart again.
        s.restart = 0;
        if (h->request_exit) h->request_exit(2);
    }
}

// Copies the bytes out instead of casting the pointer, which would break the alignment and
// aliasing rules for a record seen here only as raw memory. The caller must know that the event
// type really has a field of this size at the offset.
template <class T> T field(const void *event, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char *>(event) + offset, sizeof v);
    return v;
}

void toggle() { set_open_locked(morvek_runtime_ui_is_open(s.model) ? 0 : 1); }

// Filled by position, so the functions must stay in the order of PsxMenuProvider's fields. The
// user pointer is null, and the p_ functions ignore it because their state is in s.
PsxMenuProvider g_provider = {1,         "morvek-ui", nullptr, p_attach, p_event,
                              p_is_open, p_set_open,  p_draw,  p_detach};

} // namespace

std::mutex &lock() { return s_mutex; }
// The pointer is good only while the lock is held: p_detach destroys the model under the same
// mutex.
MorvekRuntimeUi *model() { return s.model; }

void input(int action) {
    if (!s.model) return;
    if (action == MORVEK_RUNTIME_UI_INPUT_MENU)
        toggle();
    else
        morvek_runtime_ui_handle_input(s.model, action, 1, 0);
}

// Returns 1 to keep an event from the game. The toggles are tested before the open check because
// they must work on a closed menu; after that a closed menu passes events on, while an open one
// takes keys, text, pad and mouse buttons even when they map to no action.
int sdl_event(const void *event) {
    std::lock_guard<std::mutex> guard(s_mutex);
    if (!s.model || !event) return 0;
    const u32 type = field<u32>(event, 0);
    const bool open = morvek_runtime_ui_is_open(s.model) != 0;
    if (type == kPadButtonDown || type == kPadButtonUp) {
        // The remainder keeps the shift below 32, since shifting a 32-bit value by its width or
        // more is undefined.
        const u32 bit = 1u << (field<u8>(event, kPadButtonAt) % 32u);
        const u32 pair = 1u << kBack | 1u << kLeftStick;
        // The chord fires on the press that completes it. With button 4 down held is 0x10;
        // pressing 7 makes it 0x90, equal to pair, and toggles. Another press while both stay down
        // finds both_before true and does not toggle again.
        const bool both_before = (s.held & pair) == pair;
        if (type == kPadButtonDown)
            s.held |= bit;
        else
            s.held &= ~bit;
        if (type == kPadButtonDown && !both_before && (s.held & pair) == pair) {
            toggle();
            return 1;
        }
        if (!open) return 0;
        if (type == kPadButtonDown) {
            int action = -1;
            switch (field<u8>(event, kPadButtonAt)) {
            case 0:
                action = MORVEK_RUNTIME_UI_INPUT_CONFIRM;
                break;
            case 1:
                action = MORVEK_RUNTIME_UI_INPUT_BACK;
                break;
            case 11:
                action = MORVEK_RUNTIME_UI_INPUT_UP;
                break;
            case 12:
                action = MORVEK_RUNTIME_UI_INPUT_DOWN;
                break;
            case 13:
                action = MORVEK_RUNTIME_UI_INPUT_LEFT;
                break;
            case 14:
                action = MORVEK_RUNTIME_UI_INPUT_RIGHT;
                break;
            default:
                break;
            }
            if (action >= 0) morvek_runtime_ui_handle_input(s.model, action, 1, 0);
        }
        return 1;
    }
    if (type == kKeyDown) {
        const int repeat = field<u8>(event, kKeyRepeatAt) != 0;
        const i32 sym = field<i32>(event, kKeySymAt);
        const u16 mod = field<u16>(event, kKeyModAt);
        // A held key sends repeats, which would flip the menu open and shut, so only the first
        // press toggles. L needs a control key with it; alone it is an ordinary key.
        if (!repeat && (sym == kF10 || (sym == kKeyL && (mod & kCtrl) != 0))) {
            toggle();
            return 1;
        }
        if (!open) return 0;
        int action = -1;
        switch (sym) {
        case kEscape:
        case kBackspace:
            action = MORVEK_RUNTIME_UI_INPUT_BACK;
            break;
        case kReturn:
        case kKpEnter:
        case kSpace:
            action = MORVEK_RUNTIME_UI_INPUT_CONFIRM;
            break;
        case kUp:
            action = MORVEK_RUNTIME_UI_INPUT_UP;
            break;
        case kDown:
            action = MORVEK_RUNTIME_UI_INPUT_DOWN;
            break;
        case kLeft:
            action = MORVEK_RUNTIME_UI_INPUT_LEFT;
            break;
        case kRight:
            action = MORVEK_RUNTIME_UI_INPUT_RIGHT;
            break;
        default:
            break;
        }
        // The repeat flag goes along so that the model can let a held arrow run through rows or a
        // range while ignoring repeats of confirm and back.
        if (action >= 0) morvek_runtime_ui_handle_input(s.model, action, 1, repeat);
        return 1;
    }
    if (!open) return 0;
    // The mouse part is a range test, so the button release at 0x402, between the two named
    // numbers, is taken as well.
    return type == kKeyUp || type == kTextInput || (type >= kMouseButtonDown && type <= kMouseWheel) ||
           type == kPadAxis;
}

// Must run on the thread where the presenting OpenGL context is current, because the back end is
// started and used here. The menu has an ImGui context of its own, so the caller's current context
// is saved and put back on each path that switched it.
void draw(int width, int height) {
    std::lock_guard<std::mutex> guard(s_mutex);
    if (!s.model || !morvek_runtime_ui_is_open(s.model) || width <= 0 || height <= 0) return;
    ImGuiContext *caller = ImGui::GetCurrentContext();
    if (!s.ctx) {
        s.ctx = ImGui::CreateContext();
        // CreateContext need not make the new context current when another one already is, so it
        // is selected before GetIO touches its settings.
        ImGui::SetCurrentContext(s.ctx);
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(s.ctx);
    if (!s.gl_ready) {
        // gl_ready stays false after a failure, so each later draw tries again; gl_fail_told
        // limits the message to one.
        if (!ImGui_ImplOpenGL3_Init()) {
            if (!s.gl_fail_told)
                std::printf("velkaroth: in-game menu: the OpenGL 3 back end did not start\n");
            s.gl_fail_told = true;
            ImGui::SetCurrentContext(caller);
            return;
        }
        s.gl_ready = true;
    }
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // This position is ImGui's value for "no mouse", so nothing is hovered and a cursor over the
    // window cannot move the selection.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const u64 now = psx_sdl_performance_counter(), frequency = psx_sdl_performance_frequency();
    // The step falls back to 1/60 second when there is no earlier draw, the counter did not
    // advance or the frequency is zero, because ImGui needs a positive step. For example, 20000
    // ticks at 1000000 per second give 0.02.
    io.DeltaTime =
        s.previous != 0 && now > s.previous && frequency != 0
            ? static_cast<float>(static_cast<double>(now - s.previous) / static_cast<double>(frequency))
            : 1.0f / 60.0f;
    s.previous = now;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    morvek_runtime_ui_render_imgui(s.model);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
}

// Needs the GL context current when the back end was started. The back end shuts down before its
// ImGui context is destroyed, since it keeps its data there. Calling it again, or before any draw,
// does nothing.
void release_gl() {
    std::lock_guard<std::mutex> guard(s_mutex);
    if (!s.ctx) return;
    ImGuiContext *caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(s.ctx);
    if (s.gl_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(s.ctx);
    // If the destroyed context was the caller's current one, restoring it would leave ImGui with a
    // dangling pointer, so null is set instead.
    ImGui::SetCurrentContext(caller == s.ctx ? nullptr : caller);
    s.ctx = nullptr;
    s.gl_ready = false;
    s.previous = 0;
}

// Returns 1 once a model stands on the given host table, which is kept by pointer and so must
// outlive the attachment. The two early refusals come before any state changes. A failed create
// clears the host, so the provider ends up detached.
int p_attach(void *, SDL_Window *, void *, const PsxMenuHost *host) {
    std::lock_guard<std::mutex> guard(s_mutex);
    if (!host || host->version != 1) return 0;
    // As the default provider the menu attaches only to a game with at least two discs; a provider
    // that was asked for attaches with any count.
    if (host->default_provider && (!host->disc_count || host->disc_count() < 2)) return 0;
    s.host = host;
    morvek_runtime_ui_destroy(s.model);
    s.model = nullptr;
    const int n = host->disc_count ? host->disc_count() : 0;
    MorvekRuntimeUiItem extra[3] = {
        {"graphics.render_thread", "Graphics", "Render thread",
         "Use a second CPU thread; restarts when this menu closes.", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1,
         nullptr, 0, nullptr},
        {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.",
         MORVEK_RUNTIME_UI_RANGE, 1, n > 1 ? n : 1, 1, nullptr, 0, nullptr},
        {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
         MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    };
    MorvekRuntimeUiStandardDesc d{};
    d.title = "Game menu";
    d.subtitle = s.subtitle;
    d.get_value = cb_get;
    d.set_value = cb_set;
    d.action = cb_action;
    d.enabled = cb_enabled;
    d.visibility = cb_visibility;
    d.changed = cb_changed;
    d.theme = "psx";
    d.confirm_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    d.mask = 0x161001;
    d.extra_items = extra;
    // Only the first entry is used below two discs, so the render thread item must stay first and
    // the two disc items behind it.
    d.extra_count = n >= 2 ? 3 : 1;
    s.model = morvek_runtime_ui_create_standard(&d);
    if (!s.model) {
        s.host = nullptr;
        return 0;
    }
    return 1;
}

// No lock is taken here or in p_draw: the functions they forward to lock s_mutex themselves, and
// it is not recursive.
int p_event(void *, const void *event) { return sdl_event(event); }

int p_is_open(void *) {
    std::lock_guard<std::mutex> guard(s_mutex);
    return morvek_runtime_ui_is_open(s.model);
}

void p_set_open(void *, int open) {
    std::lock_guard<std::mutex> guard(s_mutex);
    set_open_locked(open);
}

void p_draw(void *, int width, int height) { draw(width, height); }

// release_gl locks for itself and so has to run before the guard. The close then runs
// cb_visibility while s.host is still set, which lets it release the pause and send a waiting
// restart. Clearing held keeps half a chord from carrying over to the next attachment.
void p_detach(void *) {
    release_gl();
    std::lock_guard<std::mutex> guard(s_mutex);
    morvek_runtime_ui_close(s.model);
    morvek_runtime_ui_destroy(s.model);
    s.model = nullptr;
    s.host = nullptr;
    s.held = 0;
}

} // namespace vux_psx

extern "C" const PsxMenuProvider *morvek_ui_psx_menu_provider(void) { return &vux_psx::g_provider; }

// The locking entry for callers outside the provider; input() itself expects the mutex to be held.
extern "C" void morvek_ui_psx_menu_input(int action) {
    std::lock_guard<std::mutex> guard(vux_psx::lock());
    vux_psx::input(action);
}
