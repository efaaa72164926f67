/* Shared pieces of the GPU tests: a GPU reset to a known state, a recording back end that logs
 * every table call as one text line, the stream-fixture reader and replayer, VRAM hashing,
 * golden files with an explicit regeneration switch, and a small PNG writer for mismatches. */
#ifndef PSX_TESTS_GPU_SUPPORT_H
#define PSX_TESTS_GPU_SUPPORT_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu.h"

namespace gputest {

/* Thrown by the halt hook the tests install, so a fatal command unwinds out of gpu_write_gp0. */
struct GpuHalt : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/* Resets the GPU onto the given table (null: software) with a full-VRAM drawing area. */
void reset_gpu(const GpuRenderBackend *backend = nullptr, bool full_area = true);

/* The recording table: every slot appends a line to recorded_calls(); VRAM access goes to the
 * GPU's own VRAM so uploads and downloads behave. */
const GpuRenderBackend *recording_backend();
std::vector<std::string> &recorded_calls();

/* One line of a stream: "gp0 w w ...", "gp1 w", "vblank"; '#' starts a comment. */
std::string replay_stream(const std::string &text); /* returns "" or an error */
std::string read_text_file(const std::string &path);
std::string source_path(const std::string &relative); /* under tests/gpu */

uint64_t fnv64(const void *data, size_t n);
uint64_t vram_hash();

/* Golden text files: compares, or rewrites when PSX_GPU_UPDATE_GOLDEN=1. Returns "" or a diff. */
bool golden_update_mode();
std::string check_golden_text(const std::string &relative, const std::string &actual);

/* Writes a 16-bit VRAM-format image as an RGB PNG (stored deflate blocks). */
bool write_png_555(const std::string &path, const uint16_t *pixels, int width, int height, int stride);

/* Small helpers for building command words. */
inline uint32_t xy(int x, int y) { return (uint32_t)(x & 0xFFFF) | (uint32_t)(y & 0xFFFF) << 16; }
void gp0(std::initializer_list<uint32_t> words);
void upload(int x, int y, int w, int h, const std::vector<uint16_t> &pixels);

} // namespace gputest

#endif
