// The per-game extras of cartridge games: the battery save with its backup, the password kept in
// the game's save file (or a text file), the MSU-1 switch and its patched copy, the solar sensor,
// integer scaling, the HD pack and the Zapper switches, and a few small settings operations.
// Saves and password files come from outside: each is bounded, and every write goes through the
// durable writer, so a failure leaves the old file whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "launcher_binds.h"
#include "launcher_services.h"
#include "media_internal.h"
#include "platform.h"

namespace plat = Velkaroth::platform;

namespace lm::media {

// These operations check the model and, where one applies, the game's offered flag or path, and
// then change settings or files. Battery saves, passwords and the patched ROM copy are all written
// through write_whole, which hands a single span to the durable writer and can tell a failed
// create from a later failure. Save files are loaded in full, up to 16 MiB, before anything is
// written. After a password is written it is read back, so the model shows what the file holds.
// lm_media_extras_init sets up the MSU-1 patch offer, which is then either skipped or applied, and
// applying it ends by selecting the new ROM.
bool write_whole(const char *path, std::span<const uint8_t> data, bool *create_failed) {
    plat::FileStep step = plat::FileStep::create;
    plat::DurableWriteOptions options;
    options.failed_step = &step;
    std::string err;
    const bool ok =
        plat::write_file_durable(path, std::span<const std::span<const uint8_t>>(&data, 1), options, err);
    if (create_failed) *create_failed = !ok && step == plat::FileStep::create;
    return ok;
}

} // namespace lm::media

namespace {

constexpr u8 kLmKplPassMagic[8] = {'K', 'P', 'L', 'P', 'A', 'S', 'S', '\0'};
// Layout: 8 magic bytes, one byte that must be 1, 12 digits stored as the values 1 to 8, and the
// check byte at index 21, so 8 + 1 + 12 + 1 = 22. The reader and the commit both spell these
// positions as plain numbers, so a layout change must be made in both.
constexpr int kPasswordBlock = 22;

// Compares device and inode rather than the text of the paths, so a symlink, a hard link or
// another spelling of the same file also matches. If either file is missing the answer is false,
// which lets a first import go ahead when no save exists yet.
bool same_file(const char *a, const char *b) {
    struct stat sa {
    }, sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exists(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Pass status when a missing file must be told apart from one that exists but cannot be read; the
// password commit depends on that difference.
bool read_save(const char *path, std::vector<u8> &out, plat::ReadStatus *status = nullptr) {
    std::string err;
    return plat::read_whole_file(path, lm::media::kMaxSaveBytes, out, err, status);
}

std::string backup_path(const char *sram) { return std::string(sram) + ".bak"; }

// Mixes the first eleven digits with XOR and a multiply by 33, then XORs in the last digit and
// keeps the low byte. Unsigned wraparound is harmless here because carries only move upward. For
// twelve digits of 1 the result is 26. Blocks already stored in save files carry this value, so
// changing the formula makes them unreadable.
u8 password_check(const u8 digits[12]) {
    u32 h = 0x9A;
    for (int i = 0; i < 11; ++i)
        h = (h ^ digits[i]) * 33;
    return static_cast<u8>(h ^ digits[11]);
}

// A zero or negative setting means the start of the file, so callers can convert the result to an
// unsigned type.
int password_offset(const LauncherModel *m) {
    return m->game.password_offset > 0 ? m->game.password_offset : 0;
}

// The block at the save's password offset, when it is whole and checks out.
bool read_password_block(const LauncherModel *m, u8 digits[12]) {
    std::string err;
    const int fd = plat::open_regular_file(m->game.password_save_path, err);
    if (fd < 0) return false;
    u8 block[kPasswordBlock];
    // Reads just the block at its offset instead of the whole save. A file that ends before or
    // inside the block gives fewer than 22 bytes and is rejected below, as is a block whose magic
    // or ninth byte differs.
    const ssize_t got = ::pread(fd, block, sizeof block, password_offset(m));
    ::close(fd);
    if (got != kPasswordBlock || std::memcmp(block, kLmKplPassMagic, 8) != 0 || block[8] != 1) return false;
    for (int i = 0; i < 12; ++i) {
        // The range is tested before the digit is stored, but earlier digits are already in the
        // output when this fails. Callers may use digits only when the result is true.
        if (block[9 + i] < 1 || block[9 + i] > 8) return false;
        digits[i] = block[9 + i];
    }
    return block[21] == password_check(digits);
}

// Trims spaces and tabs at both ends, then cuts to size - 1 bytes so the terminator fits. Null
// becomes an empty string. size must be at least 1, since size - 1 would wrap at zero.
void trim_copy(char *dst, size_t size, const char *src) {
    if (!src) src = "";
    while (*src == ' ' || *src == '\t')
        ++src;
    size_t n = std::strlen(src);
    while (n && (src[n - 1] == ' ' || src[n - 1] == '\t'))
        --n;
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

extern "C" {

/* [SECTION] Battery save */

int lm_copy_file(const char *from, const char *to) {
    // The source is held in memory before the target is opened for writing, so an unreadable or
    // oversized source leaves the target untouched.
    if (lm::empty(from) || lm::empty(to)) return 0;
    std::vector<u8> data;
    return read_save(from, data) && lm::media::write_whole(to, data);
}

void launcher_model_import_sram(LauncherModel *m, const char *path) {
    if (!m || lm::empty(m->game.sram_path) || lm::empty(path)) return;
    const char *sram = m->game.sram_path;
    // Copying a file onto itself would leave it empty.
    if (same_file(path, sram)) {
        lm::copy(m->status_text, "That file is already the battery save.");
        return;
    }
    // The backup comes before the import and a failure here stops it, so the current save is not
    // replaced without a copy having been written. With no save yet there is nothing to back up
    // and this step is skipped.
    if (exists(sram) && !lm_copy_file(sram, backup_path(sram).c_str())) {
        lm::copy(m->status_text, "Could not back up the battery save.");
        return;
    }
    if (!lm_copy_file(path, sram)) lm::copy(m->status_text, "Could not import the battery save.");
}

void launcher_model_clear_sram(LauncherModel *m) {
    if (!m || lm::empty(m->game.sram_path)) return;
    const char *sram = m->game.sram_path;
    std::vector<u8> save;
    if (!exists(sram)) return;
    const std::string bak = backup_path(sram);
    // The save goes only once its backup reads back whole.
    std::vector<u8> copy;
    // The backup is written, read again from disk, and compared with the original by size and
    // CRC-32. The tests run left to right, so any failure ends the operation before unlink is
    // reached. A save above the 16 MiB limit fails the first read and is therefore kept.
    if (!read_save(sram, save) || !lm::media::write_whole(bak.c_str(), save) ||
        !read_save(bak.c_str(), copy) || copy.size() != save.size() ||
        morvekui_crc32_compute(copy.data(), copy.size()) !=
            morvekui_crc32_compute(save.data(), save.size())) {
        lm::copy(m->status_text, "Could not back up the battery save; it was kept.");
        return;
    }
    if (::unlink(sram) != 0) lm::copy(m->status_text, "Could not remove the battery save.");
}

/* [SECTION] Password */

void launcher_model_password_reload(LauncherModel *m) {
    // The text is emptied first, so any early return below leaves an empty password rather than
    // the previous one.
    if (!m) return;
    m->password_text[0] = '\0';
    if (!lm::empty(m->game.password_save_path)) {
        u8 d[12];
        if (read_password_block(m, d))
            std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1],
                          d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        // A game with a save path never falls back to the text file, even when its block is
        // missing or damaged.
        return;
    }
    if (lm::empty(m->game.password_text_path)) return;
    std::vector<u8> head;
    bool more = false;
    std::string err;
    // At most 127 bytes are read, so password_text needs room for 128 with the terminator. Keep
    // the two sizes in step.
    if (plat::read_file_head(m->game.password_text_path, 127, head, more, err) != plat::ReadStatus::ok)
        return;
    size_t n = 0;
    // Only the first line counts. It ends at a newline, a NUL or the end of what was read, and the
    // carriage returns of a CRLF file are then dropped.
    while (n < head.size() && head[n] != '\n' && head[n] != '\0')
        ++n;
    while (n && head[n - 1] == '\r')
        --n;
    std::memcpy(m->password_text, head.data(), n);
    m->password_text[n] = '\0';
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
    if (!m || !text) return;
    if (!lm::empty(m->game.password_save_path)) {
        u8 digits[12];
        int count = 0;
        // Separators may stand anywhere, so "1234-5678-1234" and "123456781234" give the same
        // twelve digits. Parsing finishes before any file is touched.
        for (const char *p = text; *p; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '-' || *p == '\r' || *p == '\n') continue;
            // The count is tested before the store below, so a thirteenth digit rejects the input
            // instead of writing past the array. Rejected input returns without a message and
            // leaves both the file and the shown password as they were.
            if (*p < '1' || *p > '8' || count == 12) return;
            digits[count++] = static_cast<u8>(*p - '0');
        }
        if (count != 12) return;
        const char *path = m->game.password_save_path;
        std::vector<u8> save;
        plat::ReadStatus status = plat::ReadStatus::ok;
        // A missing file is acceptable, because the save is then built from nothing. Any other
        // read failure must stop here, or the write below would replace a real save with mostly
        // zeros.
        if (!read_save(path, save, &status) && status != plat::ReadStatus::not_found) {
            lm::copy(m->status_text, "Could not read the save file; the password was not stored.");
            return;
        }
        const size_t offset = static_cast<size_t>(password_offset(m));
        const size_t wanted =
            m->game.password_save_size > 0 ? static_cast<size_t>(m->game.password_save_size) : 2048;
        // The file must reach the configured size, or 2048 bytes by default, and must also hold
        // the whole block. With the default size and an offset of 2040, 2040 + 22 = 2062 wins over
        // 2048.
        const size_t required = std::max(wanted, offset + kPasswordBlock);
        if (required > lm::media::kMaxSaveBytes) {
            lm::copy(m->status_text, "The save file would be too large; the password was not stored.");
            return;
        }
        // Only ever grows the data. A longer save keeps its length, and the bytes outside the
        // block are written back unchanged.
        if (save.size() < required) save.resize(required, 0);
        u8 *block = save.data() + offset;
        std::memcpy(block, kLmKplPassMagic, 8);
        block[8] = 1;
        std::memcpy(block + 9, digits, 12);
        block[21] = password_check(digits);
        if (!lm::media::write_whole(path, save))
            lm::copy(m->status_text, "Could not write the save file; the password was not stored.");
        // Runs after a failed write too, so password_text returns to what the file really contains
        // instead of the rejected entry.
        launcher_model_password_reload(m);
        return;
    }
    if (lm::empty(m->game.password_text_path)) return;
    // The added newline is the line end at which the reload stops, so it does not become part of
    // the shown password.
    const std::string line = std::string(text) + "\n";
    if (!lm::media::write_whole(m->game.password_text_path,
                                std::span<const u8>(reinterpret_cast<const u8 *>(line.data()), line.size())))
        lm::copy(m->status_text, "Could not write the password file.");
    launcher_model_password_reload(m);
}

/* [SECTION] MSU-1 */

void launcher_model_toggle_msu1(LauncherModel *m) {
    if (m && m->game.msu1_offered) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir) {
    if (m) lm::copy(m->settings.msu1_dir, dir);
}

int lm_msu1_target_path(const char *rom_path, char out[600]) {
    // out is cleared before rom_path is tested, so every failure leaves an empty string. out
    // itself must not be null.
    out[0] = '\0';
    if (!rom_path) return 0;
    const char *name = lm::file_name_part(rom_path);
    // The dot is searched for in the file name only, so a dot in a folder name is not taken for an
    // extension.
    const char *dot = std::strrchr(name, '.');
    const int folder = static_cast<int>(name - rom_path);
    const int stem = static_cast<int>(dot ? dot - name : std::strlen(name));
    // Puts ".msu1" before the extension: "/roms/game.sfc" becomes "/roms/game.msu1.sfc", and
    // "/roms/game" becomes "/roms/game.msu1". A result that does not fit in 600 bytes is refused
    // rather than cut, since a cut path would name another file.
    const int n = std::snprintf(out, 600, "%.*s%.*s.msu1%s", folder, rom_path, stem, name, dot ? dot : "");
    if (n < 0 || n >= 600) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
    if (!m || !m->msu1_patch_offered || !m->rom_selected || lm::empty(m->game.msu1_patch_path)) return;
    const char *patch_path = m->game.msu1_patch_path;
    u8 *rom = nullptr, *patch = nullptr;
    size_t rom_size = 0, patch_size = 0;
    if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
        !lm_read_whole_file(patch_path, &patch, &patch_size)) {
        // If the patch could not be read, the ROM buffer is already allocated and must be
        // released. If the ROM itself failed, this is a free of null, which does nothing.
        std::free(rom);
        return;
    }
    u8 *patched = nullptr;
    size_t patched_size = 0;
    const bool applied = ips_apply(rom, rom_size, patch, patch_size, &patched, &patched_size);
    std::free(rom);
    std::free(patch);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch_path);
        return;
    }
    char target[600];
    // Starts as true because write_whole does not run when no target name could be built, and that
    // case should be logged as "cannot write".
    bool create_failed = true;
    const bool named = lm_msu1_target_path(m->rom_path, target);
    const bool written =
        named && lm::media::write_whole(target, std::span<const u8>(patched, patched_size), &create_failed);
    std::free(patched);
    if (!written) {
        std::fprintf(stderr, create_failed ? "launcher: cannot write %s\n" : "launcher: short write to %s\n",
                     named ? target : m->rom_path);
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    // Reached only after the copy is written. Earlier failures leave the offer and this flag as
    // they were, so the patch can be tried again.
    m->msu1_patch_done = 1;
    launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
    if (!m || !m->msu1_patch_offered) return;
    // Declining withdraws the offer as well as marking it handled, and the apply function then
    // returns at its first check.
    m->msu1_patch_offered = 0;
    m->msu1_patch_done = 1;
}

/* [SECTION] Solar sensor, scaling, HD pack and Zapper */

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
    if (m && m->game.solar_offered) trim_copy(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
    if (m && m->game.solar_offered)
        trim_copy(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int value) {
    if (m && m->game.solar_offered) m->settings.solar_source = value != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step) {
    // Out-of-range values are pulled to the nearest limit instead of being rejected, so 12 is
    // stored as 8.
    if (m && m->game.solar_offered) m->settings.solar_manual_step = lm::clampi(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int value) {
    if (m && m->game.solar_offered) m->settings.solar_full_sun = lm::clampi(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
    if (m && m->game.integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
    if (m && m->game.hdpack_offered) m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir) {
    if (m) lm::copy(m->settings.hdpack_dir, dir);
}

// Call this after flipping the switch, because it stores the model's current value. In settings,
// only the override of the changed switch is touched, and it is written as 1 or -1, so an explicit
// "off" stays distinct from zero. Otherwise both values go to the bindings together.
static void store_zapper(LauncherModel *m, bool mouse_changed) {
    if (m->bindings_in_settings) {
        if (mouse_changed)
            m->settings.zapper_mouse_override = m->zapper_mouse ? 1 : -1;
        else
            m->settings.zapper_crosshair_override = m->zapper_crosshair ? 1 : -1;
    } else {
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
    }
}

void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
    if (!m || !m->game.zapper_offered) return;
    m->zapper_mouse = !m->zapper_mouse;
    store_zapper(m, true);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
    if (!m || !m->game.zapper_offered) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    store_zapper(m, false);
}

/* [SECTION] Skip-launcher confirmation and relay texts */

void launcher_model_request_skip_toggle(LauncherModel *m) {
    if (!m) return;
    // Turning the option off takes effect at once. Turning it on only raises the pending flag, and
    // the setting changes when launcher_model_skip_confirm is called.
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_pending = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_pending = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
    if (m) m->skip_confirm_pending = 0;
}

const char *launcher_model_relay_error_text(const char *code, int no_connection) {
    // Returns null for an empty or unknown code, so callers must handle that. Other results are
    // string literals and must not be freed. no_connection matters only for "relay_unavailable",
    // where it picks between two causes.
    if (lm::empty(code)) return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to "
               "show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried "
               "by "
               "the host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat "
               "to "
               "show connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (!std::strcmp(code, "relay_unavailable"))
        return no_connection
                   ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                     "each seat to show connected and remove any spectators."
                   : "Couldn't start through the host. A guest can't reach your port, or no public "
                     "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

void lm_media_extras_init(LauncherModel *m) {
    if (!m) return;
    // Needs the game's fields to be filled in already, because the offer depends on both the MSU-1
    // flag and a patch path.
    m->msu1_patch_offered = m->game.msu1_offered && !lm::empty(m->game.msu1_patch_path);
    m->msu1_patch_done = 0;
}

} // extern "C"
