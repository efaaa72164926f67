// The controller in the first slot: a digital pad, an analog pad, a JogCon wheel with its motor or
// a NeGcon twist controller. It answers the poll 0x42 and the configuration commands, and keeps the
// motor values the game sends for the host to play. The host feeds it through the setters below.
#include <cstring>

#include "sio_internal.h"

// Each byte sent to the controller enters at pad_process_byte, and the exchange state picks its
// handler: the address, then the command, then the response bytes. The command step builds the
// whole answer in s_pad.response and sets its length; the response step sends it byte by byte
// while acting on the parameters the game sends at the same time. Every handler gives one
// sio_answer, and one without an acknowledge leaves the state at 0. Host setters write the same
// s_pad at once, except sio_request_pad_type, whose change waits in type_req for an address byte.
SioPad g_sio_pad;

static SioPad &s_pad = g_sio_pad;

namespace {

constexpr u8 kDigital = 0, kAnalog = 1, kJogCon = 2, kNeGcon = 3;
constexpr u8 kIdConfig = 0xF3;
// Indexed by type. The low digit counts the 16-bit units after the 0x5A byte: 0x41 has one, giving
// length 4, and 0x73 has three, giving length 8.
constexpr u8 kIdentity[4] = {0x41, 0x73, 0xE3, 0x23};

// The type change rules shared by the setters and by a request applied between exchanges.
void change_type(u8 to) {
    // Compares against the type still in force, so callers run this before they store the new one.
    const u8 from = s_pad.type;
    if (from == to) return;
    s_pad.jog_last = 0;
    s_pad.jog_cmd = s_pad.jog_strength = 0;
    // True when exactly one side is a NeGcon, which has no configuration mode here. Digital to
    // analog keeps the lock and motor map; digital to NeGcon resets them.
    if ((from == kNeGcon) != (to == kNeGcon)) {
        s_pad.in_config = 0;
        s_pad.locked = 0;
        std::memset(s_pad.rumble_map, 0xFF, sizeof s_pad.rumble_map);
        s_pad.rumble_small = s_pad.rumble_large = 0;
    }
}

void set_sticks(u8 lx, u8 ly, u8 rx, u8 ry) {
    s_pad.stick[0] = lx;
    s_pad.stick[1] = ly;
    s_pad.stick[2] = rx;
    s_pad.stick[3] = ry;
}

// Configuration mode hides the real type behind 0xF3. The mask keeps the index inside the four
// entries.
u8 identity() { return s_pad.in_config ? kIdConfig : kIdentity[s_pad.type & 3]; }

// Unlisted bytes become 0, so {0xF3, 0x5A} is followed by six zeros. The list must not exceed the
// eight bytes of the buffer.
void set_response(std::initializer_list<u8> bytes) {
    std::memset(s_pad.response, 0, sizeof s_pad.response);
    u8 i = 0;
    for (u8 b : bytes)
        s_pad.response[i++] = b;
}

// The poll's response: length 4 for a digital pad outside configuration mode, else 8.
void fill_poll(u8 id) {
    s_pad.response[0] = id;
    s_pad.response[1] = 0x5A;
    s_pad.response[2] = u8(s_pad.buttons);
    s_pad.response[3] = u8(s_pad.buttons >> 8);
    // A digital pad in configuration mode goes on to the eight-byte form, stick bytes included.
    if (s_pad.type == kDigital && !s_pad.in_config) {
        s_pad.len = 4;
        return;
    }
    s_pad.len = 8;
    if (s_pad.type == kJogCon) {
        pad_fill_jogcon_poll(id);
        return;
    }
    s_pad.response[4] = s_pad.stick[2]; // right stick first on the wire
    s_pad.response[5] = s_pad.stick[3];
    s_pad.response[6] = s_pad.stick[0];
    s_pad.response[7] = s_pad.stick[1];
}

// Configuration command responses; false when the command has none.
bool fill_config(u8 cmd) {
    // In legacy mode a JogCon gets the same fixed answers as the other pads.
    const bool jog = !s_pad.legacy && s_pad.type == kJogCon;
    const u8 led = s_pad.type != kDigital ? 1 : 0;
    switch (cmd) {
    case 0x44:
    case 0x4F:
        // Outside legacy mode these two get a blank answer; the mode and lock changes of 0x44 are
        // made in response_byte when its parameters arrive.
        if (s_pad.legacy) return false;
        set_response({0xF3, 0x5A});
        return true;
    case 0x45:
        if (jog)
            set_response({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else
            set_response({0xF3, 0x5A, 0x03, led, 0x01, 0x02, 0x01, 0x00});
        return true;
    case 0x46:
        if (jog)
            set_response({0xF3, 0x5A});
        else
            set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
    case 0x4C:
        if (jog)
            set_response({0xF3, 0x5A});
        else
            set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case 0x4D:
        set_response({0xF3, 0x5A});
        // The game gets the old map back while it sends the new one: this copy is made before
        // response_byte overwrites the entries.
        if (!s_pad.legacy) std::memcpy(s_pad.response + 2, s_pad.rumble_map, 6);
        return true;
    default: return false;
    }
}

// Ends the exchange: the missing acknowledge tells the game that no more bytes follow. The value
// is passed by copy, so resetting the index first does not affect it.
void answer_and_idle(u8 value) {
    pad_go_idle();
    sio_answer(value, false);
}

void command_byte(u8 c) {
    s_pad.cmd = c;
    // Response byte 0, the identity, goes out as the answer to the command itself, so the next
    // byte sent is number 1.
    s_pad.idx = 1;
    // Commands are served for slot 0 alone, even if address_byte accepted slot 1.
    if (s_pad.active_logical != 0 || !(s_pad.connected & 1)) return answer_and_idle(0xFF);

    if (s_pad.type == kNeGcon) {
        set_response({0x23, 0x5A, u8(s_pad.buttons), u8(s_pad.buttons >> 8), s_pad.stick[0], s_pad.negcon[0],
                      s_pad.negcon[1], s_pad.negcon[2]});
        // A NeGcon answers other commands with its identity but no acknowledge, which ends the
        // exchange.
        if (c != 0x42) return answer_and_idle(0x23);
        s_pad.len = 8;
        s_pad.state = 2;
        return sio_answer(0x23, true);
    }
    const u8 id = identity();
    bool responds = false;
    u8 answer = id;
    if (c == 0x42) {
        fill_poll(id);
        responds = true;
    } else if (c == 0x43 && s_pad.supports_config) {
        // Legacy mode claims the configuration identity at once without setting in_config;
        // response_byte also leaves that flag alone in this mode.
        if (s_pad.legacy) {
            set_response({0xF3, 0x5A});
            answer = 0xF3;
            s_pad.len = 8;
        } else {
            set_response({id, 0x5A});
            // Entering configuration returns the same data as a poll, so a digital pad sends four
            // bytes. Once inside, the answer is zeros at length 8.
            if (!s_pad.in_config)
                fill_poll(id);
            else
                s_pad.len = 8;
        }
        responds = true;
    } else if (!s_pad.supports_config) {
        return answer_and_idle(s_pad.type == kDigital ? id : 0xFF);
    } else if (s_pad.legacy || s_pad.in_config) {
        const bool legacy_cmd = c == 0x45 || c == 0x46 || c == 0x47 || c == 0x4C || c == 0x4D;
        // Legacy mode takes its five commands at any time, while normal mode reaches this branch
        // only inside configuration. Outside it, a command other than 0x42 or 0x43 falls through
        // to the refusal below.
        if ((s_pad.legacy && !legacy_cmd) || !fill_config(c)) return answer_and_idle(0xFF);
        s_pad.len = 8;
        answer = 0xF3;
        responds = true;
    }
    if (!responds) return answer_and_idle(0xFF);
    s_pad.state = 2;
    sio_answer(answer, true);
}

// One index serves both directions: byte i from the game arrives as response byte i leaves.
// Parameters are handled first, so they can still change response bytes not yet sent.
void response_byte(u8 b) {
    const u8 i = s_pad.idx;
    const u8 cmd = s_pad.cmd;
    if (s_pad.active_logical == 0 || g_sio_port.selected_slot == 0) {
        // The parameter at index 2 picks the contents of bytes 4 to 7, which have not gone out
        // yet.
        if (s_pad.type == kJogCon && i == 2) {
            static const u8 k46on[4] = {0x01, 0x01, 0x01, 0x14}, k46off[4] = {0x01, 0x02, 0x00, 0x0A};
            if (cmd == 0x46 && b == 0x01) std::memcpy(s_pad.response + 4, k46on, 4);
            if (cmd == 0x46 && b == 0x00) std::memcpy(s_pad.response + 4, k46off, 4);
            if (cmd == 0x47 && b != 0) std::memset(s_pad.response + 4, 0, 4);
            if (cmd == 0x4C && b == 0x01) s_pad.response[4] = 0x03;
            if (cmd == 0x4C && b == 0x00) s_pad.response[5] = 0x04;
        }
        if (cmd == 0x42 && i >= 2 && i <= 7 && s_pad.type != kNeGcon) {
            // Parameters 2 to 7 use map entries 0 to 5. With a map starting 0x00, 0x01, byte 2
            // drives the small motor and byte 3 the large one; an entry of 0xFF drives nothing.
            const u8 m = s_pad.rumble_map[i - 2];
            if (s_pad.type == kJogCon && m == 0) {
                // A JogCon packs two values into one byte: 0x3A gives command 3 and strength 10.
                s_pad.jog_cmd = b >> 4;
                s_pad.jog_strength = b & 0x0F;
            } else if (m == 0) {
                s_pad.rumble_small = b;
            } else if (m == 1) {
                s_pad.rumble_large = b;
            }
        }
        if (cmd == 0x4D && i >= 2 && i <= 7) s_pad.rumble_map[i - 2] = b;
    }
    if (s_pad.active_logical == 0 && !s_pad.legacy) {
        // The identity for this exchange has already been sent, so the change shows from the next
        // command on. Any value but 0x01 leaves configuration mode.
        if (cmd == 0x43 && i == 2) s_pad.in_config = b == 0x01;
        if (cmd == 0x44 && i == 2) {
            // Turning analog on restores the remembered analog type, so a JogCon comes back as a
            // JogCon. The game's choice also cancels a host request still waiting.
            s_pad.type = b == 0x01 ? s_pad.analog_device : kDigital;
            s_pad.type_req = -1;
        }
        if (cmd == 0x44 && i == 3) {
            if (b == 0x02) s_pad.locked = 0;
            if (b == 0x03) s_pad.locked = 1;
        }
    }
    // Stops an index past the prepared length from reading further into the buffer.
    if (i >= s_pad.len) return answer_and_idle(0xFF);
    const u8 value = s_pad.response[i];
    s_pad.idx = u8(i + 1);
    // The last response byte goes without an acknowledge: that ends the exchange for the guest.
    if (s_pad.idx == s_pad.len) return answer_and_idle(value);
    sio_answer(value, true);
}

void address_byte(u8 b) {
    // A waiting request is applied only as an exchange starts, outside configuration mode. The
    // lock holds it back unless it moves to or from a NeGcon: on a locked analog pad a digital
    // request keeps waiting, while a NeGcon request goes through and change_type clears the lock.
    if (s_pad.type_req >= 0 && !s_pad.in_config &&
        (!s_pad.locked || (s_pad.type == kNeGcon) != (s_pad.type_req == kNeGcon))) {
        const u8 to = u8(s_pad.type_req);
        change_type(to);
        if (to == kAnalog || to == kJogCon) s_pad.analog_device = to;
        s_pad.type = to;
        s_pad.type_req = -1;
    }
    const i32 slot = g_sio_port.selected_slot;
    // The shift binds tighter than the AND, so this tests the slot's own connected bit. A refused
    // address leaves the state at 0.
    if (b == 0x01 && (slot == 0 || slot == 1) && (s_pad.connected >> slot & 1)) {
        s_pad.active_logical = slot;
        s_pad.state = 1;
        return sio_answer(0xFF, true);
    }
    sio_answer(0xFF, false);
}

} // namespace

// [SECTION] Port side -------------------------------------------------------------------------

void pad_init(void) {
    s_pad = SioPad{};
    s_pad.analog_device = kAnalog;
    s_pad.type_req = -1;
    // Button bits are active low, so all ones means nothing is pressed.
    s_pad.buttons = 0xFFFF;
    std::memset(s_pad.stick, 0x80, sizeof s_pad.stick);
    s_pad.supports_config = 1;
    // No poll parameter reaches a motor until the game sends a map with 0x4D.
    std::memset(s_pad.rumble_map, 0xFF, sizeof s_pad.rumble_map);
    s_pad.active_logical = -1;
}

// The motor values, configuration mode and lock outlast the exchange; only its progress is reset.
void pad_go_idle(void) {
    s_pad.state = 0;
    s_pad.len = 0;
    s_pad.idx = 0;
    s_pad.cmd = 0;
}

void pad_process_byte(u8 byte) {
    switch (s_pad.state) {
    case 0: address_byte(byte); break;
    case 1: command_byte(byte); break;
    default: response_byte(byte); break;
    }
}

// Has a side effect: each call stores the steering for the next direction test, so filling a
// response twice for one poll would lose the movement.
void pad_fill_jogcon_poll(u8 id) {
    s_pad.response[0] = id;
    s_pad.response[1] = 0x5A;
    s_pad.response[2] = u8(s_pad.buttons);
    s_pad.response[3] = u8(s_pad.buttons >> 8);
    // Centres the wheel on zero and sends it as a signed 16-bit value, low byte first: 0x80 gives
    // 00 00, 0xFF gives 7F 00 and 0x00 gives 80 FF.
    const i16 steering = i16(i32(s_pad.stick[0]) - 128);
    s_pad.response[4] = u8(steering);
    s_pad.response[5] = u8(u16(steering) >> 8);
    const i8 now = i8(steering);
    // 1 when the value rose since the last poll, 2 when it fell, 0 when unchanged. Command 3 with
    // a rising value makes byte 6 0x31.
    const u8 direction = now > s_pad.jog_last ? 1 : now < s_pad.jog_last ? 2 : 0;
    s_pad.response[6] = u8((s_pad.jog_cmd << 4) | direction);
    s_pad.response[7] = 0;
    s_pad.jog_last = now;
}

// [SECTION] Host side -------------------------------------------------------------------------

extern "C" {

void sio_set_pad_state_slot(int port, u16 buttons) {
    if (port == 0) s_pad.buttons = buttons;
}
void sio_set_pad_state(u16 buttons) { s_pad.buttons = buttons; }

void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (port == 0) set_sticks(lx, ly, rx, ry);
}

void sio_set_pad_negcon(int port, u8 a, u8 b, u8 c) {
    if (port != 0) return;
    s_pad.negcon[0] = a;
    s_pad.negcon[1] = b;
    s_pad.negcon[2] = c;
}

// Takes effect at once, even during an exchange or with the mode locked, and drops any waiting
// request.
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (port != 0) return;
    const u8 to = analog ? kAnalog : kDigital;
    change_type(to);
    s_pad.type = to;
    // Switching to digital keeps the remembered analog type, which 0x44 uses to turn analog back
    // on.
    if (analog) s_pad.analog_device = kAnalog;
    s_pad.type_req = -1;
    set_sticks(lx, ly, rx, ry);
}

// Types outside 0 to 3 become digital. For a NeGcon the first byte is the twist.
void sio_set_pad_type(int port, int type, u8 b0, u8 b1, u8 b2, u8 b3) {
    if (port != 0) return;
    const u8 to = (type < 0 || type >= 4) ? kDigital : u8(type);
    if (to == kJogCon) s_pad.supports_config = 1;
    change_type(to);
    if (to == kAnalog || to == kJogCon) s_pad.analog_device = to;
    s_pad.type = to;
    s_pad.type_req = -1;
    set_sticks(b0, b1, b2, b3);
}

void sio_request_pad_type(int port, int type) {
    if (port != 0) return;
    const u8 to = (type < 0 || type >= 4) ? kDigital : u8(type);
    if (to == kJogCon) s_pad.supports_config = 1;
    // Asking for the current type cancels an earlier request still waiting.
    s_pad.type_req = to == s_pad.type ? i8(-1) : i8(to);
}

void sio_set_pad_config_capable(int port, int on) {
    if (port != 0) return;
    s_pad.supports_config = on ? 1 : 0;
    // Configuration mode has to end here, because command_byte no longer accepts the 0x43 that
    // would leave it.
    if (!on) {
        s_pad.in_config = 0;
        s_pad.rumble_small = s_pad.rumble_large = 0;
    }
}

void sio_set_pad_connected(int port, int on) {
    if (port != 0) return;
    if (on) {
        s_pad.connected |= 1;
        return;
    }
    // Unplugging stops the motors but keeps the type, lock and motor map for the next connection.
    s_pad.connected &= u8(~1);
    s_pad.rumble_small = s_pad.rumble_large = 0;
    s_pad.jog_last = 0;
    s_pad.jog_cmd = s_pad.jog_strength = 0;
}

void sio_connect_pad(int port) {
    if (port == 0) s_pad.connected |= 1;
}

void sio_set_legacy_cfg(int on) {
    s_pad.legacy = on ? 1 : 0;
    // Cleared in both directions, so neither mode inherits a configuration session from the other.
    s_pad.in_config = 0;
}
int sio_get_legacy_cfg(void) { return s_pad.legacy; }

u16 sio_get_pad_buttons(void) { return s_pad.buttons; }
u16 sio_get_pad_buttons_slot(int port) { return port == 0 ? s_pad.buttons : 0xFFFF; }
int sio_get_pad_connected(int port) { return port == 0 ? (s_pad.connected & 1) : 0; }
// Returns the type number 0 to 3, not a yes or no: a JogCon gives 2.
int sio_get_pad_analog(int port) { return port == 0 ? s_pad.type : 0; }

void sio_get_pad_sticks(int port, u8 out[4]) {
    if (!out) return;
    if (port == 0)
        std::memcpy(out, s_pad.stick, 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int port, u8 out[3]) {
    if (!out) return;
    if (port == 0)
        std::memcpy(out, s_pad.negcon, 3);
    else
        std::memset(out, 0, 3);
}

int sio_get_pad_mode_locked(int port) { return port == 0 ? s_pad.locked : 0; }

// Reports stopped motors when the pad is unplugged or the port is not 0. The return value repeats
// the small motor.
int sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor) {
    const bool live = port == 0 && (s_pad.connected & 1);
    const u8 s = live ? s_pad.rumble_small : 0, l = live ? s_pad.rumble_large : 0;
    if (small_motor) *small_motor = s;
    if (large_motor) *large_motor = l;
    return s;
}

// Reports 0 for both values unless a connected JogCon is in use, so values left over under another
// type stay hidden.
int sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength) {
    const bool live = port == 0 && (s_pad.connected & 1) && s_pad.type == kJogCon;
    const u8 c = live ? s_pad.jog_cmd : 0, s = live ? s_pad.jog_strength : 0;
    if (command) *command = c;
    if (strength) *strength = s;
    return c;
}

void sio_set_multitap(void) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { s_pad.multitap_analog = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return s_pad.multitap_analog; }

// Gives the pad a fixed starting state: connected, digital, centred, unlocked, with no buttons
// pressed. The legacy setting and the NeGcon values are not touched.
void sio_netplay_canonicalize_session_pads(void) {
    pad_go_idle();
    std::memset(s_pad.response, 0, sizeof s_pad.response);
    g_sio_port.selected_slot = 0;
    // Gives up the port only when the controller owns it; a card exchange keeps its ownership.
    if (g_sio_port.active_device == sio::kDevPad) g_sio_port.active_device = sio::kDevNone;
    if (s_pad.type != kDigital) {
        s_pad.jog_last = 0;
        s_pad.jog_cmd = s_pad.jog_strength = 0;
    }
    s_pad.type = kDigital;
    std::memset(s_pad.stick, 0x80, sizeof s_pad.stick);
    s_pad.buttons = 0xFFFF;
    s_pad.supports_config = 1;
    s_pad.analog_device = kAnalog;
    std::memset(s_pad.rumble_map, 0xFF, sizeof s_pad.rumble_map);
    s_pad.connected |= 1;
    s_pad.in_config = 0;
    s_pad.locked = 0;
    s_pad.rumble_small = s_pad.rumble_large = 0;
    s_pad.type_req = -1;
}

} // extern "C"
