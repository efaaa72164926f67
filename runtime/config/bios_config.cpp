// BIOS profile files: one console BIOS image described the way game.toml describes the game, with
// the BIOS-specific code-generation tables (vector tables, aliases, address-range copies, install
// slots) and the two runtime exports that gate the high-level BIOS services.
#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

namespace {

// Turns a BIOS profile in TOML into a BiosConfig. load_bios_config makes the path absolute, finds
// the project root, parses the file and reads the program and recompiler blocks;
// read_bios_recompiler then fills in the optional tables. File paths in the profile are resolved
// against the project root, not the working folder. Problems are reported through failf, mostly
// with the profile's path, and the code relies on failf not returning.
const toml::array &array_at(const toml::value &t, const char *key) { return at(t, key).as_array(); }

// Each table is optional, and a missing one leaves the matching list in b as it was. Entries are
// appended in file order; path serves only the error messages.
void read_bios_recompiler(const toml::value &r, const std::string &path, BiosConfig &b) {
    if (has(r, "bios_vectors")) {
        for (const toml::value &e : array_at(r, "bios_vectors")) {
            BiosVectorTable v;
            v.ram_addr = hex_at(e, "ram_addr", "bios_vectors.ram_addr");
            // Going through uint32_t keeps the low 32 bits and then reads them as signed, so -1
            // becomes 0xFFFFFFFF and ends as -1 again.
            v.index_reg = static_cast<int32_t>(static_cast<uint32_t>(int_at(e, "index_reg")));
            v.table_rom_addr = hex_at(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = static_cast<int32_t>(static_cast<uint32_t>(int_at(e, "table_count")));
            if (has(e, "table_ram_addr"))
                v.table_ram_addr = hex_at(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            b.bios_vectors.push_back(v);
        }
    }
    if (has(r, "bios_aliases")) {
        for (const toml::value &e : array_at(r, "bios_aliases")) {
            BiosAlias a;
            a.ram_addr = hex_at(e, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = hex_at(e, "target_key", "bios_aliases.target_key");
            b.bios_aliases.push_back(a);
        }
    }
    if (has(r, "address_model")) {
        const toml::value &m = require_table(at(r, "address_model"));
        // The mask is checked but not stored: the profile may state it, yet only this one value is
        // accepted. It clears the top three address bits, so 0x80010000 and 0xA0010000 both become
        // 0x00010000.
        if (has(m, "normalize_mask") &&
            hex_at(m, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            failf("{}: address_model.normalize_mask must be 0x1FFFFFFF", path);
        if (has(m, "copy")) {
            for (const toml::value &e : array_at(m, "copy")) {
                BiosAddrCopy c;
                c.name = str_at(e, "name");
                c.rom_lo = hex_at(e, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = hex_at(e, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = hex_at(e, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = hex_at(e, "runtime_base", "address_model.copy.runtime_base");
                const std::string key = str_at(e, "dispatch_key");
                // Checked before it is turned into a flag; otherwise a misspelt word would
                // silently count as "rom".
                if (key != "ram" && key != "rom")
                    failf("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                          path, c.name, key);
                c.dispatch_ram = key == "ram";
                if (has(e, "kernel_bless")) c.kernel_bless = bool_at(e, "kernel_bless");
                b.copies.push_back(std::move(c));
            }
        }
    }
    if (has(r, "install_slots")) {
        for (const toml::value &e : array_at(r, "install_slots")) {
            BiosInstallSlot s;
            s.ram_addr = hex_at(e, "ram_addr", "install_slots.ram_addr");
            if (has(e, "len")) s.len = hex_at(e, "len", "install_slots.len");
            // The word is stored as a number: jalr is 0, fallthrough 1 and none 2. Without the key
            // the default of BiosInstallSlot stays, and an unknown word is refused with the slot's
            // address.
            if (has(e, "resume")) {
                const std::string word = str_at(e, "resume");
                if (word == "jalr")
                    s.resume = 0;
                else if (word == "fallthrough")
                    s.resume = 1;
                else if (word == "none")
                    s.resume = 2;
                else
                    failf("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                          "got '{}'",
                          path, s.ram_addr, word);
            }
            b.install_slots.push_back(s);
        }
    }
    // Each export is read on its own, so a profile can give one, both or neither, and an absent
    // one keeps its default.
    if (has(r, "runtime_exports")) {
        const toml::value &x = require_table(at(r, "runtime_exports"));
        if (has(x, "shell_entry_phys"))
            b.shell_entry_phys = hex_at(x, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (has(x, "deliver_event_ret"))
            b.deliver_event_ret = hex_at(x, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
}

} // namespace

BiosConfig load_bios_config(const fs::path &file) {
    BiosConfig b;
    // Made absolute first, because the project root is searched from this path and the messages
    // print it.
    b.config_path = host_path_is_absolute(file) ? file : fs::absolute(file);
    const std::string path = path_text(b.config_path);

    std::error_code ec;
    const fs::file_status st = fs::status(b.config_path, ec);
    // A missing file can also set ec, so it is let through to the plainer message below. Other
    // failures, such as a folder that may not be searched, are thrown with the system's error.
    if (ec && st.type() != fs::file_type::not_found)
        throw fs::filesystem_error("cannot query", b.config_path, ec);
    // fs::exists is true for a file of unknown type, so that case needs its own test.
    if (!fs::exists(st) || st.type() == fs::file_type::unknown) failf("config file not found: {}", path);
    b.project_root = find_project_root(b.config_path);

    toml::value root;
    // Only syntax errors are reworded with the path; other exceptions go on to the caller
    // unchanged.
    try {
        root = read_config_toml(b.config_path);
    } catch (const toml::syntax_error &e) {
        failf("TOML syntax error in {}: {}", path, e.what());
    }

    if (has(root, "runtime"))
        failf("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
              "Runtime "
              "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
              "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret "
              "enables the "
              "kernel-call HLE tier.)",
              path);

    // [program] wins when both blocks are present. p is dereferenced right after this choice, so
    // the last branch must not return.
    const toml::value *p = nullptr;
    if (has(root, "program"))
        p = &at(root, "program");
    else if (has(root, "game"))
        p = &at(root, "game");
    else
        failf("{}: missing [program] (or [game]) block", path);
    b.name = str_at(*p, "name");
    if (has(*p, "id")) b.id = str_at(*p, "id");
    // The path is kept as written, because the output stem is later derived from this text and not
    // from what the ROM lookup returns. "rom" wins over "exe" when both are given.
    std::string image_text;
    if (has(*p, "rom"))
        image_text = str_at(*p, "rom");
    else if (has(*p, "exe"))
        image_text = str_at(*p, "exe");
    else
        failf("{}: [program] missing 'rom' or 'exe' field", path);
    b.rom = bios_rom_lookup(host_resolve(b.project_root, utf8_path(image_text)));
    b.load_address = hex_at(*p, "load_address", "program.load_address");
    // Without entry_pc, execution starts at the load address: 0xBFC00000 for load_address alone
    // gives the same entry.
    b.entry_pc = has(*p, "entry_pc") ? hex_at(*p, "entry_pc", "program.entry_pc") : b.load_address;
    b.text_size = hex_at(*p, "text_size", "program.text_size");
    if (has(*p, "image")) {
        const toml::value &img = require_table(at(*p, "image"));
        // The hash is only recorded here; the image is not compared with it in this function.
        if (has(img, "sha256")) b.sha256 = str_at(img, "sha256");
        if (has(img, "redistributable")) b.redistributable = bool_at(img, "redistributable");
    }

    if (!has(root, "recompiler")) failf("{}: missing [recompiler] block", path);
    const toml::value &r = at(root, "recompiler");
    if (!has(r, "seeds")) failf("{}: [recompiler] missing 'seeds' field", path);
    b.seeds = host_resolve(b.project_root, utf8_path(str_at(r, "seeds")));
    // Without out_dir the output goes to "generated" under the project root.
    b.out_dir = host_resolve(b.project_root,
                             has(r, "out_dir") ? utf8_path(str_at(r, "out_dir")) : fs::path("generated"));
    if (has(r, "strict")) b.strict = bool_at(r, "strict");
    // An explicit stem is taken as it is; otherwise only the file name counts, so "bios/a.bin"
    // passes "a.bin" on to derive_out_stem.
    b.out_stem = has(r, "out_stem") ? str_at(r, "out_stem")
                                    : derive_out_stem(utf8_path(image_text).filename().string());
    read_bios_recompiler(r, path, b);
    return b;
}

} // namespace VelkarothV4
