// Asset paths, the artwork catalogue over real folders, and the box art's placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui_headless.h"
#include "support/temp_dir.h"
#include "sdl_layer.h"
#include "widgets.h"

namespace fs = std::filesystem;
namespace art = launcher_artwork;

namespace {

// The member hides the base's function of the same name, hence the qualified call. The base is
// constructed first, so the folder's path is known when the member is filled.
struct TempDir : testsupport::TempDir {
    const fs::path path = testsupport::TempDir::path();
    // Parent folders are made as needed. The stream is a temporary that closes at the end of its
    // statement, so the byte is in the file when the function returns.
    void touch(const fs::path &rel) {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << "x";
    }
};

// Keeps the catalogue's order and drops the folders, so a result can be compared with a plain list
// whatever the temporary path is.
std::vector<std::string> names(const art::Catalog &c) {
    std::vector<std::string> out;
    for (const fs::path &p : c)
        out.push_back(p.filename().string());
    return out;
}

TEST(Assets, AssetNamesResolveBesideTheExecutable) {
    char buf[4096];
    ASSERT_TRUE(psx_sdl_base_path(buf, sizeof buf));
    const std::string base = buf; // ends with "/"
    struct Case {
        const char *name;
        std::string want;
    };
    // Backslashes become slashes first, then a leading slash or a drive with a slash after it
    // keeps the path absolute. "C:x.png" has no slash after the colon, so it is joined to the base
    // like a relative name; empty and null both give the base itself.
    const Case cases[] = {
        {"assets/img/x.tga", base + "assets/img/x.tga"},
        {"assets\\img\\x.tga", base + "assets/img/x.tga"},
        {"C:/x.png", "C:/x.png"},
        {"c:\\x.png", "c:/x.png"},
        {"/x.png", "/x.png"},
        {"\\x.png", "/x.png"},
        {"C:x.png", base + "C:x.png"},
        {"", base},
        {nullptr, base},
    };
    // A null name is replaced in the message because a null character pointer must not be
    // streamed.
    for (const Case &c : cases)
        EXPECT_EQ(asset(c.name), c.want) << (c.name ? c.name : "(null)");
}

TEST(Assets, GameKeysNameFoldersOnlyWhenWellFormed) {
    TempDir d;
    const fs::path root = art::root(d.path);
    EXPECT_EQ(root, d.path / "artwork");
    // A trailing slash on the folder gives the same root as the path without it.
    EXPECT_EQ(art::root(d.path.string() + "/"), d.path / "artwork");
    struct Case {
        std::string key;
        bool valid;
    };
    // 64 characters are accepted and 65 refused. A dot is allowed inside a key but not at its
    // start, which also rules out ".."; separators, spaces and bytes outside ASCII are refused
    // too.
    const Case cases[] = {
        {"", false},
        {".hidden", false},
        {"a/b", false},
        {"a b", false},
        {"..", false},
        {std::string(65, 'k'), false},
        {"caf\xC3\xA9", false},
        {"SLES-00000", true},
        {"game_1", true},
        {"a.b", true},
        {std::string(64, 'k'), true},
    };
    for (const Case &c : cases) {
        // For a refused key the file goes under "x" instead: using the key itself would write
        // outside the artwork folder for ".." and into a nested folder for "a/b".
        d.touch(fs::path("artwork") / (c.valid ? c.key : "x") / "front.png");
        EXPECT_EQ(!art::folder(root, c.key).empty(), c.valid) << c.key;
        EXPECT_EQ(art::folder(root, c.key).empty() ? fs::path() : art::folder(root, c.key),
                  c.valid ? root / c.key : fs::path())
            << c.key;
        // Each valid key owns a folder with one front.png, so a scan finds exactly one image; a
        // refused key gives an empty catalogue, not an error.
        EXPECT_EQ(art::scan(root, c.key).size(), c.valid ? 1u : 0u) << c.key;
    }
}

TEST(Assets, ScanRanksFrontBackDiscThenByteOrder) {
    TempDir d;
    const fs::path root = art::root(d.path);
    const fs::path game = root / "SLES-00000";
    // Besides the ranked names, the folder holds things a scan must leave out: a text file and an
    // image in a subfolder. The last image's name is not valid UTF-8 and must still be listed.
    for (const char *f : {"Back.PNG", "front.jpg", "disc1.tga", "notes.txt", "zz.jpeg", "B.png", "a.png",
                          "frontback.png", "\xFF\xFE.tga", "sub/front.png"})
        d.touch(fs::path("artwork/SLES-00000") / f);
    // A folder with an image's name, a link to a real cover and a link to nothing are all absent
    // from the expected list, so even a link with a valid target does not count.
    fs::create_directories(game / "folder.png");
    fs::create_symlink(game / "front.jpg", game / "front_link.png");
    fs::create_symlink(game / "nowhere.png", game / "dangling.png");
    // A sparse 40-MiB cover is left out; one of exactly 32 MiB is kept.
    std::ofstream(game / "front_huge.png").put('x');
    fs::resize_file(game / "front_huge.png", 40u << 20);
    std::ofstream(game / "back_max.png").put('x');
    fs::resize_file(game / "back_max.png", art::kImageMax);
    // Within a rank, bytes decide: "front.jpg" precedes "frontback.png" because '.' is 0x2E and
    // 'b' is 0x62, and "B.png" precedes "a.png" because capitals sort first. "frontback.png" ranks
    // as a front, so front is tested before back.
    const std::vector<std::string> want = {"front.jpg",    "frontback.png", "Back.PNG",
                                           "back_max.png", "disc1.tga",     "B.png",
                                           "a.png",        "zz.jpeg",       "\xFF\xFE.tga"};
    EXPECT_EQ(names(art::scan(root, "SLES-00000")), want);
    // The rank comes from the file name without regard to case, and the folder part plays no role.
    EXPECT_EQ(art::rank("x/FRONT.png"), 0);
    EXPECT_EQ(art::rank("x/Disc.png"), 2);
    EXPECT_TRUE(art::scan(root, "SLUS-00001").empty()); // no such folder
}

TEST(Assets, ThousandsOfFilesGiveABoundedCatalogue) {
    TempDir d;
    const fs::path game = d.path / "artwork" / "big";
    fs::create_directories(game);
    // Counting from 100000 keeps the numbers at six digits, so byte order and number order agree;
    // with numbers of mixed length "img10" would sort before "img9".
    for (size_t i = 0; i < art::kCatalogMax + 200; ++i)
        std::ofstream(game / ("img" + std::to_string(100000 + i) + ".png")).put('x');
    const art::Catalog c = art::scan(art::root(d.path), "big");
    // The 200 files above the limit are dropped. The lowest name has to survive, so the cut cannot
    // simply keep the files that the folder lists first.
    ASSERT_EQ(c.size(), art::kCatalogMax);
    EXPECT_EQ(c.front().filename(), "img100000.png"); // the first in order, whatever the folder's order
}

TEST(Assets, BoxArtIsFittedAndCentred) {
    HeadlessImGui ui;
    struct Case {
        LauncherTexture tex;
        float height, width;
        ImVec2 size;
        float left;
    };
    // The scale is the smaller of height / image height and width / image width. For 300 x 600 in
    // a 400 x 300 space it is 0.5, giving 150 x 300 and a left margin of (400 - 150) / 2 = 125. In
    // a width of 100 it is 1/3, giving 100 x 200 with no margin.
    const Case cases[] = {
        {{1, 300, 600}, 300, 400, ImVec2(150, 300), 125},
        {{1, 300, 600}, 300, 100, ImVec2(100, 200), 0},
        {{1, 600, 300}, 300, 400, ImVec2(400, 200), 0},
        {{0, 0, 0}, 300, 400, ImVec2(216, 300), 92}, // the drawn cartridge: 0.72 x the height
    };
    for (const Case &c : cases) {
        ui.frame([&] {
            // The cursor is read before drawing because the drawn item moves it; the item
            // rectangle queries then refer to that item.
            const float x0 = ImGui::GetCursorScreenPos().x;
            hero_boxart_centered(c.tex, c.height, c.width);
            EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, c.size.x) << c.width;
            EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, c.size.y) << c.width;
            EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x - x0, c.left) << c.width;
        });
    }
}

} // namespace
