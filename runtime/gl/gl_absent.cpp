// Stand-in for the parts of the OpenGL renderer not built yet: the precise-geometry renderer's
// switch, and the renderer's side of stereo pairs: no pair is ever published, so the records stay
// zero; a dump that is armed keeps its count only, as nothing is produced to write.
#include "gl.h"
#include "postfx.h"

extern "C" {
void gl_renderer_note_mask_wanted(int) {}
}

namespace {
int s_stereo_dump_count;
} // namespace

extern "C" {
void gl_renderer_stereo_diag(GlStereoPublished *out) {
    if (out) *out = GlStereoPublished{};
}
unsigned gl_renderer_stereo_capture_records(GlStereoCapture *, unsigned) { return 0; }
int gl_renderer_stereo_dump_arm(const char *folder, int count) {
    return s_stereo_dump_count = folder && *folder && count > 0 ? (count < 100 ? count : 100) : 0;
}
}
