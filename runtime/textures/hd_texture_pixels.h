// What both pack layouts lend the renderer: one decoded RGBA8 image and the reference that keeps
// it alive until the record is released, through the pack's own release function.
#ifndef PSX_TEXTURES_HD_TEXTURE_PIXELS_H
#define PSX_TEXTURES_HD_TEXTURE_PIXELS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct HdTexturePixels {
    const u8 *pixels; /* height rows of stride bytes, top row first */
    u32 width;
    u32 height;
    u32 stride;   /* width x 4 */
    void *handle; /* one shared reference to the image; null in an empty record */
} HdTexturePixels;

PSX_EXTERN_C_END

#endif
