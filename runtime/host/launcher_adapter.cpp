// The launcher's disc and BIOS checks (also what --launcher-disc-check runs), and the start-up
// timing marks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/bios.h"
#include "core/hash.h"
#include "debug.h"
#include "disc.h"
#include "host.h"
#include "platform.h"

static_assert(sizeof(MorvekLauncherCDiscVerify) == 276 && offsetof(MorvekLauncherCDiscVerify, handoff) == 272 &&
              offsetof(MorvekLauncherCDiscVerify, detail_text) == 105 && offsetof(MorvekLauncherCDiscVerify, reserved) == 268);
static_assert(sizeof(MorvekLauncherCBiosVerify) == 176 && offsetof(MorvekLauncherCBiosVerify, can_prepare) == 168);

char g_lnch_expected_serial[32];
u32 g_lnch_expected_crc;
int g_lnch_has_crc;
const char *g_lnch_argv0;

namespace {
// What the preparation script writes into its output folder.
constexpr const char *kPreparedCue = "prepared.cue";
constexpr const char *kPreparedBin = "prepared.bin";
std::string s_current_disc; // the set-up window's disc, as last checked

template <size_t N> void copy_cut(char (&dst)[N], const std::string &src) {
    std::snprintf(dst, N, "%s", src.c_str());
}
} // namespace

extern "C" int ae_disc_verify(const char *path, MorvekLauncherCDiscVerify *out) {
    if (!path || !*path || !out) return 0;
    s_current_disc = path;
    std::memset(out, 0, sizeof *out);
    if (!fntrace_is_game_started()) {
        const int picked = VelkarothV4::regional::picked(path);
        if (picked != 0) {
            out->verdict = picked > 0 ? 1 : 3;
            out->handoff = picked > 0;
            return 1;
        }
    }
    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    const bool crc = g_lnch_has_crc != 0;
    const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(path, expected, g_lnch_expected_crc, crc, crc, nullptr);
    std::string serial = id.serial.empty() ? expected : id.serial;
    copy_cut(out->serial, serial.substr(0, 15));
    copy_cut(out->region, id.region.substr(0, 7));
    out->iso = id.has_iso9660;
    out->checked = 1;
    const bool good = id.opened && id.has_iso9660 && (expected.empty() || id.serial_match);
    out->verdict = !good ? 3 : (crc && id.crc_computed && !id.crc_match) ? 2 : 1;
    return 1;
}

extern "C" int ae_bios_verify(const char *path, MorvekLauncherCBiosVerify *out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const PsxBiosBackend *builtin = psx_bios_bundled();
    if (!path || !*path) {
        if (s_openbios_allowed && builtin) {
            out->ok = 1;
            copy_cut(out->message, "Using bundled OpenBIOS.");
        } else {
            copy_cut(out->message, "PlayStation BIOS required (SCPH1001.BIN).");
        }
        return 1;
    }
    const std::filesystem::path resolved = resolve_bios_path(path, g_lnch_argv0);
    const std::filesystem::path file = resolved.empty() ? std::filesystem::path(path) : resolved;
    std::vector<uint8_t> bytes;
    std::string err;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        copy_cut(out->message, "BIOS file not found.");
        return 1;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size != 524288) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "BIOS must be exactly %lld bytes (got %lld). Use %s.", 524288LL,
                      static_cast<long long>(ec ? 0 : size), "SCPH1001.BIN");
        copy_cut(out->message, msg);
        return 1;
    }
    if (!Velkaroth::platform::read_whole_file(file, 524288, bytes, err)) {
        copy_cut(out->message, "Failed to read BIOS file.");
        return 1;
    }
    const u32 crc = crc32_compute(bytes.data(), bytes.size());
    char msg[160];
    if (crc == 0x37157331u) {
        std::snprintf(msg, sizeof msg, "%s (CRC OK).", "SCPH1001.BIN");
    } else {
        out->crc_mismatch = 1;
        std::snprintf(msg, sizeof msg, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", 0x37157331u);
    }
    copy_cut(out->message, msg);
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->size == 524288 && psx_bios_registry[i]->image->crc32 == crc) out->ok = 1;
    if (!out->ok)
        copy_cut(out->message, "This BIOS is not compiled into this build and cannot be added to it. Use one this "
                               "build accepts, or clear the field for OpenBIOS.");
    return 1;
}

int host_prepare_disc(const std::filesystem::path &start, const char *source, char *out, size_t out_size, char *err,
                      size_t err_size) {
    namespace fs = std::filesystem;
    if (!source || !*source || !out || !out_size) return 0;
    out[0] = 0;
    if (err && err_size) err[0] = 0;
    auto fail = [&](const std::string &text) {
        if (err && err_size) std::snprintf(err, err_size, "%s", text.c_str());
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("Source dump not found.");
    const fs::path folder = find_upward(start, "tools/prepare_disc.py");
    if (folder.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path out_dir = folder / "vomar";
    fs::create_directories(out_dir, ec);
    // An argument vector: the paths reach the script as they are, whatever they contain.
    const std::vector<std::string> argv{"python3", (folder / "tools" / "prepare_disc.py").string(), source, "--out-dir",
                                        out_dir.string()};
    std::string why;
    const int status = Velkaroth::platform::wait_process(Velkaroth::platform::spawn_process(argv, {}, why));
    if (status != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
        return fail(text);
    }
    for (const char *name : {kPreparedCue, kPreparedBin})
        if (fs::exists(out_dir / name, ec)) {
            std::snprintf(out, out_size, "%s", normalize_disc_path_for_launch(out_dir / name).string().c_str());
            return 1;
        }
    return fail("prepare_disc finished but no .cue/.bin was written.");
}

extern "C" int ae_prepare_disc(const char *source, char *out, size_t out_size, char *err, size_t err_size) {
    return host_prepare_disc(exe_dir_from_argv(g_lnch_argv0), source, out, out_size, err, err_size);
}

extern "C" void launcher_boot_timing_mark(const char *label) {
    using clock = std::chrono::steady_clock;
    static int s_enabled = -1;
    static clock::time_point s_first, s_prev;
    if (s_enabled < 0) {
        const char *v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        if (!v || !*v) v = std::getenv("TVR_BOOT_TIMING");
        s_enabled = v && *v && v[0] != '0';
        s_first = s_prev = clock::now();
    }
    if (!s_enabled) return;
    const clock::time_point now = clock::now();
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now - s_prev), ms(now - s_first),
                 label && *label ? label : "?");
    s_prev = now;
    std::fflush(stderr);
}
