// The disc runner's engine: mounts the disc, finds the boot file through SYSTEM.CNF, boots it on
// the built-in BIOS with its argument at 0x180, plugs in a pad and the card, and records what the
// run showed and played.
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
#include "gpu.h"
#include "guest_host.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

constexpr u32 kBootArgAddress = 0x180;
constexpr u32 kBootArgBytes = 0x80;
constexpr int kVramW = 1024, kVramH = 512;

// What the callbacks of one run write to; the runtime's hooks are plain function pointers.
struct Watch {
    const DiscRunOptions *options = nullptr;
    DiscRunResult *result = nullptr;
    u32 vblanks = 0;
    u32 audio_crc = 0xFFFFFFFFu;
    std::vector<u32> audio;
    bool keep_audio = false;
};
Watch s_watch;
CPUState s_ctx;

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

void on_audio(const u32 *frames, u32 count) {
    s_watch.audio_crc = crc32_update(s_watch.audio_crc, reinterpret_cast<const u8 *>(frames), count * 4u);
    s_watch.result->audio_frames += count;
    if (s_watch.keep_audio) s_watch.audio.insert(s_watch.audio.end(), frames, frames + count);
}

void on_vblank() {
    const u32 n = ++s_watch.vblanks;
    const u16 *vram = gpu_get_vram();
    s_watch.result->vram_crcs.push_back(
        crc32_compute(reinterpret_cast<const u8 *>(vram), kVramW * kVramH * 2));
    const DiscRunOptions &o = *s_watch.options;
    for (u32 f : o.png_frames)
        if (f == n && !rundisc_write_vram_png(o.png_prefix + std::to_string(n) + ".png", false))
            s_watch.result->error = "cannot write " + o.png_prefix + std::to_string(n) + ".png";
    if (o.max_vblanks && n >= o.max_vblanks) psx_request_return_to_lobby();
}

bool write_wav(const std::string &path, const std::vector<u32> &frames) {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    const u32 data = static_cast<u32>(frames.size() * 4);
    auto u32le = [&](u32 v) {
        const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        f.write(reinterpret_cast<const char *>(b), 4);
    };
    auto u16le = [&](u16 v) {
        const u8 b[2] = {u8(v), u8(v >> 8)};
        f.write(reinterpret_cast<const char *>(b), 2);
    };
    f.write("RIFF", 4);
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

bool rundisc_parse_system_cnf(const std::string &text, std::string *file, std::string *arg) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != "BOOT") continue;
        std::string value = trim(line.substr(eq + 1));
        const size_t space = value.find_first_of(" \t");
        *arg = space == std::string::npos ? "" : trim(value.substr(space));
        value = value.substr(0, space);
        if (value.size() >= 6 && (value.compare(0, 6, "cdrom:") == 0 || value.compare(0, 6, "CDROM:") == 0))
            value = value.substr(6);
        while (!value.empty() && (value[0] == '\\' || value[0] == '/'))
            value.erase(0, 1);
        const size_t semi = value.find(';');
        *file = value.substr(0, semi);
        return !file->empty();
    }
    return false;
}

bool rundisc_write_vram_png(const std::string &path, bool displayed_only) {
    std::vector<u8> rgb;
    int w = kVramW, h = kVramH;
    if (displayed_only) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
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
            const int c[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
            for (int k = 0; k < 3; ++k)
                rgb[size_t(i) * 3 + k] = u8(c[k] << 3 | c[k] >> 2);
        }
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

DiscRunResult rundisc_run(const DiscRunOptions &o) {
    DiscRunResult r;
    PS1::ISOReader reader;
    if (!reader.Open(o.disc)) {
        r.error = "cannot open the disc " + o.disc;
        return r;
    }
    // The boot file as the kernel finds it: SYSTEM.CNF's BOOT line, or PSX.EXE without one.
    std::string file = "PSX.EXE", arg;
    if (const uint32_t n = reader.GetFileSize("SYSTEM.CNF")) {
        std::string text(n, '\0');
        if (reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(text.data()), n) != n ||
            !rundisc_parse_system_cnf(text, &file, &arg)) {
            r.error = "SYSTEM.CNF has no BOOT line";
            return r;
        }
    }
    if (o.override_arg) arg = o.arg;
    if (arg.size() >= kBootArgBytes) arg.resize(kBootArgBytes - 1);
    const uint32_t exe_size = reader.GetFileSize(file);
    std::vector<u8> exe(exe_size);
    if (exe_size == 0 || reader.ReadFile(file, exe.data(), exe_size) != exe_size) {
        r.error = "the boot file " + file + " is not on the disc";
        return r;
    }
    reader.Close();
    r.boot_file = file;
    r.boot_arg = arg;

    i_stat = i_mask = 0;
    dma_init();
    gpu_init();
    mdec_init();
    sio_init();
    if (!o.card.empty()) {
        if (o.fresh_card && memcard_format_file(o.card.c_str()) != 0) {
            r.error = "cannot write the card file " + o.card;
            return r;
        }
        const PsxMemcardSlotPath slots[2] = {{o.card.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, slots);
    } else {
        const PsxMemcardSlotPath slots[2] = {{nullptr, 0}, {nullptr, 0}};
        memcard_init_slots(nullptr, slots);
    }
    sio_connect_pad(0);
    sio_set_pad_state(static_cast<u16>(~o.pad_pressed)); // the pad answers active low

    if (!psx_guest_host_boot_image(&s_ctx, o.rom.c_str(), exe.data(), static_cast<u32>(exe.size()))) {
        r.error = "the built-in BIOS refused " + file;
        return r;
    }
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram + kBootArgAddress, 0, kBootArgBytes);
    std::memcpy(ram + kBootArgAddress, arg.data(), arg.size());
    cdrom_init(o.disc.c_str());
    r.booted = true;

    s_watch = Watch{};
    s_watch.options = &o;
    s_watch.result = &r;
    s_watch.keep_audio = !o.wav.empty();
    psx_guest_host_set_audio_sink(on_audio);
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&s_ctx);
    psx_clear_return_to_lobby();
    gpu_set_vblank_callback(nullptr);
    psx_guest_host_set_audio_sink(nullptr);
    // what the SPU mixed after the last vertical blank belongs to the run too
    spu_catch_up();
    u32 rest[1024];
    for (u32 n; (n = spu_output_pop(rest, 1024)) != 0;)
        on_audio(rest, n);
    memcard_flush_all();

    r.audio_crc = ~s_watch.audio_crc;
    r.exited = psx_builtin_bios_exit_code(&r.exit_code) != 0;
    std::vector<u8> tty(1 << 20);
    u64 total = 0;
    const u64 n = psx_guest_tty_snapshot(tty.data(), tty.size(), &total);
    r.tty.assign(reinterpret_cast<const char *>(tty.data()), n);
    if (!o.last_png.empty() && !rundisc_write_vram_png(o.last_png, true))
        r.error = "cannot write " + o.last_png;
    if (!o.wav.empty() && !write_wav(o.wav, s_watch.audio)) r.error = "cannot write " + o.wav;
    return r;
}
