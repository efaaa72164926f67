// The disc runner's engine: mounts the disc, plugs in a pad and the card, boots the built-in BIOS
// (which boots the disc through SYSTEM.CNF), and records what the run showed and played.
#include "disc_run.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "cdrom.h"
#include "core/builtin_bios.h"
#include "core/dma.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "disc.h"
#include "gl.h"
#include "gpu.h"
#include "guest_host.h"
#include "mdec.h"
#include "sdl_layer.h"
#include "sio.h"
#include "spu.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

constexpr u32 kBootArgAddress = 0x180;
// Upper bound for the argument's length: text with no terminator within these 128 bytes is cut
// there.
constexpr u32 kBootArgBytes = 0x80;
constexpr int kVramW = 1024, kVramH = 512;

// What the callbacks of one run write to; the runtime's hooks are plain function pointers.
struct Watch {
    // Both pointers refer to objects of the current rundisc_run call (its parameter and its local
    // result), so the callbacks may only run while that call is active.
    const DiscRunOptions *options = nullptr;
    DiscRunResult *result = nullptr;
    u32 vblanks = 0;
    // Running CRC state, seeded with all ones and complemented once after the last frames are in;
    // a run without audio therefore reports 0.
    u32 audio_crc = 0xFFFFFFFFu;
    std::vector<u32> audio;
    bool keep_audio = false;
};
Watch s_watch;
CPUState s_ctx;

// Serves as the audio sink during the run and is called directly for the frames left over
// afterwards. One u32 is one stereo frame, so 1024 frames add 4096 bytes to the CRC.
void on_audio(const u32 *frames, u32 count) {
    s_watch.audio_crc = crc32_update(s_watch.audio_crc, reinterpret_cast<const u8 *>(frames), count * 4u);
    s_watch.result->audio_frames += count;
    if (s_watch.keep_audio) s_watch.audio.insert(s_watch.audio.end(), frames, frames + count);
}

void on_vblank() {
    const u32 n = ++s_watch.vblanks;
    const DiscRunOptions &o = *s_watch.options;
    // Values 0 and 1 both become 1, which keeps the modulo below from dividing by zero. With
    // OpenGL and readback_every at 4, CRCs are taken at blanks 4, 8, 12 and so on; the software
    // renderer ignores the setting.
    const u32 every = o.opengl && o.readback_every > 1 ? o.readback_every : 1;
    if (n % every == 0) {
        // With OpenGL the picture lives in GL, so it has to be brought back before the CPU's copy
        // of VRAM is hashed.
        if (o.opengl) gl_renderer_sync_cpu();
        const u16 *vram = gpu_get_vram();
        s_watch.result->vram_crcs.push_back(crc32_compute(reinterpret_cast<const u8 *>(vram), kVramW * kVramH * 2));
    }
    for (u32 f : o.png_frames)
        if (f == n && !rundisc_write_vram_png(o.png_prefix + std::to_string(n) + ".png", false))
            s_watch.result->error = "cannot write " + o.png_prefix + std::to_string(n) + ".png";
    if (o.on_vblank) o.on_vblank(n);
    if (o.max_vblanks && n >= o.max_vblanks) {
        s_watch.result->stopped = true;
        psx_request_return_to_lobby();
    }
}

} // namespace

CPUState *rundisc_cpu(void) { return &s_ctx; }

namespace {

// A hidden window with an OpenGL 3.3 core context for the OpenGL renderer at the scale; null
// when there is none.
SDL_Window *open_gl(int scale) {
    if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return nullptr;
    // SDL applies these attributes when a window and its context are created, so they must be set
    // before the window exists.
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_STENCIL_SIZE, 8);
    SDL_Window *w = psx_sdl_create_window("rundisc", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!w) return nullptr;
    gl_backend_get()->set_scale(scale);
    if (!gl_renderer_init_context(w)) {
        // The window is released here, so the caller owns one only when the result is non-null.
        psx_sdl_destroy_window(w);
        return nullptr;
    }
    return w;
}

bool write_wav(const std::string &path, const std::vector<u32> &frames) {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    const u32 data = static_cast<u32>(frames.size() * 4);
    // Bytes are written low first by shifting, so the file is little-endian whatever the host's
    // byte order.
    auto u32le = [&](u32 v) {
        const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        f.write(reinterpret_cast<const char *>(b), 4);
    };
    auto u16le = [&](u16 v) {
        const u8 b[2] = {u8(v), u8(v >> 8)};
        f.write(reinterpret_cast<const char *>(b), 2);
    };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36. One second of sound is 176400 data bytes, giving 176436
    // here.
    u32le(36 + data);
    f.write("WAVEfmt ", 8);
    u32le(16);
    u16le(1); // PCM
    u16le(2);
    u32le(44100);
    u32le(44100 * 4);
    u16le(4);
    u16le(16);
    f.write("data", 4);
    u32le(data);
    for (u32 v : frames)
        u32le(v); // left in the low half
    return static_cast<bool>(f);
}

} // namespace

bool rundisc_write_vram_png(const std::string &path, bool displayed_only) {
    std::vector<u8> rgb;
    int w = kVramW, h = kVramH;
    if (displayed_only) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        // A display size that is zero or negative falls back to 320x240, so the picture is never
        // empty.
        w = info.width > 0 ? info.width : 320;
        h = info.height > 0 ? info.height : 240;
        rgb.resize(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                u8 *p = &rgb[(size_t(y) * w + x) * 3];
                gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
            }
    } else {
        const u16 *vram = gpu_get_vram();
        rgb.resize(size_t(w) * h * 3);
        for (int i = 0; i < w * h; ++i) {
            const u16 v = vram[i];
            // Red sits in the low five bits, then green, then blue; bit 15 is dropped. Repeating a
            // channel's top bits below it spans the full 8-bit range: 31 becomes 248 + 7 = 255, 16
            // becomes 128 + 4 = 132, and 0 stays 0.
            const int c[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
            for (int k = 0; k < 3; ++k)
                rgb[size_t(i) * 3 + k] = u8(c[k] << 3 | c[k] >> 2);
        }
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

DiscRunResult rundisc_run(const DiscRunOptions &o) {
    DiscRunResult r;
    {
        PS1::ISOReader reader; // the drive takes a disc it cannot read as no disc: say so here
        if (!reader.Open(o.disc)) {
            r.error = "cannot open the disc " + o.disc;
            return r;
        }
    }
    SDL_Window *window = nullptr;
    // Each return after the window is opened has to go through this. It does nothing without a
    // window, and the window goes last because the renderer's context belongs to it.
    auto close_gl = [&window] {
        if (!window) return;
        gl_renderer_set_cpu_auth_dual(0);
        gr_set_backend(0);
        gl_renderer_shutdown();
        psx_sdl_destroy_window(window);
        window = nullptr;
    };
    if (o.opengl) {
        window = open_gl(o.scale);
        if (!window) {
            r.error = "no OpenGL context";
            return r;
        }
        gr_set_backend(1);
        gl_renderer_set_dithering(o.dithering);
        gl_renderer_set_accurate_blending(1);
        gl_renderer_set_cpu_auth_dual(o.dual_raster ? 1 : 0);
    }
    i_stat = i_mask = 0;
    dma_init();
    gpu_init();
    if (o.opengl) gl_renderer_restage_vram_after_savestate(); // GL starts from the reset VRAM
    mdec_init();
    sio_init();
    if (!o.card.empty()) {
        // Formatting comes before the slots are set up, so the run starts on the blank card.
        // Without fresh_card the file's contents are kept.
        if (o.fresh_card && memcard_format_file(o.card.c_str()) != 0) {
            r.error = "cannot write the card file " + o.card;
            close_gl();
            return r;
        }
        const PsxMemcardSlotPath slots[2] = {{o.card.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, slots);
    } else {
        const PsxMemcardSlotPath slots[2] = {{nullptr, 0}, {nullptr, 0}};
        memcard_init_slots(nullptr, slots);
    }
    sio_connect_pad(0);
    if (o.analog_pad) sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Cross alone, 0x4000, is sent as 0xBFFF; nothing pressed is sent as 0xFFFF.
    sio_set_pad_state(static_cast<u16>(~o.pad_pressed)); // the pad answers active low

    // This boot form only registers the text image for the generated code and does not copy it
    // into RAM; the BIOS loads the program from the disc.
    if (!psx_guest_host_boot_disc(&s_ctx, o.rom.c_str(), o.text_image.c_str())) {
        r.error = "cannot boot the built-in BIOS with the text image " + o.text_image;
        close_gl();
        return r;
    }
    cdrom_init(o.disc.c_str());
    // Set before any guest code runs: it tells that the preparation succeeded, not that the
    // program was reached.
    r.booted = true;

    // A fresh Watch drops the counts, CRC and audio of an earlier run. The pointers must be filled
    // in before the hooks are installed, since the callbacks use them unchecked.
    s_watch = Watch{};
    s_watch.options = &o;
    s_watch.result = &r;
    s_watch.keep_audio = !o.wav.empty();
    psx_guest_host_set_audio_sink(on_audio);
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&s_ctx);
    // Clears the stop request on_vblank may have made, so that it does not carry over into a later
    // run.
    psx_clear_return_to_lobby();
    gpu_set_vblank_callback(nullptr);
    psx_guest_host_set_audio_sink(nullptr);
    // what the SPU mixed after the last vertical blank belongs to the run too
    spu_catch_up();
    // The sink is already detached, so the remaining frames are handed to on_audio here, in blocks
    // of up to 1024 until none are left.
    u32 rest[1024];
    for (u32 n; (n = spu_output_pop(rest, 1024)) != 0;)
        on_audio(rest, n);
    memcard_flush_all();

    // Must follow the drain above, or the last frames would be missing from the CRC.
    r.audio_crc = ~s_watch.audio_crc;
    r.exited = psx_builtin_bios_exit_code(&r.exit_code) != 0;
    const char *arg = reinterpret_cast<const char *>(memory_get_ram_ptr() + kBootArgAddress);
    r.boot_arg.assign(arg, strnlen(arg, kBootArgBytes));
    std::vector<u8> tty(1 << 20);
    u64 total = 0;
    const u64 n = psx_guest_tty_snapshot(tty.data(), tty.size(), &total);
    r.tty.assign(reinterpret_cast<const char *>(tty.data()), n);
    // The result holds a single message, so a later write failure replaces an earlier one; booted
    // stays true in either case.
    if (!o.last_png.empty() && !rundisc_write_vram_png(o.last_png, true))
        r.error = "cannot write " + o.last_png;
    if (!o.wav.empty() && !write_wav(o.wav, s_watch.audio)) r.error = "cannot write " + o.wav;
    close_gl();
    return r;
}
