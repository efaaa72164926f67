// The debug commands of run control, host input and pad overrides: liveness and the frame
// counter, the end of the run, the run-time aids, the host's menus and pause, synthetic host
// input, the pad overrides of both ports with the input route, and the mod and netplay reports.
// The overrides are kept here with the getters a pad source applies them through.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/idle_skip.h"
#include "core/lockstep.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "host.h"
#include "mods.h"
#include "netplay.h"
#include "sio.h"
#include "text_xlate.h"

namespace {

// [SECTION] Pad override state: every value is the one a refused request leaves unchanged.
i32 s_input_override = -1; // port 1's button word, or -1
// Counted down once per call of the getter, not by a clock: a press of 2 frames is spent after two
// reads of the word.
i32 s_input_frames;        // frames it still lasts; 0 = until changed
// -1 leaves the type automatic; set_input and press accept 0, 1 or 2 besides.
i32 s_pad_type_override = -1;
// Indexed from 0, so a request's "port":2 is entry 1. -1 is automatic; 0 and 1 are explicit
// answers.
i32 s_pad_connected_override[2] = {-1, -1};
// Nonzero makes debug_server_get_axis_override hand out s_axis_st. While it is 0 the getter
// reports no stick override, whatever bytes are stored.
i32 s_axis_override;
u8 s_axis_st[4] = {0x80, 0x80, 0x80, 0x80}; // LX LY RX RY
// Turned on by a set_input that carries lt or rt. The two bytes below are handed out by the getter
// only while this is nonzero.
i32 s_trigger_override;
u8 s_trigger_lt, s_trigger_rt;
i32 s_input_override_p2 = -1;
i32 s_input_frames_p2;
// Turned on by set_input with "layer":"host". The host layer is a second set of pad values with
// its own getter; setting it leaves the port 1 override as it was.
u8 s_host_layer;
// PlayStation pad words are active low, so 0xFFFF means that no button is down and a cleared bit
// is a press.
u16 s_host_buttons = 0xFFFF;
u8 s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
u8 s_host_lt, s_host_rt;
i32 s_turbo_enabled;

// The input route: button words held for their frame counts, played from the start frame.
struct RouteStep {
    u32 frames; // above 0
    u16 buttons;
};
// A fixed bound on a static array: append refuses a step once 4,096 are stored, so the index needs
// no other check.
constexpr u32 kRouteMax = 4096;
RouteStep s_input_route[kRouteMax];
// count is the number of stored steps, index the step being played and remaining the reads that
// step still lasts. After the last step index equals count.
u32 s_input_route_count, s_input_route_index, s_input_route_remaining;
u8 s_input_route_active;
// 0 stands for an immediate start, since the frame counter is then at or past it in any case.
u64 s_input_route_start_frame;

const char *b(int v) { return v ? "true" : "false"; }

// A negative number takes the fallback, so a member read with default -1 turns into its rest value
// when absent. For example -1 with 0x80 gives 128, and 300 gives 255.
u8 clamp_byte(int v, u8 below) { return v < 0 ? below : v > 255 ? 255 : static_cast<u8>(v); }

// The "buttons" text member: hexadecimal after an optional 0x (the bare decimal spelling arrives
// as 0x text from json_get_str).
bool buttons_text(const char *line, u32 *out) {
    char text[32];
    // When the member is absent *out stays untouched, so the caller's initial word survives.
    if (!json_get_str(line, "buttons", text, sizeof text)) return false;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = static_cast<u32>(std::strtoul(p, nullptr, 16));
    return true;
}

// The route has to stop along with the overrides, because an active route outranks the single
// override in the getter. The stored steps and their count stay, so the route can be started
// again.
void clear_port1() {
    s_input_route_active = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_host_layer = 0;
    s_host_buttons = 0xFFFF;
    std::memset(s_host_axes, 0x80, sizeof s_host_axes);
    s_host_lt = s_host_rt = 0;
}

// Port 2 has no route, stick, trigger or type override, so these three values are its whole state.
void clear_port2() {
    s_pad_connected_override[1] = -1;
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
}

// The sticks of set_input and press: on when any member is 0 or more, each below 0 centred.
void port1_sticks(const char *line) {
    // -1 is the value for an absent member, which lets a real 0, the far end of an axis, still
    // count as given.
    const int v[4] = {json_get_int(line, "lx", -1), json_get_int(line, "ly", -1),
                      json_get_int(line, "rx", -1), json_get_int(line, "ry", -1)};
    // A request without sticks leaves the earlier stick state alone, including an override that is
    // already on.
    if (v[0] < 0 && v[1] < 0 && v[2] < 0 && v[3] < 0) return;
    s_axis_override = 1;
    // One given axis sets all four: "lx":200 alone stores 200, 128, 128, 128.
    for (int i = 0; i < 4; ++i)
        s_axis_st[i] = clamp_byte(v[i], 0x80);
}

// Sends the error itself, so a caller that gets false must return without a second reply. Callers
// run it before storing anything, which keeps a refused request without effect.
bool connected_ok(int id, int connected) {
    if (connected >= -1 && connected <= 1) return true;
    debug_server_send_error(id, "connected must be -1 (automatic), 0, or 1");
    return false;
}

// Works like connected_ok: the error is already sent when this returns false.
bool pad_type_ok(int id, int type) {
    if (type >= -1 && type <= 2) return true;
    debug_server_send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return false;
}

// A neighbour's JSON text into a reply, or "reply too large" when it cannot fit.
template <class Writer> bool neighbour_json(int id, std::string &out, size_t first_size, Writer write) {
    if (debug_json_text(out, first_size, write)) return true;
    debug_server_send_error(id, "reply too large");
    return false;
}

// Inserts members without their braces after "ok"; nothing to insert leaves no stray comma.
void send_with_members(int id, const char *ok, const std::string &members) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s%s%s}", id, ok, members.empty() ? "" : ",", members.c_str());
}

// Serves both lockstep commands; func selects the ls_func_ calls. Settings are applied before the
// report is read, so the reply already reflects them, and a request without settings is a plain
// query.
void lockstep_reply(int id, const char *line, bool func) {
    // The window changes only when both ends are 0 or more; "lo" without "hi" is ignored and the
    // reply is still ok.
    const int lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
    const int record_only = json_get_int(line, "record_only", -1);
    if (func) {
        if (record_only >= 0) ls_func_set_record_only(record_only);
        if (lo >= 0 && hi >= 0) ls_func_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
    } else {
        if (record_only >= 0) ls_set_record_only(record_only);
        if (lo >= 0 && hi >= 0) ls_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
    }
    std::string text;
    const auto write = [func](char *buf, size_t size) {
        // The report functions take an int size, so a larger size_t is capped at 0x7FFFFFFF, or
        // the conversion could come out negative.
        const int n = static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
        return func ? ls_get_func_json(buf, n) : ls_get_diverge_json(buf, n);
    };
    if (!neighbour_json(id, text, func ? 8192 : 4096, write)) return;
    // An empty report is written as null, because a member with nothing after its colon would not
    // be valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, func ? "lockstep_func" : "lockstep",
                          text.empty() ? "null" : text.c_str());
}

// Shared by host_key and host_button, which differ only in the push function they pass. Its result
// becomes the reply's "ok".
void host_push_reply(int id, const char *line, int (*push)(const char *, int)) {
    char name[64] = "";
    // An absent name leaves the empty string, which is passed on; whether it is accepted is up to
    // the push function.
    json_get_str(line, "name", name, sizeof name);
    const int down = json_get_int(line, "down", -1);
    // With "down" given a single event is pushed. Without it a press and then a release are
    // pushed, and && drops the release when the press was refused.
    int ok;
    if (down >= 0)
        ok = push(name, down);
    else
        ok = push(name, 1) && push(name, 0); // a press and its release
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, b(ok));
}

// Writes one port's state as a JSON object for pad_status. port counts from 0, and the values come
// from the sio getters, not from the overrides stored here.
void pad_slot(char *out, size_t size, int port) {
    u8 sticks[4], negcon[3];
    sio_get_pad_sticks(port, sticks);
    sio_get_pad_negcon(port, negcon);
    // Printed twice: as true or false under "analog" and as the number itself under "type".
    const int analog = sio_get_pad_analog(port);
    std::snprintf(
        out, size,
        "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
        "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
        sio_get_pad_buttons_slot(port), b(sio_get_pad_connected(port)), b(analog), analog, sticks[0],
        sticks[1], sticks[2], sticks[3], negcon[0], negcon[1], negcon[2], b(sio_get_pad_mode_locked(port)));
}

} // namespace

extern "C" {

// [SECTION] Getters for a pad source -------------------------------------------------------

i32 debug_server_get_input_override(void) {
    // An active route that has reached its start frame comes first. Before that frame the call
    // falls through to the single override below.
    if (s_input_route_active && s_input_route_index < s_input_route_count &&
        s_frame_count >= s_input_route_start_frame) {
        // Taken before the counters move, since the code below may advance the index to the next
        // step or past the last one.
        const i32 word = s_input_route[s_input_route_index].buttons;
        // Each call uses up one frame of the step, so a pad source should read this once per
        // frame. A step of 2 frames is returned by two calls: the first takes remaining from 2 to
        // 1, the second to 0 and loads the next step.
        if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
            // After the last step the route switches itself off but keeps its steps, so a later
            // start replays it. This call still returns the last step's word.
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return word;
    }
    // Read before the countdown, so the final frame still returns the word and the next call gives
    // -1. With frames at 0 nothing is counted and the word stays until changed.
    const i32 word = s_input_override;
    if (word >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return word;
}

// The same countdown as for port 1, without a route. Each call uses up one held frame.
i32 debug_server_get_input_override_port2(void) {
    const i32 word = s_input_override_p2;
    if (word >= 0 && s_input_frames_p2 > 0 && --s_input_frames_p2 == 0) s_input_override_p2 = -1;
    return word;
}

// Returns 0 and leaves *sticks alone when no override is on. Otherwise packs LX in the lowest
// byte, then LY, RX and RY, so centred sticks read 0x80808080. A null pointer just asks whether
// one is active.
int debug_server_get_axis_override(u32 *sticks) {
    if (!s_axis_override) return 0;
    if (sticks)
        *sticks =
            u32(s_axis_st[0]) | u32(s_axis_st[1]) << 8 | u32(s_axis_st[2]) << 16 | u32(s_axis_st[3]) << 24;
    return 1;
}

// Returns 0 with the outputs untouched until the host layer is set. The sticks are packed as in
// the axis override, LX lowest, and any output pointer may be null.
int debug_server_get_host_pad(u16 *buttons, u32 *sticks, u8 *lt, u8 *rt) {
    if (!s_host_layer) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (sticks)
        *sticks = u32(s_host_axes[0]) | u32(s_host_axes[1]) << 8 | u32(s_host_axes[2]) << 16 |
                  u32(s_host_axes[3]) << 24;
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override(void) { return s_pad_type_override; }

// port counts from 0. Anything above 1 answers automatic instead of reading past the array.
int debug_server_get_pad_connected_override(unsigned port) {
    return port < 2 ? s_pad_connected_override[port] : -1;
}

// On 0 the outputs are not written, so the caller must test the result first. Either pointer may
// be null.
int debug_server_get_trigger_override(int *lt, int *rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled; }

// Puts port 1 under an explicit idle state: the word 0xFFFF is an override with no button down,
// unlike -1, which is no override. Frames at 0 make it last until something changes it.
void debug_pad_cold_boot(int pad_type) {
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_pad_type_override = pad_type;
}

// [SECTION] Liveness, frame counter, program end, removed commands ----------------------------

void handle_ping(int id, const char *) {
    // The casts match %llu, because a 64-bit type may be unsigned long on some platforms and a
    // variadic call does not convert it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}",
                          id, static_cast<unsigned long long>(s_frame_count),
                          static_cast<unsigned long long>(s_unknown_seq), s_unknown_unique_count,
                          static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_frame(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id,
                          static_cast<unsigned long long>(s_frame_count));
}

void handle_quit(int id, const char *) {
    // The reply goes first, so the answer is handed to the server before the exit is requested.
    send_ok(id);
    debug_server_request_exit("tcp_quit");
}

void handle_pause(int id, const char *) {
    // This command and the three after it only answer with an error; they change no state.
    debug_server_send_error(
        id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, "
            "etc.) instead of synthesizing a snapshot");
}
void handle_continue(int id, const char *) {
    debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char *) {
    debug_server_send_error(id, "step is removed; query a ring buffer over the window of interest instead of "
                                "advancing N frames synchronously");
}
void handle_run_to_frame(int id, const char *) {
    debug_server_send_error(
        id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame "
            "ring buffer instead");
}

void handle_synth_recurse(int, const char *) {}

// [SECTION] Run-time aids ------------------------------------------------------------------------

void handle_idle_skip(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    // Only an explicit 0 or 1 changes the switch. With any other value, or none, the command just
    // reports the counters.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
        "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
        id, static_cast<int>(g_idle_skip_enabled), static_cast<unsigned long long>(g_idle_skip_count),
        static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void handle_lockstep(int id, const char *line) { lockstep_reply(id, line, false); }
void handle_lockstep_func(int id, const char *line) { lockstep_reply(id, line, true); }

void handle_turbo(int id, const char *line) {
    // "enabled" takes precedence; "on" is looked at when it is absent or negative.
    int v = json_get_int(line, "enabled", -1);
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) return debug_server_send_error(id, "missing enabled");
    // Stored as 0 or 1, so "enabled":5 is reported back as 1.
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// [SECTION] Host menus, options and pause ---------------------------------------------------------

void handle_xlate(int id, const char *line) {
    char sub[32];
    // Without "sub" the request asks for "stats".
    if (!json_get_str(line, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
    std::string text;
    const auto write = [&sub](char *buf, size_t size) {
        return text_xlate_debug_json(sub, buf, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    };
    // On false the "reply too large" error has already been sent, so nothing more may go out for
    // this id.
    if (!neighbour_json(id, text, 1048576, write)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, text.empty() ? "null" : text.c_str());
}

void handle_game_options(int id, const char *) {
    std::string text;
    if (!neighbour_json(id, text, 3072, game_options_debug_json)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text.empty() ? "null" : text.c_str());
}

void handle_menu_host(int id, const char *) {
    std::string members;
    // This text is a run of bare members, not an object, so it is spliced in beside "ok" instead
    // of under a key of its own.
    if (!neighbour_json(id, members, 768, psx_debug_menu_host_json)) return;
    send_with_members(id, "true", members);
}

void handle_debug_key(int id, const char *line) {
    // Keys 0 to 9 map to the characters '0' to '9', and 110 to 112 map to the codes 98 to 100. Any
    // other key calls nothing and answers ok false with an empty state.
    const int key = json_get_int(line, "key", -1);
    char state[256] = "";
    int ok = 0;
    if (key >= 0 && key <= 9)
        ok = psx_debug_toggle_key('0' + key, state, sizeof state);
    else if (key >= 110 && key <= 112)
        ok = psx_debug_toggle_key(key - 12, state, sizeof state);
    // Walks the whole array, past the terminator too. That reads no unset bytes, because the
    // empty-string initializer zeroes all 256.
    for (char &c : state)
        if (c == '"' || c == '\\') c = '\'';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, b(ok), debug_escaped(state).c_str());
}

void handle_host_pause(int id, const char *line) {
    // 1 pushes a pause and 0 pops one. Any other value, or none, changes nothing and just reads
    // the depth.
    const int on = json_get_int(line, "on", -1);
    int ok = 1;
    if (on == 0)
        psx_host_pause_pop();
    else if (on == 1)
        ok = psx_host_pause_push("debug");
    // The depth is read after the push or pop, so it shows the result of this request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, b(ok), psx_host_pause_depth());
}

void handle_runtime_menu(int id, const char *line) {
    // An empty "op" acts like "status": nothing is done and the state is reported. An unknown one
    // answers ok false, still with the full state.
    char op[32] = "";
    json_get_str(line, "op", op, sizeof op);
    // Used by "select" alone; without it disc 0 is asked for.
    const int n = json_get_int(line, "n", 0);
    const int button = json_get_int(line, "button", -1);
    int ok = 1;
    if (!std::strcmp(op, "open"))
        ok = psx_runtime_menu_open();
    else if (!std::strcmp(op, "close"))
        psx_runtime_menu_close();
    else if (!std::strcmp(op, "select"))
        ok = psx_runtime_menu_select_disc(n);
    else if (!std::strcmp(op, "insert"))
        ok = psx_runtime_menu_insert();
    else if (!std::strcmp(op, "input"))
        psx_runtime_menu_input(static_cast<unsigned>(button), 0);
    else if (op[0] && std::strcmp(op, "status"))
        ok = 0;
    const PsxDiscTrayRecord *ring = nullptr;
    // The return value counts tray events, while the ring keeps 32 records, so it can be larger
    // than the number still stored.
    const u64 events = psx_disc_tray_log(&ring);
    // The newest record sits at (events - 1) % 32: after 33 events that is slot 0, reused. Testing
    // events first keeps the unsigned subtraction from wrapping when there are none.
    const int last = events && ring ? ring[(events - 1) % 32].result : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
        "\"last_result\":%d}",
        id, b(ok), b(psx_runtime_menu_is_open()), psx_runtime_menu_selected_disc(),
        psx_disc_tray_mounted_disc(), static_cast<unsigned long long>(events), last);
}

// [SECTION] Host input events ----------------------------------------------------------------------

void handle_host_key(int id, const char *line) { host_push_reply(id, line, psx_debug_push_host_key); }
void handle_host_button(int id, const char *line) { host_push_reply(id, line, psx_debug_push_host_button); }

void handle_host_mouse(int id, const char *line) {
    // Window coordinates and wheel steps: anything beyond these is off every window anyway.
    const int x = debug_clamp(json_get_int(line, "x", 0), -32768, 32767);
    const int y = debug_clamp(json_get_int(line, "y", 0), -32768, 32767);
    const int wheel = debug_clamp(json_get_int(line, "wheel", 0), -32768, 32767);
    // The clamped range fits a float exactly, so the casts lose nothing.
    const int ok = psx_debug_push_host_mouse(static_cast<float>(x), static_cast<float>(y), wheel);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, b(ok));
}

// [SECTION] Pad overrides -----------------------------------------------------------------------

void handle_set_input(int id, const char *line) {
    // All checks come before the first store on each path, so a refused request leaves the
    // overrides as they were. "connected" is checked even for the host layer, which does not use
    // it.
    const int connected = json_get_int(line, "connected", -1);
    if (!connected_ok(id, connected)) return;
    char layer[16] = "";
    json_get_str(line, "layer", layer, sizeof layer);
    // Stays 0xFFFF when the member is absent; has_buttons tells that case from a request that
    // really sent 0xFFFF.
    u32 buttons = 0xFFFF;
    const bool has_buttons = buttons_text(line, &buttons);
    // The host layer is replaced as a whole on each request: buttons, sticks or triggers left out
    // go back to rest. Port 1 differs, since there omitted sticks and triggers keep their earlier
    // values.
    if (!std::strcmp(layer, "host")) {
        s_host_buttons = has_buttons ? static_cast<u16>(buttons) : 0xFFFF;
        const char *axes[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i)
            s_host_axes[i] = clamp_byte(json_get_int(line, axes[i], -1), 0x80);
        s_host_lt = clamp_byte(json_get_int(line, "lt", -1), 0);
        s_host_rt = clamp_byte(json_get_int(line, "rt", -1), 0);
        // The layer stays on until a clear_input that reaches port 1.
        s_host_layer = 1;
        return send_ok(id);
    }
    if (!has_buttons) return debug_server_send_error(id, "missing buttons");
    const int pad_type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(id, pad_type)) return;
    // Port 2 takes just the button word and the connected state. Its pad_type has been checked
    // above but is not stored.
    if (json_get_int(line, "port", -1) == 2) {
        s_pad_connected_override[1] = connected;
        // The mask keeps the stored word in 0 to 0xFFFF, so it cannot be mistaken for -1, which
        // means no override.
        s_input_override_p2 = static_cast<i32>(buttons & 0xFFFFu);
        s_input_frames_p2 = 0;
        return send_ok(id);
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    s_input_override = static_cast<i32>(buttons); // a word wider than 16 bits is kept as given
    // Cancels the countdown of an earlier press, which would otherwise end this word early.
    s_input_frames = 0;
    port1_sticks(line);
    const int lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
    // One trigger given sets both: "lt":255 alone stores 255 and 0. With neither given the earlier
    // trigger state stays.
    if (lt >= 0 || rt >= 0) {
        s_trigger_override = 1;
        s_trigger_lt = clamp_byte(lt, 0);
        s_trigger_rt = clamp_byte(rt, 0);
    }
    send_ok(id);
}

// Like set_input, but the word lasts a number of frames. It has no host layer and no triggers.
void handle_press(int id, const char *line) {
    const int connected = json_get_int(line, "connected", -1);
    if (!connected_ok(id, connected)) return;
    // Read as a number here, not through buttons_text, so a negative value counts as missing.
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) return debug_server_send_error(id, "missing buttons");
    const int pad_type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(id, pad_type)) return;
    // Without "frames" the press lasts 2 frames. 0 or a negative count is stored as 0, which holds
    // the word until it is changed.
    const int frames = json_get_int(line, "frames", 2);
    const int held = frames > 0 ? frames : 0;
    if (json_get_int(line, "port", -1) == 2) {
        s_pad_connected_override[1] = connected;
        s_input_override_p2 = buttons & 0xFFFF;
        s_input_frames_p2 = held;
        return send_ok(id);
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    s_input_override = buttons;
    s_input_frames = held;
    port1_sticks(line);
    send_ok(id);
}

void handle_pad_status(int id, const char *) {
    // Each slot object is built on its own and then inserted into the reply as a ready-made value.
    char slot0[320], slot1[320];
    pad_slot(slot0, sizeof slot0, 0);
    pad_slot(slot1, sizeof slot1, 1);
    // The stored overrides are printed directly, not through their getters, so asking for the
    // status uses up no held frame. "pad" repeats the button word of slot 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%"
                          "d,\"override_frames\":%d,"
                          "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_"
                          "axes\":[%u,%u,%u,%u],"
                          "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_"
                          "axes\":[%u,%u,%u,%u],"
                          "\"host_lt\":%u,\"host_rt\":%u}\n",
                          id, sio_get_pad_buttons_slot(0), slot0, slot1, s_input_override, s_input_frames,
                          s_pad_type_override, s_input_override_p2, s_input_frames_p2, s_axis_st[0],
                          s_axis_st[1], s_axis_st[2], s_axis_st[3], b(s_axis_override), b(s_host_layer),
                          s_host_buttons, s_host_axes[0], s_host_axes[1], s_host_axes[2], s_host_axes[3],
                          s_host_lt, s_host_rt);
}

void handle_clear_input(int id, const char *line) {
    // Absent or 0 clears both ports and 2 clears port 2 alone. Any other value clears port 1
    // alone, which also stops the route.
    const int port = json_get_int(line, "port", 0);
    if (port == 0 || port == 2) clear_port2();
    if (port != 2) clear_port1();
    send_ok(id);
}

// [SECTION] Input route --------------------------------------------------------------------------

void handle_input_route_append(int id, const char *line) {
    const int frames = json_get_int(line, "frames", -1);
    const int buttons = json_get_int(line, "buttons", -1);
    // The getter reads count and steps while the route plays, so a running route must be stopped,
    // or run out, before it can be extended.
    if (s_input_route_active) return debug_server_send_error(id, "input route is active");
    if (frames <= 0) return debug_server_send_error(id, "frames must be positive");
    // Checked before the cast to u16 below, which would otherwise drop the upper bits without a
    // word.
    if (buttons < 0 || buttons > 0xFFFF)
        return debug_server_send_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= kRouteMax) return debug_server_send_error(id, "input route is full");
    // The positive frame count checked above matters to playback: the getter only leaves a step
    // when its count falls from 1 to 0, so a step of 0 would stay forever.
    s_input_route[s_input_route_count++] = {static_cast<u32>(frames), static_cast<u16>(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void handle_input_route_start(int id, const char *line) {
    // Playback needs at least one step, since the first one's frame count is loaded below.
    if (s_input_route_count == 0) return debug_server_send_error(id, "input route is empty");
    const int at = json_get_int(line, "at_frame", -1);
    // Port 1's own overrides are dropped first, so once the route has run out the getter returns
    // -1 and not a word set before the start.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    s_input_route_index = 0;
    // The getter loads a step's count when it advances to it; the first step is never advanced to,
    // so its count has to be loaded here. Starting again therefore always plays from the
    // beginning.
    s_input_route_remaining = s_input_route[0].frames;
    // An at_frame that is absent or not ahead starts at once. At frame 300, "at_frame":500 waits
    // for 500; "at_frame":200 stores 0 and the reply gives 300 as the start.
    const bool later = at >= 0 && static_cast<u64>(at) > s_frame_count;
    s_input_route_start_frame = later ? static_cast<u64>(at) : 0;
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id,
                          s_input_route_count,
                          static_cast<unsigned long long>(later ? static_cast<u64>(at) : s_frame_count));
}

void handle_input_route_stop(int id, const char *) {
    // The steps and the index stay, so the status still shows where playback stopped. There is no
    // resuming: a start goes back to step 0.
    s_input_route_active = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_clear(int id, const char *) {
    s_input_route_active = 0;
    // Setting the count to 0 is enough to empty the route, because append and playback go by the
    // count; the old array entries are simply overwritten later.
    s_input_route_count = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    send_ok(id);
}

void handle_input_route_status(int id, const char *) {
    // Reads the counters without advancing them. After a route has run out, index equals steps and
    // active is false.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
        b(s_input_route_active), s_input_route_count, s_input_route_index, s_input_route_remaining);
}

// [SECTION] Mods and netplay -----------------------------------------------------------------------

void handle_mod_counters(int id, const char *) {
    constexpr int kMax = 128;
    // Zeroed, so an entry whose name is not filled in stays null; the loop prints such a name as
    // empty text.
    const char *names[kMax] = {};
    u64 counts[kMax] = {}, last[kMax] = {}, overflow = 0;
    int n = psx_mod_counters_snapshot(names, counts, last, kMax, &overflow);
    // The count is brought into 0 to 128 before it sizes the listing and bounds the loop over the
    // three arrays.
    n = n < 0 ? 0 : n > kMax ? kMax : n;
    DebugListing list;
    // The size grows with the number of counters: 10 of them give 160 * 10 + 256 = 1,856.
    debug_list_begin(&list, 160u * static_cast<size_t>(n) + 256, 32,
                     "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                     static_cast<unsigned long long>(s_frame_count));
    for (int i = 0; i < n; ++i) {
        // The name without control characters, quotes and backslashes, cut at 94 characters.
        char name[95];
        // k counts the characters kept, not those read, so skipped ones do not use up the 94. The
        // last byte of the array is left for the terminator.
        size_t k = 0;
        for (const char *p = names[i] ? names[i] : ""; *p && k < 94; ++p)
            if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') name[k++] = *p;
        name[k] = '\0';
        // The first counter that cannot be added ends the loop, and the listing is still closed
        // below, so the reply holds the counters before it.
        if (!debug_list_add(&list, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "",
                            name, static_cast<unsigned long long>(counts[i]),
                            static_cast<unsigned long long>(last[i])))
            break;
    }
    debug_list_end(&list, 0, "],\"overflow\":%llu", static_cast<unsigned long long>(overflow));
}

void handle_mod_cmd(int id, const char *line) {
    char name[64];
    // An empty name is refused like a missing one. "args" is optional and defaults to empty text.
    if (!json_get_str(line, "name", name, sizeof name) || !name[0])
        return debug_server_send_error(id, "name required");
    char args[1024] = "";
    json_get_str(line, "args", args, sizeof args);
    char out[1024] = "";
    const int result = psx_mod_run_command(name, args, out, sizeof out);
    // -1 is the one result treated as an error. Every other value, negative ones included, is
    // passed to the client under "result" with ok true.
    if (result == -1) return debug_server_send_error(id, "unknown mod command");
    // Ends the text even if the command filled the whole buffer, since the escaping below reads up
    // to the terminator.
    out[sizeof out - 1] = '\0';
    char escaped[2048 + 8];
    debug_json_escape(out, escaped, 2046); // at most 2,045 characters of escaped text
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result, escaped);
}

void handle_netplay_status(int id, const char *) {
    // These values are what the reply shows if the calls below leave an output unwritten: "off"
    // for both texts and 0 for the numbers.
    char arch[64] = "off", stall[64] = "off";
    int max_players = 0, players = 0, tick = 0, lead = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    // The desync flag is the return value; the tick and the two hashes come back through the
    // pointers and are printed as unsigned.
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":"
                          "\"%s\",\"max_players\":%d,"
                          "\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\",\"remote_"
                          "lead\":%d,\"desync\":%d,"
                          "\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(),
                          debug_escaped(arch).c_str(), max_players, players, static_cast<unsigned>(tick),
                          psx_netplay_resolved_through(), debug_escaped(stall).c_str(), lead, desync,
                          static_cast<unsigned>(desync_tick), static_cast<unsigned>(local_hash),
                          static_cast<unsigned>(remote_hash));
}

} // extern "C"
