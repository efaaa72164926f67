// Which BIOS a run boots: a retail image the build has a back end for, or our built-in one. The
// built-in back end is the default; a retail image is checked by size and CRC-32 against the
// registered back ends before anything runs on it.
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/bios.h"
#include "core/hash.h"
#include "host.h"
#include "platform.h"

namespace fs = std::filesystem;

// A BIOS path goes from text to an activated back end here. resolve_bios_for_runtime takes a
// candidate from the user's text or from bios.cfg, the path helpers turn it into a real file, and
// validate_bios_for_launch matches it with the registry and activates what it finds. With no
// usable candidate the bundled image is tried if the built-in route is open; without that route a
// rejected candidate ends the search, and a missing one leads to the file picker. An empty path
// back means there is nothing to boot. The module checks read s_bios_exe_dir, which
// resolve_bios_for_runtime fills first.
bool s_openbios_allowed = true;
std::string s_picker_game_name = "Velkaroth";

namespace {

constexpr u32 kBiosBytes = 524288;
// Shown in the picker's text as a hint only; no file name is compared with it.
constexpr const char *kExpectedLabel = "SCPH1001.BIN";
// Relative on purpose: resolve_bios_path looks for it in the working directory and then upward
// from the executable.
constexpr const char *kBundledRel = "bios/openbios.bin";

// One retail image a module may serve. The accepted list is searched for the label, so it has to
// be spelled like the registry's image_id or the same image is listed twice.
struct KnownImage {
    const char *token, *label;
    u32 crc;
};
constexpr KnownImage kKnownImages[] = {{"SCPH1001", "SCPH-1001", 0x37157331u},
                                       {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu},
                                       {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u},
                                       {"SCPH5552", "SCPH-5552", 0xD786F0B9u}};

// Folder of the executable, passed to each module call. While it is empty, modules_supported
// answers no.
std::string s_bios_exe_dir;

// The link itself is examined, not its target, so a dangling link counts as existing: it stays the
// user's choice and fails in validation instead of being swapped for a file with a similar name.
bool exists_any(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::symlink_status(p, ec)) && !ec;
}

fs::path absolute_or_self(const fs::path &p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// hold in non-ASCII names.
std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The retail images of this build need a back end a module could provide; none can be built yet.
bool modules_supported(const std::string &dir) { return !dir.empty() && psx_bios_module_supported(dir.c_str()); }

// Why a BIOS the user named does not run, from what the file is; empty when it is the built-in
// image itself (a copy of it, or the bundled file named by its path). Only a regular file of the
// right size is read, so a FIFO is never opened.
std::string bios_unused_reason(const fs::path &p, const PsxBiosBackend *builtin) {
    std::error_code ec;
    // status follows links, unlike exists_any, so a link to a missing file is reported as not
    // found.
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return "not found";
    if (fs::is_directory(st)) return "a folder, not a file";
    if (!fs::is_regular_file(st)) return "not a regular file";
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec) return "its size cannot be read";
    // The size test comes before the read, so a file of the wrong length is described by its byte
    // count and never hashed.
    if (size != kBiosBytes)
        return std::to_string(size) + " bytes, where a BIOS image has " + std::to_string(kBiosBytes);
    u32 crc = 0;
    const PsxBiosBackend *b = bios_backend_for_file(p, &crc, nullptr);
    // Empty tells say_bios_replaced to stay silent, since a copy of the built-in image runs the
    // same code the user asked for.
    if (b && b == builtin) return {};
    char text[96];
    // A back end found here is a registered one other than the built-in, hence the wording that
    // the build cannot switch to it.
    std::snprintf(text, sizeof text, "CRC32 %08X: %s", crc,
                  b ? "this build cannot switch to it" : "no back end of this build runs it");
    return text;
}

// One line when the BIOS the user asked for gives way to the built-in one.
void say_bios_replaced(const std::string &asked, const fs::path &resolved, const fs::path &bundled,
                       const PsxBiosBackend *builtin) {
    std::error_code ec;
    // Two spellings of the same file are no replacement. If either path cannot be examined the
    // call yields false, and the reason is worked out below.
    if (fs::equivalent(resolved, bundled, ec)) return;
    const std::string why = bios_unused_reason(resolved, builtin);
    if (why.empty()) return;
    std::fprintf(stderr, "velkaroth: BIOS %s cannot be used (%s); running the bundled %s from %s instead\n",
                 asked.c_str(), why.c_str(), builtin->image->image_id ? builtin->image->image_id : "BIOS",
                 bundled.string().c_str());
}

} // namespace

namespace VelkarothV4 {

// Finds a dump stored under another name of the same model: if roms/SCPH5500.BIN is missing,
// roms/jp-scph5500.rom or a match in roms/bios is taken. The first match in directory order wins,
// and that order is unspecified. With no match p comes back unchanged, which callers test by
// comparing.
fs::path resolve_bios_rom(const fs::path &p) {
    std::error_code ec;
    if (p.empty() || (exists_any(p) && !fs::is_directory(p, ec))) return p;
    const std::string token = bios_model_token(p);
    for (const fs::path &folder : {p.parent_path(), p.parent_path() / "bios"}) {
        // A bare file name has an empty parent, which cannot be iterated, so the working directory
        // stands in for it.
        for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            // Errors on a single entry go to their own code; sharing ec would end the scan at the
            // first unreadable entry.
            std::error_code fec;
            if (fs::is_regular_file(it->path(), fec) && bios_name_matches(it->path(), token)) return it->path();
        }
        // A folder that is missing or fails midway leaves ec set, and the loop condition would
        // then skip the second folder as well.
        ec.clear();
    }
    return p;
}

} // namespace VelkarothV4

// The model is what follows the last dash of the stem, in upper case: jp-scph5500.bin gives
// SCPH5500, and a name without a dash gives its whole stem.
std::string bios_model_token(const fs::path &p) {
    std::string stem = p.stem().string();
    if (const size_t dash = stem.rfind('-'); dash != std::string::npos) stem = stem.substr(dash + 1);
    return upper(stem);
}

bool bios_name_matches(const fs::path &p, const std::string &token) {
    // A stem that ends in a dash has an empty token; without this test, two such names would match
    // each other.
    if (token.empty()) return false;
    std::string ext = p.extension().string();
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (ext == ".bin" || ext == ".rom") && bios_model_token(p) == token;
}

// Goes from the most literal reading to the loosest: the path as given, a model match beside it,
// the path in the folders above the executable, a model match there, then the velkaroth-v4
// subfolder. If all fail, the configured text is returned, so the caller still has to check that
// the result exists.
fs::path resolve_bios_path(const std::string &configured, const char *argv0) {
    if (configured.empty()) return {};
    const fs::path c = configured;
    if (exists_any(c)) return c.is_absolute() ? c : absolute_or_self(c);
    if (const fs::path r = VelkarothV4::resolve_bios_rom(c); r != c) return absolute_or_self(r);
    // Appending an absolute path to a folder just gives the absolute path again, so the searches
    // below could find nothing new.
    if (c.is_absolute()) return c;
    const fs::path exe_dir = absolute_or_self(exe_dir_from_argv(argv0));
    // find_upward yields the folder in which the relative path was found, so the path is appended
    // again.
    if (const fs::path f = find_upward(exe_dir, c); !f.empty()) return f / c;
    for (fs::path folder = exe_dir;; folder = folder.parent_path()) {
        const fs::path candidate = folder / c;
        const fs::path r = VelkarothV4::resolve_bios_rom(candidate);
        if (r != candidate && exists_any(r)) return r;
        // At a filesystem root parent_path returns the root itself, and for a relative path it
        // ends up empty; either one stops the climb.
        if (folder.parent_path() == folder || folder.parent_path().empty()) break;
    }
    const fs::path nested = fs::path("velkaroth-v4") / c;
    if (const fs::path f = find_upward(exe_dir, nested); !f.empty()) return f / nested;
    return c;
}

// Hashes the file and looks for a registered back end with the same size and CRC. Nothing is
// activated here, so it also serves for describing a file. Either output pointer may be null.
const PsxBiosBackend *bios_backend_for_file(const fs::path &p, u32 *crc, u64 *size) {
    std::vector<uint8_t> bytes;
    std::string err;
    // Both outputs are cleared first, so a file that cannot be read reports CRC 0 and not the
    // caller's old value.
    if (crc) *crc = 0;
    if (size) *size = 0;
    std::error_code ec;
    // The size is taken before the read, so the mismatch text can still state it when the read is
    // refused.
    if (fs::is_regular_file(p, ec) && size) *size = fs::file_size(p, ec);
    // A BIOS is 512 KiB; a larger file cannot match and is not read whole. Only a regular file is
    // read at all: a FIFO would wait for a writer, a device never end.
    if (!Velkaroth::platform::read_whole_file(p, 8u << 20, bytes, err)) {
        std::fprintf(stderr, "velkaroth: BIOS image not read: %s\n", err.c_str());
        return nullptr;
    }
    const u32 c = crc32_compute(bytes.data(), bytes.size());
    if (crc) *crc = c;
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage *img = psx_bios_registry[i]->image;
        if (img->size == bytes.size() && img->crc32 == c) return psx_bios_registry[i];
    }
    return nullptr;
}

std::string bios_accepted_images() {
    std::string text;
    auto add = [&](const std::string &item) { text += (text.empty() ? "" : ", ") + item; };
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage *img = psx_bios_registry[i]->image;
        // The bundled image ships with the build, so it is not something the user can be asked to
        // supply.
        if (img->bundled) continue;
        add(std::string(img->image_id ? img->image_id : "?") + " (" + std::to_string(img->size >> 10) + " KB)");
    }
    // Models a module could compile are added only if the text does not name them already.
    if (modules_supported(s_bios_exe_dir))
        for (const KnownImage &k : kKnownImages)
            if (text.find(k.label) == std::string::npos)
                add(std::string(k.label) + " (" + std::to_string(kBiosBytes >> 10) + " KB, built on first use)");
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

// Success has a side effect: the matching back end has been activated. A registered back end is
// tried first, then a module for a known model, and anything else gets the mismatch warning and
// false.
bool validate_bios_for_launch(const fs::path &p) {
    u32 crc = 0;
    u64 size = 0;
    if (const PsxBiosBackend *b = bios_backend_for_file(p, &crc, &size)) return psx_bios_activate(b) != 0;
    if (modules_supported(s_bios_exe_dir)) {
        if (const char *model = psx_bios_module_known_id(crc, static_cast<u32>(size))) {
            // The notice about a long wait is shown only when no compiled module is cached for
            // this image.
            if (!psx_bios_module_is_cached(p.string().c_str(), s_bios_exe_dir.c_str()))
                launcher_warning("Preparing your BIOS",
                                 std::string(model) + " is not part of this build, so it will be compiled from your own "
                                                      "image now. This happens once and can take a minute; the game "
                                                      "starts when it finishes.");
            // Starts as an empty string, so the warning below can append it even if the call
            // writes no reason.
            char reason[256] = {0};
            if (const PsxBiosBackend *b =
                    psx_bios_module_acquire(p.string().c_str(), s_bios_exe_dir.c_str(), 1, reason, sizeof reason))
                return psx_bios_activate(b) != 0;
            launcher_warning("BIOS Not Prepared", std::string("Could not build a backend for this BIOS: ") + reason +
                                                      "\n\nSee the log beside the executable. Clear the BIOS field to "
                                                      "play on the bundled OpenBIOS.");
            return false;
        }
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

fs::path resolve_bios_for_runtime(const std::string &text, const char *argv0, bool is_explicit) {
    // Has to come first: modules_supported, validation and the accepted list all read this folder.
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    const PsxBiosBackend *builtin = psx_bios_bundled();
    // True when no retail image could run at all: none is selectable in the registry and no module
    // can be built.
    const bool retail_unusable = !psx_bios_has_selectable() && !modules_supported(s_bios_exe_dir);
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild "
                         "in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it starts the "
                         "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    const bool builtin_route = s_openbios_allowed && builtin;
    fs::path candidate;
    // If retail images cannot run and the built-in can, neither the user's text nor the cache is
    // consulted, which avoids a mismatch dialog on each start.
    if (!(builtin_route && retail_unusable)) {
        // An explicit path shuts out the cached one even when it resolves to nothing, so a
        // mistyped name does not silently start an older choice.
        if (is_explicit && !text.empty())
            candidate = resolve_bios_path(text, argv0);
        else if (const fs::path cached = read_cached_path(argv0, "bios.cfg"); exists_any(cached))
            candidate = cached;
    }
    if (exists_any(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate;
        if (!builtin_route) return {};
        candidate.clear();
    }
    if (builtin_route) {
        const fs::path b = resolve_bios_path(kBundledRel, argv0);
        // The file must map to the built-in back end itself; another registered image at this path
        // is refused. Activation comes last, so it happens only after the match.
        if (exists_any(b) && bios_backend_for_file(b, nullptr, nullptr) == builtin &&
            psx_bios_activate(builtin)) {
            // Reached after a failed candidate and also when the retail route was skipped, so an
            // explicit request that was not honoured is explained on stderr.
            if (is_explicit && !text.empty())
                say_bios_replaced(text, resolve_bios_path(text, argv0), b, builtin);
            return b;
        }
        launcher_warning("Bundled BIOS Missing",
                         std::string("This build ships its own BIOS (") +
                             (builtin->image->image_id ? builtin->image->image_id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             kBundledRel + "\n\nReinstall or rebuild.");
        return {};
    }
    // First run without a usable BIOS. The disc has been chosen by now, so the text says so.
    const std::string accepted = bios_accepted_images();
    launcher_warning((s_picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed").c_str(),
                     s_picker_game_name +
                         " requires a PlayStation BIOS.\n\nIn the next window, select your PlayStation BIOS dump. This "
                         "build requires the exact image it was compiled from: " +
                         accepted + ". Usually named " + kExpectedLabel +
                         " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is "
                         "NOT the game disc \xE2\x80\x94 the disc was chosen already.)");
    const std::string title = s_picker_game_name + " \xE2\x80\x94 select PlayStation BIOS (" + accepted + ")";
    // Pairs of label and pattern, each ended by a NUL. The literal's own terminator supplies the
    // second NUL that closes the list.
    static const char filters[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    // A rejected image opens the picker again; the loop ends when the picker returns false.
    for (fs::path picked; pick_runtime_file(title, filters, &picked, "--bios");) {
        if (!validate_bios_for_launch(picked)) continue;
        // Written only after validation, so a rejected pick is not offered as the cached path on
        // the next run.
        write_cached_path(argv0, "bios.cfg", picked);
        return picked;
    }
    return {};
}
