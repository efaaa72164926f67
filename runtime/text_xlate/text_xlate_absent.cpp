// Stand-in for game text translation until it is built: no translated glyph is registered, so
// an upload is never patched.
#include "text_xlate.h"

extern "C" void text_xlate_vram_upload(int, int, int, int) {}
