// Texupload pack creation: the root and replacement folder of a path, the bounded scan of the
// replacement images, their keys filed in the lookup tables and page groups, config.yaml, the
// spatial grids of the page groups; and the pack's information, settings and end.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform.h"
#include "texupload_pack.h"

namespace fs = std::filesystem;

namespace {

// A soft limit: note checks it before appending, so the text may exceed it by the last note added.
constexpr size_t kNotesMax = 2047;
constexpr int kNestingNoticeDepth = 16;
constexpr u64 kConfigMax = 1048576;

// Shared by every pack of the process and read without a lock, so set the limits before a creation
// starts.
texupload::ScanLimits s_limits;

// A creation failure with the text the caller gets.
struct CreateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Folds ASCII capitals in text only; word must already be in lower case, or it can never match.
bool lowered_equals(const std::string &text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The comparison respects case. Files with other names are passed over by scan without a note, so
// unrelated files in the folder cause no messages.
bool considered_prefix(const std::string &name) {
    return name.starts_with("texupload-") || name.starts_with("texpage-") || name.starts_with("vram-write-");
}

// The image files under dir, as the scan collects them (unsorted).
std::vector<std::string> scan(TexuploadPack &pack, const fs::path &dir) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    u64 visits = 0;
    // When increment fails it sets ec and ends the walk; the check after the loop turns that into
    // a creation failure, so a half-read folder is not taken for a full one.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Counts folders and ignored files too, which bounds the time spent in a large tree that
        // holds few images.
        if (++visits > s_limits.visits)
            throw CreateError("texture replacement directory scan limit exceeded");
        const fs::directory_entry &entry = *it;
        // Kept apart from ec, so that one entry whose type cannot be read does not end the walk.
        std::error_code kind_ec;
        if (it.depth() >= kNestingNoticeDepth) {
            texupload::note(pack, "replacement nesting exceeds 16 levels");
            // Depth 0 is dir itself, so files at depth 16 are still listed while folders there are
            // not entered.
            if (entry.is_directory(kind_ec)) it.disable_recursion_pending();
        }
        // What is not a folder is listed, links and FIFOs too: the reader refuses them by name.
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) continue;
        const std::string name = entry.path().filename().string();
        if (!considered_prefix(name)) continue;
        if (!texupload::image_extension(name)) {
            texupload::note(pack, "unsupported replacement image format");
            continue;
        }
        // Exceeding the limit fails the whole creation instead of keeping the first files found,
        // whose choice would depend on the walk's order.
        if (files.size() >= s_limits.files)
            throw CreateError("texture replacement file limit (" + std::to_string(s_limits.files) +
                              ") exceeded");
        files.push_back(entry.path().string());
    }
    if (ec) throw CreateError("cannot scan replacement directory: " + ec.message());
    return files;
}

// Sorts paths as a directory walk spells them in path order, component by component: with each
// separator made a zero byte for the sort (paths hold none), the end of a component sorts before
// every other byte, and whole strings compare as fast as memory does.
void sort_in_path_order(std::vector<std::string> &paths) {
    for (std::string &p : paths)
        std::replace(p.begin(), p.end(), '/', '\0');
    // Compared as plain text, a-b would precede a/b, because the hyphen sorts below the slash.
    // With the zero byte, a/b comes first.
    std::sort(paths.begin(), paths.end());
    for (std::string &p : paths)
        std::replace(p.begin(), p.end(), '\0', '/');
}

// Reads root/config.yaml when there is one. The reader opens no folder, FIFO or device and
// follows no link, and refuses a file above the limit by its size.
void read_config(TexuploadPack &pack) {
    const fs::path file = fs::path(pack.root) / "config.yaml";
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link still counts as present and
    // reaches the reader, whose refusal is then noted.
    const fs::file_status st = fs::symlink_status(file, ec);
    if (!fs::exists(st)) return;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(file, kConfigMax, bytes, err, nullptr, pack.root)) {
        // A link is named as the reader refused it; any other file that does not read has no size.
        texupload::note(pack, fs::is_symlink(st) ? err : "config.yaml exceeds 1 MiB");
        // A config that cannot be read leaves a note and the constructor's settings; it does not
        // fail the creation.
        return;
    }
    texupload::apply_config_text(
        pack, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// Fills a new pack from a folder, throwing on failure. A root that does not exist is accepted and
// gives a pack without entries; a root that exists but is no folder is refused.
void create(const char *root_text, TexuploadPack &pack) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(root_text), ec);
    if (ec) throw CreateError("texture pack root is not a directory");
    path = path.lexically_normal();
    // A trailing separator leaves an empty last component.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_directory(st)) throw CreateError("texture pack root is not a directory");

    fs::path root = path;
    // The caller may name the pack or its replacements folder. Both /packs/hd and
    // /packs/hd/Replacements give the root /packs/hd, and the second keeps its own spelling for
    // the scan.
    if (lowered_equals(path.filename().string(), "replacements")) {
        pack.replacements_dir = path;
        root = path.parent_path();
    } else {
        pack.replacements_dir = path / "replacements";
    }
    pack.root = root.string();
    pack.dumps_dir = root / "dumps";
    pack.worker.folder = root;

    std::vector<std::string> files;
    const fs::file_status rst = fs::status(pack.replacements_dir, ec);
    // The link test applies only to a folder derived from the root. If the caller named the
    // replacements folder directly, the two paths are equal and a link is followed.
    if (pack.replacements_dir != path && fs::is_symlink(fs::symlink_status(pack.replacements_dir, ec))) {
        // The pack's own folder may lead anywhere; nothing in it is followed out.
        const std::string name = pack.replacements_dir.filename().string();
        texupload::note(pack, "cannot open \"" + pack.replacements_dir.string() + "\": \"" + name +
                                  "\" is a symbolic link, not followed inside \"" + pack.root + "\"");
    } else if (fs::is_directory(rst)) {
        files = scan(pack, pack.replacements_dir);
    } else if (ec && rst.type() != fs::file_type::not_found) {
        throw CreateError("cannot inspect replacement directory: " + ec.message());
    }
    // The walk's order depends on the file system. Sorting before add_entry fixes the entry
    // numbers, which matching uses to break ties, and which of several files with the same key is
    // kept.
    sort_in_path_order(files);
    for (const std::string &file : files) {
        TexuploadKey key{};
        // Parses the part after the last slash. Without a slash, rfind gives npos, and npos + 1 is
        // 0, so the whole string is parsed.
        if (texupload_parse_name(file.c_str() + file.rfind('/') + 1, &key))
            texupload::add_entry(pack, key, file);
        else
            texupload::note(pack, "invalid or unsupported replacement filename");
    }
    read_config(pack);
    // The lookup tables can be built only after the last add_entry; match_parts would otherwise do
    // it on the first draw.
    texupload::index_entries(pack);
}

} // namespace

TexuploadPack::TexuploadPack() {
    page_versions.fill(1);
    clut_versions.fill(1);
    // These values stand when there is no readable config.yaml.
    settings = TexuploadPackConfig{};
    settings.dump_texture_width_threshold = 16;
    settings.dump_texture_height_threshold = 16;
    settings.dump_vram_write_width_threshold = 128;
    settings.dump_vram_write_height_threshold = 128;
    settings.dump_vram_write_force_alpha_channel = 1;
    settings.reduce_palette_range = 1;
    for (auto &index : upload_index)
        index.max_load_factor(1.0f);
    for (auto &groups : page_groups)
        groups.max_load_factor(1.0f);
    entry_by_name.max_load_factor(1.0f);
}

// Makes cached results stale without visiting them, because records and ways count only under the
// current generation. The per-page tables follow, as page_table compares their generation too. The
// masks can then be emptied: no cached result is left for invalidation to find.
void TexuploadPack::clear_caches() {
    ++page_hash_generation;
    ++fast_match_generation;
    fast_match_page_mask = 0;
    fast_match_clut_masks.fill(0);
}

namespace texupload {

void note(TexuploadPack &pack, std::string_view text) {
    // Counted before the length check, so note_count goes on rising after the text is full.
    ++pack.note_count;
    if (pack.notes.size() > kNotesMax) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

void error_text(char *err, size_t size, std::string_view text) {
    if (!err || size == 0) return;
    // The precision is needed because a string_view need not end in a zero byte, and it is an int,
    // hence the clamp. snprintf cuts the text to size - 1 characters and ends it.
    std::snprintf(err, size, "%.*s", int(std::min<size_t>(text.size(), INT_MAX)), text.data());
}

// Files a key in the table its kind is looked up by. The key's stem is its identity: a second file
// with the same stem adds no entry, but marks the first as ambiguous, and a match with it then
// answers 2.
void add_entry(TexuploadPack &pack, const TexuploadKey &key, const std::string &path) {
    const std::string name = stem(key);
    if (const auto found = pack.entry_by_name.find(name); found != pack.entry_by_name.end()) {
        TexuploadPack::Entry &first = pack.entries[found->second];
        // Tested so that a third file with the same key does not raise ambiguous_count again.
        if (!first.ambiguous) {
            first.ambiguous = true;
            ++pack.ambiguous_count;
        }
        return;
    }
    // Comes after the duplicate test, so repeated keys do not use up the entry limit.
    if (pack.entries.size() >= s_limits.entries)
        throw CreateError("texture replacement entry limit (" + std::to_string(s_limits.entries) +
                          ") exceeded");
    const u64 index = pack.entries.size();
    pack.entry_by_name[name] = index;
    if (key.kind == TEXUPLOAD_KIND_PAGE) {
        // Packs the rectangle into 16 bits per value: offset 16, 32 and size 64 by 64 give
        // 0x0010002000400040. Entries with the same rectangle share a group, so matching hashes
        // that area of VRAM once for the lot.
        const u64 rect =
            u64(key.offset_x) << 48 | u64(key.offset_y) << 32 | u64(key.width) << 16 | key.height;
        auto [group, made] = pack.page_groups[key.format].try_emplace(rect);
        if (made) {
            group->second.x = key.offset_x;
            group->second.y = key.offset_y;
            group->second.w = key.width;
            group->second.h = key.height;
            group->second.by_hash.max_load_factor(1.0f);
        }
        group->second.by_hash[key.hash].push_back(index);
    } else {
        pack.upload_index[key.format][key.hash].push_back(index);
    }
    // Must add exactly one element after index was taken from the size, because the tables above
    // already refer to that position. The new size also makes match_parts index again.
    pack.entries.push_back(TexuploadPack::Entry{key, path, false});
}

// Rebuilds from scratch what matching reads, for the three formats: sorted members and the cell
// grid for page groups, a flat hash table for uploads.
void index_entries(TexuploadPack &pack) {
    for (size_t f = 0; f < 3; ++f) {
        TexuploadPack::PageSpatialGrid &grid = pack.page_grids[f];
        grid = TexuploadPack::PageSpatialGrid{};
        const u32 s = 2 - u32(f);
        // Cells are 16 texels wide and high. Positions beyond the page go to the last one: 300 /
        // 16 is 18 and becomes 15.
        const auto cell = [](u32 v) { return std::min<u32>(v / 16, 15); };
        // Numbered in the order of their first cell, row-major, the way matching walks the cells,
        // so that the per-group tables are read front to back.
        std::vector<TexuploadPack::PageGroup *> order;
        order.reserve(pack.page_groups[f].size());
        // Groups without width or height are left out; the cell loops below subtract 1 from these
        // sizes, which would wrap and file such a group in far too many cells.
        for (auto &[rect, group] : pack.page_groups[f])
            if (group.w && group.h) order.push_back(&group);
        std::sort(order.begin(), order.end(),
                  [&](const TexuploadPack::PageGroup *a, const TexuploadPack::PageGroup *b) {
                      const u32 ca = cell(a->y) * 16 + cell(a->x), cb = cell(b->y) * 16 + cell(b->x);
                      if (ca != cb) return ca < cb;
                      if (a->y != b->y) return a->y < b->y;
                      if (a->x != b->x) return a->x < b->x;
                      return a->h != b->h ? a->h < b->h : a->w < b->w;
                  });
        for (TexuploadPack::PageGroup *g : order) {
            TexuploadPack::PageGroup &group = *g;
            const size_t first = grid.members.size();
            for (const auto &[hash, list] : group.by_hash)
                for (const u64 entry : list)
                    grid.members.push_back(TexuploadPack::PageMember{hash, entry});
            // Sorts this group's run alone, from first on. pages_phase depends on it: it searches
            // the run by hash and expects equal hashes together.
            std::sort(grid.members.begin() + first, grid.members.end(),
                      [](const TexuploadPack::PageMember &a, const TexuploadPack::PageMember &b) {
                          return a.hash != b.hash ? a.hash < b.hash : a.entry < b.entry;
                      });
            // The VRAM columns, from the page's first; the page columns of at least one of them.
            const u32 vx = group.x >> s, vw = group.w >> s, span = std::max<u32>(vw, 1);
            // Format 2 with x 100 and width 60 lies in page columns 1 to 2. A group that leaves
            // the page gets 255, which is never below the column count in pages_phase, so its
            // versions are folded by page_version_hash instead.
            const bool inside = group.y + group.h <= 256 && vx + span <= 256;
            // The values are given by position. grid.groups numbers the group, and that number
            // picks its slot in the per-page tables, whose size is the final count.
            const TexuploadPack::CellGroup compact{u16(group.x),
                                                   u16(group.y),
                                                   u16(group.w),
                                                   u16(group.h),
                                                   u16(vx),
                                                   u16(vw),
                                                   grid.groups++,
                                                   u32(first),
                                                   u32(grid.members.size() - first),
                                                   u8(cell(group.y)),
                                                   u8(cell(group.x)),
                                                   u8(inside ? vx / 64 : 255),
                                                   u8(inside ? (vx + span - 1) / 64 : 255)};
            // A group is filed in the cells it touches, and matching sorts out the repeats. With y
            // 8 and h 16 it covers rows 0 and 1, since its last line is 23.
            for (u32 row = cell(group.y); row <= cell(group.y + group.h - 1); ++row)
                for (u32 col = cell(group.x); col <= cell(group.x + group.w - 1); ++col) {
                    grid.cells[row * 16 + col].push_back(&group);
                    grid.compact[row * 16 + col].push_back(compact);
                }
        }

        TexuploadPack::UploadLookup &lookup = pack.upload_lookup[f];
        lookup = TexuploadPack::UploadLookup{};
        const auto &index = pack.upload_index[f];
        if (index.empty()) continue;
        size_t size = 2;
        // Gives a power of two at least twice the number of hashes: 5 hashes give 16 slots. The
        // probes wrap with a mask, and the free half guarantees that they meet an empty slot.
        while (size < index.size() * 2)
            size *= 2;
        lookup.slots.resize(size);
        for (const auto &[hash, list] : index) {
            size_t at = upload_lookup_slot(hash, size);
            // A count of 0 marks a free slot. Filed lists are never empty, as add_entry creates
            // one by appending to it.
            while (lookup.slots[at].count)
                at = (at + 1) & (size - 1);
            lookup.slots[at] = TexuploadPack::HashRun{hash, u32(lookup.entries.size()), u32(list.size())};
            lookup.entries.insert(lookup.entries.end(), list.begin(), list.end());
        }
    }
    // Their slots hold positions in the members that were just rebuilt, so none may survive.
    for (TexuploadPack::PageHashTable &table : pack.page_hash_tables)
        table = TexuploadPack::PageHashTable{};
    // Set last, because match_parts takes an equal count as proof that the tables are complete.
    pack.indexed_entries = pack.entries.size();
}

void set_scan_limits_for_test(const ScanLimits &limits) {
    // Limits that are all 0 restore the defaults. If one is set, the others are taken as given, so
    // a 0 among them allows nothing.
    s_limits = limits.visits || limits.files || limits.entries ? limits : ScanLimits{};
}

ScanLimits scan_limits() { return s_limits; }

} // namespace texupload

extern "C" {

int texupload_pack_create(const char *root, TexuploadPack **out, char *err, size_t err_size) {
    // On this path *out is left untouched; on later failures it is null.
    if (!out || !root || !*root) {
        texupload::error_text(err, err_size, "texture pack root is unset");
        return 0;
    }
    *out = nullptr;
    // Declared outside the try block so that a pack left half built by an exception is deleted
    // below. On success it passes to the caller.
    TexuploadPack *pack = nullptr;
    try {
        pack = new TexuploadPack();
        create(root, *pack);
        *out = pack;
        return 1;
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base, to give a plain message. CreateError texts
        // reach the caller through the next handler.
        texupload::error_text(err, err_size, "texture pack allocation failed");
    } catch (const std::exception &e) {
        texupload::error_text(err, err_size, e.what());
    } catch (...) {
        texupload::error_text(err, err_size, "texture pack allocation failed");
    }
    delete pack;
    return 0;
}

// The strings in info belong to the pack: info_text can be replaced by the next call, so copy it
// if it must last longer.
void texupload_pack_get_info(TexuploadPack *pack, TexuploadPackInfo *info) {
    if (!info) return;
    *info = TexuploadPackInfo{};
    if (!pack) return;
    std::string worker_error;
    u64 decoded_images = 0, evictions = 0, decoded_bytes = 0;
    {
        // The worker's fields are copied together under its lock, so they agree with each other,
        // and the lock is released before the text is built.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        worker_error = pack->worker.error;
        decoded_images = pack->worker.decoded_images;
        evictions = pack->worker.decode_evictions;
        decoded_bytes = pack->worker.decoded_bytes;
    }
    try {
        // Joined in a local string from the stored notes, so repeated calls do not append the
        // worker's error again and again.
        std::string text = pack->notes;
        const auto join = [&](const std::string &more) {
            if (more.empty()) return;
            if (!text.empty()) text += "; ";
            text += more;
        };
        join(pack->dump_error);
        join(worker_error);
        pack->info_text = std::move(text);
    } catch (...) {
        // Without memory for the joined text the old one stays.
    }
    info->root = pack->root.c_str();
    info->info_text = pack->info_text.c_str();
    info->entries = pack->entries.size();
    info->ambiguous_count = pack->ambiguous_count;
    info->note_count = pack->note_count;
    info->dumped_textures = pack->dumped_textures;
    info->snapshot_bytes = pack->snapshot_bytes;
    // Works out the pending totals on each call by walking the sources; records are counted for
    // pending sources alone.
    for (const TexuploadPack::SourceRef &s : pack->sources)
        if (s->pending) {
            ++info->pending_sources;
            info->pending_records += s->records.size();
        }
    info->decoded_images = decoded_images;
    info->decode_evictions = evictions;
    info->decoded_bytes = decoded_bytes;
}

void texupload_pack_get_config_for_test(const TexuploadPack *pack, TexuploadPackConfig *config) {
    // Without a pack the caller gets an empty config, not the defaults the constructor sets.
    if (!config) return;
    *config = pack ? pack->settings : TexuploadPackConfig{};
}

int texupload_pack_linear_filter(const TexuploadPack *pack) {
    return pack && pack->settings.replacement_scale_linear_filter ? 1 : 0;
}

u64 texupload_pack_revision(const TexuploadPack *pack) { return pack ? pack->revision : 0; }

} // extern "C"
