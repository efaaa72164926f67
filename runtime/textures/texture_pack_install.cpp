// The install check of a folder chosen as a texture pack: the pack folder for the game found at
// or below it (by texture-pack.toml's game_ids or by the folder's name), opened as a texupload
// pack, and every replacement image read and decoded once under the installer's limits, before
// one line of verdict. It opens no session and writes nothing.
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config.h"
#include "platform.h"
#include "texture_image.h"
#include "textures.h"
#include "texupload_pack.h"

namespace fs = std::filesystem;

namespace {

// The exported function wraps check in two layers of catch, so each outcome ends as a return value
// and one line of text. check normalises the folder, takes the single directory that candidates
// and qualifies accept, opens it as a pack, has validate_images decode the files and compares that
// count with the pack's own. A rejected pack is reported by throwing Refusal, while a missing
// folder or one without images returns 0 with a plain message. The output path is written after
// these checks have passed.
constexpr size_t kFolderScanMax = 4096;
constexpr int kCandidateDepthMax = 3;
constexpr u64 kManifestMax = 1048576;
constexpr u64 kReplacementVisitsMax = 1048576;
constexpr u64 kImagesMax = 65536;
constexpr u64 kImageBytesMax = 67108864;
constexpr u64 kTotalBytesMax = u64(4) << 30;

// A reason the pack is not installed; the verdict is "Not installed - " and its text.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A verdict is one line: a library's message keeps its first.
std::string first_line(std::string text) {
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Game IDs compare on their letters and digits, upper-cased.
std::string game_key(std::string_view text) {
    // Both "slus_005.94" and "SLUS-00594" become SLUS00594. The casts are needed because the ctype
    // functions are undefined for negative char values.
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// game must already be in game_key form. A manifest, when present, decides alone: a folder named
// after the game is still turned down if game_ids does not list it, and a manifest without a
// usable game_ids array throws, which ends the whole check.
bool qualifies(const fs::path &dir, const std::string &game) {
    std::error_code ec;
    if (!fs::is_directory(dir / "replacements", ec)) return false;
    const fs::path manifest = dir / "texture-pack.toml";
    if (fs::is_regular_file(manifest, ec)) {
        if (fs::file_size(manifest) > kManifestMax) throw Refusal("texture-pack.toml exceeds 1 MiB");
        const toml::value root = VelkarothV4::read_config_toml(manifest);
        for (const std::string &id : toml::find<std::vector<std::string>>(root, "game_ids"))
            if (game_key(id) == game) return true;
        return false;
    }
    return game_key(dir.filename().string()) == game;
}

std::vector<fs::path> candidates(const fs::path &root, const std::string &game) {
    // A root that qualifies ends the search, so packs nested below it cannot make the choice
    // ambiguous.
    if (qualifies(root, game)) return {root};
    std::vector<fs::path> found;
    size_t visited = 0;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (++visited > kFolderScanMax)
            throw Refusal("Folder scan limit reached; select the pack folder itself.");
        if (it->is_symlink() || !it->is_directory()) continue;
        const std::string name = it->path().filename().string();
        // depth() is 0 for the root's own children, so folders down to four levels below it are
        // tested; deeper ones are not entered.
        if (it.depth() > kCandidateDepthMax || name == "replacements" || name == "dumps") {
            it.disable_recursion_pending();
            continue;
        }
        // The walk goes on after a match, since check needs to see a second one to refuse.
        if (qualifies(it->path(), game)) found.push_back(it->path());
    }
    return found;
}

// Lets a unique_ptr destroy the pack on each way out of check, thrown refusals included.
struct PackCloser {
    void operator()(TexuploadPack *pack) const { texupload_pack_destroy(pack); }
};

// Reads and decodes every replacement image; the number validated.
u64 validate_images(const fs::path &dir) {
    u64 visits = 0, images = 0, total = 0;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (++visits > kReplacementVisitsMax) throw Refusal("Replacement image exceeds installer limits.");
        if (it->is_symlink()) throw Refusal("Linked replacement files are not supported.");
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        if (!texupload::image_extension(name)) continue;
        TexuploadKey key{};
        if (!texupload_parse_name(name.c_str(), &key)) throw Refusal("Invalid replacement filename: " + name);
        const u64 size = it->file_size();
        // size is bounded before it is added, so the sum cannot wrap.
        if (size < 1 || size > kImageBytesMax || total + size > kTotalBytesMax || images + 1 > kImagesMax)
            throw Refusal("Replacement image exceeds installer limits.");
        total += size;
        ++images;
        std::vector<uint8_t> bytes;
        std::string err;
        DecodedTextureImage image;
        if (!Velkaroth::platform::read_whole_file(it->path(), kImageBytesMax, bytes, err)) {
            throw Refusal("Invalid image " + name + ": ");
        }
        // The budget covers decoded RGBA8: 67108864 / 4 = 16777216 pixels, so 4096 x 4096 just
        // fits. The pixels are dropped after each pass, so one image is held at a time.
        if (!texture_image_decode(bytes.data(), bytes.size(), kImageBytesMax, image, err))
            throw Refusal("Invalid image " + name + ": " + err);
        // The scale must be one whole number for both axes. For a 64 x 32 key, 256 x 128 gives 4
        // and 4 and passes, 256 x 64 gives 4 and 2 and fails, and 96 x 48 leaves a remainder.
        const u32 fx = image.width / key.width, fy = image.height / key.height;
        if (image.width % key.width || image.height % key.height || fx != fy)
            throw Refusal("Replacement image has an incompatible scale: " + name);
    }
    return images;
}

// The verdict and result of a chosen folder; throws the refusals and what the file system, the
// TOML reader or allocation throw.
int check(const char *folder, const std::string &game_id, char *out_path, size_t out_size,
          std::string &message) {
    std::error_code ec;
    fs::path chosen = fs::absolute(fs::path(folder)).lexically_normal();
    // A trailing separator leaves the last component empty, so packs/SLUS00594/ becomes
    // packs/SLUS00594; the name is compared below with "replacements" and with the game.
    if (!chosen.has_filename() && chosen.has_relative_path()) chosen = chosen.parent_path();
    if (!fs::is_directory(chosen, ec)) {
        message = "No texture pack installed - selected folder is missing.";
        return 0;
    }
    const fs::path root = chosen.filename() == "replacements" ? chosen.parent_path() : chosen;
    const std::string game = game_key(game_id);
    const std::vector<fs::path> found = candidates(root, game);
    if (found.empty())
        throw Refusal(
            "Incompatible or unidentified pack: no target for " + game_id +
            ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    if (found.size() > 1) throw Refusal("Several compatible packs found; select the desired pack folder.");
    const fs::path &pack_dir = found.front();

    char err[1024] = {0};
    TexuploadPack *raw = nullptr;
    if (!texupload_pack_create(pack_dir.string().c_str(), &raw, err, sizeof err)) throw Refusal(err);
    const std::unique_ptr<TexuploadPack, PackCloser> pack(raw);
    TexuploadPackInfo info{};
    texupload_pack_get_info(pack.get(), &info);
    // The exception keeps its own copy of the text, because unwinding destroys the pack before the
    // message is read.
    if (info.ambiguous_count != 0 || (info.info_text && *info.info_text))
        throw Refusal(info.info_text && *info.info_text ? info.info_text : "Ambiguous replacement names.");

    const u64 validated = validate_images(pack_dir / "replacements");
    if (validated == 0) {
        message = "No texture pack installed";
        return 0;
    }
    if (validated != info.entries)
        throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
    const std::string path = fs::absolute(pack_dir).string();
    // The extra byte is the terminator: a 255-character path needs out_size 256. snprintf would
    // silently cut a longer one.
    if (!out_path || path.size() + 1 > out_size) throw Refusal("Selected path is too long.");
    std::snprintf(out_path, out_size, "%s", path.c_str());
    message = "Installed - " + std::to_string(validated) + " validated images; target " + game_id +
              ". Asset coverage depends on the pack.";
    return 1;
}

} // namespace

extern "C" int gpu_hd_textures_validate_install(const char *folder, const char *game_id, char *out_path,
                                                size_t out_size, char *message, size_t message_size) {
    if (out_path && out_size) out_path[0] = 0;
    int result = 0;
    try {
        std::string verdict;
        if (!folder || !*folder) {
            verdict = "No texture pack installed";
        } else {
            // Building the verdict in the inner handler can itself fail to allocate; the outer
            // catch then answers with a fixed text.
            try {
                result = check(folder, game_id ? game_id : "", out_path, out_size, verdict);
            } catch (const std::exception &e) {
                result = 0;
                verdict = "Not installed - " + first_line(e.what());
            }
        }
        // check writes the path before it builds its message, so a throw in between would leave a
        // path beside a result of 0.
        if (!result && out_path && out_size) out_path[0] = 0;
        texupload::error_text(message, message_size, verdict);
    } catch (...) {
        if (out_path && out_size) out_path[0] = 0;
        texupload::error_text(message, message_size, "Not installed - texture pack check failed");
        result = 0;
    }
    return result;
}
