// The BIOS units. Every function is emitted in the checked form under the name of its dispatch
// key: ROM code under its physical ROM address, kernel code (copied to low RAM at boot) under its
// RAM address. Every other dispatchable address of a function (a resume label or an address
// called inside it) gets a continuation trampoline named <owner>_cont_<pc> that stores pc and
// calls the owner, whose resume switch continues there. The pc a trampoline stores is where the
// code is kept in the ROM (KSEG1), so kernel code resumes under its ROM address while its name
// and its table key are its RAM address. The dispatch unit holds what the runtime must know of
// the image: the table sorted by key, the layout of the copies, the kernel body descriptors that
// verification compares, the patch ranges, and the image descriptor with the ROM's checksums.
#include "emit_bios.h"

#include "core/dispatch.h"
#include "core/hash.h"

#include <algorithm>
#include <map>

namespace codegen {

namespace {

// Turns an analysed BIOS image into the C++ text of a back end. emit_bios first builds one sorted
// table with a row for each function and each continuation address, and stops there if two keys
// clash. It then writes the function bodies, spreads them over the units, and hands the same table
// to the dispatch and header writers, so that definitions, prototypes and table rows agree on
// names. The names rest on two address mappings: bios_key gives the address code is looked up by,
// bios_resume_pc the address it is stored at. Failures come back as false with a message in err.
constexpr uint32_t k_rom_phys = 0x1FC00000u, k_rom_size = 0x80000u;

// Drops the top three address bits, so the KSEG0 and KSEG1 views of a byte compare equal:
// 0x80000500 and 0xA0000500 both give 0x500.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// The copy holding addr (by its RAM range), or null.
const BiosProfile::Copy *copy_of(const Image &img, uint32_t addr)
{
    // The lower bound is tested before the unsigned subtraction, which would otherwise wrap for
    // addresses below the copy. The end is exclusive, and the first matching copy wins.
    for (const BiosProfile::Copy &c : img.bios.copies)
        if (phys(addr) >= phys(c.ram) && phys(addr) - phys(c.ram) < c.size)
            return &c;
    return nullptr;
}

// The kernel is the copy into the first 64 KiB of RAM; any other copy is the RAM copy window.
bool is_kernel(const BiosProfile::Copy &c) { return phys(c.ram) < 0x10000u; }

// One row of the dispatch table. The body is the name of the generated function, not its text.
struct Entry {
    uint32_t key;
    std::string body;
    // Points into prog.funcs, so that vector must stay in place and unchanged while the entries
    // are in use. A continuation has the function that contains it as its owner.
    const Function *owner;
};

} // namespace

// Kernel code keeps its RAM address, while code in the other copy is folded back onto its ROM
// address. With a copy from 0xBFC18000 to 0x80030000, address 0x80030010 gets the key 0x1FC18010;
// with a kernel copy to 0xA0000500, address 0xA0000600 gets 0x600.
uint32_t bios_key(const Image &img, uint32_t addr)
{
    const BiosProfile::Copy *c = copy_of(img, addr);
    if (!c || is_kernel(*c))
        return phys(addr);
    return phys(c->rom) + (phys(addr) - phys(c->ram));
}

// Unlike bios_key, this maps kernel addresses to the ROM as well. With a kernel copy from
// 0xBFC10000 to 0xA0000500, address 0xA0000600 lies 0x100 into the copy and gives 0xBFC10100. An
// address outside the copies is returned unchanged, segment bits included.
uint32_t bios_resume_pc(const Image &img, uint32_t addr)
{
    const BiosProfile::Copy *c = copy_of(img, addr);
    if (!c)
        return addr;
    return 0xA0000000u | (phys(c->rom) + (phys(addr) - phys(c->ram)));
}

// A game's names, with the BIOS's own header.
std::vector<std::string> bios_output_names(const BiosEmitOptions &opt)
{
    // The order of this list is a contract with emit_bios, which picks names by position: the
    // units, then the dispatch unit, the header, and the module file last if there is one.
    EmitOptions eo;
    eo.prefix = opt.prefix;
    eo.units = opt.units;
    std::vector<std::string> v = output_names(eo);
    v.back() = "bios_generated.h";
    if (opt.module)
        v.push_back(opt.prefix + "_module.cpp");
    return v;
}

static std::string func_name(const BiosEmitOptions &opt, const Image &img, const Function &f)
{
    // Built from the key, not the raw entry, so the name is the same whichever segment alias the
    // entry was recorded under.
    return fmt("%s_func_%08X", opt.prefix.c_str(), bios_key(img, f.entry));
}

// The addresses of f other than its entry that the dispatcher may enter it at, from the records.
static std::vector<uint32_t> continuations(const Program &prog, const Function &f)
{
    std::vector<uint32_t> v;
    // The index comes from pointer arithmetic, so f must be a reference to an element of
    // prog.funcs itself; a copied Function would give a meaningless index.
    const size_t fi = (size_t)(&f - prog.funcs.data());
    for (const Record &r : prog.records)
        if (r.range == fi && r.pc != f.entry)
            v.push_back(r.pc);
    return v;
}

static std::string function_text(const Image &img, const Program &prog, const Function &f, const BiosEmitOptions &opt)
{
    // Builds the text of one function followed by its trampolines. The continuation list is used
    // three times, for the labels in the body, the resume switch and the trampolines, and these
    // must cover the same addresses.
    const std::string name = func_name(opt, img, f);
    const std::vector<uint32_t> conts = continuations(prog, f);
    std::string locals, gate;
    // Has to run before any text is joined, because locals and gate are filled by this call and
    // are placed ahead of the body.
    const std::string body = emit_body(prog, f, BodyForm{true}, conts, locals, gate);
    std::string s;
    // The end of a function is exclusive, so the comment in the output shows end - 1 as its last
    // byte.
    if (!f.symbol.empty())
        s += fmt("/* %s: 0x%08X..0x%08X */\n", f.symbol.c_str(), f.entry, f.end - 1);
    s += fmt("extern \"C\" void %s(CPUState *ctx)\n{\n", name.c_str());
    s += locals;
    s += "    g_psx_cyc_bb_defer++;\n";
    s += gate;
    s += fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", f.entry);
    if (!conts.empty()) {
        // A zero pc means a normal call, which runs from the top. The generated code clears
        // ctx->pc before it jumps, so the stored value steers one entry and is not taken for a
        // resume request by a later call.
        s += "    if (ctx->pc != 0) {\n        const u32 resume = ctx->pc;\n        ctx->pc = 0;\n        switch (resume) {\n";
        // The case value is the ROM address that the trampoline stores, but the label carries the
        // address the code was analysed at. For the kernel example above, case 0xBFC10100 jumps to
        // L_A0000600.
        for (uint32_t a : conts)
            s += fmt("        case 0x%08Xu: goto L_%08X;\n", bios_resume_pc(img, a), a);
        s += "        default: break;\n        }\n    }\n";
    }
    s += body;
    s += "    psx_gen_leave();\n}\n";
    // A trampoline reaches the middle of its owner by setting pc and making an ordinary call, so
    // the owner's code exists once however many addresses lead into it.
    for (uint32_t a : conts)
        s += fmt("\nextern \"C\" void %s_cont_%08X(CPUState *ctx)\n{\n    ctx->pc = 0x%08Xu;\n    %s(ctx);\n}\n",
                 name.c_str(), bios_resume_pc(img, a), bios_resume_pc(img, a), name.c_str());
    return s;
}

static bool table(const Image &img, const Program &prog, const BiosEmitOptions &opt, std::vector<Entry> &out,
                  std::string &err)
{
    out.clear();
    for (const Function &f : prog.funcs) {
        const std::string name = func_name(opt, img, f);
        // The names are put together here in the same way as in function_text; a change to either
        // pattern must be made in both, or the table will name functions that are not defined.
        out.push_back({bios_key(img, f.entry), name, &f});
        for (uint32_t a : continuations(prog, f))
            out.push_back({bios_key(img, a), fmt("%s_cont_%08X", name.c_str(), bios_resume_pc(img, a)), &f});
    }
    // Sorting brings equal keys next to each other, so the loop below finds each clash by
    // comparing neighbours. It also gives the emitted table its key order.
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    for (size_t i = 1; i < out.size(); ++i) {
        // Two different guest addresses can meet in one key: code analysed both at its ROM address
        // and in the non-kernel RAM copy folds onto the same value. The dispatcher could not tell
        // such bodies apart, so emission stops.
        if (out[i].key == out[i - 1].key) {
            err = fmt("two BIOS bodies share the key 0x%08X", out[i].key);
            return false;
        }
    }
    return true;
}

static std::string header_text(const Image &img, const Program &prog, const BiosEmitOptions &opt,
                               const std::vector<Entry> &entries)
{
    std::string s =
        "/* Declarations shared by the generated units of one BIOS image: the runtime entry points\n"
        " * that the checked form calls and every generated body.\n"
        " * Generated by psx_codegen from " + opt.source_name + "; not to be edited. */\n"
        "#ifndef PSX_BIOS_GENERATED_H\n#define PSX_BIOS_GENERATED_H\n\n"
        "#include \"cpu_state.h\"\n#include \"core/bios.h\"\n#include \"core/cycles.h\"\n#include \"core/cyc_inline.h\"\n"
        "#include \"core/dispatch.h\"\n#include \"core/fatal.h\"\n#include \"core/memory.h\"\n#include \"gte.h\"\n\n"
        "PSX_EXTERN_C_BEGIN\n\n"
        "extern u32 g_psx_last_fn_entry;\n"
        "void psx_check_interrupts_at(CPUState *ctx, u32 resume_pc);\n"
        "void psx_restore_state_escape(void);\n"
        "void psx_rfe_mark_escape(void);\n"
        "int psx_syscall(CPUState *ctx, u32 unused);\n"
        "void psx_break(CPUState *ctx, u32 code, u32 pc);\n"
        "void psx_arith_overflow(CPUState *ctx);\n"
        "int psx_unaligned_access(CPUState *ctx, u32 address, u32 pc);\n\n";
    (void)img;
    (void)prog;
    const char *p = opt.prefix.c_str();
    s += fmt("/* The back end and its tables (extern: constants of the dispatch unit that others name). */\n"
             "extern const PsxBiosImage %s_psx_bios_image;\n"
             "extern const PsxKernelBody %s_psx_bios_kernel_bodies[];\n"
             "extern const PsxKernelPatchRange %s_psx_bios_kernel_patch_ranges[];\n"
             "extern const PsxBiosBackend %s_psx_bios_backend;\n"
             "void %s_psx_dispatch(CPUState *ctx, u32 pc);\n"
             "void %s_psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc);\n\n",
             p, p, p, p, p, p);
    // Trampolines are declared along with the functions, since the table in the dispatch unit
    // takes the address of both while their definitions sit in other units.
    for (const Entry &e : entries)
        s += "void " + e.body + "(CPUState *ctx);\n";
    s += "\nPSX_EXTERN_C_END\n" + unit_spellings() + "\n#endif\n";
    return s;
}

static std::string hex_digest(const std::vector<uint8_t> &rom)
{
    // The 32 digest bytes become 64 lowercase digits; the fixed width of two keeps leading zeros,
    // so byte 0x0A prints as 0a.
    u8 d[32];
    psx_sha256_compute(rom.data(), rom.size(), d);
    std::string s;
    for (u8 b : d)
        s += fmt("%02x", b);
    return s;
}

static std::string dispatch_text(const Image &img, const BiosEmitOptions &opt, const std::vector<Entry> &entries,
                                 std::string &err)
{
    // An empty result is the failure signal here. It cannot be confused with success, because a
    // finished text at least holds its heading comment.
    const BiosProfile::Copy *kernel = nullptr, *copy = nullptr;
    for (const BiosProfile::Copy &c : img.bios.copies) {
        // A reference to one of the two pointers, so the same test and assignment serve both kinds
        // of copy, and a second copy of either kind finds its slot taken.
        const BiosProfile::Copy *&slot = is_kernel(c) ? kernel : copy;
        if (slot) {
            err = "the layout holds one kernel copy and one RAM copy of ROM code";
            return "";
        }
        slot = &c;
    }
    // Without a copy its bounds are all zero, which makes an empty window in the layout.
    const uint32_t krom = kernel ? phys(kernel->rom) : 0, kram = kernel ? phys(kernel->ram) : 0;
    const uint32_t ksize = kernel ? kernel->size : 0;
    const uint32_t cram = copy ? phys(copy->ram) : 0, csize = copy ? copy->size : 0, crom = copy ? phys(copy->rom) : 0;
    // The first test keeps the subtraction from wrapping; the 64-bit size then keeps the sum from
    // doing so. A copy that ends exactly at the end of the ROM is accepted.
    if (kernel && (krom < k_rom_phys || krom - k_rom_phys + (uint64_t)ksize > k_rom_size)) {
        err = "the kernel copy is not stored in the ROM";
        return "";
    }
    const std::vector<uint8_t> rom = rom_bytes(img);
    u32 sum = 0;
    // Adds the ROM as little-endian words modulo 2^32. rom_bytes returns a whole 0x80000 bytes, a
    // multiple of four, so i + 3 stays in range.
    for (size_t i = 0; i < rom.size(); i += 4)
        sum += (u32)rom[i] | ((u32)rom[i + 1] << 8) | ((u32)rom[i + 2] << 16) | ((u32)rom[i + 3] << 24);
    const std::string p = opt.prefix;

    std::string s = "/* BIOS dispatch unit: the table of every generated body by its key, the layout of the\n"
                    " * image's copies, the kernel body descriptors, the patch ranges, the image descriptor and the\n"
                    " * back-end record. Generated by psx_codegen from " + opt.source_name + "; not to be edited. */\n"
                    "#include \"bios_generated.h\"\n\nextern \"C\" {\n\n";
    s += fmt("static const PsxDispatchEntry k_%s_table[] = {\n", p.c_str());
    for (const Entry &e : entries)
        s += fmt("    {0x%08Xu, %s},\n", e.key, e.body.c_str());
    s += "};\n\n";
    // The values are positional and must follow the member order of PsxDispatchLayout's BIOS form:
    // table, row count, kernel ROM range, kernel RAM range, copy RAM range, copy ROM start. Each
    // range end is exclusive.
    s += fmt("static const PsxBiosDispatchLayout k_%s_layout = {k_%s_table, %zuu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n"
             "                                                 0x%08Xu, 0x%08Xu, 0x%08Xu};\n\n",
             p.c_str(), p.c_str(), entries.size(), krom, krom + ksize, kram, kram + ksize, cram, cram + csize, crom);

    // Kernel bodies: every key in the kernel window, with its owner's code.
    std::string bodies;
    size_t nb = 0;
    for (const Entry &e : entries) {
        // One unsigned comparison checks both ends: a key below kram wraps to a huge value. With
        // kram 0x500 and ksize 0x8000, key 0x600 gives 0x100 and is kept, while 0x1FC00000 gives
        // 0x1FBFFB00 and is skipped.
        if (!kernel || e.key - kram >= ksize)
            continue;
        // A continuation row repeats the whole range of its owner, so it describes the full
        // function and not just the part after the resume point.
        bodies += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", e.key, phys(e.owner->entry), phys(e.owner->end));
        ++nb;
    }
    // Standard C++ has no zero-length arrays, so an empty list gets a filler row. The back-end
    // record carries nb, still 0, and the row is not counted.
    if (nb == 0)
        bodies = "    {0u, 0u, 0u},\n";
    // A const object at namespace scope is local to its unit by default in C++; the extern
    // declaration in the included header is what makes this name visible to others.
    s += "const PsxKernelBody " + p + "_psx_bios_kernel_bodies[] = {\n" + bodies + "};\n";
    std::string ranges;
    for (const auto &r : img.bios.patches)
        ranges += fmt("    {0x%08Xu, 0x%08Xu},\n", phys(r.first), phys(r.second));
    if (ranges.empty())
        ranges = "    {0u, 0u},\n";
    s += "const PsxKernelPatchRange " + p + "_psx_bios_kernel_patch_ranges[] = {\n" + ranges + "};\n\n";

    // Another positional list. The kernel's place is given as an offset into the ROM, so
    // 0x1FC10000 becomes 0x10000, and the shell entry is made physical while deliver_event_ret
    // keeps its segment bits.
    s += fmt("const PsxBiosImage %s_psx_bios_image = {\n"
             "    0x%08Xu, 0x%08Xu, 0x%Xu, /* kernel window and its ROM offset */\n"
             "    0x%08Xu, /* shell entry */\n    0x%08Xu, /* deliver_event_ret */\n"
             "    0x%Xu, 0x%08Xu, 0x%08Xu, /* size, CRC-32, word sum */\n"
             "    \"%s\",\n    \"%s\", %u};\n\n",
             p.c_str(), kram, kram + ksize, kernel ? krom - k_rom_phys : 0, phys(img.bios.shell_entry),
             img.bios.deliver_event_ret, (unsigned)rom.size(), crc32_compute(rom.data(), rom.size()), sum,
             hex_digest(rom).c_str(), img.bios.image_id.c_str(), opt.builtin ? 1u : 0u);
    // Both wrappers share one layout and one implementation; a plain dispatch passes 0 as the
    // return pc.
    s += fmt("void %s_psx_dispatch(CPUState *ctx, u32 pc) { psx_dispatch_impl(&k_%s_layout, ctx, pc, 0); }\n"
             "void %s_psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc)\n{\n"
             "    psx_dispatch_impl(&k_%s_layout, ctx, pc, return_pc);\n}\n\n",
             p.c_str(), p.c_str(), p.c_str(), p.c_str());
    s += fmt("const PsxBiosBackend %s_psx_bios_backend = {\n"
             "    &%s_psx_bios_image, %s_psx_dispatch, %s_psx_dispatch_call,\n"
             "    %s_psx_bios_kernel_bodies, %zuu, %s_psx_bios_kernel_patch_ranges, %zuu};\n\n",
             p.c_str(), p.c_str(), p.c_str(), p.c_str(), p.c_str(), nb, p.c_str(), img.bios.patches.size());
    if (opt.builtin) {
        // The registry and the constructor have fixed names without the prefix, so only one
        // built-in back end can be linked into a program.
        s += fmt("const PsxBiosBackend *const psx_bios_builtin_registry[] = {&%s_psx_bios_backend};\n"
                 "const u32 psx_bios_builtin_registry_count = 1;\n\n"
                 "/* Generated calls leave through the dispatcher; other components read this mark. */\n"
                 "__attribute__((constructor)) void psx_cps_mark_bios_ctor(void)\n{\n    g_psx_cps_mode = 1;\n}\n\n",
                 p.c_str());
    }
    s += "} /* extern \"C\" */\n";
    return s;
}

// The exports a loadable module is known by. Only these four are visible: the rest of the
// module's names must not be bound to the program's own back end, which exports the same kind.
static std::string module_text(const BiosEmitOptions &opt)
{
    const char *p = opt.prefix.c_str();
    // The generated init function returns 0 unless the BIOS callback table is present and its
    // first 32-bit word is 192, and it stores the two pointers only after that test.
    return fmt("/* The exports of the loadable BIOS module %s: its interface versions, the host's tables\n"
               " * and the back end. Generated by psx_codegen from %s; not to be edited. */\n"
               "#include \"bios_generated.h\"\n\n#define PSX_MODULE_EXPORT __attribute__((visibility(\"default\")))\n\n"
               "extern \"C\" {\n\n"
               "static const void *s_overlay_callbacks;\nstatic const void *s_bios_callbacks;\n\n"
               "PSX_MODULE_EXPORT int psx_bios_module_abi(void) { return 2; }\n"
               "PSX_MODULE_EXPORT u32 psx_bios_module_codegen_hash(void) { return 0x%08Xu; }\n\n"
               "/* Runtime services resolve against the program when the module is loaded; the tables are\n"
               " * kept for the size check and for code that reaches them. */\n"
               "PSX_MODULE_EXPORT int psx_bios_module_init(const void *overlay_callbacks, const void *bios_callbacks)\n{\n"
               "    if (!bios_callbacks || *static_cast<const u32 *>(bios_callbacks) != 192u)\n        return 0;\n"
               "    s_overlay_callbacks = overlay_callbacks;\n    s_bios_callbacks = bios_callbacks;\n    return 1;\n}\n\n"
               "PSX_MODULE_EXPORT const PsxBiosBackend *psx_bios_module_backend(void) { return &%s_psx_bios_backend; }\n\n"
               "} /* extern \"C\" */\n",
               p, opt.source_name.c_str(), PSX_NO_GAME_CODEGEN_HASH, p);
}

// Output counts only when this returns true: a failure in dispatch_text comes after the unit files
// have been added to out.
bool emit_bios(const Image &img, const Program &prog, const BiosEmitOptions &opt, std::vector<OutputFile> &out,
               std::string &err)
{
    out.clear();
    std::vector<Entry> entries;
    if (!table(img, prog, opt, entries, err))
        return false;
    const std::vector<std::string> names = bios_output_names(opt);
    // Taken from the name list so that it agrees with the positions used below. With two units and
    // a module the list has five names, and 5 - 3 gives 2.
    const size_t units = names.size() - (opt.module ? 3 : 2);
    // In address order, balancing the text's compile cost.
    std::vector<std::string> bodies;
    std::vector<size_t> lengths;
    for (const Function &f : prog.funcs) {
        bodies.push_back("\n" + function_text(img, prog, f, opt));
        lengths.push_back(bodies.back().size());
    }
    // Yields a unit index for each function, in the order of prog.funcs; bodies, lengths and
    // functions therefore have to stay parallel.
    const std::vector<size_t> unit_of = split_units(lengths, units);
    std::vector<std::string> texts(units);
    std::vector<uint64_t> insns(units, 0);
    for (size_t i = 0; i < bodies.size(); ++i) {
        texts[unit_of[i]] += bodies[i];
        // MIPS instructions are four bytes long, so a function spanning 0x40 bytes adds 16 to its
        // unit's count.
        insns[unit_of[i]] += (prog.funcs[i].end - prog.funcs[i].entry) / 4;
    }
    for (size_t u = 0; u < units; ++u)
        out.push_back({names[u], unit_text("BIOS", u, units, insns[u], opt.source_name, "bios_generated.h", texts[u])});
    const std::string d = dispatch_text(img, opt, entries, err);
    if (d.empty())
        return false;
    out.push_back({names[units], d});
    out.push_back({names[units + 1], header_text(img, prog, opt, entries)});
    if (opt.module)
        out.push_back({names[units + 2], module_text(opt)});
    return true;
}

} // namespace codegen
