// Player 1 as start-up configures it: the device kind from the settings' device text, the
// controller mode and deadzone, and the pad on port 1 that the serial port answers with. A
// headless run samples no device: the frame loop keeps both pads idle.
#include <algorithm>
#include <cctype>
#include <string>

#include "host.h"
#include "sio.h"

PlayerDevice player_device_from_text(const std::string &text, std::string *guid) {
    std::string t = text;
    const size_t a = t.find_first_not_of(" \t\r\n");
    t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (guid) guid->clear();
    if (t.empty() || t == "none") return PlayerDevice::none;
    if (t == "keyboard") return PlayerDevice::keyboard;
    if (t != "auto" && t != "gamepad" && t != "controller" && guid) *guid = t.substr(0, 39);
    return PlayerDevice::gamepad;
}

int effective_player_mode_for_sio(const PlayerInput &p) {
    return sio_pad_on_multitap(0) && !sio_get_multitap_analog() ? 2 : p.pad_mode;
}

void configure_player_one(const std::string &device, int mode, int deadzone) {
    PlayerInput &p = g_players[0];
    p.pad_mode = mode;
    p.deadzone = deadzone < 0 ? 0 : deadzone > 32767 ? 32767 : deadzone;
    p.device = player_device_from_text(device, &p.guid);
    sio_set_pad_connected(0, p.device != PlayerDevice::none);
    const int sio_mode = effective_player_mode_for_sio(p);
    sio_set_pad_analog(0, sio_mode == 1, 128, 128, 128, 128);
    sio_set_pad_config_capable(0, sio_mode != 2);
}
