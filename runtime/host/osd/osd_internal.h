// The on-screen display's image builders, shared with their tests: the composed text (lines
// split at breaks) into at most 1,032 x 56 pixels, and the 32 x 240 volume bar.
#ifndef PSX_HOST_OSD_INTERNAL_H
#define PSX_HOST_OSD_INTERNAL_H

#include "psx_types.h"

void osd_render_text(const char *text, u32 *dst, int *out_w, int *out_h);
void osd_render_volume(int percent, u32 *dst);

#endif
