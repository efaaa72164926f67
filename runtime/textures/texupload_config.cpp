// config.yaml of a texupload pack, read by its own line reader: "key: value" lines with optional
// quotes and trailing comments, the pack's integer, boolean and cache options, and an Aliases
// block whose indented lines map key names to images. This is the small subset of YAML that
// packs use, with the pack's own notices; anything else is a notice, never a failure.
#include <algorithm>
#include <cstring>

#include "texupload_pack.h"

namespace {

constexpr size_t kLineMax = 4096;

struct IntOption {
    const char *key;
    u16 TexuploadPackConfig::*field;
};
const IntOption kIntOptions[] = {
    {"MaxVRAMWriteSplits", &TexuploadPackConfig::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &TexuploadPackConfig::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &TexuploadPackConfig::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &TexuploadPackConfig::dump_texture_width_threshold},
    {"DumpTextureHeightThreshold", &TexuploadPackConfig::dump_texture_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &TexuploadPackConfig::dump_vram_write_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &TexuploadPackConfig::dump_vram_write_height_threshold},
};

struct BoolOption {
    const char *key;
    u8 TexuploadPackConfig::*field;
};
const BoolOption kBoolOptions[] = {
    {"DumpTexturePages", &TexuploadPackConfig::dump_texture_pages},
    {"DumpFullTexturePages", &TexuploadPackConfig::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &TexuploadPackConfig::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &TexuploadPackConfig::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &TexuploadPackConfig::dump_c16_textures},
    {"ReducePaletteRange", &TexuploadPackConfig::reduce_palette_range},
    {"ConvertCopiesToWrites", &TexuploadPackConfig::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &TexuploadPackConfig::replacement_scale_linear_filter},
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A key or value as written: quotes around the whole text are dropped and keep what they hold;
// otherwise a comment (a space followed by '#') ends it.
std::string_view unquote(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
        return s.substr(1, s.size() - 2);
    if (const size_t hash = s.find(" #"); hash != std::string_view::npos) s = trim(s.substr(0, hash));
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool parse_bool(std::string_view value, u8 &out) {
    const std::string v = lowered(value);
    if (v == "1" || v == "true" || v == "yes" || v == "on") {
        out = 1;
        return true;
    }
    if (v == "0" || v == "false" || v == "no" || v == "off") {
        out = 0;
        return true;
    }
    return false;
}

// Whether an alias path may name an image inside the replacement folder. Linux takes neither
// '\' nor "C:" for a separator or a root, but a pack made elsewhere may mean them so: both are
// judged as text.
bool alias_path_ok(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find_first_of("/\\", start);
        const std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part == "..") return false;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return texupload::image_extension(path);
}

bool block_marker(std::string_view value) {
    return value == "|" || value == "|-" || value == ">" || value == ">-";
}

// The line after a block marker holds the path when its first non-blank character comes after
// at least four blanks.
bool block_line(std::string_view line) {
    size_t blanks = 0;
    while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t'))
        ++blanks;
    return blanks >= 4 && blanks < line.size() && !trim(line).empty();
}

class Reader {
  public:
    Reader(TexuploadPack &pack, std::string_view text) : pack_(pack), text_(text) {}

    void run() {
        std::string_view line;
        while (next(line))
            take(line);
    }

  private:
    bool next(std::string_view &line) {
        if (pos_ > text_.size()) return false;
        const size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size() + 1;
            return true;
        }
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

    void take(std::string_view raw) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') return;
        if (raw.size() > kLineMax) {
            texupload::note(pack_, "oversized config.yaml line");
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            texupload::note(pack_, "unsupported config.yaml syntax");
            return;
        }
        const std::string_view key = unquote(line.substr(0, colon));
        const std::string_view value = unquote(line.substr(colon + 1));
        const bool nested = raw.front() == ' ' || raw.front() == '\t';
        if (nested) {
            if (in_aliases_)
                alias(key, value);
            else
                texupload::note(pack_, "unsupported nested config.yaml option: " + std::string(key));
            return;
        }
        in_aliases_ = false;
        if (key == "Aliases") {
            in_aliases_ = true;
            return;
        }
        option(key, value);
    }

    void option(std::string_view key, std::string_view value) {
        TexuploadPackConfig &s = pack_.settings;
        for (const IntOption &o : kIntOptions) {
            if (key != o.key) continue;
            u64 v = 0;
            if (texupload::number(value, 10, 65535, v))
                s.*o.field = u16(v);
            else
                texupload::note(pack_, "invalid config.yaml integer: " + std::string(key));
            return;
        }
        for (const BoolOption &o : kBoolOptions) {
            if (key != o.key) continue;
            if (!parse_bool(value, s.*o.field))
                texupload::note(pack_, "invalid config.yaml boolean: " + std::string(key));
            return;
        }
        const bool entries = key == "MaxHashCacheEntries", snapshots = key == "MaxHashCacheVRAMUsageMB",
                   decodes = key == "MaxReplacementCacheVRAMUsage";
        if (!entries && !snapshots && !decodes) {
            texupload::note(pack_, "unsupported config.yaml option: " + std::string(key));
            return;
        }
        u64 v = 0;
        if (!texupload::number(value, 10, UINT32_MAX, v)) {
            texupload::note(pack_, "invalid config.yaml cache limit: " + std::string(key));
            return;
        }
        if (entries) {
            pack_.hash_cache_entries = std::min<u64>(v, 4096);
        } else if (snapshots) {
            pack_.snapshot_budget = v < 512 ? v << 20 : u64(512) << 20;
            // Without a snapshot budget no upload can be captured, so tracking is off for good.
            if (v == 0) texupload::note(pack_, "MaxHashCacheVRAMUsageMB 0 disables texture-upload tracking");
        } else {
            pack_.worker.decode_budget = v < 2048 ? v << 20 : u64(2) << 30;
        }
    }

    void alias(std::string_view key_text, std::string_view value) {
        TexuploadKey key{};
        if (key_text.find('\0') != std::string_view::npos ||
            !texupload_parse_name(std::string(key_text).c_str(), &key)) {
            texupload::note(pack_, "invalid alias key");
            return;
        }
        std::string_view path = value;
        if (block_marker(value)) {
            // The path is the next line, which is used up here whatever it holds.
            const size_t saved = pos_;
            std::string_view following;
            if (!next(following) || !block_line(following)) {
                pos_ = saved;
                texupload::note(pack_, "unsupported alias block");
                return;
            }
            path = trim(following);
        }
        if (!alias_path_ok(path)) {
            texupload::note(pack_, "unsupported alias path");
            return;
        }
        const std::filesystem::path target =
            pack_.replacements_dir / std::filesystem::path(std::string(path));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(target, ec)) {
            texupload::note(pack_, "alias target missing");
            return;
        }
        if (pack_.entry_by_name.count(texupload::stem(key))) return;
        texupload::add_entry(pack_, key, target.string());
    }

    TexuploadPack &pack_;
    std::string_view text_;
    size_t pos_ = 0;
    bool in_aliases_ = false;
};

} // namespace

namespace texupload {

void apply_config_text(TexuploadPack &pack, std::string_view text) { Reader(pack, text).run(); }

} // namespace texupload
