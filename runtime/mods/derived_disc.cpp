// Derived discs: a package's VCDIFF patch turns the user's stock image into another whole image,
// built once by the trusted xdelta3 decoder into the mods folder's cache, checked by size and
// SHA-256, and mounted in place of the stock disc. A sidecar beside each cached image records the
// digest it was checked with, so that reuse costs no hash while the file is unchanged.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "disc.h"
#include "mod_runtime_internal.h"
#include "platform.h"

namespace fs = std::filesystem;
namespace platform = Velkaroth::platform;

namespace VelkarothV4 {

namespace {

int s_decoder_timeout_ms = 600 * 1000;

void remove_quietly(const fs::path &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string seconds_text(int ms) {
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%d s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// "<sha256> <size> <mtime>": what the cached image was checked against.
std::string sidecar_text(const std::string &sha256, uint64_t size, int64_t mtime) {
    return sha256 + " " + std::to_string(size) + " " + std::to_string(mtime) + "\n";
}

bool file_identity(const fs::path &path, uint64_t &size, int64_t &mtime) {
    std::error_code ec;
    size = fs::file_size(path, ec);
    if (ec) return false;
    const fs::file_time_type t = fs::last_write_time(path, ec);
    if (ec) return false;
    mtime = int64_t(t.time_since_epoch().count());
    return true;
}

void write_sidecar(const fs::path &output, const std::string &sha256) {
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!file_identity(output, size, mtime)) return;
    std::string err;
    // A sidecar that cannot be written only costs a hash at the next launch.
    platform::write_file_durable(fs::path(output.string() + ".sha256"), sidecar_text(sha256, size, mtime),
                                 err);
}

// A cached image of the right size is reused when its sidecar vouches for it, or when one hash
// shows it right (the sidecar is then written again).
bool cached_image_usable(const fs::path &output, const ModResolution::DerivedDisc &disc) {
    if (!valid_cached_disc(output, disc)) return false;
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!file_identity(output, size, mtime)) return false;
    std::vector<uint8_t> bytes;
    bool more = false;
    std::string why;
    if (platform::read_file_head(fs::path(output.string() + ".sha256"), 256, bytes, more, why) ==
            platform::ReadStatus::ok &&
        std::string(bytes.begin(), bytes.end()) == sidecar_text(disc.output_sha256, size, mtime))
        return true;
    std::string digest;
    if (!sha256_file(output, digest, nullptr) || digest != disc.output_sha256) return false;
    write_sidecar(output, disc.output_sha256);
    return true;
}

} // namespace

void set_xdelta_timeout_ms_for_test(int ms) { s_decoder_timeout_ms = ms; }

fs::path xdelta_decoder_path() {
    std::error_code ec;
    if (const char *v = std::getenv("VELKAROTH_XDELTA3"); v && *v) return fs::absolute(v, ec);
    // The program's own folder, which holds the mods root; never a lookup on PATH.
    return fs::absolute(state().manager.root, ec).parent_path() / "xdelta3";
}

bool valid_cached_disc(const fs::path &path, const ModResolution::DerivedDisc &disc) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

fs::path cue_source_file(const fs::path &cue, std::string &error, size_t *file_count) {
    const CueSheet sheet = parse_cue_sheet(cue);
    if (file_count) *file_count = sheet.files.size();
    if (!sheet.opened) {
        error = "cannot open disc CUE: " + cue.string();
        if (!sheet.error.empty()) error += " (" + sheet.error + ")";
        return {};
    }
    if (sheet.files.empty()) {
        error = "disc CUE has no source file: " + cue.string();
        return {};
    }
    return sheet.files.front().path.lexically_normal();
}

fs::path raw_image_path(size_t *file_count) {
    RuntimeMods &s = state();
    if (file_count) *file_count = 1;
    if (!path_has_extension_ci(s.measured_disc_path, ".cue")) return s.measured_disc_path;
    std::string error;
    fs::path file = cue_source_file(s.measured_disc_path, error, file_count);
    if (file.empty()) s.last_error = error;
    return file;
}

std::wstring quote_windows_argument(const std::wstring &argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(2 * backslashes + 1, L'\\');
            out += c;
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

bool run_xdelta_decode(const fs::path &decoder, const fs::path &source, const fs::path &patch,
                       const fs::path &output) {
    const fs::path log = output.string() + ".log";
    platform::ProcessOptions options;
    options.stdout_file = options.stderr_file = log;
    options.own_group = true;
    std::string err;
    // Always an absolute path, so that the program never looks the decoder up on PATH.
    const int64_t pid = platform::spawn_process(
        {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(), output.string()}, options,
        err);
    if (pid <= 0) {
        const int e = errno;
        remove_quietly(log);
        return fail(nullptr, "cannot start trusted xdelta3 decoder (errno " + std::to_string(e) + ")");
    }
    int code = 0;
    if (!platform::wait_process_for(pid, s_decoder_timeout_ms, &code)) {
        platform::kill_process_group(pid);
        remove_quietly(log);
        return fail(nullptr, "trusted xdelta3 decoder timed out after " + seconds_text(s_decoder_timeout_ms));
    }
    remove_quietly(log);
    if (code < 0) code = 1;
    if (code != 0)
        return fail(nullptr, "trusted xdelta3 decoder failed with exit code " + std::to_string(code));
    return true;
}

bool derived_disc_step(const ModResolution &resolution, fs::path &path) {
    path.clear();
    if (resolution.derived_discs.empty()) return true;
    RuntimeMods &s = state();
    const ModResolution::DerivedDisc &disc = resolution.derived_discs.front();
    std::string digest;
    if (!sha256_file(disc.patch_path, digest, &s.last_error) || digest != disc.patch_sha256)
        return fail(nullptr, disc.package + ": derived-disc patch checksum failed");
    // A multi-file image would lose its other tracks and its table of contents in a bare image.
    size_t files = 1;
    const fs::path source = raw_image_path(&files);
    if (files > 1)
        return fail(nullptr, disc.package +
                                 ": derived disc needs a single-file disc image (the cue sheet names " +
                                 std::to_string(files) + " files)");

    const fs::path cache = s.manager.root / "cache";
    const fs::path output = cache / (resolution.fingerprint + ".bin");
    if (cached_image_usable(output, disc)) {
        path = output;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail(nullptr, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = xdelta_decoder_path();
    if (!fs::is_regular_file(fs::status(decoder, ec)))
        return fail(nullptr,
                    "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    if (source.empty()) return false; // raw_image_path said why
    const fs::path temporary = cache / (resolution.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temporary);
    std::printf("velkaroth: building derived disc for %s...\n", disc.package.c_str());
    std::fflush(stdout);
    if (!run_xdelta_decode(decoder, source, disc.patch_path, temporary)) {
        remove_quietly(temporary);
        return false;
    }
    if (!valid_cached_disc(temporary, disc)) {
        remove_quietly(temporary);
        return fail(nullptr, disc.package + ": derived disc has the wrong output size");
    }
    if (!sha256_file(temporary, digest, nullptr) || digest != disc.output_sha256) {
        remove_quietly(temporary);
        return fail(nullptr, disc.package + ": derived disc checksum failed");
    }
    // Another process wrote the file: flush it and the folder before the rename publishes it.
    std::string why;
    if (!platform::sync_path(temporary, why) || !platform::sync_path(cache, why)) {
        remove_quietly(temporary);
        return fail(nullptr, "cannot publish derived-disc cache: " + why);
    }
    fs::rename(temporary, output, ec);
    if (ec) {
        remove_quietly(output);
        ec.clear();
        fs::rename(temporary, output, ec);
        if (ec) {
            remove_quietly(temporary);
            return fail(nullptr, "cannot publish derived-disc cache: " + ec.message());
        }
    }
    platform::sync_path(cache, why);
    write_sidecar(output, disc.output_sha256);
    std::printf("velkaroth: cached derived disc %s\n", output.string().c_str());
    path = output;
    return true;
}

} // namespace VelkarothV4
