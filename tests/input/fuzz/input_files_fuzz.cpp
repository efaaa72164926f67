// Fuzz target: the input files a user edits. The first byte chooses the reader (0 input.ini,
// 1 keybinds.ini, 2 config.ini's KeyMap section, 3 one source list); the rest is the file. After
// each read the tables must still hold what their readers promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "input.h"

namespace fs = std::filesystem;

namespace {

// libFuzzer takes the abort as a crash and keeps the input that led to it, so a broken rule is
// reported like a memory error.
[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "input_files fuzz: %s\n", what);
    std::abort();
}

// One folder per process, removed at exit.
const fs::path &folder() {
    // The path is allocated and never deleted, so the exit handler below can still read it
    // whatever order statics are destroyed in.
    static const fs::path &dir = *[] {
        std::string tmpl = (fs::temp_directory_path() / "psx-input-fuzz-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so tmpl holds the created folder
        // afterwards.
        if (!mkdtemp(tmpl.data())) std::abort();
        return new fs::path(tmpl);
    }();
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    // The error_code form keeps a failed removal from throwing
                                    // during exit.
                                    fs::remove_all(folder(), ec);
                                }) == 0;
    (void)cleanup;
    return dir;
}

void check_sources(const ControllerMap &m) {
    for (const PsxButtonMap &e : m)
        for (const ControllerSource &s : e.sources) {
            if (s.kind < CONTROLLER_SOURCE_BUTTON || s.kind > CONTROLLER_SOURCE_AXIS_NEG)
                broken("a source of no kind");
            // The limit depends on the kind: index 6 passes for a button but aborts for an axis
            // direction.
            if (s.kind == CONTROLLER_SOURCE_BUTTON ? s.index > 25 : s.index > 5)
                broken("a source out of range");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The size check above makes data[0] readable; a single byte gives an empty file.
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The remainder gives every byte value a reader: 7 % 4 = 3 goes to the source list.
    switch (data[0] % 4) {
    case 0:
        input_config_parse(text);
        if (controller_deadzone < 0 || controller_deadzone > 32767) broken("deadzone out of range");
        check_sources(controller_map);
        break;
    case 1: {
        {
            // The inner scope closes the stream, so the whole text is on disk before
            // psx_keybinds_init runs; trunc drops the previous input's file.
            std::ofstream f(folder() / "keybinds.ini", std::ios::binary | std::ios::trunc);
            f << text;
        }
        std::fflush(stdout);
        psx_keybinds_reset_all_for_test();
        psx_keybinds_init((folder().string() + "/").c_str());
        for (int slot = 1; slot <= 5; ++slot)
            for (int i = 0; i < 24; ++i) {
                const int a = psx_keybinds_get_button(slot, i), b = psx_keybinds_get_button_alt(slot, i);
                if (a < 0 || a > 517 || b < 0 || b > 517) broken("a control out of range");
            }
        break;
    }
    case 2: {
        // Passed as a C string, the text ends at its first zero byte here.
        host_keymap_load_text_for_test(text.c_str());
        char label[32];
        // A label may have at most 31 characters, leaving one byte for the terminator.
        for (int a = 0; a < HOST_ACTION_COUNT; ++a)
            if (std::string(host_keymap_label(a, label, sizeof label)).size() >= sizeof label)
                broken("label overrun");
        break;
    }
    default:
        for (const ControllerSource &s : parse_source_list(text))
            if (s.kind == CONTROLLER_SOURCE_NONE) broken("an empty source kept");
        break;
    }
    return 0;
}
