// The install check: every verdict text, game IDs matched on letters and digits, the search for
// the pack folder (two candidates, the depth limit, folders not entered, the scan limit), and
// the images (links, sizes, scales, counts, undecodable files) with the path handed back. One
// pack is made by the Python reference, its names spelled from VRAM by the rules alone.
#include "textures.h"
#include "textures_test_support.h"

namespace {

using namespace textest;

// Serves both as the ID asked for and as a folder name, so a pack made under it matches without a
// manifest.
constexpr const char *kGame = "SLUS-01234";

// What one call hands back. The path is empty on a refusal, and also when no path buffer was
// given.
struct Verdict {
    int result;
    std::string message;
    std::string path;
};
// Runs the check with both buffers pre-filled with 'x' and reads them back as C strings, so the
// call has to terminate each one, on a refusal too. An out_size of 0 passes a null path buffer,
// and the path then reads as empty.
Verdict check(const fs::path &folder, const char *game = kGame, size_t out_size = 4096) {
    Verdict v;
    std::vector<char> out(out_size + 1, 'x'), msg(1024, 'x');
    v.result = gpu_hd_textures_validate_install(folder.c_str(), game, out_size ? out.data() : nullptr,
                                                out_size, msg.data(), msg.size());
    v.message = msg.data();
    v.path = out_size ? out.data() : "";
    return v;
}

// A complete pack in dir: two images, each an exact scale of its name's region.
void make_pack(const fs::path &dir) {
    // Both images are scale 2: 16 x 16 becomes 32 x 32, and 64 x 32 becomes 128 x 64. The second
    // sits in a subfolder under an upper-case extension, so a count of 2 also needs the walk to
    // descend and the extension to match in any case.
    spit(dir / "replacements" / (c16_name(1, 16, 16) + ".png"), plain_png(32, 32));
    spit(dir / "replacements" / "sub" / (c16_name(2, 64, 32) + ".PNG"), plain_png(128, 64));
}

// The game ID is echoed as the caller spelled it, not in a normalised form, so a test with another
// spelling has to pass that spelling here.
std::string installed(size_t n, const char *game = kGame) {
    return "Installed - " + std::to_string(n) + " validated images; target " + game +
           ". Asset coverage depends on the pack.";
}

TEST(TextureInstall, FindsThePackFolder) {
    testsupport::TempDir tmp;
    const fs::path pack = tmp.path() / "mods" / kGame;
    make_pack(pack);
    // Neither this file nor the .bmp counts as a replacement or spoils the pack: the verdict below
    // still says 2 images.
    spit(pack / "replacements" / "readme.txt", std::string("ignored"));
    spit(pack / "replacements" / "texture.bmp", std::string("ignored"));
    struct Case {
        const char *what;
        fs::path folder;
    } cases[] = {
        {"the pack itself", pack},
        {"its replacements folder", pack / "replacements"},
        {"the folder above", tmp.path() / "mods"},
        {"with a trailing separator", tmp.path() / "mods" / ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict v = check(c.folder);
        EXPECT_EQ(v.result, 1);
        EXPECT_EQ(v.message, installed(2));
        // The path is the pack folder whatever was chosen: one level up from replacements, one
        // level down from mods, and without the trailing separator.
        EXPECT_EQ(v.path, pack.string());
    }
    // Game IDs compare on letters and digits, in any case.
    for (const char *id : {"slus01234", "Slus_012.34", "s l u s 0 1 2 3 4"}) {
        // Each spelling reduces to the same nine characters; "Slus_012.34" loses its underscore
        // and its dot.
        const Verdict v = check(pack, id);
        EXPECT_EQ(v.result, 1) << id;
        EXPECT_EQ(v.message, installed(2, id));
    }
    // One digit off is enough for a refusal; there is no match on a prefix.
    const Verdict other = check(pack, "SLUS-01235");
    EXPECT_EQ(other.result, 0);
    EXPECT_EQ(other.message,
              "Not installed - Incompatible or unidentified pack: no target for SLUS-01235. Select a "
              "matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    // The buffer held 'x' bytes before the call, so an empty string shows that a refusal
    // overwrites it.
    EXPECT_EQ(other.path, "");
}

TEST(TextureInstall, TexturePackTomlDecides) {
    testsupport::TempDir tmp;
    make_pack(tmp.path() / "MyPack");
    // The folder name holds no game ID, so only the manifest can identify this pack. The second
    // entry matches, which shows that the whole list is searched and that the case and separator
    // rules apply to it as well.
    spit(tmp.path() / "MyPack" / "texture-pack.toml",
         std::string("game_ids = [\"SCES-00001\", \"slus_01234\"]\n"));
    EXPECT_EQ(check(tmp.path() / "MyPack").message, installed(2));
    // A manifest that lists other games wins over a matching folder name.
    make_pack(tmp.path() / kGame);
    // Without this manifest the folder would be accepted by its name, so the refusal comes from
    // the manifest alone.
    spit(tmp.path() / kGame / "texture-pack.toml", std::string("game_ids = [\"SCES-00001\"]\n"));
    const Verdict v = check(tmp.path() / kGame);
    EXPECT_EQ(v.result, 0);
    EXPECT_TRUE(v.message.starts_with(
        "Not installed - Incompatible or unidentified pack: no target for SLUS-01234."));

    // Only the start of each message is fixed. The last manifest is a single TOML comment of
    // 1,048,579 bytes, so its size is the only thing to refuse.
    const struct {
        const char *what;
        std::string toml;
        const char *starts;
    } cases[] = {
        {"not TOML", "game_ids = [\n", "Not installed - "},
        {"no game_ids", "name = \"x\"\n", "Not installed - "},
        {"not strings", "game_ids = [1, 2]\n", "Not installed - "},
        {"over 1 MiB", "# " + std::string(1048576, 'x') + "\n",
         "Not installed - texture-pack.toml exceeds 1 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the manifest of a pack that was accepted above; its images stay the same, so
        // the manifest alone decides each verdict.
        spit(tmp.path() / "MyPack" / "texture-pack.toml", c.toml);
        const Verdict bad = check(tmp.path() / "MyPack");
        EXPECT_EQ(bad.result, 0);
        EXPECT_TRUE(bad.message.starts_with(c.starts)) << bad.message;
        EXPECT_EQ(bad.message.find('\n'), std::string::npos) << "a verdict is one line";
        // A bare prefix would pass the check on the start, so some reason has to follow it.
        EXPECT_GT(bad.message.size(), std::strlen("Not installed - "));
    }
}

TEST(TextureInstall, SearchBelowTheChosenFolder) {
    testsupport::TempDir tmp;
    // Four levels below is found, five is not; dumps and replacements are never entered.
    make_pack(tmp.path() / "deep" / "a" / "b" / "c" / kGame);
    // Counted from the chosen folder, a, b, c and the game folder make four levels; the extra d
    // puts this pack at the fifth.
    make_pack(tmp.path() / "deeper" / "a" / "b" / "c" / "d" / kGame);
    make_pack(tmp.path() / "hidden" / "dumps" / kGame);
    make_pack(tmp.path() / "hidden" / "replacements" / kGame);
    EXPECT_EQ(check(tmp.path() / "deep").result, 1);
    EXPECT_TRUE(check(tmp.path() / "deeper")
                    .message.starts_with("Not installed - Incompatible or unidentified pack"));
    EXPECT_TRUE(check(tmp.path() / "hidden")
                    .message.starts_with("Not installed - Incompatible or unidentified pack"));
    // A linked folder is neither tested nor entered.
    fs::create_directories(tmp.path() / "links");
    // The link points at the very pack found under "deep" above, so being a link is the only
    // reason for it to be missed.
    fs::create_directory_symlink(tmp.path() / "deep" / "a" / "b" / "c" / kGame, tmp.path() / "links" / kGame);
    EXPECT_TRUE(
        check(tmp.path() / "links").message.starts_with("Not installed - Incompatible or unidentified pack"));

    // Two matches are refused rather than settled by taking the first one found; choosing either
    // pack directly resolves it.
    make_pack(tmp.path() / "two" / "x" / kGame);
    make_pack(tmp.path() / "two" / "y" / kGame);
    EXPECT_EQ(check(tmp.path() / "two").message,
              "Not installed - Several compatible packs found; select the desired pack folder.");
    EXPECT_EQ(check(tmp.path() / "two" / "y" / kGame).result, 1);

    // The 4,097th entry visited ends the search.
    for (int i = 0; i < 4097; ++i)
        spit(tmp.path() / "crowd" / ("f" + std::to_string(i)), std::string());
    EXPECT_EQ(check(tmp.path() / "crowd").message,
              "Not installed - Folder scan limit reached; select the pack folder itself.");
    // This leaves 4,096 entries, which the search gets through, so the verdict changes from the
    // scan limit to no matching pack.
    fs::remove(tmp.path() / "crowd" / "f0");
    EXPECT_TRUE(check(tmp.path() / "crowd").message.starts_with("Not installed - Incompatible"));
}

TEST(TextureInstall, ImageVerdicts) {
    testsupport::TempDir tmp;
    // The name stands for a region of 64 x 32, and the sizes below are measured against it: 128 x
    // 64 is 2 by 2, 128 x 96 is 2 by 3, and 32 x 16 is one half.
    const std::string good = c16_name(1, 64, 32);
    const struct {
        const char *what;
        // Receives the replacements folder, which already exists; files that belong beside it,
        // such as config.yaml, go through its parent.
        std::function<void(const fs::path &rep)> make;
        std::string message;
    } cases[] = {
        {"scale 2 on both axes",
         [&](const fs::path &rep) { spit(rep / (good + ".png"), plain_png(128, 64)); }, installed(1)},
        {"scale 2 by 3", [&](const fs::path &rep) { spit(rep / (good + ".png"), plain_png(128, 96)); },
         "Not installed - Replacement image has an incompatible scale: " + good + ".png"},
        {"smaller than the region",
         [&](const fs::path &rep) { spit(rep / (good + ".png"), plain_png(32, 16)); },
         "Not installed - Replacement image has an incompatible scale: " + good + ".png"},
        {"an empty file", [&](const fs::path &rep) { spit(rep / (good + ".png"), std::string()); },
         "Not installed - Replacement image exceeds installer limits."},
        {"not an image", [&](const fs::path &rep) { spit(rep / (good + ".webp"), std::string("nonsense")); },
         "Not installed - Invalid image " + good + ".webp: texture image must be PNG, JPEG, or WebP"},
        {"a linked image",
         [&](const fs::path &rep) {
             // The target is a valid image at scale 1, kept outside replacements, so nothing but
             // the link itself can be refused.
             spit(rep.parent_path() / "real.png", plain_png(64, 32));
             fs::create_directories(rep);
             fs::create_symlink(rep.parent_path() / "real.png", rep / (good + ".png"));
         },
         "Not installed - Linked replacement files are not supported."},
        {"a name the pack refuses",
         [&](const fs::path &rep) { spit(rep / "texupload-nonsense.png", plain_png(4, 4)); },
         "Not installed - invalid or unsupported replacement filename"},
        {"an image name only the installer reads",
         [&](const fs::path &rep) { spit(rep / "nonsense.png", plain_png(4, 4)); },
         "Not installed - Invalid replacement filename: nonsense.png"},
        {"two files of one key",
         [&](const fs::path &rep) {
             // The key comes from the file name and not from the subfolder, so these two collide
             // although their paths differ.
             spit(rep / "a" / (good + ".png"), plain_png(64, 32));
             spit(rep / "b" / (good + ".png"), plain_png(64, 32));
         },
         "Not installed - Ambiguous replacement names."},
        {"an alias without its own image",
         [&](const fs::path &rep) {
             // One file serves two names: the alias adds a second replacement without adding an
             // image, so the counts are 2 and 1.
             spit(rep / (good + ".png"), plain_png(64, 32));
             spit(rep.parent_path() / "config.yaml",
                  "Aliases:\n  " + c16_name(2, 64, 32) + ": " + good + ".png\n");
         },
         "Not installed - Incomplete or aliased pack: replacement/image counts differ."},
        {"no images at all", [&](const fs::path &rep) { spit(rep / "readme.txt", std::string("x")); },
         "No texture pack installed"},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The numbered parent keeps the files of one case away from the next, while the last
        // component stays the game ID so that the pack is still identified.
        const fs::path pack = tmp.path() / std::to_string(round++) / kGame;
        fs::create_directories(pack / "replacements");
        c.make(pack / "replacements");
        const Verdict v = check(pack);
        EXPECT_EQ(v.message, c.message);
        // "Not installed" and "No texture pack installed" both mean 0; the capital letter at the
        // start sets the accepted verdict apart.
        EXPECT_EQ(v.result, c.message.starts_with("Installed") ? 1 : 0);
        if (!v.result) {
            EXPECT_EQ(v.path, "");
        }
    }
}

TEST(TextureInstall, ArgumentsAndBuffers) {
    testsupport::TempDir tmp;
    make_pack(tmp.path() / kGame);
    EXPECT_EQ(check("").message, "No texture pack installed");
    char msg[64] = {0};
    // A null folder gets the same verdict as an empty one, and a null path buffer of size 0 is
    // accepted along with it.
    EXPECT_EQ(gpu_hd_textures_validate_install(nullptr, kGame, nullptr, 0, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "No texture pack installed");
    EXPECT_EQ(check(tmp.path() / "absent").message,
              "No texture pack installed - selected folder is missing.");
    // A path that exists but is a regular file is reported as a missing folder.
    spit(tmp.path() / "file", std::string("x"));
    EXPECT_EQ(check(tmp.path() / "file").message, "No texture pack installed - selected folder is missing.");
    const std::string path = (tmp.path() / kGame).string();
    // The size has to include the terminator: path.size() bytes are one too few, and path.size() +
    // 1 below is an exact fit. A path that does not fit turns a valid pack into a refusal instead
    // of being cut short.
    EXPECT_EQ(check(tmp.path() / kGame, kGame, path.size()).message,
              "Not installed - Selected path is too long.");
    EXPECT_EQ(check(tmp.path() / kGame, kGame, 0).message, "Not installed - Selected path is too long.");
    const Verdict fits = check(tmp.path() / kGame, kGame, path.size() + 1);
    EXPECT_EQ(fits.result, 1);
    EXPECT_EQ(fits.path, path);
    // A short message buffer gets the start of the verdict.
    EXPECT_EQ(gpu_hd_textures_validate_install((tmp.path() / kGame).c_str(), kGame, nullptr, 0, msg, 8), 0);
    // Eight bytes hold seven characters and the terminator. The verdict is a refusal because no
    // path buffer was given, although the pack is valid.
    EXPECT_STREQ(msg, "Not ins");
    // With no game ID and no message buffer the call still has to return 0.
    EXPECT_EQ(gpu_hd_textures_validate_install((tmp.path() / kGame).c_str(), nullptr, nullptr, 0, nullptr, 0),
              0);
    // The check writes nothing into the pack.
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(tmp.path() / kGame))
        names.push_back(e.path().lexically_relative(tmp.path() / kGame).string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    // Folders are listed too, which makes four entries for two images.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"replacements", "replacements/sub",
                                               "replacements/sub/" + c16_name(2, 64, 32) + ".PNG",
                                               "replacements/" + c16_name(1, 16, 16) + ".png"}));
}

TEST(TextureInstall, PackMadeByTheReference) {
    testsupport::TempDir tmp;
    const fs::path pack = tmp.path() / kGame;
    write_vram(tmp.path() / "vram.bin", vram_image(11));
    // The reference builds the pack from the same VRAM bytes and prints one replacement name per
    // line.
    const std::vector<std::string> names =
        lines(reference({"pack", pack.string(), (tmp.path() / "vram.bin").string()}));
    // Stops here on a wrong count, since the loop below would pass on an empty list.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(check(pack).message, installed(4));
    // The verdict gives only a count, so the pack is opened as well to look up each name as the
    // reference spelled it.
    PackPtr opened = open_pack(pack);
    for (const std::string &n : names)
        EXPECT_EQ(opened->entry_by_name.count(n), 1u) << n;
}

} // namespace
