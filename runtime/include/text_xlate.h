/* Game text translation: what the GPU asks of it. */
#ifndef PSX_TEXT_XLATE_H
#define PSX_TEXT_XLATE_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* After a CPU-to-VRAM upload of the rectangle: applies the translated-glyph patches lying wholly
 * inside it whose VRAM pixels still equal their source pixels. */
void text_xlate_vram_upload(int x, int y, int w, int h);

PSX_EXTERN_C_END

#endif
