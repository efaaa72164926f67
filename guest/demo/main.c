/* The demo title: loads its assets from the disc through the BIOS's file functions, plays the opening movie
 * over the CD-DA jingle, then shows a lit, textured cube turning over a shaded background with an additive
 * lamp, sprites and text, with music on the SPU and a spoken line streamed as XA audio. A counter of boots
 * lives on the memory card. Without pad input the cube follows a fixed script, so a run without a player is
 * the same every time; the argument of the BOOT line (kept at 0x180) may give a number of frames after which
 * the demo stops. */
#include <stdio.h>

#include "assets.h"
#include "demo.h"
#include "hw.h"
#include "psx/bios.h"
#include "psx/kernel.h"
#include "services.h"

#define BOOT_ARG ((const char *)0x80000180u)
#define CARD_NAME "BEVELK-00001DEMO"
#define CARD_TITLE "VELKAROTH DEMO"
#define CARD_MAGIC 0x31434456u /* "VDC1" */
#define MOVIE_HOLD 3           /* frames each movie picture is shown */
#define SAVE_AT 30             /* scene frame of the card save */

/* Pad buttons (active high). */
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u

static uint8_t s_samples[SAMPLES_MAX];
static uint8_t s_movie[MOVIE_MAX_BYTES];
static uint16_t s_texture[TEX_SIZE * TEX_SIZE];
static uint8_t s_atlas[ATLAS_BYTES];

static uint32_t s_stop_after; /* 0: run on */
static uint32_t s_boots;
static uint32_t s_voice_lba, s_voice_frames;
static const char *s_status = "";

void demo_fail(const char *what) {
    printf("demo: %s\n", what);
    psx_bios_exit(1);
}

/* The frame count of the BOOT argument: its first decimal number, or 0. */
static uint32_t boot_frames(const char *arg) {
    uint32_t n = 0;
    int i = 0;
    while (i < 127 && arg[i] && (arg[i] < '0' || arg[i] > '9'))
        ++i;
    while (i < 127 && arg[i] >= '0' && arg[i] <= '9')
        n = n * 10 + (uint32_t)(arg[i++] - '0');
    return n;
}

static char *put_uint(char *p, uint32_t v) {
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    *p = 0;
    return p;
}

static char *put_str(char *p, const char *s) {
    while (*s)
        *p++ = *s++;
    *p = 0;
    return p;
}

static uint32_t load(const char *name, void *dst, uint32_t max) {
    const int size = svc_file_load(name, dst, max);
    if (size < 0) {
        printf("demo: cannot load %s\n", name);
        psx_bios_exit(1);
    }
    return (uint32_t)size;
}

static void finish(void) {
    cd_pause();
    printf("demo: stopped after %u frames\n", g_frame);
    psx_bios_exit(0);
}

/* Draws the frame built so far, waits for the blank and runs what happens once a frame. */
static void present(void) {
    gfx_frame_end();
    gfx_vsync();
    snd_tick();
    const int t = cd_poll();
    if (t == CD_INT_END) {
        printf("demo: jingle ended at frame %u\n", g_frame);
        s_status = "";
    }
    if (s_stop_after && g_frame >= s_stop_after) finish();
}

static void load_counter(void) {
    uint32_t data[2];
    if (svc_card_read(CARD_NAME, data, sizeof data) == 0 && data[0] == CARD_MAGIC) s_boots = data[1];
    ++s_boots;
    printf("demo: boot %u\n", s_boots);
}

static void save_counter(void) {
    const uint32_t data[2] = {CARD_MAGIC, s_boots};
    const int r = svc_card_write(CARD_NAME, CARD_TITLE, data, sizeof data);
    printf("demo: card save %s\n", r == 0 ? "done" : "failed");
}

static void loading_screen(void) {
    gfx_frame_begin();
    gfx_text(124, 116, 0x808080u, "LOADING");
    present();
}

static void play_movie(void) {
    snd_cd_input(1);
    cd_play_track(JINGLE_TRACK);
    s_status = "CD-DA";
    printf("demo: movie and jingle at frame %u\n", g_frame);
    for (int n = 0; n < movie_frames(); ++n) {
        movie_decode(n);
        for (int k = 0; k < MOVIE_HOLD; ++k) {
            gfx_frame_begin();
            gfx_movie_quad(movie_width(), movie_height());
            present();
        }
    }
}

typedef struct Pose {
    int yaw, pitch, x, y;
} Pose;

static void scene_frame(uint32_t f, const Pose *pose) {
    char line[48];
    gfx_frame_begin();
    gfx_background(0x401810u, 0x102040u);
    scene_draw(pose->yaw, pose->pitch, pose->x, pose->y, 620);
    gfx_lamp(40, 28, 16, 0x4090B0u);
    for (int i = 0; i < 4; ++i) {
        const int a = (int)f * 2 + i * 64;
        gfx_sprite(144 + (136 * icos(a) >> 12), 104 + (96 * isin(a) >> 12), 0, 0x808080u);
    }
    const int glow = 0x40 + ((0x3F * isin((int)f * 4)) >> 12);
    gfx_sprite(280, 8, 1, (uint32_t)(glow << 16 | glow << 8 | 0x80));
    gfx_text(104, 16, 0x80C0F0u, "VELKAROTH DEMO");
    char *p = put_str(line, "BOOTS ");
    p = put_uint(p, s_boots);
    p = put_str(p, "  FRAME ");
    put_uint(p, g_frame);
    gfx_text(16, 216, 0x808080u, line);
    gfx_text(232, 216, 0xF0C060u, s_status);
    present();
}

int main(void) {
    s_stop_after = boot_frames(BOOT_ARG);
    printf("demo: start, %u frames\n", s_stop_after);
    svc_init();
    gfx_init();
    if (!bios_cd_init()) demo_fail("no CD-ROM drive");
    cd_volume(0x80);
    scene_init();

    load(ATLAS_FILE, s_atlas, sizeof s_atlas);
    gfx_upload(CLUT_X, CLUT_Y, 16, 1, s_atlas);
    gfx_upload(ATLAS_X, ATLAS_Y, ATLAS_W / 4, ATLAS_H, s_atlas + 32);
    loading_screen();
    load(TEX_FILE, s_texture, sizeof s_texture);
    gfx_upload(TEX_X, TEX_Y, TEX_SIZE, TEX_SIZE, s_texture);
    uint32_t size = load(SAMPLES_FILE, s_samples, sizeof s_samples);
    snd_init(s_samples, size);
    size = load(MOVIE_FILE, s_movie, sizeof s_movie);
    if (movie_open(s_movie, size) != 0) demo_fail("bad movie");
    if (svc_file_find(VOICE_FILE, &s_voice_lba, &size) != 0) demo_fail("no voice");
    s_voice_frames = size / 2048 * 60 / 150; /* sectors at double speed */
    load_counter();

    play_movie();

    snd_music_start();
    Pose pose = {0, 0, 0, 0};
    int dx = 0, dy = 0, spin = 0;
    uint32_t voice_start = 0, voice_end = 0;
    for (uint32_t f = 0;; ++f) {
        const uint16_t pad = svc_pad();
        if (pad & PAD_LEFT) dx -= 2;
        if (pad & PAD_RIGHT) dx += 2;
        if (pad & PAD_UP) dy -= 2;
        if (pad & PAD_DOWN) dy += 2;
        if (pad & PAD_CROSS) spin += 1;
        if (pad & PAD_CIRCLE) spin -= 1;
        pose.yaw = (int)f * 2 + spin;
        pose.pitch = 24 + (32 * isin((int)f) >> 12);
        pose.x = (90 * isin((int)f * 3 / 2) >> 12) + dx;
        pose.y = (30 * icos((int)f * 2) >> 12) + dy;
        if (f == SAVE_AT) save_counter();
        if (!voice_start && !*s_status && f > SAVE_AT) {
            cd_xa_start(s_voice_lba, VOICE_XA_FILE, VOICE_XA_CHANNEL);
            voice_start = f;
            voice_end = f + s_voice_frames + 8;
            s_status = "VOICE";
            printf("demo: voice at frame %u\n", g_frame);
        }
        if (voice_start && f == voice_end) {
            cd_pause();
            s_status = "MUSIC";
            printf("demo: voice done at frame %u\n", g_frame);
        }
        scene_frame(f, &pose);
    }
}
