// The capture mark: a tool freezes the capture rings at a marked frame for offline inspection,
// with a wide screenshot of that frame, and releases them again. One mark per freeze: a mark
// while frozen changes nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_display.h"
#include "debug_display_handlers.h"
#include "debug_internal.h"
#include "gl.h"
#include "gpu.h"
#include "host_diag.h"

namespace {

using ull = unsigned long long;

u64 s_capture_mark_frame; // s_frame_count at the last mark
u64 s_capture_mark_count; // marks made
char s_capture_wide_path[512];
int s_capture_wide_ok; // the last mark's wide screenshot was written

} // namespace

extern "C" void debug_server_capture_mark(void) {
    if (debug_display_ring_frozen()) return;
    s_capture_mark_frame = s_frame_count;
    ++s_capture_mark_count;
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  static_cast<ull>(s_capture_mark_frame));
    s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr;
    debug_display_ring_set_frozen(1);
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

namespace debug_display {

void handle_capture_mark(int id, const char *line) {
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) std::strcpy(op, "status");
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        debug_display_ring_set_frozen(0);
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (std::strcmp(op, "status") != 0) {
        return debug_server_send_error(id, "op must be status|mark|release");
    }
    int gp0_first = 0, gp0_last = 0;
    gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
    gl_renderer_render_thread_sync("display_ring");
    u32 oldest = 0, newest = 0;
    debug_display_ring_span(&oldest, &newest);
    char path[512 * 6];
    debug_json_escape(s_capture_wide_path, path, sizeof path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%"
        "s\",\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
        id, debug_display_ring_frozen(), static_cast<ull>(s_capture_mark_frame),
        static_cast<ull>(s_capture_mark_count), path, s_capture_wide_ok, oldest, newest,
        static_cast<u32>(gp0_first), static_cast<u32>(gp0_last), static_cast<ull>(s_frame_count));
}

} // namespace debug_display
