/* The GPU side of the demo: display set-up, two display buffers, an ordering table cleared by DMA
 * channel 6 and sent by linked-list DMA, packets allocated per frame, VRAM uploads by block DMA,
 * and the 2D layer (text in the atlas's font, sprites, the background, the movie frame). */
#include "demo.h"
#include "hw.h"
#include "services.h"

#define POOL_WORDS 8192

uint32_t g_frame;

static uint32_t s_ot[OT_LEN];
static uint32_t s_pool[POOL_WORDS];
static uint32_t s_pool_used;
static int s_back; /* the buffer being drawn: 0 at y 0, 1 at BUFFER1_Y */
static int s_display_on;

static const uint32_t k_clut = (CLUT_Y << 6) | (CLUT_X >> 4);

static void gp0_wait(void) {
    while (!(GPUSTAT & GPUSTAT_CMD_READY)) {
    }
}

static void dma_wait(int channel) {
    while (DMA_CHCR(channel) & DMA_BUSY) {
    }
}

static int back_y(void) { return s_back ? BUFFER1_Y : 0; }

void gfx_init(void) {
    DMA_DPCR |= 0x08088888u; /* channels 0, 1, 2, 3, 4 and 6 */
    GP1 = 0x00000000u;       /* reset */
    GP1 = 0x08000001u;       /* 320x240, NTSC, 15-bit, not interlaced */
    GP1 = 0x06C60260u;       /* horizontal range: 320 pixels from 260h */
    GP1 = 0x07040010u;       /* vertical range: lines 16..255 */
    GP1 = 0x05000000u;       /* display from (0, 0) */
    GP1 = 0x04000002u;       /* DMA to GP0 */
    gp0_wait();
    GP0 = 0xE1000400u; /* drawing to the displayed area allowed */
    GP0 = 0xE2000000u; /* no texture window */
    GP0 = 0xE6000000u; /* no mask bit */
    s_back = 0;
}

void gfx_upload(int x, int y, int w, int h, const void *pixels) {
    const uint32_t words = (uint32_t)(w * h) / 2;
    gp0_wait();
    GP0 = 0x01000000u; /* clear the command buffer */
    GP0 = 0xA0000000u;
    GP0 = (uint32_t)y << 16 | (uint32_t)x;
    GP0 = (uint32_t)h << 16 | (uint32_t)w;
    const uint32_t *src = (const uint32_t *)pixels;
    if (words % 16 == 0) {
        DMA_MADR(2) = (uint32_t)src;
        DMA_BCR(2) = (words / 16) << 16 | 16u;
        DMA_CHCR(2) = DMA_FROM_RAM_BLOCKS;
        dma_wait(2);
    } else {
        for (uint32_t i = 0; i < words; ++i)
            GP0 = src[i];
    }
}

void gfx_frame_begin(void) {
    DMA_MADR(6) = (uint32_t)&s_ot[OT_LEN - 1];
    DMA_BCR(6) = OT_LEN;
    DMA_CHCR(6) = DMA_OTC;
    dma_wait(6);
    s_pool_used = 0;
}

uint32_t *gfx_prim(uint32_t words, uint32_t z) {
    if (z >= OT_LEN) z = OT_LEN - 1;
    if (s_pool_used + words + 1 > POOL_WORDS) return 0;
    uint32_t *p = &s_pool[s_pool_used];
    s_pool_used += words + 1;
    p[0] = words << 24 | (s_ot[z] & 0x00FFFFFFu);
    s_ot[z] = (s_ot[z] & 0xFF000000u) | ((uint32_t)p & 0x00FFFFFFu);
    return p + 1;
}

void gfx_frame_end(void) {
    const uint32_t y = (uint32_t)back_y();
    uint32_t *mode = gfx_prim(1, OT_MODE);
    if (mode) mode[0] = 0xE1000400u | (ATLAS_X / 64); /* 4-bit atlas page */
    gp0_wait();
    GP0 = 0xE3000000u | y << 10; /* drawing area top left */
    GP0 = 0xE4000000u | (y + SCREEN_H - 1) << 10 | (SCREEN_W - 1);
    GP0 = 0xE5000000u | y << 11; /* offset */
    GP0 = 0x02000000u;           /* clear to black */
    GP0 = y << 16;
    GP0 = (uint32_t)SCREEN_H << 16 | SCREEN_W;
    DMA_MADR(2) = (uint32_t)&s_ot[OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = DMA_LINKED_LIST;
    dma_wait(2);
}

void gfx_vsync(void) {
    svc_vsync();
    GP1 = 0x05000000u | (uint32_t)back_y() << 10;
    if (!s_display_on) {
        GP1 = 0x03000000u;
        s_display_on = 1;
    }
    s_back ^= 1;
    ++g_frame;
}

void gfx_text(int x, int y, uint32_t rgb, const char *s) {
    for (; *s; ++s, x += 8) {
        int c = (unsigned char)*s;
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c <= ' ' || c > 0x5F) continue;
        uint32_t *p = gfx_prim(3, OT_TEXT);
        if (!p) return;
        const uint32_t i = (uint32_t)(c - 0x20);
        p[0] = 0x74000000u | (rgb & 0xFFFFFFu); /* 8x8 textured sprite */
        p[1] = (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
        p[2] = k_clut << 16 | ((i / 16) * 8) << 8 | (i % 16) * 8;
    }
}

void gfx_sprite(int x, int y, int index, uint32_t rgb) {
    uint32_t *p = gfx_prim(4, OT_SPRITES);
    if (!p) return;
    p[0] = 0x64000000u | (rgb & 0xFFFFFFu); /* textured rectangle of any size */
    p[1] = (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
    p[2] = k_clut << 16 | 32u << 8 | (uint32_t)(index * 32);
    p[3] = 32u << 16 | 32u;
}

void gfx_lamp(int x, int y, int r, uint32_t rgb) {
    uint32_t *p = gfx_prim(6, OT_MODE + 1);
    if (!p) return;
    p[0] = 0xE1000420u;                     /* blending adds: B + F */
    p[1] = 0x2A000000u | (rgb & 0xFFFFFFu); /* flat semi-transparent quad: a diamond */
    p[2] = (uint32_t)((y - r) & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
    p[3] = (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)((x + r) & 0xFFFF);
    p[4] = (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)((x - r) & 0xFFFF);
    p[5] = (uint32_t)((y + r) & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
}

void gfx_background(uint32_t top, uint32_t bottom) {
    uint32_t *p = gfx_prim(8, OT_FAR);
    if (!p) return;
    p[0] = 0x38000000u | top; /* gouraud-shaded quad */
    p[1] = 0;
    p[2] = top;
    p[3] = SCREEN_W;
    p[4] = bottom;
    p[5] = (uint32_t)SCREEN_H << 16;
    p[6] = bottom;
    p[7] = (uint32_t)SCREEN_H << 16 | SCREEN_W;
}

void gfx_movie_quad(int w, int h) {
    uint32_t *p = gfx_prim(9, OT_FAR - 1);
    if (!p) return;
    const uint32_t x0 = (uint32_t)(SCREEN_W - 2 * w) / 2, y0 = (uint32_t)(SCREEN_H - 2 * h) / 2;
    const uint32_t x1 = x0 + 2u * (uint32_t)w, y1 = y0 + 2u * (uint32_t)h;
    const uint32_t tpage = (MOVIE_X / 64) | (MOVIE_Y / 256) << 4 | 2u << 7; /* 15-bit */
    const uint32_t u = (uint32_t)w, v = (uint32_t)h;
    p[0] = 0x2C808080u; /* textured quad, colours as they are */
    p[1] = y0 << 16 | x0;
    p[2] = 0;
    p[3] = y0 << 16 | x1;
    p[4] = tpage << 16 | u;
    p[5] = y1 << 16 | x0;
    p[6] = v << 8;
    p[7] = y1 << 16 | x1;
    p[8] = v << 8 | u;
}
