// load_game_config: finds and parses game.toml, reads its tables in a fixed order (the order
// decides which message a faulty file shows), and reads the [game] table itself, falling back to
// the PS-X EXE header for the image numbers the file leaves out.
#include <optional>

#include "config_toml.h"
#include "core/exe.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

namespace config_detail {

namespace {

// The header words that the image numbers fall back to; empty when the image cannot be read.
struct ExeHeaderWords {
    // A zero here means only that the word has not been filled in; callers look at the optional
    // around the struct to learn whether a header was read.
    uint32_t initial_pc = 0;
    uint32_t load_address = 0;
    uint32_t text_size = 0;       // rounded up to 4 KiB
    uint32_t stack_candidate = 0; // the word at 0x38
};

// The parser's reason is dropped and a failure comes back as nullopt, because only read_game_table
// knows which values the file left out and whether their absence is fatal.
std::optional<ExeHeaderWords> read_exe_header(const fs::path &exe) {
    std::string reason; // a failed read only means the fallback is unavailable
    const std::optional<Velkaroth::PS1Executable> image = Velkaroth::PS1ExeParser::parse_file(exe, reason);
    if (!image) return std::nullopt;
    const Velkaroth::PS1ExeHeader &h = image->header;
    ExeHeaderWords w;
    w.initial_pc = h.word(0x10);
    w.load_address = h.word(0x18);
    // Adding 0xFFF and clearing the low twelve bits rounds up to a whole 4 KiB: 0x1234 becomes
    // 0x2000, while 0x2000 stays as it is.
    w.text_size = (h.word(0x1C) + 0xFFFu) & ~0xFFFu;
    w.stack_candidate = h.word(0x38);
    return w;
}

} // namespace

// Needs cfg.project_root set beforehand and leaves the image name as written in ctx.image_text,
// from which read_recompiler_settings may derive the output stem.
void read_game_table(GameReadContext &ctx) {
    GameConfig &cfg = ctx.cfg;
    const toml::value *g = nullptr;
    // [game] wins when both tables exist, and [program] is then not looked at. The pointer is
    // dereferenced right after, which relies on failf never returning.
    if (has(ctx.root, "game"))
        g = &at(ctx.root, "game");
    else if (has(ctx.root, "program"))
        g = &at(ctx.root, "program");
    else
        failf("{}: missing [game] (or [program]) block", ctx.path);

    cfg.name = str_at(*g, "name");
    if (has(*g, "id")) cfg.id = str_at(*g, "id");
    if (has(*g, "region")) cfg.region = str_at(*g, "region");
    if (has(*g, "players")) cfg.players = static_cast<int32_t>(static_cast<uint32_t>(int_at(*g, "players")));
    if (has(*g, "exe"))
        ctx.image_text = str_at(*g, "exe");
    else if (has(*g, "rom"))
        ctx.image_text = str_at(*g, "rom");
    else
        failf("{}: [game] missing 'exe' or 'rom' field", ctx.path);
    cfg.exe = host_resolve(cfg.project_root, utf8_path(ctx.image_text));

    // The optional keeps an absent key apart from a written zero, so an explicit "0" is taken as
    // given and does not trigger the fallback.
    const auto hex = [&](const char *key, const char *field) -> std::optional<uint32_t> {
        if (!has(*g, key)) return std::nullopt;
        return hex_at(*g, key, field);
    };
    const std::optional<uint32_t> load_address = hex("load_address", "game.load_address");
    const std::optional<uint32_t> entry_pc = hex("entry_pc", "game.entry_pc");
    const std::optional<uint32_t> text_size = hex("text_size", "game.text_size");
    const std::optional<uint32_t> stack_base = hex("stack_base", "game.stack_base");

    std::optional<ExeHeaderWords> header;
    // The image is opened only when at least one of the four numbers is absent, so a file that
    // states them all loads even if the executable cannot be read.
    if (!load_address || !entry_pc || !text_size || !stack_base) header = read_exe_header(cfg.exe);

    if (load_address)
        cfg.load_address = *load_address;
    else if (header)
        cfg.load_address = header->load_address;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // The order is file, then header, then load address, so cfg.load_address must be settled
    // first. With no entry_pc, no readable header and a load address of 0x80010000, execution is
    // set to begin at 0x80010000.
    cfg.entry_pc = entry_pc ? *entry_pc : header ? header->initial_pc : cfg.load_address;
    if (text_size)
        cfg.text_size = *text_size;
    else if (header)
        cfg.text_size = header->text_size;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // Unlike the other numbers this one has a last resort and cannot fail. A zero word in the
    // header counts as no stack address and gives 0x801FFFF0, but a zero written in the file is
    // kept.
    if (stack_base)
        cfg.stack_base = *stack_base;
    else
        cfg.stack_base = header && header->stack_candidate != 0 ? header->stack_candidate : 0x801FFFF0u;

    // The list form takes precedence: once 'discs' is present, even empty, 'disc' is ignored.
    // Discs keep the order in which the file names them.
    if (has(*g, "discs")) {
        for (const std::string &d : str_list_at(*g, "discs"))
            cfg.discs.push_back(host_resolve(cfg.project_root, utf8_path(d)));
    } else if (has(*g, "disc")) {
        cfg.discs.push_back(host_resolve(cfg.project_root, utf8_path(str_at(*g, "disc"))));
    }
    if (has(*g, "disc_serials")) cfg.disc_serials = str_list_at(*g, "disc_serials");
    if (has(*g, "disc_crc")) {
        // The flag beside the value makes a CRC of 0 distinguishable from no CRC at all.
        cfg.disc_crc = hex_at(*g, "disc_crc", "game.disc_crc");
        cfg.has_disc_crc = true;
    }
    // Lower-casing here makes two spellings of one digest equal as plain text.
    if (has(*g, "disc_sha1")) cfg.disc_sha1 = lowered(str_at(*g, "disc_sha1"));
}

} // namespace config_detail

GameConfig load_game_config(const fs::path &game_toml) {
    GameConfig cfg;
    // The path is made absolute before anything else, so that the messages and the upward search
    // for the project root start from the file's real folder.
    cfg.config_path = host_path_is_absolute(game_toml) ? game_toml : fs::absolute(game_toml);
    const std::string path = path_text(cfg.config_path);

    std::error_code ec;
    const fs::file_status st = fs::status(cfg.config_path, ec);
    // A status query that fails for another reason, such as a denied folder, is reported with the
    // same message as a missing file.
    if (ec || st.type() == fs::file_type::not_found) failf("game config not found: {}", path);
    cfg.project_root = find_project_root(cfg.config_path);

    toml::value root;
    try {
        // Only syntax errors are caught and given the path; any other exception from the read
        // passes to the caller unchanged.
        root = read_config_toml(cfg.config_path);
    } catch (const toml::syntax_error &e) {
        failf("TOML syntax error in {}: {}", path, e.what());
    }

    // The context works on the local cfg that is returned at the end. Its last member starts empty
    // and is filled by read_game_table.
    GameReadContext ctx{root, cfg, path, {}};
    // Two steps depend on earlier ones: read_recompiler_settings uses the image name stored here,
    // and read_recompiler_lists takes [recompiler] for granted because read_recompiler_settings
    // has already refused a file without it.
    read_game_table(ctx);
    read_netplay_table(ctx);
    read_recompiler_settings(ctx);
    cfg.offer_vulkan = false;
    // The outer test must come first, since the inner one looks up [video] to search it.
    if (has(root, "video") && has(at(root, "video"), "offer_vulkan"))
        cfg.offer_vulkan = bool_at(at(root, "video"), "offer_vulkan");
    read_data_shards(ctx);
    read_recompiler_lists(ctx);
    read_vsync_query(ctx);
    read_widescreen_tables(ctx);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    read_draw_distance(ctx);
    read_quality(ctx);
    read_mod_immediate(ctx);
    return cfg;
}

} // namespace VelkarothV4
