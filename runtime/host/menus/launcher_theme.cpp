// The theme table the menu renderers and the launcher's views colour themselves from, and the
// match of a console name against it. Themes differ only in their thirteen main colours and in
// whether the launcher draws scanlines; the extra colours and the metrics are shared.
#include "launcher_theme.h"

namespace {

// Channels run from 0 to 1. There is no alpha here; opaque() adds it.
struct Rgb {
    float r, g, b;
};

// window_bg, window_bg_alt, panel, hover, button, header, border, accent, accent_active,
// on_accent, highlight, text, text_dim.
struct ThemeColors {
    // The order above is a contract with the colors array in launcher_theme_by_name, which pairs
    // entries by index alone. Swapping two on one side only would still compile and colour the
    // wrong parts.
    Rgb c[13];
    int scanlines;
};

// The values are row numbers of s_themes, so a new theme needs its enumerator and its row at the
// same position.
enum Theme { kDefault, kPs, kGba, kNds, kN64, kNes, kGbc, kGb, kGenesis };

// One row per Theme enumerator, in the same order. The array takes its length from the rows, so a
// missing row is not reported and would be read past the end.
const ThemeColors s_themes[] = {
    // default
    {{{0.039f, 0.051f, 0.086f},
      {0.071f, 0.09f, 0.145f},
      {0.078f, 0.102f, 0.157f},
      {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f},
      {0.145f, 0.188f, 0.278f},
      {0.169f, 0.208f, 0.314f},
      {0.604f, 0.361f, 1.0f},
      {0.431f, 0.247f, 0.812f},
      {1.0f, 1.0f, 1.0f},
      {0.604f, 0.361f, 1.0f},
      {0.925f, 0.933f, 0.965f},
      {0.529f, 0.565f, 0.659f}},
     1},
    // ps
    {{{0.039f, 0.047f, 0.078f},
      {0.063f, 0.078f, 0.122f},
      {0.071f, 0.094f, 0.149f},
      {0.11f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.18f},
      {0.129f, 0.176f, 0.271f},
      {0.157f, 0.196f, 0.282f},
      {0.18f, 0.49f, 1.0f},
      {0.102f, 0.353f, 0.839f},
      {1.0f, 1.0f, 1.0f},
      {0.18f, 0.49f, 1.0f},
      {0.91f, 0.925f, 0.961f},
      {0.494f, 0.541f, 0.639f}},
     0},
    // gba
    {{{0.047f, 0.043f, 0.09f},
      {0.082f, 0.075f, 0.145f},
      {0.094f, 0.086f, 0.165f},
      {0.145f, 0.133f, 0.247f},
      {0.118f, 0.11f, 0.2f},
      {0.161f, 0.149f, 0.271f},
      {0.204f, 0.188f, 0.325f},
      {0.463f, 0.427f, 0.945f},
      {0.325f, 0.29f, 0.741f},
      {1.0f, 1.0f, 1.0f},
      {0.463f, 0.427f, 0.945f},
      {0.922f, 0.918f, 0.957f},
      {0.525f, 0.51f, 0.647f}},
     0},
    // nds
    {{{0.035f, 0.043f, 0.055f},
      {0.059f, 0.071f, 0.086f},
      {0.075f, 0.086f, 0.102f},
      {0.114f, 0.133f, 0.157f},
      {0.094f, 0.11f, 0.129f},
      {0.133f, 0.165f, 0.192f},
      {0.204f, 0.235f, 0.267f},
      {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f},
      {0.02f, 0.043f, 0.055f},
      {0.329f, 0.573f, 0.929f},
      {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
    // n64
    {{{0.075f, 0.078f, 0.086f},
      {0.106f, 0.11f, 0.122f},
      {0.098f, 0.102f, 0.114f},
      {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f},
      {0.176f, 0.184f, 0.204f},
      {0.204f, 0.212f, 0.235f},
      {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f},
      {1.0f, 1.0f, 1.0f},
      {0.204f, 0.451f, 0.878f},
      {0.929f, 0.933f, 0.945f},
      {0.541f, 0.557f, 0.596f}},
     0},
    // nes
    {{{0.051f, 0.055f, 0.063f},
      {0.086f, 0.094f, 0.106f},
      {0.098f, 0.106f, 0.118f},
      {0.149f, 0.161f, 0.18f},
      {0.125f, 0.137f, 0.153f},
      {0.173f, 0.188f, 0.212f},
      {0.2f, 0.216f, 0.239f},
      {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.09f},
      {1.0f, 1.0f, 1.0f},
      {0.898f, 0.196f, 0.153f},
      {0.925f, 0.925f, 0.933f},
      {0.541f, 0.557f, 0.588f}},
     1},
    // gbc
    {{{0.055f, 0.039f, 0.063f},
      {0.09f, 0.063f, 0.102f},
      {0.102f, 0.071f, 0.114f},
      {0.157f, 0.106f, 0.176f},
      {0.129f, 0.09f, 0.145f},
      {0.18f, 0.125f, 0.204f},
      {0.235f, 0.161f, 0.263f},
      {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f},
      {1.0f, 1.0f, 1.0f},
      {0.604f, 0.361f, 1.0f},
      {0.937f, 0.918f, 0.945f},
      {0.596f, 0.541f, 0.62f}},
     0},
    // gb
    {{{0.043f, 0.055f, 0.031f},
      {0.071f, 0.09f, 0.051f},
      {0.082f, 0.102f, 0.059f},
      {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f},
      {0.141f, 0.176f, 0.098f},
      {0.18f, 0.22f, 0.125f},
      {0.545f, 0.675f, 0.059f},
      {0.376f, 0.51f, 0.098f},
      {0.043f, 0.055f, 0.031f},
      {0.604f, 0.361f, 1.0f},
      {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    // genesis
    {{{0.035f, 0.047f, 0.075f},
      {0.059f, 0.082f, 0.129f},
      {0.067f, 0.094f, 0.149f},
      {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f},
      {0.122f, 0.173f, 0.263f},
      {0.149f, 0.204f, 0.298f},
      {0.09f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f},
      {1.0f, 1.0f, 1.0f},
      {0.09f, 0.635f, 0.902f},
      {0.914f, 0.929f, 0.961f},
      {0.498f, 0.545f, 0.643f}},
     1},
};

// Changes only A to Z, independent of the locale; bytes of 128 and above pass through unchanged.
int lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Letters compare without case; digits and everything else exactly.
bool begins_with(const char *name, const char *prefix) {
    // The prefix has to be written in lower case, as only the name is folded. A name that ends
    // early stops the loop, since its terminator differs from the prefix letter: "g" against "gb"
    // fails at the second character without reading further.
    for (; *prefix; ++name, ++prefix)
        if (lower_ascii(static_cast<unsigned char>(*name)) != *prefix) return false;
    return true;
}

// Picks the theme by the start of the name, so what follows the prefix does not matter: "PSX"
// gives kPs and "GBA SP" gives kGba, while "Nintendo 64" matches no prefix and gets the default.
// Null gets the default too.
Theme match(const char *name) {
    if (!name) return kDefault;
    // Every known prefix starts with g, n or p in either case.
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // A quick way out, not the full test: 'G' to 'p' spans both cases of the three letters and
    // much else besides, which the comparisons below settle. It also turns away the empty name,
    // whose first byte is 0. A new prefix with a first letter outside this span would need it
    // widened.
    if (first < 'G' || first > 'p') return kDefault;
    if (begins_with(name, "ps")) return kPs;
    if (begins_with(name, "gba")) return kGba;
    if (begins_with(name, "nds")) return kNds;
    if (begins_with(name, "n64")) return kN64;
    if (begins_with(name, "nes")) return kNes;
    if (begins_with(name, "gbc")) return kGbc;
    if (begins_with(name, "gb")) return kGb; // gba and gbc are taken above
    if (begins_with(name, "ge")) return kGenesis;
    return kDefault;
}

LauncherColor opaque(Rgb c) { return {c.r, c.g, c.b, 1.0f}; }

} // namespace

// Returns a complete theme by value for whatever name it gets, so callers need not handle an
// unknown one.
extern "C" LauncherTheme launcher_theme_by_name(const char *name) {
    const ThemeColors &t = s_themes[match(name)];
    LauncherTheme out{};
    // Pointers to the fields of out, listed in the order of ThemeColors::c.
    LauncherColor *colors[] = {&out.window_bg,     &out.window_bg_alt, &out.panel,     &out.hover,
                               &out.button,        &out.header,        &out.border,    &out.accent,
                               &out.accent_active, &out.on_accent,     &out.highlight, &out.text,
                               &out.text_dim};
    // The count must equal both the length of c and the number of pointers above.
    for (int i = 0; i < 13; ++i)
        *colors[i] = opaque(t.c[i]);
    out.green = {0.275f, 0.89f, 0.608f, 1.0f};
    out.orange = {0.961f, 0.698f, 0.235f, 1.0f};
    out.cyan = {0.22f, 0.882f, 0.902f, 1.0f};
    // Black at 18 percent opacity. It is filled in for each theme, and the scanlines flag below
    // tells whether the lines are wanted.
    out.scanline = {0.0f, 0.0f, 0.0f, 0.18f};
    out.spacing_small = 4.0f;
    out.item_spacing = 8.0f;
    out.text_inset = 16.0f;
    out.window_padding = 24.0f;
    out.frame_rounding = 6.0f;
    out.window_rounding = 14.0f;
    out.row_height = 44.0f;
    out.launcher_metric_1 = 18.0f;
    out.launcher_metric_2 = 34.0f;
    out.launcher_metric_3 = 13.0f;
    out.launcher_metric_4 = 2.5f;
    // The flag comes from the theme's row, unlike the metrics above, which are the same for all.
    out.scanlines = t.scanlines;
    return out;
}
