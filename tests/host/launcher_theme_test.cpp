// The menu themes: the colour table of all nine themes (written here colour by colour, across the
// themes), the fields every theme shares, and the match of console names to themes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher_theme.h"

namespace {

// The position in this list is the theme's index everywhere below: the nine strings of a ColorRow,
// kScanlines and the selecting names of the first test follow the same order, and theme_index()
// returns it. A theme added or moved here has to be added or moved in all of them, or colours are
// compared with another theme's.
const char *const kThemes[] = {"default", "ps", "gba", "nds", "n64", "nes", "gbc", "gb", "genesis"};

// One colour of every theme, red green blue, in the order of kThemes.
struct ColorRow {
    const char *name;
    // A pointer to member, so one loop can read any colour as theme.*row.field and a new colour
    // needs only a new row.
    LauncherColor LauncherTheme::*field;
    // Three decimals parsed with sscanf. Alpha is not written here: both users of the table
    // require it to be 1.
    const char *rgb[9];
};

// No single row tells the themes apart: highlight is 0.604 0.361 1 for default, gbc and gb, and
// on_accent is white for seven themes. That is why theme_index() compares the whole table.
const ColorRow kColors[] = {
    {"window_bg",
     &LauncherTheme::window_bg,
     {"0.039 0.051 0.086", "0.039 0.047 0.078", "0.047 0.043 0.09", "0.035 0.043 0.055", "0.075 0.078 0.086",
      "0.051 0.055 0.063", "0.055 0.039 0.063", "0.043 0.055 0.031", "0.035 0.047 0.075"}},
    {"window_bg_alt",
     &LauncherTheme::window_bg_alt,
     {"0.071 0.09 0.145", "0.063 0.078 0.122", "0.082 0.075 0.145", "0.059 0.071 0.086", "0.106 0.11 0.122",
      "0.086 0.094 0.106", "0.09 0.063 0.102", "0.071 0.09 0.051", "0.059 0.082 0.129"}},
    {"panel",
     &LauncherTheme::panel,
     {"0.078 0.102 0.157", "0.071 0.094 0.149", "0.094 0.086 0.165", "0.075 0.086 0.102", "0.098 0.102 0.114",
      "0.098 0.106 0.118", "0.102 0.071 0.114", "0.082 0.102 0.059", "0.067 0.094 0.149"}},
    {"hover",
     &LauncherTheme::hover,
     {"0.125 0.165 0.243", "0.11 0.153 0.251", "0.145 0.133 0.247", "0.114 0.133 0.157", "0.145 0.153 0.169",
      "0.149 0.161 0.18", "0.157 0.106 0.176", "0.122 0.153 0.086", "0.106 0.153 0.235"}},
    {"button",
     &LauncherTheme::button,
     {"0.106 0.137 0.208", "0.086 0.114 0.18", "0.118 0.11 0.2", "0.094 0.11 0.129", "0.125 0.129 0.145",
      "0.125 0.137 0.153", "0.129 0.09 0.145", "0.098 0.125 0.071", "0.082 0.114 0.176"}},
    {"header",
     &LauncherTheme::header,
     {"0.145 0.188 0.278", "0.129 0.176 0.271", "0.161 0.149 0.271", "0.133 0.165 0.192", "0.176 0.184 0.204",
      "0.173 0.188 0.212", "0.18 0.125 0.204", "0.141 0.176 0.098", "0.122 0.173 0.263"}},
    {"border",
     &LauncherTheme::border,
     {"0.169 0.208 0.314", "0.157 0.196 0.282", "0.204 0.188 0.325", "0.204 0.235 0.267", "0.204 0.212 0.235",
      "0.2 0.216 0.239", "0.235 0.161 0.263", "0.18 0.22 0.125", "0.149 0.204 0.298"}},
    {"accent",
     &LauncherTheme::accent,
     {"0.604 0.361 1", "0.18 0.49 1", "0.463 0.427 0.945", "0.078 0.788 0.886", "0.878 0.227 0.184",
      "0.898 0.196 0.153", "0.859 0.239 0.616", "0.545 0.675 0.059", "0.09 0.635 0.902"}},
    {"accent_active",
     &LauncherTheme::accent_active,
     {"0.431 0.247 0.812", "0.102 0.353 0.839", "0.325 0.29 0.741", "0.047 0.553 0.667", "0.686 0.145 0.114",
      "0.659 0.118 0.09", "0.643 0.157 0.451", "0.376 0.51 0.098", "0.055 0.451 0.702"}},
    {"on_accent",
     &LauncherTheme::on_accent,
     {"1 1 1", "1 1 1", "1 1 1", "0.02 0.043 0.055", "1 1 1", "1 1 1", "1 1 1", "0.043 0.055 0.031",
      "1 1 1"}},
    {"highlight",
     &LauncherTheme::highlight,
     {"0.604 0.361 1", "0.18 0.49 1", "0.463 0.427 0.945", "0.329 0.573 0.929", "0.204 0.451 0.878",
      "0.898 0.196 0.153", "0.604 0.361 1", "0.604 0.361 1", "0.09 0.635 0.902"}},
    {"text",
     &LauncherTheme::text,
     {"0.925 0.933 0.965", "0.91 0.925 0.961", "0.922 0.918 0.957", "0.925 0.941 0.957", "0.929 0.933 0.945",
      "0.925 0.925 0.933", "0.937 0.918 0.945", "0.914 0.929 0.878", "0.914 0.929 0.961"}},
    {"text_dim",
     &LauncherTheme::text_dim,
     {"0.529 0.565 0.659", "0.494 0.541 0.639", "0.525 0.51 0.647", "0.557 0.596 0.639", "0.541 0.557 0.596",
      "0.541 0.557 0.588", "0.596 0.541 0.62", "0.545 0.573 0.475", "0.498 0.545 0.643"}},
};

// Set for default, nes and genesis, by position in kThemes.
const int kScanlines[9] = {1, 0, 0, 0, 0, 1, 0, 0, 1};

// The theme whose every colour of the table and whose scanlines flag match, as the index into
// kThemes; -1 for none.
int theme_index(const LauncherTheme &t) {
    for (int i = 0; i < 9; ++i) {
        bool all = t.scanlines == kScanlines[i];
        for (const ColorRow &row : kColors) {
            // Started at -1, which no row holds, so a string that fails to parse can't match by
            // leftover values. The parse count is not checked here; the table test asserts it for
            // each row.
            float r = -1, g = -1, b = -1;
            std::sscanf(row.rgb[i], "%f %f %f", &r, &g, &b);
            const LauncherColor &c = t.*row.field;
            // Exact float equality, stricter than expect_color(): it holds when the theme's
            // constant and the parsed decimal round to the same float. One differing channel rules
            // the theme out.
            all = all && c.r == r && c.g == g && c.b == b && c.a == 1.0f;
        }
        if (all) return i;
    }
    return -1;
}

void expect_color(const LauncherColor &got, float r, float g, float b, float a, const std::string &what) {
    // EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place, and the EXPECT form
    // goes on after a failure, so one run reports every wrong channel under its label.
    EXPECT_FLOAT_EQ(got.r, r) << what;
    EXPECT_FLOAT_EQ(got.g, g) << what;
    EXPECT_FLOAT_EQ(got.b, b) << what;
    EXPECT_FLOAT_EQ(got.a, a) << what;
}

TEST(LauncherTheme, ColourTableOfEveryTheme) {
    // Names that select each theme (the default by a name no theme takes).
    const char *select[9] = {"zzz", "ps", "gba", "nds", "n64", "nes", "gbc", "gb", "genesis"};
    for (int t = 0; t < 9; ++t) {
        const LauncherTheme theme = launcher_theme_by_name(select[t]);
        for (const ColorRow &row : kColors) {
            float r = -1, g = -1, b = -1;
            // A malformed row is a mistake in the table, not in the theme, so it ends the test
            // before the -1 values are compared.
            ASSERT_EQ(std::sscanf(row.rgb[t], "%f %f %f", &r, &g, &b), 3);
            expect_color(theme.*row.field, r, g, b, 1.0f, std::string(kThemes[t]) + "." + row.name);
        }
        // The same in every theme.
        expect_color(theme.green, 0.275f, 0.89f, 0.608f, 1.0f, kThemes[t]);
        expect_color(theme.orange, 0.961f, 0.698f, 0.235f, 1.0f, kThemes[t]);
        expect_color(theme.cyan, 0.22f, 0.882f, 0.902f, 1.0f, kThemes[t]);
        expect_color(theme.scanline, 0.0f, 0.0f, 0.0f, 0.18f, kThemes[t]);
        // Paired with want by position: the eleven entries of both arrays must keep the same
        // order, e.g. row_height is the seventh and is compared with 44.
        const float metrics[] = {theme.spacing_small,     theme.item_spacing,      theme.text_inset,
                                 theme.window_padding,    theme.frame_rounding,    theme.window_rounding,
                                 theme.row_height,        theme.launcher_metric_1, theme.launcher_metric_2,
                                 theme.launcher_metric_3, theme.launcher_metric_4};
        const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
        for (int m = 0; m < 11; ++m)
            EXPECT_EQ(metrics[m], want[m]) << kThemes[t] << " metric " << m;
        EXPECT_EQ(theme.scanlines, kScanlines[t]) << kThemes[t];
    }
}

TEST(LauncherTheme, NamesMatchOnTheirFirstCharacters) {
    // Named so that the c_str() in the cases stays valid through the loop. The hex escape ends at
    // "p", which is no hex digit, so "psx" follows the two high bytes and still must not select
    // ps.
    const std::string high = "\xC3\xA9psx"; // a first byte above 127
    // The pairs mark where a match begins and ends: "PS2" and "Ps" show that case is ignored,
    // "gbx" falls to gb while "gbcolor" has the third letter for gbc, "GE" is enough for genesis
    // but "game" is not, and "xps" shows that the match starts at the first character.
    const struct {
        const char *name;
        const char *theme;
    } cases[] = {
        {"psx", "ps"},
        {"PS2", "ps"},
        {"ps", "ps"},
        {"p", "default"},
        {"Ps", "ps"},
        {"GBA", "gba"},
        {"gbx", "gb"},
        {"gb", "gb"},
        {"GBC", "gbc"},
        {"gbcolor", "gbc"},
        {"game", "default"},
        {"N64", "n64"},
        {"n6x", "default"},
        {"nes", "nes"},
        {"NES", "nes"},
        {"NDS", "nds"},
        {"gbc", "gbc"},
        {"genesis", "genesis"},
        {"gen", "genesis"},
        {"GE", "genesis"},
        {"", "default"},
        {nullptr, "default"},
        {high.c_str(), "default"},
        {"xps", "default"},
        {"Fps", "default"},
        {"q", "default"},
    };
    for (const auto &k : cases) {
        const LauncherTheme t = launcher_theme_by_name(k.name);
        const int index = theme_index(t);
        // Fatal on purpose: with -1 the next line would read before the start of kThemes.
        ASSERT_GE(index, 0) << (k.name ? k.name : "(null)");
        EXPECT_STREQ(kThemes[index], k.theme) << (k.name ? k.name : "(null)");
    }
}

} // namespace
