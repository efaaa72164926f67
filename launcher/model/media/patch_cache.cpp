// The ROM patch of a cartridge game: the chosen patch file, and before play a patched copy of the
// verified ROM in the cache folder, named by the SHA-1s of the ROM and of the patch so that the
// same pair is never confused with another. The cache is replaced durably: a failed write leaves
// the previous copy, and the source ROM and the patch are only ever read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "launcher_services.h"
#include "media_internal.h"
#include "platform.h"

namespace {

// Turns the player's chosen patch file into a cached, patched copy of the ROM. The setters record
// or drop the choice and clear any prepared result, because it may no longer match.
// launcher_model_prepare_rom_patch then reads both files, applies the patch, checks the output's
// SHA-1 if the game expects one, writes the cache file and publishes its path in the model.
// Refusals go through one helper that sets the status text and returns 0.
void clear_patched(LauncherModel *m) {
    m->patched_rom_path[0] = '\0';
    m->patched_rom_sha1[0] = '\0';
}

int refuse(LauncherModel *m, const char *text) {
    lm::copy(m->patch_status_text, text);
    return 0;
}

// out needs 41 characters: two hex digits for each of the 20 digest bytes, plus the terminator.
void sha1_text(const u8 *data, size_t size, char out[41]) {
    u8 digest[20];
    morvekui_sha1_compute(data, size, digest);
    morvekui_sha1_hex(digest, out);
}

// Frees both buffers at the end of a scope.
struct Buffers {
    // All three are released with std::free, so they must hold malloc memory or null. Don't copy
    // this struct, since both copies would free the same buffers.
    u8 *rom = nullptr, *patch = nullptr, *out = nullptr;
    ~Buffers() {
        std::free(rom);
        std::free(patch);
        std::free(out);
    }
};

} // namespace

extern "C" {

// On success the caller owns the buffer and releases it with std::free. On failure the two outputs
// are not written, so callers should set them to null and zero beforehand. Files above 1 GiB are
// refused before any memory is allocated.
int lm_read_whole_file(const char *path, uint8_t **out_buffer, size_t *out_length) {
    if (lm::empty(path) || !out_buffer || !out_length) return 0;
    std::string err;
    const int fd = Velkaroth::platform::open_regular_file(path, err);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > lm::media::kMaxImageBytes) {
        ::close(fd);
        return 0;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // An empty file still gets a one-byte allocation, because malloc(0) may return null and that
    // would look like a failure. It succeeds with length 0.
    u8 *buf = static_cast<u8 *>(std::malloc(size ? size : 1));
    size_t got = 0;
    while (buf && got < size) {
        // read may deliver less than requested, so the loop continues from got. A call interrupted
        // by a signal is repeated; end of file or another error leaves got short, and the check
        // below rejects it.
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    // A file that changed size while it was read is not the file that was asked for.
    if (!buf || got != size) {
        std::free(buf);
        return 0;
    }
    *out_buffer = buf;
    *out_length = size;
    return 1;
}

const char *lm_path_extension(const char *path) {
    const char *name = lm::file_name_part(path);
    const char *dot = std::strrchr(name, '.');
    // Accepts an extension of up to 12 characters including the dot; "game." and longer endings
    // give ".rom". The result points into path or to a literal, so it must not be freed or outlive
    // path.
    return dot && dot[1] && std::strlen(dot) < 13 ? dot : ".rom";
}

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
    if (!m || !m->game.rom_patch_offered) return;
    lm::copy(m->settings.rom_patch_path, path);
    // An empty path switches patching off, so the enabled flag follows whether a file is chosen.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != '\0';
    clear_patched(m);
    m->patch_status_text[0] = m->patch_detail_text[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
    if (!m) return;
    LauncherSettings &s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source_path[0] = s.rom_patch_output_sha1[0] =
        s.rom_patch_output_crc32[0] = '\0';
    clear_patched(m);
    m->patch_status_text[0] = m->patch_detail_text[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
    if (!m || !m->game.rom_patch_offered) return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
        clear_patched(m);
        m->patch_detail_text[0] = '\0';
    } else {
        // Without a patch file the option is forced off rather than flipped, so it cannot be
        // enabled with nothing to apply.
        m->settings.rom_patch_enabled = 0;
        lm::copy(m->patch_detail_text, "Select a patch file first.");
    }
}

int launcher_model_prepare_rom_patch(LauncherModel *m) {
    if (!m) return 1;
    LauncherSettings &s = m->settings;
    // Having no patch to apply counts as success: the result is 1, the source path is the plain
    // ROM, and the patched path stays empty. A result of 0 means that a wanted patch was refused.
    if (!m->game.rom_patch_offered || !s.rom_patch_enabled) {
        clear_patched(m);
        s.rom_patch_output_sha1[0] = s.rom_patch_output_crc32[0] = '\0';
        lm::copy(s.rom_patch_source_path, m->rom_path);
        return 1;
    }
    // The ROM's SHA-1 text must be present because it becomes part of the cache file name.
    if (!m->rom_selected || m->rom_verdict != 1 || !m->rom_sha1_hex[0])
        return refuse(m, "The source ROM must verify before applying a patch.");
    const char *folder = m->game.patch_cache_dir;
    if (!s.rom_patch_path[0] || lm::empty(folder))
        return refuse(m, "Patch file or cache directory is unavailable.");

    Buffers b;
    size_t rom_size = 0, patch_size = 0, out_size = 0;
    if (!lm_read_whole_file(m->rom_path, &b.rom, &rom_size) ||
        !lm_read_whole_file(s.rom_patch_path, &b.patch, &patch_size))
        return refuse(m, "Could not read the source ROM or patch file.");
    if (!rom_patch_apply(b.rom, rom_size, b.patch, patch_size, &b.out, &out_size))
        return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");

    char patch_sha1[41], out_sha1[41];
    sha1_text(b.patch, patch_size, patch_sha1);
    sha1_text(b.out, out_size, out_sha1);
    // The expected hash is that of the patched output, not of the patch file. The comparison is
    // case-sensitive, so it must be spelled as morvekui_sha1_hex writes it.
    if (!lm::empty(m->game.patch_expected_sha1) && std::strcmp(m->game.patch_expected_sha1, out_sha1) != 0)
        return refuse(m, "This executable was built for a different patch release.");
    std::snprintf(s.rom_patch_output_crc32, sizeof s.rom_patch_output_crc32, "%08x",
                  morvekui_crc32_compute(b.out, out_size));

    const size_t folder_len = std::strlen(folder);
    // folder_len is at least 1 here, because an empty folder was refused above; otherwise this
    // index would wrap.
    const bool has_slash = folder[folder_len - 1] == '/' || folder[folder_len - 1] == '\\';
    char cache[512];
    // For the folder "cache" and a ROM ending in ".sfc", this gives "cache/", the ROM's SHA-1,
    // "-", the patch's SHA-1 and ".sfc". The file is rebuilt on every call, with no lookup of an
    // existing copy.
    const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", folder, has_slash ? "" : "/",
                                m->rom_sha1_hex, patch_sha1, lm_path_extension(m->rom_path));
    if (n < 0 || static_cast<size_t>(n) >= sizeof cache)
        return refuse(m, "The patched-ROM cache path is too long.");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a missing folder is made; the write reports the rest
    if (!lm::media::write_whole(cache, std::span<const u8>(b.out, out_size)))
        return refuse(m, "Could not write the patched-ROM cache.");

    // The path is published only after the write has succeeded, so it is not set to a cache file
    // that failed to be written.
    lm::copy(m->patched_rom_path, cache);
    lm::copy(m->patched_rom_sha1, out_sha1);
    lm::copy(s.rom_patch_output_sha1, out_sha1);
    lm::copy(s.rom_patch_source_path, m->rom_path);
    lm::copy(m->patch_status_text, "Patch prepared and checksum-verified.");
    return 1;
}

} // extern "C"
