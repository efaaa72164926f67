// Shared pieces of the GPU tests: the reset, the recording back end, the stream replayer,
// golden files and the PNG writer used when a VRAM image does not match its golden hash.
#include "gpu_test_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gputest {

/* ---------------------------------------------------------------------------------------
 * Recording back end
 * ------------------------------------------------------------------------------------- */
static std::vector<std::string> s_calls;
// r_scale hands back whatever r_set_scale stored here, so a caller that sets the scale and reads
// it again gets a consistent answer from the recording table.
static int s_rec_scale = 1;
// Left, top, right and bottom, all inclusive. The starting value covers the whole 1024 by 512
// VRAM.
static int s_area[4] = {0, 0, 1023, 511};

std::vector<std::string> &recorded_calls() { return s_calls; }

// The format attribute makes the compiler check each caller's arguments against its format string.
// A line longer than 255 characters is cut by vsnprintf, which still terminates the buffer.
__attribute__((format(printf, 1, 2))) static void note(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s_calls.emplace_back(buf);
}

extern "C" {
static void r_init(u16 *) { note("init"); }
static void r_set_scale(int s) {
    s_rec_scale = s;
    note("set_scale %d", s);
}
// Queries such as this one add no line to the log, so expected call lists hold no reads.
// r_texture_filter, r_vread, r_vout, r_get_area and the display readers keep quiet in the same
// way.
static int r_scale(void) { return s_rec_scale; }
static void r_set_texture_filter(int f) { note("set_texture_filter %d", f); }
static int r_texture_filter(void) { return 0; }
static void r_semi(int e, int m) { note("set_semi_transparency %d %d", e, m); }
static void r_mask(int s, int c) { note("set_mask_bits %d %d", s, c); }
static void r_window(u32 w) { note("set_texture_window %05x", w); }
static void r_mod(int r, int g, int b, int raw) { note("set_color_modulation %d %d %d %d", r, g, b, raw); }
static void r_precise(int on, int a, int b, int c, int d, int e, int f) {
    note("set_precise_triangle %d %d %d %d %d %d %d", on, a, b, c, d, e, f);
}
// %g prints at most six significant digits and drops trailing zeros, so 1.0f is logged as "1" and
// 0.5f as "0.5". Expected lines have to use that form.
static void r_persp(int on, float a, float b, float c) {
    note("set_perspective_triangle %d %g %g %g", on, (double)a, (double)b, (double)c);
}
static void r_dither(int on) { note("set_dither %d", on); }
static void r_fill(int x, int y, int w, int h, u16 c) { note("fill_rect %d %d %d %d %04x", x, y, w, h, c); }
static void r_copy(int a, int b, int c, int d, int w, int h) {
    note("copy_rect %d %d %d %d %d %d", a, b, c, d, w, h);
}
static void r_flat(int a, int b, int c, int d, int e, int f, u16 col) {
    note("draw_flat_triangle %d %d %d %d %d %d %04x", a, b, c, d, e, f, col);
}
static void r_gouraud(int a, int b, u16 c0, int c, int d, u16 c1, int e, int f, u16 c2) {
    note("draw_gouraud_triangle %d %d %04x %d %d %04x %d %d %04x", a, b, c0, c, d, c1, e, f, c2);
}
// Double spaces in the logged line separate the three vertices, each given as x y u v. They are
// part of the text, so an expected line must repeat them exactly.
static void r_tex(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                  int v2, u16 cx, u16 cy, u16 tp) {
    note("draw_textured_triangle %d %d %d %d  %d %d %d %d  %d %d %d %d  %d %d %03x", x0, y0, u0, v0, x1, y1,
         u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
static void r_stex(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2,
                   int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 tp, int raw) {
    note("draw_shaded_textured_triangle %d %d %d %d %06x  %d %d %d %d %06x  %d %d %d %d %06x  %d %d %03x %d",
         x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
static void r_frect(int x, int y, int w, int h, u16 c) {
    note("draw_flat_rect %d %d %d %d %04x", x, y, w, h, c);
}
static void r_trect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    note("draw_textured_rect %d %d %d %d %d %d %d %d %03x", x, y, w, h, u, v, cx, cy, tp);
}
static void r_srect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy, u16 tp) {
    note("draw_textured_rect_scaled %d %d %d %d %d %d %d %d %d %d %03x", x, y, w, h, u0, v0, u1, v1, cx, cy,
         tp);
}
static void r_line(int a, int b, int c, int d, u16 col) {
    note("draw_line %d %d %d %d %04x", a, b, c, d, col);
}
static void r_sline(int a, int b, u16 c0, int c, int d, u16 c1) {
    note("draw_shaded_line %d %d %04x %d %d %04x", a, b, c0, c, d, c1);
}
// Claims w * h pixels without writing any into the buffer, for example 76800 for 320 by 240. The
// table uses this one function for two neighbouring slots.
static int r_display(u32 *, int, int, int, int w, int h) { return w * h; }
// Only logs the write. r_vread takes its data from the GPU's VRAM, so a value passed here is not
// stored by this table.
static void r_vwrite(int x, int y, u16 v) { note("vram_write %d %d %04x", x, y, v); }
// Coordinates wrap at the VRAM edges instead of running off the array: x 1030 reads column 6 and y
// 515 reads row 3. A row is 1024 pixels, so (3, 2) is element 2051.
static u16 r_vread(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
// The log line carries a hash of the pixels, which keeps it short while a changed pixel still
// shows up in a comparison. px must hold w * h tightly packed 16-bit values; a 2 by 1 transfer
// hashes 4 bytes.
static void r_vin(int x, int y, int w, int h, const u16 *px) {
    unsigned long long hsh = fnv64(px, (size_t)w * (size_t)h * 2);
    note("vram_transfer_in %d %d %d %d %016llx", x, y, w, h, hsh);
}
// Reads through r_vread, so a rectangle that crosses an edge wraps: x 1020 with width 8 gives
// columns 1020 to 1023 and then 0 to 3. The output is packed with a stride of w.
static void r_vout(int x, int y, int w, int h, u16 *px) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            px[j * w + i] = r_vread(x + i, y + j);
}
// The corners are kept as well as logged because r_get_area must return the last area set.
static void r_set_area(int l, int t, int r, int b) {
    s_area[0] = l;
    s_area[1] = t;
    s_area[2] = r;
    s_area[3] = b;
    note("set_draw_area %d %d %d %d", l, t, r, b);
}
static void r_get_area(int *l, int *t, int *r, int *b) {
    *l = s_area[0];
    *t = s_area[1];
    *r = s_area[2];
    *b = s_area[3];
}
static void r_offset(int x, int y) { note("set_draw_offset %d %d", x, y); }
static void r_wconf(int w, int o) { note("wide_configure %d %d", w, o); }
static void r_wview(int e, int s, int l, int r) { note("wide_set_view %d %d %d %d", e, s, l, r); }
// Logs the request and returns null, so the recorder never supplies a wide buffer to draw into.
static u16 *r_wtarget(int b) {
    note("wide_set_target %d", b);
    return nullptr;
}
static void r_wdisable(void) { note("wide_disable_target"); }
static void r_wclear(int b, int y, int h, u16 c) { note("wide_clear %d %d %d %04x", b, y, h, c); }
static void r_wmargins(int b, int y, int h, u16 c, int s) {
    note("wide_clear_margins %d %d %d %04x %d", b, y, h, c, s);
}
static int r_wdisplay(u32 *, int, int, int, int) { return 0; }
static int r_wdump(u32 *, int, u32 *, int *, int) { return 0; }
static void r_depth(int on, float a, float b, float c) {
    note("set_depth_triangle %d %g %g %g", on, (double)a, (double)b, (double)c);
}
static void r_hd(int k, int a, int b, int c, int d, int e, int f) {
    note("hd_texture_note %d %d %d %d %d %d %d", k, a, b, c, d, e, f);
}
static void r_upopen(int o) { note("vram_upload_open %d", o); }
static void r_feedback(int s, int a, int b, int c, int d, int w, int h, int r, int g, int bb, int raw,
                       int m) {
    note("wide_feedback_rect %d %d %d %d %d %d %d %d %d %d %d %d", s, a, b, c, d, w, h, r, g, bb, raw, m);
}
}

// The initialisers are positional and must follow the member order of GpuRenderBackend. Swapping
// two entries with the same signature, such as r_semi and r_mask, would still compile and would
// log calls under the wrong name.
static const GpuRenderBackend s_recording = {
    "recording",      r_init,     r_set_scale, r_scale,    r_set_texture_filter,
    r_texture_filter, r_semi,     r_mask,      r_window,   r_mod,
    r_precise,        r_persp,    r_dither,    r_fill,     r_copy,
    r_flat,           r_gouraud,  r_tex,       r_stex,     r_frect,
    r_trect,          r_srect,    r_line,      r_sline,    r_display,
    r_display,        r_vwrite,   r_vread,     r_vin,      r_vout,
    r_set_area,       r_get_area, r_offset,    r_wconf,    r_wview,
    r_wtarget,        r_wdisable, r_wclear,    r_wmargins, r_wdisplay,
    r_wdump,          r_depth,    r_hd,        r_upopen,   r_feedback,
};

const GpuRenderBackend *recording_backend() { return &s_recording; }

/* ---------------------------------------------------------------------------------------
 * GPU reset and command helpers
 * ------------------------------------------------------------------------------------- */
static void throwing_halt(const char *msg) { throw GpuHalt(msg ? msg : "(halt)"); }

// The order of the steps matters. The halt hook goes in first, so a halt raised by a later step
// surfaces as GpuHalt, and the table is installed before gpu_init and the area words, so that what
// they forward reaches the table under test.
void reset_gpu(const GpuRenderBackend *backend, bool full_area) {
    gpu_set_halt_hook(throwing_halt);
    gr_install_backend_for_test(backend);
    // These software renderer settings are made apart from the chosen table, so they are put back
    // even when another back end is installed. Otherwise a test that changed them could influence
    // the next one.
    sw_renderer_set_scale(1);
    sw_set_faithful_authority(0);
    sw_set_texture_filter(0);
    sw_wide_configure(0, 0);
    gpu_vram_dirty_set_tracking(0);
    gpu_init();
    // The second word packs the lower right corner with y shifted up by 10 bits: 511 << 10 | 1023
    // is 0x7FFFF. Passing full_area as false leaves the drawing area as gpu_init set it.
    if (full_area) gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    // Cleared last, so the lines logged by the set-up above do not appear in a test's expected
    // calls.
    s_calls.clear();
}

// Words are sent one at a time and in order. If one of them halts the GPU, the hook throws GpuHalt
// out of this loop and the remaining words are not sent.
void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
        gpu_write_gp0(w);
}

// Sends three header words, then the pixels two to a word with the earlier pixel in the low half.
// The vector must hold at least w * h entries, since its size is not checked.
void upload(int x, int y, int w, int h, const std::vector<uint16_t> &pixels) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(xy(x, y));
    gpu_write_gp0(xy(w, h));
    size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; i += 2) {
        // An odd pixel count is padded with a zero in the high half. A 3 by 1 upload of {1, 2, 3}
        // sends 0x00020001 and then 0x00000003.
        uint32_t lo = pixels[i], hi = i + 1 < n ? pixels[i + 1] : 0;
        gpu_write_gp0(lo | hi << 16);
    }
}

/* ---------------------------------------------------------------------------------------
 * Streams and files
 * ------------------------------------------------------------------------------------- */
std::string replay_stream(const std::string &text) {
    // Each word is executed as soon as it is parsed. When an error is returned, the commands
    // before the bad word have already changed the GPU.
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the fixture file.
        n++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string kind;
        // Fails when nothing but blanks is left once the comment is cut off.
        if (!(ls >> kind)) continue;
        if (kind == "vblank") {
            gpu_vblank_tick();
            continue;
        }
        if (kind != "gp0" && kind != "gp1") return "line " + std::to_string(n) + ": unknown kind " + kind;
        std::string word;
        while (ls >> word) {
            char *end = nullptr;
            unsigned long v = std::strtoul(word.c_str(), &end, 16);
            // A stray character leaves end short of the terminator, so "12g4" is refused. The
            // length test refuses "123456789", since eight hex digits are the most that 32 bits
            // can hold.
            if (!end || *end || word.size() > 8) return "line " + std::to_string(n) + ": bad word " + word;
            if (kind == "gp0")
                gpu_write_gp0((uint32_t)v);
            else
                gpu_write_gp1((uint32_t)v);
        }
    }
    return "";
}

std::string source_path(const std::string &relative) {
    // The environment variable takes precedence over the path built in at compile time, so the
    // fixtures can be found when the source tree has moved.
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    std::string base = root ? root : PSX_GPU_TEST_SOURCE_DIR_FALLBACK;
    return base + "/tests/gpu/" + relative;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
// check_golden_text therefore reports an absent golden file as a difference whenever there is
// actual output.
std::string read_text_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// FNV-1a: XOR in a byte, then multiply, with the product wrapping modulo 2^64 by design. Empty
// input returns the starting constant. Recorded hashes depend on both constants and on this order.
uint64_t fnv64(const void *data, size_t n) {
    const uint8_t *p = (const uint8_t *)data;
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Covers all 1024 by 512 pixels at two bytes each, 1048576 bytes, so a change outside the
// displayed area changes the hash too.
uint64_t vram_hash() { return fnv64(gpu_get_vram(), 1024 * 512 * 2); }

// Only the first character counts: "1" turns the mode on, while "0", "true" or an unset variable
// leave it off.
bool golden_update_mode() {
    const char *v = std::getenv("PSX_GPU_UPDATE_GOLDEN");
    return v && v[0] == '1';
}

std::string check_golden_text(const std::string &relative, const std::string &actual) {
    const std::string path = source_path("golden/" + relative);
    // In update mode the actual text replaces the golden file and nothing is compared, so the
    // check passes whenever the file can be written.
    if (golden_update_mode()) {
        std::ofstream f(path, std::ios::binary);
        f << actual;
        return f ? "" : "cannot write " + path;
    }
    const std::string expected = read_text_file(path);
    if (expected == actual) return "";
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    for (int n = 1;; n++) {
        bool ga = (bool)std::getline(a, la), gb = (bool)std::getline(b, lb);
        if (!ga && !gb) break;
        if (!ga || !gb || la != lb)
            return path + " line " + std::to_string(n) + ":\n  expected: " + (ga ? la : "<end>") +
                   "\n  actual:   " + (gb ? lb : "<end>");
    }
    // Reached when the bytes differ but the lines read equal, as when only one of the texts ends
    // with a newline.
    return path + ": differs";
}

/* ---------------------------------------------------------------------------------------
 * PNG
 * ------------------------------------------------------------------------------------- */
static uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    // The inversion here and the one on return belong to the PNG checksum. They also cancel out
    // between calls, so passing an earlier result as crc continues that checksum.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // One step per bit, lowest first. 0u - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is applied only when needed and without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Most significant byte first, as PNG fields and the zlib checksum require: 0x01020304 becomes 01
// 02 03 04.
static void put32(std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--)
        s.push_back((char)(v >> (8 * i)));
}

// The length field counts the data alone, while the CRC covers the four type letters and the data.
// Hence body is built first and serves both for the output and for the checksum.
static void chunk(std::string &out, const char *type, const std::string &data) {
    put32(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32((const uint8_t *)body.data(), body.size()));
}

// stride is counted in pixels, not bytes, and may exceed width, so a window inside a 1024 pixel
// wide VRAM image can be written directly.
bool write_png_555(const std::string &path, const uint16_t *px, int width, int height, int stride) {
    std::string raw;
    for (int y = 0; y < height; y++) {
        // Every PNG row starts with a filter type byte; 0 means the row's bytes are stored
        // unfiltered.
        raw.push_back(0);
        for (int x = 0; x < width; x++) {
            uint16_t p = px[(size_t)y * (size_t)stride + (size_t)x];
            // Red sits in the lowest five bits, then green, then blue, which is already the RGB
            // order PNG wants. Bit 15 is not written.
            for (int c = 0; c < 3; c++) {
                uint32_t v = (p >> (5 * c)) & 31;
                // Repeating the top bits in the low ones spreads 0 to 31 over the full 0 to 255:
                // 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132.
                raw.push_back((char)((v << 3) | (v >> 2)));
            }
        }
    }
    std::string z = "\x78\x01";
    // Adler-32 over the uncompressed bytes, which zlib expects after the deflate data. Reducing at
    // each step keeps both sums below 65521, so they cannot overflow.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored deflate block holds at most 65535 bytes, so 100000 bytes become blocks of 65535 and
    // 34465. The off == 0 test lets empty input still produce the one final block the format
    // needs.
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        size_t len = raw.size() - off < 65535 ? raw.size() - off : 65535;
        z.push_back(off + len >= raw.size() ? 1 : 0);
        z.push_back((char)(len & 0xFF));
        z.push_back((char)(len >> 8));
        // The format repeats the block length as its ones' complement, low byte first; a decoder
        // rejects the block if the two disagree.
        z.push_back((char)(~len & 0xFF));
        z.push_back((char)((~len >> 8) & 0xFF));
        z.append(raw, off, len);
        if (raw.empty()) break;
    }
    put32(z, b << 16 | a);
    std::string ihdr;
    put32(ihdr, (uint32_t)width);
    put32(ihdr, (uint32_t)height);
    // The explicit length of 5 is needed because the string contains zero bytes, where a plain
    // literal would end. The bytes say 8 bits per channel, RGB colour, and default compression,
    // filtering and no interlace.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    std::ofstream f(path, std::ios::binary);
    f << out;
    return (bool)f;
}

} // namespace gputest
