// Display colour lookup: a table of 32,768 8-bit RGB triples, one per 15-bit VRAM colour, that
// shows the colour as a chosen kind of television would (phosphor primaries, transfer curve,
// gain and black level), converted to sRGB. Kind 0 is the plain 5-to-8-bit expansion.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu.h"

/* entries[i] is the colour of 15-bit value i; passthrough is 1 for the plain expansion. */
struct ColorLut {
    // The index holds red in bits 0 to 4, green in bits 5 to 9 and blue in bits 10 to 14; the
    // triple is stored in R, G, B order.
    u8 rgb[32768][3];
    u8 passthrough;
};

namespace {

// prim holds the x, y chromaticities of red, green and blue. gain scales linear light, and lift is
// the linear level that black is raised to.
struct Kind {
    double prim[3][2];
    double gain, lift;
};

// Indexed by kind. Row 0 is a placeholder that color_lut_create never reads: its zero y values
// would divide by zero in rgb_to_xyz.
const Kind kKinds[4] = {
    {{{0, 0}, {0, 0}, {0, 0}}, 1, 0},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.9, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 0.95, 0.002},
};

/* Columns are the primaries' XYZ scaled so that the matrix maps (1, 1, 1) to the white. */
void rgb_to_xyz(const double prim[3][2], double m[3][3]) {
    // The D65 white point as XYZ with Y = 1, used for source and target alike.
    const double wx = 0.9504559270516716, wy = 1.0, wz = 1.0890577507598784;
    double p[3][3];
    for (int i = 0; i < 3; i++) {
        double x = prim[i][0], y = prim[i][1];
        // Chromaticity to XYZ at Y = 1, so y must not be zero.
        p[0][i] = x / y;
        p[1][i] = 1.0;
        p[2][i] = (1 - x - y) / y;
    }
    // Solve p * s = white for the column scales.
    double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                 p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                 p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    double inv[3][3];
    inv[0][0] = (p[1][1] * p[2][2] - p[1][2] * p[2][1]) / det;
    inv[0][1] = (p[0][2] * p[2][1] - p[0][1] * p[2][2]) / det;
    inv[0][2] = (p[0][1] * p[1][2] - p[0][2] * p[1][1]) / det;
    inv[1][0] = (p[1][2] * p[2][0] - p[1][0] * p[2][2]) / det;
    inv[1][1] = (p[0][0] * p[2][2] - p[0][2] * p[2][0]) / det;
    inv[1][2] = (p[0][2] * p[1][0] - p[0][0] * p[1][2]) / det;
    inv[2][0] = (p[1][0] * p[2][1] - p[1][1] * p[2][0]) / det;
    inv[2][1] = (p[0][1] * p[2][0] - p[0][0] * p[2][1]) / det;
    inv[2][2] = (p[0][0] * p[1][1] - p[0][1] * p[1][0]) / det;
    const double w[3] = {wx, wy, wz};
    for (int i = 0; i < 3; i++) {
        // Row 1 of p is all ones, so s is also this primary's share of white's luminance; the
        // three shares sum to 1.
        double s = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
        for (int r = 0; r < 3; r++)
            m[r][i] = p[r][i] * s;
    }
}

// Adjugate over determinant. o must not be the same array as a, which is still read while o is
// filled.
void invert3(const double a[3][3], double o[3][3]) {
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    o[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    o[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    o[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    o[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    o[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    o[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    o[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    o[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    o[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

// Expects c at or above 0, since only the top is clamped here. Adding 0.5 rounds to nearest: kind
// 1 black arrives as its lift, 0.004, encodes to about 0.0507 and becomes 13.
u8 encode_srgb(double c) {
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    if (c > 1) c = 1;
    return (u8)(int)(c * 255 + 0.5);
}

} // namespace

extern "C" {

// Matches exactly, case included. The position in kNames is the kind, so its order must follow
// kKinds; an unknown name leaves *kind untouched.
int screen_kind_from_name(const char *name, int *kind) {
    if (!name || !kind) return 0;
    static const char *const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; i++)
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = i;
            return 1;
        }
    return 0;
}

ColorLut *color_lut_create(const ColorLutParams *params) {
    ColorLut *lut = (ColorLut *)std::malloc(sizeof(ColorLut));
    if (!lut) return nullptr;
    const int kind = params ? params->kind : 0;
    // Null params count as kind 0 and end here, so the code below may dereference params.
    if (kind < 1 || kind > 3) {
        for (int i = 0; i < 32768; i++) {
            int c[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
            for (int k = 0; k < 3; k++)
                lut->rgb[i][k] = (u8)((c[k] << 3) | (c[k] >> 2));
        }
        lut->passthrough = 1;
        return lut;
    }
    const Kind &K = kKinds[kind];
    double strength = params->strength;
    double exponent;
    if (kind == 3) {
        exponent = 2.35;
    } else {
        // A negative strength picks the kind's default: 0.25 for kind 2, an exponent of 2.5, and 0
        // for kind 1, which gives 2.4. Values above 1 are capped, at 2.8.
        if (strength < 0) strength = kind == 2 ? 0.25 : 0.0;
        exponent = 2.4 + 0.4 * (strength < 1 ? strength : 1);
    }
    static const double kSrgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    static const double kWide[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
    double S[3][3], T[3][3], Ti[3][3], M[3][3];
    rgb_to_xyz(K.prim, S);
    rgb_to_xyz(params->gamut == 1 ? kWide : kSrgb, T);
    invert3(T, Ti);
    // M takes the set's linear RGB through XYZ to the target's linear RGB. Both sides share one
    // white, so each row sums to 1 and greys stay neutral.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            M[r][c] = Ti[r][0] * S[0][c] + Ti[r][1] * S[1][c] + Ti[r][2] * S[2][c];
    // Each channel has just 32 levels, so the costly pow runs once per level instead of three
    // times per table entry.
    double curve[32];
    for (int v = 0; v < 32; v++) {
        double l = std::pow(v / 31.0, exponent) * K.gain;
        curve[v] = l > 1 ? 1 : l;
    }
    for (int i = 0; i < 32768; i++) {
        const double lin[3] = {curve[i & 31], curve[(i >> 5) & 31], curve[(i >> 10) & 31]};
        for (int k = 0; k < 3; k++) {
            double c = M[k][0] * lin[0] + M[k][1] * lin[1] + M[k][2] * lin[2];
            // Colours outside the target gamut come out below 0 or above 1. Clamping before the
            // lift keeps the result between lift and 1, as encode_srgb needs.
            c = c < 0 ? 0 : (c > 1 ? 1 : c);
            c = c * (1 - K.lift) + K.lift;
            lut->rgb[i][k] = encode_srgb(c);
        }
    }
    lut->passthrough = 0;
    return lut;
}

void color_lut_destroy(ColorLut *lut) { std::free(lut); }
int color_lut_is_passthrough(const ColorLut *lut) { return lut && lut->passthrough; }

// Bit 15 is masked off, since it would index past the table. No pointer is checked, so lut and all
// three outputs must be valid.
void color_lut_map555(const ColorLut *lut, u16 colour, u8 *r, u8 *g, u8 *b) {
    const u8 *e = lut->rgb[colour & 0x7FFF];
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

} // extern "C"
