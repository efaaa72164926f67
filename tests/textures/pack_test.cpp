// Texupload pack creation: folder shapes with their texts (the root rule in any case, missing
// and wrong roots, nesting depth, prefixes and extensions, duplicate stems, the limits), the
// lookup tables and page grids, and config.yaml line by line with its notices and values.
#include <sys/stat.h>

#include "textures_test_support.h"

namespace {

using namespace textest;

// Sixteen hex digits with the value 0xAB, the key under which the table test later finds the page
// and the upload built from this text.
const std::string kH = "00000000000000AB";

// The outcome of one creation call. The error is kept as a string, so a successful call shows as
// an empty one, and the pack is owned here.
struct CreateResult {
    int ok = 0;
    std::string err;
    PackPtr pack;
};
// Runs the C entry point with a local error buffer and turns its out parameters into values the
// tests can compare. Both the pointer and the buffer start zeroed, so whatever the call leaves
// untouched reads as no pack and no error.
CreateResult create(const fs::path &root) {
    CreateResult r;
    TexuploadPack *pack = nullptr;
    char err[512] = {0};
    r.ok = texupload_pack_create(root.c_str(), &pack, err, sizeof err);
    r.err = err;
    r.pack.reset(pack);
    return r;
}

// Holds changed scan limits for one scope. The limits are shared by the whole process and later
// tests create packs with no guard, so the zeros set on the way out have to stand for the default
// limits and not for limits of zero.
class ScanLimitsGuard {
  public:
    explicit ScanLimitsGuard(const texupload::ScanLimits &l) { texupload::set_scan_limits_for_test(l); }
    ~ScanLimitsGuard() { texupload::set_scan_limits_for_test({0, 0, 0}); }
};

// Goes from the default limits over refused arguments to roots of different kinds. A root that
// does not exist gives an empty pack, while one that exists but is no folder is an error.
TEST(TexuploadPackCreate, RootRules) {
    testsupport::TempDir tmp;
    // These are the defaults with no guard alive. The limits test repeats the same numbers for the
    // two limits a case does not exercise, so a changed default has to be changed there too.
    EXPECT_EQ(texupload::scan_limits().visits, 1048576u);
    EXPECT_EQ(texupload::scan_limits().files, 262144u);
    EXPECT_EQ(texupload::scan_limits().entries, 262144u);

    // The start value is not null on purpose: the call that succeeds has to overwrite it, or the
    // destroy below would be handed address 1.
    TexuploadPack *out = reinterpret_cast<TexuploadPack *>(1);
    char err[128] = {0};
    EXPECT_EQ(texupload_pack_create("", &out, err, sizeof err), 0);
    EXPECT_STREQ(err, "texture pack root is unset");
    EXPECT_EQ(texupload_pack_create(nullptr, &out, err, sizeof err), 0);
    EXPECT_EQ(texupload_pack_create("/x", nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "texture pack root is unset");
    // The error buffer is optional, so null with size 0 is accepted.
    EXPECT_EQ(texupload_pack_create("/x", &out, nullptr, 0), 1) << "a missing root is an empty pack";
    texupload_pack_destroy(out);

    spit(tmp.path() / "file", std::string("x"));
    CreateResult r = create(tmp.path() / "file");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, "texture pack root is not a directory");
    EXPECT_EQ(r.pack, nullptr);

    r = create(tmp.path() / "absent");
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.pack->entries.size(), 0u);
    // Even an empty pack keeps the root it was given.
    EXPECT_EQ(r.pack->root, (tmp.path() / "absent").string());

    // A folder called replacements in any case is the image folder; its parent is the root.
    for (const char *name : {"replacements", "REPLACEMENTS", "rePlaceMents"}) {
        SCOPED_TRACE(name);
        const fs::path pack_root = tmp.path() / (std::string("p") + name);
        spit(pack_root / name / (c16_name(1) + ".png"), plain_png(16, 16));
        spit(pack_root / "config.yaml", std::string("DumpC16Textures: yes\n"));
        // Appending an empty component gives the same path with a trailing slash. Such a path has
        // an empty last component, so the folder name has to be recognised in spite of it.
        for (const fs::path &given : {pack_root / name, pack_root / name / ""}) {
            r = create(given);
            ASSERT_EQ(r.ok, 1) << r.err;
            EXPECT_EQ(r.pack->root, pack_root.string());
            // The dump folder hangs off the parent as well. For the first name that is
            // preplacements/dumps, not a folder inside the images.
            EXPECT_EQ(r.pack->dumps_dir, pack_root / "dumps");
            EXPECT_EQ(r.pack->entries.size(), 1u);
            EXPECT_EQ(r.pack->settings.dump_c16_textures, 1) << "config.yaml beside the image folder";
        }
    }
    // A file named replacements is no image folder.
    spit(tmp.path() / "q" / "replacements", std::string("x"));
    // The given root is the folder q, so creation succeeds and merely finds no images. Only a root
    // that is itself a file fails.
    r = create(tmp.path() / "q");
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.pack->entries.size(), 0u);
}

// Builds one tree that holds all the odd shapes at once and creates a single pack from it, so the
// notices and their total have to add up across the shapes. A file added here can change the
// stems, the order and the counts checked below.
TEST(TexuploadPackCreate, FolderShapesAndTheirNotices) {
    testsupport::TempDir tmp;
    const fs::path rep = tmp.path() / "replacements";
    // Sixteen levels of folders: a file and a folder at depth 16 each raise the notice; the file
    // is still taken, the folder not entered.
    fs::path deep = rep;
    for (int i = 0; i < 16; ++i)
        deep /= "d" + std::to_string(i);
    // The loop made d0 to d15, so this file lies in the sixteenth folder and its key 1 appears
    // among the stems. Key 2, one folder further down in d16, does not.
    spit(deep / (c16_name(1) + ".png"), plain_png(16, 16));
    spit(deep / "d16" / (c16_name(2) + ".png"), plain_png(16, 16));
    spit(rep / "readme.txt", std::string("hello"));
    spit(rep / "Texupload-skipped.png", std::string("x"));
    spit(rep / (c16_name(3) + ".bmp"), std::string("x"));
    // The cut removes ten characters, the length of "texupload-", so the rest of a well-formed
    // name stands behind another prefix.
    spit(rep / ("vram-write-" + c16_name(4).substr(10) + ".png"), std::string("x"));
    spit(rep / "texpage-nonsense.png", std::string("x"));
    // One key three times, once with lower-case digits: the first in path order is the entry.
    spit(rep / "a" / (c16_name(0xAB) + ".png"), plain_png(16, 16));
    spit(rep / "b" / (c16_name(0xAB) + ".png"), plain_png(16, 16));
    std::string lower = c16_name(0xAB);
    // Only the key's own digits change case. The differing extension and the lower-case digits
    // must not make this a separate key.
    lower.replace(lower.find("AB"), 2, "ab");
    spit(rep / "c" / (lower + ".webp"), std::string("x"));
    // Path order goes component by component: x before x-y, though '-' sorts before '/'.
    spit(rep / "x-y" / (c16_name(0xCD) + ".png"), plain_png(16, 16));
    spit(rep / "x" / (c16_name(0xCD) + ".png"), plain_png(16, 16));
    // Links to files are followed; links to folders are not entered.
    spit(tmp.path() / "outside" / (c16_name(5) + ".png"), plain_png(16, 16));
    // Creation merely lists the link, so key 5 becomes an entry. Reading its image is a separate
    // step with stricter rules, which the preload tests cover.
    fs::create_symlink(tmp.path() / "outside" / (c16_name(5) + ".png"), rep / (c16_name(5) + ".png"));
    spit(tmp.path() / "outdir" / (c16_name(6) + ".png"), plain_png(16, 16));
    // Key 6 can be reached only through this folder link, so its absence from the stems shows that
    // the link was not entered.
    fs::create_directory_symlink(tmp.path() / "outdir", rep / "linked");

    CreateResult r = create(tmp.path());
    ASSERT_EQ(r.ok, 1) << r.err;
    TexuploadPack &p = *r.pack;
    std::vector<std::string> stems;
    for (const auto &e : p.entries)
        stems.push_back(texupload::stem(e.key));
    // The entries stand in path order, not key order: a, then d0 with key 1, then the link lying
    // directly in the image folder, whose name begins with t, then x. Files and folders are sorted
    // together, so the nested key 1 comes before the unnested key 5.
    EXPECT_EQ(stems, (std::vector<std::string>{c16_name(0xAB), c16_name(1), c16_name(5), c16_name(0xCD)}));
    EXPECT_TRUE(p.entries[0].path.ends_with("/replacements/a/" + c16_name(0xAB) + ".png"))
        << p.entries[0].path;
    EXPECT_TRUE(p.entries[3].path.ends_with("/replacements/x/" + c16_name(0xCD) + ".png"))
        << p.entries[3].path;
    // A duplicated key still keeps its first file as the entry and is only flagged.
    EXPECT_TRUE(p.entries[0].ambiguous);
    EXPECT_FALSE(p.entries[1].ambiguous);
    EXPECT_TRUE(p.entries[3].ambiguous);
    TexuploadPackInfo info{};
    texupload_pack_get_info(&p, &info);
    EXPECT_EQ(info.entries, 4u);
    // This counts keys and not surplus files: AB with its three files and CD with its two make 2.
    EXPECT_EQ(info.ambiguous_count, 2u);
    EXPECT_EQ(info.note_count, 5u);
    // Notices in the order the scan met them, then those of the sorted names.
    std::string notes = p.notes;
    for (const char *text : {"replacement nesting exceeds 16 levels", "unsupported replacement image format",
                             "invalid or unsupported replacement filename"}) {
        // Counts how often the text occurs in the joined notices. Two for nesting, one for the
        // format and two for the filename give the five of note_count, so no other notice can have
        // been raised.
        const size_t n = [&] {
            size_t count = 0;
            for (size_t at = notes.find(text); at != std::string::npos; at = notes.find(text, at + 1))
                ++count;
            return count;
        }();
        EXPECT_EQ(n, std::string(text) == "unsupported replacement image format" ? 1u : 2u) << text;
    }
    EXPECT_EQ(std::string(info.info_text), notes);
    EXPECT_EQ(std::string(info.root), tmp.path().string());
}

// Tries each limit at the exact number the tree needs and at one less. The tree has one folder
// with four files, and each file has its own key, so it needs 5 visits, 4 files and 4 entries. The
// image folder itself is not counted as a visit.
TEST(TexuploadPackCreate, LimitsEndCreation) {
    testsupport::TempDir tmp;
    for (int i = 1; i <= 4; ++i)
        spit(tmp.path() / "replacements" / "s" / (c16_name(u64(i)) + ".png"), std::string("x"));
    const struct {
        texupload::ScanLimits limits;
        const char *error;
    } cases[] = {
        {{4, 262144, 262144}, "texture replacement directory scan limit exceeded"}, // 1 folder + 4 files
        {{5, 262144, 262144}, ""},
        {{1048576, 3, 262144}, "texture replacement file limit (3) exceeded"},
        {{1048576, 4, 262144}, ""},
        {{1048576, 262144, 3}, "texture replacement entry limit (3) exceeded"},
        {{1048576, 262144, 4}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        // The guard has to be alive during the creation below, and it ends with each round so that
        // no case inherits the limits of the one before.
        ScanLimitsGuard guard(c.limits);
        CreateResult r = create(tmp.path());
        // An empty error text in the table marks a case that must succeed.
        EXPECT_EQ(r.ok, *c.error ? 0 : 1);
        EXPECT_EQ(r.err, c.error);
    }
}

// Checks that names are sorted into the right table by prefix and format, and that pages are also
// filed in a grid of 256 cells by the rectangle they cover. The files hold no image data, since
// creation goes by the names alone.
TEST(TexuploadPackCreate, TablesAndPageGrids) {
    testsupport::TempDir tmp;
    const fs::path rep = tmp.path() / "replacements";
    // Both C16 pages name the same rectangle, x 16, y 0, 32 wide and 16 high, but different
    // hashes, so they must share one group. The corner name covers 254 to 255 across and row 255,
    // the last place in the grid.
    const std::string page1 = "texpage-C16-" + kH + "-256x256-16-0-32x16",
                      page2 = "texpage-C16-00000000000000CD-256x256-16-0-32x16",
                      corner = "texpage-P8-" + kH + "-" + kH + "-128x256-254-255-2x1-P0-255",
                      upload = "texupload-P4-" + kH + "-" + kH + "-16x16-0-0-64x16-P0-15";
    for (const std::string &n : {page1, page2, corner, upload})
        spit(rep / (n + ".png"), std::string("x"));
    CreateResult r = create(tmp.path());
    ASSERT_EQ(r.ok, 1) << r.err;
    TexuploadPack &p = *r.pack;
    ASSERT_EQ(p.entries.size(), 4u);
    // Looks up an entry's index by its stem. A missing stem throws and so fails the test, where
    // operator[] would quietly add index 0.
    const auto index_of = [&](const std::string &stem) { return p.entry_by_name.at(stem); };
    // The group key packs x, y, width and height into 16 bits each, from the top down. Here 16, 0,
    // 32 and 16 give 0x0010000000200010.
    const u64 rect = u64(16) << 48 | u64(0) << 32 | u64(32) << 16 | 16;
    ASSERT_EQ(p.page_groups[TEXUPLOAD_C16].size(), 1u);
    const TexuploadPack::PageGroup &g = p.page_groups[TEXUPLOAD_C16].at(rect);
    EXPECT_EQ(g.x, 16u);
    EXPECT_EQ(g.w, 32u);
    // Within the shared group the hash tells the two pages apart, each leading to a list with its
    // own entry index.
    EXPECT_EQ(g.by_hash.at(0xAB), std::vector<u64>{index_of(page1)});
    EXPECT_EQ(g.by_hash.at(0xCD), std::vector<u64>{index_of(page2)});
    // Columns 1 and 2 of row 0 hold the group, no other cell does.
    for (size_t cell = 0; cell < 256; ++cell)
        EXPECT_EQ(p.page_grids[TEXUPLOAD_C16].cells[cell].size(), cell == 1 || cell == 2 ? 1u : 0u) << cell;
    // A cell is 16 by 16, numbered row by row. For the corner page 254 / 16 and 255 / 16 are both
    // 15, so the cell is 15 * 16 + 15 = 255, and its left neighbour stays empty.
    EXPECT_EQ(p.page_grids[TEXUPLOAD_P8].cells[255].size(), 1u);
    EXPECT_EQ(p.page_grids[TEXUPLOAD_P8].cells[254].size(), 0u);
    // An upload is filed by its texture hash under its own format and does not appear under C16.
    EXPECT_EQ(p.upload_index[TEXUPLOAD_P4].at(0xAB), std::vector<u64>{index_of(upload)});
    EXPECT_TRUE(p.upload_index[TEXUPLOAD_C16].empty());

    // A new pack starts at revision 1, which keeps it distinct from the 0 that a null pack
    // reports.
    EXPECT_EQ(texupload_pack_revision(&p), 1u);
    EXPECT_EQ(texupload_pack_revision(nullptr), 0u);
    const u32 gen = p.page_hash_generation;
    // Puts non-zero values in the fast-match masks so that the reset by clear_caches can be seen.
    p.fast_match_page_mask = 5;
    p.fast_match_clut_masks[3] = 7;
    p.clear_caches();
    // The generation is not reset but steps on by one, so a value remembered from before the
    // clearing no longer equals it.
    EXPECT_EQ(p.page_hash_generation, gen + 1);
    EXPECT_EQ(p.fast_match_page_mask, 0u);
    EXPECT_EQ(p.fast_match_clut_masks[3], 0u);
    EXPECT_EQ(p.page_versions[31], 1u);
}

// One config.yaml and what must come of it. The notes are the complete expected text, joined by ";
// " in the order raised, so an empty string means that no notice at all is allowed.
struct ConfigCase {
    const char *what;
    std::string text;
    std::string notes;
    std::function<void(const TexuploadPack &)> check;
};

// Runs a table of config files over one fixed set of images, creating a fresh pack for each. Only
// config.yaml changes between cases, so a difference in entries comes from the aliases.
TEST(TexuploadConfig, LinesNoticesAndValues) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    // The name a.png is no key, yet it raises no notice here. It serves as the alias target, and
    // the file below is the only image registered without an alias.
    spit(root / "replacements" / "sub" / "a.png", plain_png(16, 16));
    spit(root / "replacements" / (c16_name(9) + ".png"), plain_png(16, 16));
    const std::string key = c16_name(1), key2 = c16_name(2);
    // Builds a check that the key exists and leads to sub/a.png. The key and root are captured by
    // value, so the returned function does not depend on the argument it was made from.
    const auto alias_of = [&](const std::string &k) {
        return [k, root](const TexuploadPack &p) {
            ASSERT_EQ(p.entry_by_name.count(k), 1u);
            EXPECT_EQ(p.entries[p.entry_by_name.at(k)].path,
                      (root / "replacements" / "sub" / "a.png").string());
        };
    };
    // The one entry is the image registered by its own name. Among the refused aliases even
    // sub/../sub/a.png counts, although it would end at the existing file: a path with a parent
    // step is refused wherever it leads.
    const auto no_alias = [&](const TexuploadPack &p) { EXPECT_EQ(p.entries.size(), 1u); };
    const auto cfg = [](const TexuploadPack &p) { return p.settings; };
    // The text is 19 characters long, so the padding makes a line of exactly 4,096, the longest
    // accepted. The X line of that case has 3 + 4,094 = 4,097 and is refused.
    const std::string padded_ok = "DumpC16Textures: on" + std::string(4096 - 19, ' ');
    std::string many_bad;
    for (int i = 0; i < 3000; ++i)
        many_bad += "bad line\n";
    // Notices do not stop the reading: several cases put a valid line after a refused one and
    // expect it to take effect. Alias lines count only inside an Aliases block, which blank,
    // comment and malformed lines leave open but another top-level option closes.
    const ConfigCase cases[] = {
        {"defaults", "", "",
         [&](const TexuploadPack &p) {
             const TexuploadPackConfig c = cfg(p);
             EXPECT_EQ(c.dump_texture_width_threshold, 16);
             EXPECT_EQ(c.dump_texture_height_threshold, 16);
             EXPECT_EQ(c.dump_vram_write_width_threshold, 128);
             EXPECT_EQ(c.dump_vram_write_height_threshold, 128);
             EXPECT_EQ(c.dump_vram_write_force_alpha_channel, 1);
             EXPECT_EQ(c.reduce_palette_range, 1);
             // Joining the fields with OR gives 0 only if each of them is 0.
             EXPECT_EQ(c.dump_texture_pages | c.dump_c16_textures | c.convert_copies_to_writes |
                           c.replacement_scale_linear_filter | c.max_vram_write_splits,
                       0);
             EXPECT_EQ(p.snapshot_budget, 512u << 20);
             EXPECT_EQ(p.hash_cache_entries, 256u);
             // The 64-bit cast matters, since 2 << 30 does not fit a 32-bit int.
             EXPECT_EQ(p.worker.decode_budget, u64(2) << 30);
         }},
        {"boolean words",
         "DumpTexturePages: Yes\nDumpFullTexturePages: ON\nDumpC16Textures: 1\n"
         "ReducePaletteRange: off\nDumpVRAMWriteForceAlphaChannel: No\nConvertCopiesToWrites: true\n"
         "ReplacementScaleLinearFilter: TRUE\nDumpTextureForceAlphaChannel: 0\n",
         "",
         [&](const TexuploadPack &p) {
             const TexuploadPackConfig c = cfg(p);
             // With flags of 0 or 1 the sum reaches 5 only when all five are set, so each of the
             // differently written words has been accepted.
             EXPECT_EQ(c.dump_texture_pages + c.dump_full_texture_pages + c.dump_c16_textures +
                           c.convert_copies_to_writes + c.replacement_scale_linear_filter,
                       5);
             // The first two are 1 by default, so a sum of 0 shows that "off" and "No" really
             // switched them.
             EXPECT_EQ(c.reduce_palette_range + c.dump_vram_write_force_alpha_channel +
                           c.dump_texture_force_alpha_channel,
                       0);
             EXPECT_EQ(texupload_pack_linear_filter(&p), 1);
         }},
        {"boolean refused", "DumpTexturePages: maybe\n", "invalid config.yaml boolean: DumpTexturePages",
         [&](const TexuploadPack &p) { EXPECT_EQ(cfg(p).dump_texture_pages, 0); }},
        {"later wins, refused keeps",
         "DumpC16Textures: on\nDumpC16Textures: off\nDumpTexturePages: on\nDumpTexturePages: perhaps\n",
         "invalid config.yaml boolean: DumpTexturePages",
         [&](const TexuploadPack &p) {
             EXPECT_EQ(cfg(p).dump_c16_textures, 0);
             // The default is 0, so the 1 comes from the earlier "on": a refused value leaves the
             // setting as it was and does not put the default back.
             EXPECT_EQ(cfg(p).dump_texture_pages, 1);
         }},
        {"integers",
         "MaxVRAMWriteSplits: 65535\nMaxVRAMWriteCoalesceWidth: 007\nMaxVRAMWriteCoalesceHeight: 65536\n"
         "DumpTextureWidthThreshold: -1\nDumpTextureHeightThreshold: 0x10\nDumpVRAMWriteWidthThreshold: 0\n",
         "invalid config.yaml integer: MaxVRAMWriteCoalesceHeight; invalid config.yaml integer: "
         "DumpTextureWidthThreshold; invalid config.yaml integer: DumpTextureHeightThreshold",
         [&](const TexuploadPack &p) {
             // Integers are plain decimal from 0 to 65535. Leading zeros are allowed, so 007 is 7,
             // while 65536, a minus sign and 0x10 are refused and leave their settings alone.
             const TexuploadPackConfig c = cfg(p);
             EXPECT_EQ(c.max_vram_write_splits, 65535);
             EXPECT_EQ(c.max_vram_write_coalesce_width, 7);
             EXPECT_EQ(c.max_vram_write_coalesce_height, 0);
             EXPECT_EQ(c.dump_texture_width_threshold, 16);
             EXPECT_EQ(c.dump_texture_height_threshold, 16);
             // Zero is a real value and replaces the default of 128.
             EXPECT_EQ(c.dump_vram_write_width_threshold, 0);
         }},
        {"quotes and comments",
         "DumpTextureWidthThreshold: \"32\"\n\"DumpTextureHeightThreshold\": '33'  "
         "\nDumpVRAMWriteWidthThreshold: 34 # c\n"
         "DumpVRAMWriteHeightThreshold: 35# c\nMaxVRAMWriteSplits: \"5 # kept\"\n  # indented comment\n\n",
         "invalid config.yaml integer: DumpVRAMWriteHeightThreshold; invalid config.yaml integer: "
         "MaxVRAMWriteSplits",
         [&](const TexuploadPack &p) {
             // Keys and values may be quoted with either mark. A # starts a comment only after a
             // space and outside quotes, so "34 # c" is 34, while 35# c and the quoted "5 # kept"
             // stay whole and fail as integers.
             EXPECT_EQ(cfg(p).dump_texture_width_threshold, 32);
             EXPECT_EQ(cfg(p).dump_texture_height_threshold, 33);
             EXPECT_EQ(cfg(p).dump_vram_write_width_threshold, 34);
         }},
        {"cache limits",
         "MaxHashCacheEntries: 99999\nMaxHashCacheVRAMUsageMB: 1000\nMaxReplacementCacheVRAMUsage: 2047\n",
         "",
         [&](const TexuploadPack &p) {
             // Numbers above a ceiling are lowered to it without a notice: 99999 becomes 4096
             // entries and 1000 becomes 512 MiB, while 2047 MiB lies just under its ceiling of
             // 2048. The refused case further down differs, as 4294967296 is 2^32 and is rejected
             // with a notice, leaving the default.
             EXPECT_EQ(p.hash_cache_entries, 4096u);
             EXPECT_EQ(p.snapshot_budget, 512u << 20);
             EXPECT_EQ(p.worker.decode_budget, u64(2047) << 20);
         }},
        {"cache limits at their edges",
         "MaxHashCacheEntries: 12\nMaxHashCacheVRAMUsageMB: 511\nMaxReplacementCacheVRAMUsage: 2048\n", "",
         [&](const TexuploadPack &p) {
             EXPECT_EQ(p.hash_cache_entries, 12u);
             EXPECT_EQ(p.snapshot_budget, u64(511) << 20);
             EXPECT_EQ(p.worker.decode_budget, u64(2) << 30);
         }},
        {"cache limits of zero", "MaxHashCacheVRAMUsageMB: 0\nMaxReplacementCacheVRAMUsage: 0\n",
         "MaxHashCacheVRAMUsageMB 0 disables texture-upload tracking",
         [&](const TexuploadPack &p) {
             // Zero is taken literally and not as unset. Only the snapshot budget raises a notice
             // for it.
             EXPECT_EQ(p.snapshot_budget, 0u);
             EXPECT_EQ(p.worker.decode_budget, 0u);
         }},
        {"cache limits refused", "MaxHashCacheEntries: many\nMaxReplacementCacheVRAMUsage: 4294967296\n",
         "invalid config.yaml cache limit: MaxHashCacheEntries; invalid config.yaml cache limit: "
         "MaxReplacementCacheVRAMUsage",
         [&](const TexuploadPack &p) { EXPECT_EQ(p.worker.decode_budget, u64(2) << 30); }},
        {"unknown and malformed", "Foo: 1\nno colon here\n  Nested: 1\nDumpC16Textures: on\r\n",
         "unsupported config.yaml option: Foo; unsupported config.yaml syntax; unsupported nested "
         "config.yaml option: Nested",
         [&](const TexuploadPack &p) { EXPECT_EQ(cfg(p).dump_c16_textures, 1) << "CR LF line"; }},
        {"line lengths", padded_ok + "\nX: " + std::string(4094, 'y') + "\n", "oversized config.yaml line",
         [&](const TexuploadPack &p) { EXPECT_EQ(cfg(p).dump_c16_textures, 1); }},
        {"alias", "Aliases:\n  " + key + ": sub/a.png\n", "", alias_of(key)},
        {"alias quoted, in a block after blank and refused lines",
         "Aliases: ignored\n\n# comment\nno colon\n  \"" + key + "\": \"sub/a.png\"\n",
         "unsupported config.yaml syntax", alias_of(key)},
        {"alias paths refused",
         "Aliases:\n  " + key + ": ../a.png\n  " + key + ": /abs.png\n  " + key + ": \\\\server\\a.png\n  " +
             key + ": C:/a.png\n  " + key + ": c:a.png\n  " + key + ": sub\\..\\a.png\n  " + key +
             ": sub/a.txt\n  " + key + ":\n  " + key + ": sub/../sub/a.png\n",
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "unsupported "
         "alias path; unsupported alias path; unsupported alias path; unsupported alias path; unsupported "
         "alias path",
         no_alias},
        {"alias target missing", "Aliases:\n  " + key + ": sub/missing.png\n  " + key + ": sub\n",
         "alias target missing; unsupported alias path", no_alias},
        {"alias key refused", "Aliases:\n  texupload-C16-12: sub/a.png\n", "invalid alias key", no_alias},
        {"alias of a registered stem",
         "Aliases:\n  " + c16_name(9) + ": sub/a.png\n  " + key + ": sub/a.png\n  " + key + ": sub/a.png\n",
         "",
         [&](const TexuploadPack &p) {
             // The file's own stem is already registered, so its alias is dropped silently. The
             // other key is added by its first line and the repeat ignored, which makes 1 + 1 = 2
             // entries.
             EXPECT_EQ(p.entries.size(), 2u);
             EXPECT_EQ(p.ambiguous_count, 0u) << "an alias marks nothing ambiguous";
         }},
        {"block markers",
         "Aliases:\n  " + key + ": |\n      sub/a.png\n  " + key2 + ": >-\n\t\t\t\tsub/a.png\n", "",
         [&](const TexuploadPack &p) {
             // After a block marker the path stands on the next line, which needs at least four
             // blanks of indent. Six spaces and four tabs pass, while the case with three spaces
             // loses the alias and has the loose line reported too.
             alias_of(key)(p);
             alias_of(key2)(p);
         }},
        {"block markers |- and >",
         "Aliases:\n  " + key + ": |-\n    sub/a.png\n  " + key2 + ": >\n    sub/a.png\n", "",
         [&](const TexuploadPack &p) {
             alias_of(key)(p);
             alias_of(key2)(p);
         }},
        {"block line indented by three", "Aliases:\n  " + key + ": |\n   sub/a.png\n",
         "unsupported alias block; unsupported config.yaml syntax", no_alias},
        {"block at the end", "Aliases:\n  " + key + ": |", "unsupported alias block", no_alias},
        {"a plain line ends the block", "Aliases:\nDumpC16Textures: on\n  " + key + ": sub/a.png\n",
         "unsupported nested config.yaml option: " + key, no_alias},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.what);
        spit(root / "config.yaml", c.text);
        CreateResult r = create(root);
        ASSERT_EQ(r.ok, 1) << r.err;
        // The comparison covers the whole text, so a notice that is missing, extra or out of order
        // fails the case.
        EXPECT_EQ(r.pack->notes, c.notes);
        c.check(*r.pack);
        TexuploadPackConfig copy{};
        texupload_pack_get_config_for_test(r.pack.get(), &copy);
        // Comparing bytes covers a field added to the struct later without a change here.
        EXPECT_EQ(std::memcmp(&copy, &r.pack->settings, sizeof copy), 0);
    }

    // 3,000 bad lines: every one counted, the text stops growing near 2,048 characters.
    spit(root / "config.yaml", many_bad);
    CreateResult r = create(root);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.pack->note_count, 3000u);
    // A notice is still added while the text is shorter than 2,048. Each has 30 characters plus 2
    // for the separator, so 64 of them make 2,046, the 65th brings 2,078, and the rest are only
    // counted.
    EXPECT_GE(r.pack->notes.size(), 2048u);
    EXPECT_LE(r.pack->notes.size(), 2047u + 2 + std::strlen("unsupported config.yaml syntax"));
    TexuploadPackConfig none{};
    // A marker value that shows the settings being cleared when there is no pack to copy from.
    none.dump_c16_textures = 9;
    texupload_pack_get_config_for_test(nullptr, &none);
    EXPECT_EQ(none.dump_c16_textures, 0);
    texupload_pack_get_config_for_test(r.pack.get(), nullptr);
    EXPECT_EQ(texupload_pack_linear_filter(nullptr), 0);
}

// Takes config.yaml at exactly 1 MiB, one byte over, as a folder and as a FIFO. The last three
// give the same notice and leave the defaults, and none of them makes the creation fail.
TEST(TexuploadConfig, FileSizeAndKind) {
    testsupport::TempDir tmp;
    const std::string head = "DumpC16Textures: on\n";
    std::string body = head;
    // Fills up with comment lines of 100 bytes, far below the line limit, so that only the file
    // size is tested. From the 20 bytes of the first line the loop reaches 1,048,520, and the line
    // after it supplies the missing 56.
    while (body.size() + 100 < 1048576)
        body += "#" + std::string(98, 'c') + "\n";
    body += std::string(1048576 - body.size() - 1, '#') + "\n";
    ASSERT_EQ(body.size(), 1048576u);
    spit(tmp.path() / "a" / "config.yaml", body);
    // The extra byte is a comment character, so nothing but the size can cause the refusal.
    spit(tmp.path() / "b" / "config.yaml", body + "#");
    fs::create_directories(tmp.path() / "c" / "config.yaml");
    fs::create_directories(tmp.path() / "d");
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // reader that simply opened the file would hang this test.
    ASSERT_EQ(::mkfifo((tmp.path() / "d" / "config.yaml").c_str(), 0600), 0);
    const struct {
        const char *dir;
        const char *notes;
        u8 c16;
    } cases[] = {{"a", "", 1},
                 {"b", "config.yaml exceeds 1 MiB", 0},
                 {"c", "config.yaml exceeds 1 MiB", 0},
                 {"d", "config.yaml exceeds 1 MiB", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        CreateResult r = create(tmp.path() / c.dir);
        ASSERT_EQ(r.ok, 1) << r.err;
        EXPECT_EQ(r.pack->notes, c.notes);
        EXPECT_EQ(r.pack->settings.dump_c16_textures, c.c16);
    }
}

// The entry points have to accept a null pack. The info is cleared and not left as it was, which
// the preset 5 shows, and flushing reports -1.
TEST(TexuploadPackCreate, NullPackEntryPoints) {
    TexuploadPackInfo info{};
    info.entries = 5;
    texupload_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.entries, 0u);
    EXPECT_EQ(info.root, nullptr);
    texupload_pack_get_info(nullptr, nullptr);
    texupload_pack_destroy(nullptr);
    EXPECT_EQ(texupload_pack_flush_dumps(nullptr, nullptr, 0), -1);
    texupload_pack_set_decode_budget_for_test(nullptr, 1);
}

} // namespace
