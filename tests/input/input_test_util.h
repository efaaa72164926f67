// What the input tests share: the fixture files beside the tests, and a scope that puts the
// bindings, the maps and the key map back to their built-in state before and after a test.
#ifndef PSX_TESTS_INPUT_TEST_UTIL_H
#define PSX_TESTS_INPUT_TEST_UTIL_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "input.h"

inline std::filesystem::path input_test_data(const char *name) {
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "tests" / "input" / "data" / name;
}

struct InputTestState {
    InputTestState() { reset(); }
    ~InputTestState() { reset(); }
    static void reset() {
        psx_keybinds_reset_all_for_test();
        input_config_parse("");
        controller_deadzone = 3277;
        host_keymap_forget_for_test();
        host_keyboard_view_clear();
    }
};

#endif
