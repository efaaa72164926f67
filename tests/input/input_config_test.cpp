// input.ini: the source-list syntax, the file's sections and keys, the default text written to a
// missing file (compared with a hand-written copy) and an existing file that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/host_test_util.h"
#include "input.h"
#include "input_test_util.h"

namespace {

using S = ControllerSource;
constexpr u32 B = CONTROLLER_SOURCE_BUTTON, P = CONTROLLER_SOURCE_AXIS_POS, N = CONTROLLER_SOURCE_AXIS_NEG;

TEST(input_config, SourceListsFollowTheSyntax) {
    const struct {
        const char *value;
        std::vector<S> want;
    } cases[] = {
        {"a, B ,x,y", {{B, 0}, {B, 1}, {B, 2}, {B, 3}}},
        {"back,view,select,guide,start,menu", {{B, 4}, {B, 4}, {B, 4}, {B, 5}, {B, 6}, {B, 6}}},
        {"leftstick,rightstick", {{B, 7}, {B, 8}}},
        {"lb,l1,leftshoulder,rb,r1,rightshoulder", {{B, 9}, {B, 9}, {B, 9}, {B, 10}, {B, 10}, {B, 10}}},
        {"dpadup,dpdown,dpadleft,dpright", {{B, 11}, {B, 12}, {B, 13}, {B, 14}}},
        {"l2,lt,lefttrigger,r2-,rt", {{P, 4}, {P, 4}, {P, 4}, {N, 5}, {P, 5}}},
        {"leftx", {}}, // a stick axis needs its sign
        {"leftx+,lefty-,rightx-,righty+", {{P, 0}, {N, 1}, {N, 2}, {P, 3}}},
        {"lsup+,lsdown-,rsleft,rsright", {{N, 1}, {P, 1}, {N, 2}, {P, 2}}}, // the suffix is ignored
        {"none, disabled, , nonsense, a", {{B, 0}}},
        {"a+", {{B, 0}}},       // a button ignores the sign
        {"+,-", {}},            // a lone sign is no name
        {"paddle1", {{B, 16}}}, // SDL's own button names
        {"misc1", {{B, 15}}},
        {"+leftx", {{P, 0}}}, // and axis names, which may carry a leading sign
        {"+lefty-", {{N, 1}}},
        {"righty", {}},
        {"dpup,a,dpup", {{B, 11}, {B, 0}, {B, 11}}}, // order and repeats kept
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_source_list(c.value), c.want) << c.value;
}

TEST(input_config, SectionsKeysAndTheDeadzone) {
    input_config_parse("[mapping.03ABCD]\ncross = b\n[mapping]\ncross = x\nsquare = leftx\n"
                       "[MAPPING.03abcd]\ncircle = y\n[controller]\ndeadzone = -5\n");
    EXPECT_EQ(controller_map[4].sources, (std::vector<S>{{B, 2}}));
    EXPECT_TRUE(controller_map[6].sources.empty()); // an empty list empties the entry
    const ControllerMap *m = controller_map_for_guid("03abcd");
    ASSERT_NE(m, nullptr);
    // The device map began as the built-in defaults, not the later [mapping] lines.
    EXPECT_EQ((*m)[4].sources, (std::vector<S>{{B, 1}}));
    EXPECT_EQ((*m)[5].sources, (std::vector<S>{{B, 3}})); // the second section continues it
    EXPECT_EQ((*m)[6].sources, (std::vector<S>{{B, 2}}));
    EXPECT_EQ(controller_deadzone, 0);

    const struct {
        const char *value;
        int want;
    } dz[] = {{"99999", 32767}, {"text", 0}, {"1200", 1200}, {"+7", 7}, {"", 0}};
    for (const auto &c : dz) {
        input_config_parse(std::string("[controller]\ndeadzone = ") + c.value + "\n");
        EXPECT_EQ(controller_deadzone, c.want) << c.value;
    }
    // Comments cut a line; unknown sections and keys change nothing.
    input_config_parse("[mapping]\nup = a ; dpup\n[other]\nup = b\n[mapping]\nbogus = x\n# down = a\n");
    EXPECT_EQ(controller_map[0].sources, (std::vector<S>{{B, 0}}));
    EXPECT_EQ(controller_map[1].sources, (std::vector<S>{{B, 12}}));
    controller_deadzone = 3277;
}

TEST(input_config, EnabledTakesItsWordsAndOffEmptiesEveryMap) {
    input_config_parse("[controller]\nenabled = maybe\n");
    EXPECT_EQ(controller_map[4].sources.size(), 1u);
    input_config_parse("[controller]\nenabled = OFF\n[mapping.77]\ncross = a\n[mapping]\nup = dpup\n");
    for (const PsxButtonMap &e : controller_map)
        EXPECT_TRUE(e.sources.empty()) << e.name;
    ASSERT_NE(controller_map_for_guid("77"), nullptr);
    for (const PsxButtonMap &e : *controller_map_for_guid("77"))
        EXPECT_TRUE(e.sources.empty()) << e.name;
    input_config_parse("[controller]\nenabled = off\nenabled = yes\n");
    EXPECT_EQ(controller_map[0].sources.size(), 1u);
    input_config_parse("");
}

TEST(input_config, AMissingFileIsWrittenWithTheDefaultText) {
    InputTestState state;
    HostTempDir dir;
    input_config_load_dir(dir.path.string());
    const std::string want = host_slurp(input_test_data("input_default.ini"));
    ASSERT_EQ(want.size(), 872u);
    EXPECT_EQ(host_slurp(dir.path / "input.ini"), want);
    // The keyboard bindings land beside it, not in a folder named after the executable.
    EXPECT_EQ(host_slurp(dir.path / "keybinds.ini"), host_slurp(input_test_data("keybinds_default.ini")));
    // Read back, the default text gives the built-in map.
    const ControllerMap before = controller_map;
    input_config_load_dir(dir.path.string());
    for (int i = 0; i < kControllerMapEntries; ++i)
        EXPECT_EQ(controller_map[i].sources, before[i].sources);
}

TEST(input_config, AnExistingFileThatCannotBeReadIsLeftAlone) {
    InputTestState state;
    HostTempDir dir;
    std::filesystem::create_directory(dir.path / "input.ini");
    testing::internal::CaptureStderr();
    input_config_load_dir(dir.path.string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "input.ini"));
    EXPECT_NE(err.find("input.ini cannot be read"), std::string::npos) << err;
    EXPECT_EQ(controller_map[4].sources, (std::vector<S>{{B, 0}}));
}

TEST(input_config, WheelNamesAndDeveloperInput) {
    const struct {
        const char *name;
        int want;
    } names[] = {{"Logitech G29 Driving Force Racing WHEEL", 1},
                 {"LOGITECH g920", 1},
                 {"Fanatec CSL", 1},
                 {"MOZA R5", 1},
                 {"Xbox Controller", 0},
                 {"", 0},
                 {nullptr, 0},
                 {"TX Racing Wheel", 1},
                 {"Thrustmaster T300RS", 1},
                 {"g2", 0}};
    for (const auto &c : names)
        EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.want) << (c.name ? c.name : "null");

    const struct {
        const char *value;
        int want;
    } dev[] = {{" On ", 1}, {"TRUE", 1}, {"yes", 1}, {"1", 1}, {"2", 0}, {"enabled", 0}, {"", 0}};
    for (const auto &c : dev) {
        setenv("PSX_DEV_INPUT", c.value, 1);
        dev_any_input_forget_for_test();
        EXPECT_EQ(dev_any_input_enabled(), c.want) << c.value;
    }
    unsetenv("PSX_DEV_INPUT");
    dev_any_input_forget_for_test();
    EXPECT_EQ(dev_any_input_enabled(), 0);
}

} // namespace
