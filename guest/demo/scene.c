/* The 3D object: a textured cube lit by one light, turned by a rotation matrix the CPU builds.
 * Per face the GTE projects three corners (RTPT), culls the back faces (NCLIP), averages their
 * depths for the ordering table (AVSZ3), lights the face's normal (NCCS), whose result word is
 * the packet's colour and command at once, and projects the fourth corner (RTPS). The screen
 * coordinates go from the GTE straight into the packet (SWC2), as games store them. */
#include "demo.h"
#include "gte.h"

#define HALF 90                           /* half the edge length */
#define TEX_PAGE ((TEX_X / 64) | 2u << 7) /* 15-bit texels */

/* Sine of a quarter turn in 64 steps, 4.12. */
static const int16_t k_quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

int isin(int a) {
    a &= 255;
    if (a < 64) return k_quarter_sine[a];
    if (a < 128) return k_quarter_sine[128 - a];
    if (a < 192) return -k_quarter_sine[a - 128];
    return -k_quarter_sine[256 - a];
}

int icos(int a) { return isin(a + 64); }

/* Each face as seen from outside: its normal, then the corners top left, top right, bottom
 * left, bottom right (the GPU's order for a quad; y grows downwards). */
typedef struct Face {
    int16_t n[3];
    int16_t v[4][3];
} Face;

static Face s_faces[6];

static void make_face(Face *f, int nx, int ny, int nz, int rx, int ry, int rz, int dx, int dy, int dz) {
    static const int sr[4] = {-1, 1, -1, 1}, sd[4] = {-1, -1, 1, 1};
    f->n[0] = (int16_t)(nx * 4096);
    f->n[1] = (int16_t)(ny * 4096);
    f->n[2] = (int16_t)(nz * 4096);
    for (int k = 0; k < 4; ++k) {
        f->v[k][0] = (int16_t)(HALF * (nx + sr[k] * rx + sd[k] * dx));
        f->v[k][1] = (int16_t)(HALF * (ny + sr[k] * ry + sd[k] * dy));
        f->v[k][2] = (int16_t)(HALF * (nz + sr[k] * rz + sd[k] * dz));
    }
}

void scene_init(void) {
    /* right x down = -normal, so that every face winds the same way seen from outside */
    make_face(&s_faces[0], 0, 0, -1, 1, 0, 0, 0, 1, 0);
    make_face(&s_faces[1], 0, 0, 1, -1, 0, 0, 0, 1, 0);
    make_face(&s_faces[2], 1, 0, 0, 0, 0, 1, 0, 1, 0);
    make_face(&s_faces[3], -1, 0, 0, 0, 0, -1, 0, 1, 0);
    make_face(&s_faces[4], 0, 1, 0, 1, 0, 0, 0, 0, 1);
    make_face(&s_faces[5], 0, -1, 0, 1, 0, 0, 0, 0, -1);

    GTE_CTC2(160 << 16, 24);                /* OFX: the screen's centre, 16.16 */
    GTE_CTC2(120 << 16, 25);                /* OFY */
    GTE_CTC2(240, 26);                      /* H: the projection distance */
    GTE_CTC2(4096 / 3 * OT_LEN / 2048, 29); /* ZSF3: depths up to 2048 span the table */
    GTE_CTC2(0x500, 13);                    /* ambient light */
    GTE_CTC2(0x500, 14);
    GTE_CTC2(0x680, 15);
    GTE_CTC2(gte_pair(0xE00, 0), 16); /* the light's colour: column 1 of the colour matrix */
    GTE_CTC2(gte_pair(0, 0xD80), 17);
    GTE_CTC2(gte_pair(0, 0), 18);
    GTE_CTC2(gte_pair(0xB00, 0), 19);
    GTE_CTC2(0, 20);
}

/* 4.12 products. */
static int mul(int a, int b) { return (a * b) >> 12; }

void scene_draw(int yaw, int pitch, int x, int y, int z) {
    const int cy = icos(yaw), sy = isin(yaw), cp = icos(pitch), sp = isin(pitch);
    /* R = Ry(yaw) Rx(pitch) */
    const int r[3][3] = {
        {cy, mul(sy, sp), mul(sy, cp)},
        {0, cp, -sp},
        {-sy, mul(cy, sp), mul(cy, cp)},
    };
    GTE_CTC2(gte_pair(r[0][0], r[0][1]), 0);
    GTE_CTC2(gte_pair(r[0][2], r[1][0]), 1);
    GTE_CTC2(gte_pair(r[1][1], r[1][2]), 2);
    GTE_CTC2(gte_pair(r[2][0], r[2][1]), 3);
    GTE_CTC2(r[2][2], 4);
    GTE_CTC2(x, 5);
    GTE_CTC2(y, 6);
    GTE_CTC2(z, 7);
    /* The light, from the upper left and in front, turned into the object's frame: L R. */
    static const int light[3] = {-1773, -2364, -2955};
    int l[3];
    for (int j = 0; j < 3; ++j)
        l[j] = mul(light[0], r[0][j]) + mul(light[1], r[1][j]) + mul(light[2], r[2][j]);
    GTE_CTC2(gte_pair(l[0], l[1]), 8);
    GTE_CTC2(gte_pair(l[2], 0), 9);
    GTE_CTC2(0, 10);
    GTE_CTC2(0, 11);
    GTE_CTC2(0, 12);

    for (int i = 0; i < 6; ++i) {
        const Face *f = &s_faces[i];
        GTE_MTC2(gte_pair(f->v[0][0], f->v[0][1]), 0);
        GTE_MTC2(f->v[0][2], 1);
        GTE_MTC2(gte_pair(f->v[1][0], f->v[1][1]), 2);
        GTE_MTC2(f->v[1][2], 3);
        GTE_MTC2(gte_pair(f->v[2][0], f->v[2][1]), 4);
        GTE_MTC2(f->v[2][2], 5);
        GTE_RTPT();
        GTE_NCLIP();
        int32_t facing;
        GTE_MFC2(facing, 24);
        if (facing <= 0) continue;
        GTE_AVSZ3();
        uint32_t otz;
        GTE_MFC2(otz, 7);
        if (otz < OT_MODE + 1) otz = OT_MODE + 1;
        GTE_MTC2(gte_pair(f->n[0], f->n[1]), 0);
        GTE_MTC2(f->n[2], 1);
        GTE_MTC2(0x2C808080u, 6); /* RGBC: textured quad, neutral colour */
        GTE_NCCS();
        uint32_t *p = gfx_prim(9, otz);
        if (!p) return;
        GTE_SWC2(22, &p[0]);
        GTE_SWC2(12, &p[1]);
        p[2] = (uint32_t)((CLUT_Y << 6) | (CLUT_X >> 4)) << 16;
        GTE_SWC2(13, &p[3]);
        p[4] = (uint32_t)TEX_PAGE << 16 | 63u;
        GTE_SWC2(14, &p[5]);
        p[6] = 63u << 8;
        GTE_MTC2(gte_pair(f->v[3][0], f->v[3][1]), 0);
        GTE_MTC2(f->v[3][2], 1);
        GTE_RTPS();
        GTE_SWC2(14, &p[7]);
        p[8] = 63u << 8 | 63u;
    }
}
