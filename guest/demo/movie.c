/* The opening movie: frames of run-length coded macroblocks (MOVIE.BIN, see assets.h) decoded by
 * the MDEC, fed by DMA channel 0 and drained by DMA channel 1 as 15-bit pixels, then sent to
 * VRAM one 16-pixel column of macroblocks at a time. */
#include "assets.h"
#include "demo.h"
#include "hw.h"

#define MAX_FRAMES 32

static const uint32_t *s_frame[MAX_FRAMES];
static uint32_t s_words[MAX_FRAMES];
static int s_frames, s_w, s_h;
static uint32_t s_out[MOVIE_MAX_W * MOVIE_MAX_H / 2];

static uint32_t le16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void send(const uint8_t *src, uint32_t words) {
    const uint32_t *w = (const uint32_t *)src;
    for (uint32_t i = 0; i < words; ++i)
        MDEC_DATA = w[i];
}

int movie_open(const uint8_t *file, uint32_t size) {
    if (size < MOVIE_HEADER_BYTES || file[0] != 'V' || file[1] != 'M' || file[2] != 'O' || file[3] != 'V')
        return -1;
    s_frames = (int)le16(file + 4);
    s_w = (int)le16(file + 6);
    s_h = (int)le16(file + 8);
    if (s_frames > MAX_FRAMES || s_w > MOVIE_MAX_W || s_h > MOVIE_MAX_H || s_w % 16 || s_h % 16) return -1;
    uint32_t off = MOVIE_HEADER_BYTES;
    for (int i = 0; i < s_frames; ++i) {
        if (off + 4 > size) return -1;
        s_words[i] = le32(file + off);
        s_frame[i] = (const uint32_t *)(file + off + 4);
        off += 4 + 4 * s_words[i];
        if (off > size || s_words[i] % 32) return -1;
    }
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* both DMA requests on */
    MDEC_DATA = 0x40000001u; /* luminance and colour quant tables */
    send(file + 12, 32);
    MDEC_DATA = 0x60000000u; /* the scale table */
    send(file + 12 + 128, 32);
    return 0;
}

int movie_frames(void) { return s_frames; }
int movie_width(void) { return s_w; }
int movie_height(void) { return s_h; }

void movie_decode(int n) {
    const uint32_t out_words = (uint32_t)(s_w * s_h) / 2;
    MDEC_DATA = 0x3A000000u | s_words[n]; /* decode to 15-bit pixels with bit 15 set */
    DMA_MADR(1) = (uint32_t)s_out;
    DMA_BCR(1) = (out_words / 32) << 16 | 32u;
    DMA_CHCR(1) = DMA_TO_RAM_BLOCKS;
    DMA_MADR(0) = (uint32_t)s_frame[n];
    DMA_BCR(0) = (s_words[n] / 32) << 16 | 32u;
    DMA_CHCR(0) = DMA_FROM_RAM_BLOCKS;
    while ((DMA_CHCR(0) | DMA_CHCR(1)) & DMA_BUSY) {
    }
    /* macroblocks come column by column: each column is one 16 x h strip */
    for (int c = 0; c < s_w / 16; ++c)
        gfx_upload(MOVIE_X + 16 * c, MOVIE_Y, 16, s_h, s_out + c * 8 * s_h);
}
