// psx_codegen: translates a MIPS guest image into generated C++ units and their dispatch unit:
// a game (an ELF linked with relocations kept, or a PS-X EXE with or without a function list)
// or, with --bios, a BIOS back end (its ELF, or a 512 KiB ROM with the image's profile). Images
// without symbols go through discovery, whose findings it prints. With --shard, a window of code
// captured at run time becomes the units of a native overlay shard, its functions found from
// the window's entries; their extents go to <prefix>_functions.txt for the manifest. Writes only
// files whose text changed, so an unchanged image does not trigger recompiles.
#include "analysis.h"
#include "discover.h"
#include "emit.h"
#include "emit_bios.h"
#include "image.h"

#include "core/hash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace codegen;

// The text goes to stderr even for --help; the caller picks the exit status, 0 for --help and 2
// for a bad command line.
static void usage()
{
    fprintf(stderr,
            "usage: psx_codegen (--elf FILE | --exe FILE [--funcs LIST] | --rom FILE --profile FILE) "
            "--out-dir DIR [options]\n"
            "       psx_codegen --shard --window FILE --base ADDR --entries LIST --out-dir DIR [options]\n"
            "  --funcs LIST          function list (\"ADDR [SIZE] [NAME]\" or \"label ADDR\" lines, hex);\n"
            "                        without one an EXE's functions are discovered\n"
            "  --bios                a BIOS back end in the checked form (prefix default OpenBIOS)\n"
            "  --builtin             the BIOS is the built-in back end: emit the registry too\n"
            "  --module              the BIOS is a loadable module: emit its exports too\n"
            "  --profile FILE        the BIOS image's profile (copies, patch ranges, anchors)\n"
            "  --write-profile FILE  write the profile the BIOS ELF gives\n"
            "  --prefix NAME         unit file prefix (default game)\n"
            "  --units N             number of function units (default 1)\n"
            "  --piece-insns N       write functions longer than 1.5 N instructions as chained\n"
            "                        pieces of about N (default 1500; 0: never)\n"
            "  --piece-bytes N       so too functions of more than 1.5 N bytes of C++, in pieces of\n"
            "                        about N bytes (default 90112; 0: never)\n"
            "  --whole-insns N       charge any block of a function of up to N instructions whole,\n"
            "                        of a longer one only the blocks of its loops (default 24)\n"
            "  --restore-fn ADDR     treat the function at ADDR as a state-restoring routine\n"
            "  --no-restore-detect   do not recognise state-restoring routines by their code\n"
            "  --text-window B:S     game text window (physical base and size, hex)\n"
            "  --cps                 continuation-style calls (the only form; accepted)\n"
            "  --shard               a native overlay shard of one window of code\n"
            "  --window FILE         the window's bytes\n"
            "  --base ADDR           the window's first address, segment bits included (hex)\n"
            "  --entries LIST        the shard's entry addresses, comma separated (hex)\n"
            "  --seeds LIST          further addresses code starts at (hex)\n"
            "  --segment ADDR        0, 80000000 or A0000000: the segment the entries are in\n"
            "  --runtime-digest HEX  the runtime interface the units are written against\n"
            "  --pair-id HEX         export overlay_pair_id with this value\n");
}

// Takes the whole string as one hex number, with or without a 0x prefix: "80010000" and
// "0x80010000" give the same value, while "8001000g" fails because strtoul stops at the g. out is
// written only on success.
static bool parse_hex(const char *s, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long v = strtoul(s, &end, 16);
    // An empty string needs its own test, since strtoul then leaves end at the terminator and *end
    // alone would look like a full parse. Where long has 64 bits, the range test refuses
    // "100000000" instead of letting the cast cut it to 0.
    if (!*s || *end || v > 0xFFFFFFFFul)
        return false;
    out = (uint32_t)v;
    return true;
}

// Comma-separated hex addresses.
static bool parse_hex_list(const char *s, std::vector<uint32_t> &out) {
    std::string text = s;
    size_t at = 0;
    // The bound includes text.size(), so the piece after a trailing comma is visited as an empty
    // item and skipped. "80010000,,80010040," therefore gives two addresses, and an empty list
    // gives none and still succeeds.
    while (at <= text.size()) {
        // With no comma left, find returns npos and min turns that into the end of the text; at
        // then becomes size + 1, which ends the loop.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        uint32_t v = 0;
        if (!item.empty()) {
            if (!parse_hex(item.c_str(), v)) return false;
            // Values are appended, so an option given twice adds to its list. Items before a bad
            // one are already in out when the function returns false.
            out.push_back(v);
        }
        at = comma + 1;
    }
    return true;
}

// True means that the file already held this text or that it was written now. A file that exists
// but cannot be read counts as changed and goes on to the write.
static bool write_if_changed(const std::filesystem::path &p, const std::string &text)
{
    std::vector<uint8_t> old;
    std::string ignored;
    // The sizes must be compared before the contents: std::equal is given no end for text, so it
    // would run past a text shorter than the old file. The cast to uint8_t keeps bytes of 0x80 and
    // up equal where char is signed.
    if (std::filesystem::exists(p) && read_file(p.string(), old, ignored) && old.size() == text.size() &&
        std::equal(old.begin(), old.end(), text.begin(), [](uint8_t a, char b) { return a == (uint8_t)b; }))
        return true;
    // Binary mode stores newlines as they are, so the bytes on disk can match text exactly on the
    // next run, on Windows too.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return (bool)out;
}

// Stops at the first file that fails; those written before it stay in place.
static bool write_outputs(const std::string &out_dir, const std::vector<OutputFile> &files) {
    std::error_code ec;
    // The error code is not looked at, because a directory that could not be made shows up as a
    // failed write below. Passing ec also selects the overload that reports file system errors
    // without throwing.
    std::filesystem::create_directories(out_dir, ec);
    for (const OutputFile &f : files) {
        if (!write_if_changed(std::filesystem::path(out_dir) / f.name, f.text)) {
            fprintf(stderr, "psx_codegen: cannot write %s/%s\n", out_dir.c_str(), f.name.c_str());
            return false;
        }
    }
    return true;
}

// The shard form: the window is the image, its entries the functions' seeds. Every function
// found is exported; <prefix>_functions.txt lists "ENTRY START BYTES" for each, the entry as
// exported and the range it was built from (delay slots included), for the manifest.
static int shard_main(const std::string &window, bool base_set, uint32_t base, uint32_t segment,
                      const std::vector<uint32_t> &entries, std::vector<uint32_t> seeds,
                      const std::string &out_dir, EmitOptions eo, bool prefix_set) {
    // The status is 2 for arguments that are missing or out of range and 1 for failures in
    // reading, analysing, emitting or writing.
    if (window.empty() || !base_set || entries.empty() || out_dir.empty()) {
        usage();
        return 2;
    }
    // The top three bits of an address are its segment. A base of 0x80010000 fits the default
    // segment 0x80000000; 0xA0010000 needs --segment A0000000, and 0x00010000 needs --segment 0.
    if ((base & 3) || (base & 0xE0000000u) != segment) {
        fprintf(stderr, "psx_codegen: --base 0x%08X is not a word address in segment 0x%08X\n", base,
                segment);
        return 2;
    }
    std::string err;
    Image img;
    Segment seg;
    seg.addr = seg.lma = base;
    seg.code = true;
    if (!read_file(window, seg.bytes, err)) {
        fprintf(stderr, "psx_codegen: %s: %s\n", window.c_str(), err.c_str());
        return 1;
    }
    // Computed in 64 bits so that a window reaching the top of the address space does not wrap to
    // a small end and reject its own entries.
    const uint64_t end = (uint64_t)base + seg.bytes.size();
    // Drops one to three trailing bytes that do not fill a word: 0x1003 bytes become 0x1000.
    seg.bytes.resize(seg.bytes.size() & ~size_t(3));
    img.segments.push_back(std::move(seg));
    for (uint32_t e : entries) {
        // A bad entry stops the run, unlike a bad seed, which is dropped further down.
        if ((e & 0xE0000000u) != segment || (e & 3) || e < base || e >= end) {
            fprintf(stderr, "psx_codegen: entry 0x%08X lies outside the window or its segment\n", e);
            return 2;
        }
    }
    img.entry = entries.front();
    // Entries go in front of the further seeds. They have passed the checks above, so the filter
    // that follows can remove only addresses that came from --seeds.
    seeds.insert(seeds.begin(), entries.begin(), entries.end());
    seeds.erase(std::remove_if(seeds.begin(), seeds.end(),
                               [&](uint32_t a) { return a < base || a >= end || (a & 3); }),
                seeds.end());
    std::set<uint32_t> code;
    DiscoveryReport rep;
    // a switch's cases stay labels of its function, which its register jump reaches without
    // leaving the shard
    discover(img, seeds, code, rep, true);
    AnalysisOptions ao;
    // ao keeps a pointer to the local set, so code has to stay alive until analyse has returned.
    ao.code = &code;
    Program prog;
    if (!analyse(img, ao, prog, err)) {
        fprintf(stderr, "psx_codegen: %s: %s\n", window.c_str(), err.c_str());
        return 1;
    }
    // This has to come before emit and before the list's name is built, as both use eo.prefix.
    if (!prefix_set) eo.prefix = "shard";
    eo.source_name = std::filesystem::path(window).filename().string();
    std::vector<OutputFile> files;
    if (!emit(img, prog, eo, files, err)) {
        fprintf(stderr, "psx_codegen: %s: %s\n", window.c_str(), err.c_str());
        return 1;
    }
    std::string list;
    uint64_t insns = 0;
    // f.end is exclusive. A function from 0x80010000 to 0x80010040 counts as 0x40 / 4 = 16
    // instructions and gives the line "80010000 80010000 40".
    for (const Function &f : prog.funcs) {
        insns += (f.end - f.entry) / 4;
        list += fmt("%08X %08X %X\n", f.entry, f.entry, f.end - f.entry);
        // Each inner address gets a line of its own with the range of the function around it:
        // 0x80010020 in that example gives "80010020 80010000 40". Several lines can therefore
        // share one START and BYTES.
        for (uint32_t a : f.inner)
            list += fmt("%08X %08X %X\n", a, f.entry, f.end - f.entry);
    }
    // The list joins the units so that it is written by the same call, only when its text changed.
    files.push_back({eo.prefix + "_functions.txt", list});
    if (!write_outputs(out_dir, files)) return 1;
    printf("psx_codegen: shard of %zu functions, %llu instructions\n", prog.funcs.size(),
           (unsigned long long)insns);
    return 0;
}

// Reads all options first and checks how they fit together afterwards, so their order does not
// matter. Then control goes either to shard_main or through load, optional function list, optional
// profile output, discovery if there are no functions, analysis and emission. Each stage fills
// img, prog or files for the next, and the first failure ends the run.
int main(int argc, char **argv)
{
    std::string elf, exe, rom, funcs, out_dir, profile, write_profile;
    bool bios = false, builtin = false, module = false, prefix_set = false, shard = false;
    std::string window;
    uint32_t base = 0, segment = 0x80000000u;
    bool base_set = false;
    std::vector<uint32_t> entries, shard_seeds;
    EmitOptions eo;
    AnalysisOptions ao;
    Image img;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own i, so the loop does not see the value as an option. The next
        // argument is taken as it stands, even one that begins with dashes. It exits when there is
        // none, so callers need no null check.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "psx_codegen: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        // a decimal value of the option in [lo, hi]
        auto count = [&](long lo, long hi, const char *what) -> unsigned {
            // The digits must fill the whole argument: "0x10" is refused because base 10 stops at
            // the x. A number too large for long comes back as the largest long, which is above
            // each hi used here. No lo is negative, so the cast to unsigned keeps the value.
            const char *v = value();
            char *end = nullptr;
            const long n = strtol(v, &end, 10);
            if (!*v || *end || n < lo || n > hi) {
                fprintf(stderr, "psx_codegen: bad %s '%s'\n", what, v);
                exit(2);
            }
            return (unsigned)n;
        };
        if (a == "--elf") elf = value();
        else if (a == "--exe") exe = value();
        else if (a == "--rom") rom = value();
        else if (a == "--profile") profile = value();
        else if (a == "--write-profile") write_profile = value();
        else if (a == "--bios") bios = true;
        else if (a == "--builtin") builtin = true;
        else if (a == "--module") module = true;
        else if (a == "--funcs") funcs = value();
        else if (a == "--out-dir") out_dir = value();
        else if (a == "--prefix") {
            eo.prefix = value();
            prefix_set = true;
        }
        else if (a == "--units")
            eo.units = count(1, 4096, "unit count");
        else if (a == "--piece-insns")
            eo.piece_insns = count(0, 1000000, "piece size");
        else if (a == "--piece-bytes")
            eo.piece_bytes = count(0, 1000000000, "piece size");
        else if (a == "--whole-insns")
            eo.whole_insns = count(0, 1000000, "function size");
        else if (a == "--restore-fn") {
            uint32_t v = 0;
            if (!parse_hex(value(), v)) {
                fprintf(stderr, "psx_codegen: bad address for --restore-fn\n");
                return 2;
            }
            // The option may be repeated; each address joins the set, and duplicates collapse.
            img.restore_fns.insert(v);
        } else if (a == "--no-restore-detect") ao.detect_restore = false;
        else if (a == "--text-window") {
            // Splits at the first colon, so "10000:80000" gives base 0x10000 and size 0x80000. An
            // empty half fails in parse_hex.
            const std::string v = value();
            const size_t colon = v.find(':');
            if (colon == std::string::npos || !parse_hex(v.substr(0, colon).c_str(), eo.text_base) ||
                !parse_hex(v.substr(colon + 1).c_str(), eo.text_size)) {
                fprintf(stderr, "psx_codegen: --text-window wants BASE:SIZE in hex\n");
                return 2;
            }
            eo.text_window_set = true;
        } else if (a == "--cps") {
        } else if (a == "--shard") {
            // Two flags are set: the local one selects shard_main after the loop, the one in eo
            // travels with the emit options.
            shard = eo.shard = true;
        } else if (a == "--window") {
            window = value();
        } else if (a == "--base" || a == "--segment") {
            uint32_t v = 0;
            if (!parse_hex(value(), v)) {
                fprintf(stderr, "psx_codegen: bad address for %s\n", a.c_str());
                return 2;
            }
            // Only the value itself is judged here. Whether base lies in segment is checked in
            // shard_main, because either option may come first.
            if (a == "--base") {
                base = v;
                base_set = true;
            } else if (v != 0 && v != 0x80000000u && v != 0xA0000000u) {
                fprintf(stderr, "psx_codegen: --segment wants 0, 80000000 or A0000000\n");
                return 2;
            } else {
                segment = v;
            }
        } else if (a == "--entries" || a == "--seeds") {
            // The conditional yields a reference to one of the two vectors, so the parser appends
            // straight to the chosen list.
            if (!parse_hex_list(value(), a == "--entries" ? entries : shard_seeds)) {
                fprintf(stderr, "psx_codegen: %s wants hex addresses, comma separated\n", a.c_str());
                return 2;
            }
        } else if (a == "--runtime-digest") {
            eo.runtime_digest = value();
            // Kept as text, not as a number, so its length and letter case survive; up to 128
            // digits are accepted.
            if (eo.runtime_digest.size() > 128 ||
                eo.runtime_digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                fprintf(stderr, "psx_codegen: --runtime-digest wants hex digits\n");
                return 2;
            }
        } else if (a == "--pair-id") {
            const char *v = value();
            char *end = nullptr;
            eo.pair_id = strtoull(v, &end, 16);
            // strtoull returns its largest value on overflow instead of failing, so the length
            // limit is what refuses more than 64 bits. A 0x prefix counts towards the 16
            // characters.
            if (!*v || *end || strlen(v) > 16) {
                fprintf(stderr, "psx_codegen: bad --pair-id\n");
                return 2;
            }
            eo.pair_set = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            fprintf(stderr, "psx_codegen: unknown option '%s'\n", a.c_str());
            usage();
            return 2;
        }
    }
    // Leaves before the checks on --elf, --exe and --rom, which a shard does not need. eo is
    // passed by value, so changes made in shard_main stay there.
    if (shard)
        return shard_main(window, base_set, base, segment, entries, shard_seeds, out_dir, eo, prefix_set);
    // The three comparisons add up as 0 or 1 each, so exactly one input must be named. A ROM also
    // needs --profile and --bios.
    if ((!elf.empty()) + (!exe.empty()) + (!rom.empty()) != 1 || out_dir.empty() || (!rom.empty() && (profile.empty() || !bios))) {
        usage();
        return 2;
    }

    std::string err;
    std::vector<uint8_t> bytes;
    const std::string input = !elf.empty() ? elf : !exe.empty() ? exe : rom;
    bool loaded;
    if (!rom.empty()) {
        std::vector<uint8_t> text;
        BiosProfile p;
        // The order matters: load_rom needs the parsed profile p. The chain stops at the first
        // step that fails, leaving that step's message in err.
        loaded = read_file(profile, text, err) && parse_profile(std::string(text.begin(), text.end()), p, err) &&
                 read_file(input, bytes, err) && load_rom(bytes, p, img, err);
    } else {
        loaded = read_file(input, bytes, err) && (elf.empty() ? load_psx_exe(bytes, img, err) : load_elf(bytes, img, err));
    }
    if (!loaded) {
        fprintf(stderr, "psx_codegen: %s: %s\n", input.c_str(), err.c_str());
        return 1;
    }
    // Must follow loading, which sets up img, and precede the test for empty functions below: a
    // list that names functions turns discovery off.
    if (!funcs.empty()) {
        std::vector<uint8_t> list;
        if (!read_file(funcs, list, err) || !load_function_list(std::string(list.begin(), list.end()), img, err)) {
            fprintf(stderr, "psx_codegen: %s: %s\n", funcs.c_str(), err.c_str());
            return 1;
        }
    }
    // Size and checksum are filled in before profile_text runs, so that the written profile states
    // which image it belongs to. They cover the full ROM image, zero-filled gaps included.
    if (!write_profile.empty()) {
        const std::vector<uint8_t> image = rom_bytes(img);
        img.bios.size = (uint32_t)image.size();
        img.bios.crc32 = crc32_compute(image.data(), image.size());
    }
    if (!write_profile.empty() && !write_if_changed(write_profile, profile_text(img.bios))) {
        fprintf(stderr, "psx_codegen: cannot write %s\n", write_profile.c_str());
        return 1;
    }
    // Without symbols or a list, discovery finds the functions from the image's own seeds.
    std::set<uint32_t> code;
    if (img.functions.empty()) {
        std::vector<uint32_t> seeds{img.entry};
        if (!rom.empty())
            seeds.push_back(0xBFC00180u); // the boot exception vector
        // second is the exclusive end of a patched range, hence the first address behind it, where
        // code may go on without a jump that discovery could follow.
        for (const auto &p : img.bios.patches)
            seeds.push_back(p.second);
        DiscoveryReport rep;
        discover(img, seeds, code, rep);
        // code is declared outside this block because ao holds its address until analyse is done.
        // When the input has functions, ao.code keeps its default.
        ao.code = &code;
        printf("psx_codegen: %s: %s", std::filesystem::path(input).filename().string().c_str(), rep.text().c_str());
    }
    Program prog;
    if (!analyse(img, ao, prog, err)) {
        fprintf(stderr, "psx_codegen: %s: %s\n", input.c_str(), err.c_str());
        return 1;
    }
    eo.source_name = std::filesystem::path(input).filename().string();
    std::vector<OutputFile> files;
    bool emitted;
    // Of eo, only the prefix, the unit count and the source name reach a BIOS back end; the piece
    // sizes and the text window apply to the other branch alone.
    if (bios) {
        BiosEmitOptions bo;
        // prefix_set tells a prefix given by the user from the default that eo carries.
        bo.prefix = prefix_set ? eo.prefix : "OpenBIOS";
        bo.units = eo.units;
        bo.source_name = eo.source_name;
        bo.builtin = builtin;
        // --builtin wins when both options are given.
        bo.module = module && !builtin;
        emitted = emit_bios(img, prog, bo, files, err);
    } else {
        emitted = emit(img, prog, eo, files, err);
    }
    if (!emitted) {
        fprintf(stderr, "psx_codegen: %s: %s\n", input.c_str(), err.c_str());
        return 1;
    }
    return write_outputs(out_dir, files) ? 0 : 1;
}
