/* What the demo's units share: the screen and VRAM layout, and each unit's entry points. */
#ifndef DEMO_DEMO_H
#define DEMO_DEMO_H

#include <stdint.h>

/* [SECTION] VRAM layout -------------------------------------------------------------------- */
#define SCREEN_W 320
#define SCREEN_H 240
#define BUFFER1_Y 256 /* the second display buffer; the first is at (0, 0) */
#define TEX_X 640     /* the object's 64x64 15-bit texture (texture page 10) */
#define TEX_Y 0
#define ATLAS_X 768 /* the 4-bit atlas: 128x64 texels = 32x64 VRAM pixels (page 12) */
#define ATLAS_Y 0
#define CLUT_X 768 /* the atlas's 16 colours */
#define CLUT_Y 256
#define MOVIE_X 384 /* movie frames, 15-bit (texture page 6, lower half) */
#define MOVIE_Y 256

/* [SECTION] Frames (gfx.c) ---------------------------------------------------------------- */
#define OT_LEN 256
#define OT_TEXT 0 /* nearest: text */
#define OT_SPRITES 1
#define OT_MODE 2           /* the atlas's draw mode, ahead of the 2D layer */
#define OT_FAR (OT_LEN - 1) /* the background */

extern uint32_t g_frame; /* frames presented so far */

void gfx_init(void);
void gfx_upload(int x, int y, int w, int h, const void *pixels); /* w * h even */
void gfx_frame_begin(void);
uint32_t *gfx_prim(uint32_t words, uint32_t z); /* a packet of words after its header, linked at z */
void gfx_frame_end(void);                       /* clears the back buffer and draws the ordering table */
void gfx_vsync(void); /* waits for the vertical blank and shows the finished buffer */
void gfx_text(int x, int y, uint32_t rgb, const char *s);
void gfx_sprite(int x, int y, int index, uint32_t rgb); /* one of the atlas's 32x32 sprites */
void gfx_lamp(int x, int y, int r, uint32_t rgb);       /* an additive diamond before the 2D layer */
void gfx_background(uint32_t top_rgb, uint32_t bottom_rgb);
void gfx_movie_quad(int w, int h); /* the movie frame in VRAM, doubled, centred */

/* [SECTION] The object (scene.c) ---------------------------------------------------------- */
void scene_init(void);
void scene_draw(int yaw, int pitch, int x, int y, int z); /* angles in 1/256 turns */
int isin(int a);                                          /* 4.12 sine of a in 1/256 turns */
int icos(int a);

/* [SECTION] CD audio (stream.c) ---------------------------------------------------------- */
#define CD_INT_DATA 1
#define CD_INT_COMPLETE 2
#define CD_INT_ACK 3
#define CD_INT_END 4
#define CD_INT_ERROR 5

void cd_setmode(uint8_t mode);
void cd_play_track(int track); /* CD-DA with auto-pause: INT4 at the track's end */
void cd_xa_start(uint32_t lba, uint8_t file, uint8_t channel);
void cd_pause(void);
int cd_poll(void);             /* an unsolicited response's type, acknowledged; 0 none */
void cd_volume(uint8_t level); /* drive-side CD audio volume, both channels */

/* [SECTION] Sound (sound.c) ------------------------------------------------------------------ */
void snd_init(const uint8_t *samples, uint32_t size);
void snd_music_start(void);
void snd_tick(void); /* once a frame: the sequencer */
void snd_cd_input(int on);

/* [SECTION] Movie (movie.c) ----------------------------------------------------------------- */
int movie_open(const uint8_t *file, uint32_t size); /* 0 when the file is a movie */
int movie_frames(void);
void movie_decode(int n); /* frame n decoded by the MDEC into VRAM at MOVIE_X/Y */
int movie_width(void);
int movie_height(void);

/* [SECTION] Small helpers (main.c) ---------------------------------------------------------- */
void demo_fail(const char *what); /* prints and exits with status 1 */

#endif
