// One textured draw as the session describes it to either pack layout: the texture page, the
// colour format, the sampled texel box after the texture window, the palette position and the
// VRAM the draw reads.
#ifndef PSX_TEXTURES_HD_TEXTURE_QUERY_H
#define PSX_TEXTURES_HD_TEXTURE_QUERY_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct HdTextureDrawQuery {
    u16 page_x; /* in halfwords: texture page bits 0-3 times 64 */
    u16 page_y; /* 0 or 256 */
    u8 format;  /* 0 4-bit palette, 1 8-bit palette, 2 15-bit direct */
    u8 u_min, u_max, v_min, v_max;
    u16 clut_x; /* palette position in halfwords and lines */
    u16 clut_y;
    const u16 *vram;
    u64 vram_words; /* 524,288 */
} HdTextureDrawQuery;

PSX_EXTERN_C_END

#endif
