// Emission of generated C++ from an analysed program: the units of generated functions, the
// game dispatch unit with its records, code ranges, index and lookups, and the one header that
// declares what the units call and define.
#ifndef PSX_CODEGEN_EMIT_H
#define PSX_CODEGEN_EMIT_H

#include "analysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace codegen {

struct EmitOptions {
    std::string prefix = "game"; // file names: <prefix>_unit_<k>.cpp, <prefix>_dispatch.cpp
    unsigned units = 1;          // always this many unit files, some possibly empty
    std::string source_name;     // input file name, for the banner only
    bool text_window_set = false; // otherwise derived from the image's code pages
    uint32_t text_base = 0;      // physical, page aligned
    uint32_t text_size = 0;
    unsigned piece_insns = 1500;  // longer functions are chained pieces of this size (0: never)
    unsigned piece_bytes = 88 * 1024; // so are functions whose text is longer, in pieces of about
                                      // this much text (0: never)
    unsigned whole_insns = 24;    // functions up to this size charge any block whole, longer ones
                                  // only the blocks of their loops
    // The shard form: code loaded at run time, built apart from the program and handed the host
    // table at load. Its units are the game form's but for the interrupt checks at block exits
    // (through the table) and a guard at every entry that reports an address it cannot resume
    // before touching anything; the shard unit (<prefix>_shard.cpp) replaces the dispatch unit.
    bool shard = false;
    std::string runtime_digest; // of the headers the units were written against, for the banner
    bool pair_set = false;      // overlay_pair_id is exported
    uint64_t pair_id = 0;
};

// The two forms of generated bodies. The game form is the default; the checked form of the BIOS
// units checks word and halfword alignment, traps ADD, ADDI and SUB overflow, passes v0 with
// SYSCALL, makes no precise-slicing call at block starts, leaves through a block exit where code
// runs on into the next function, and stops at a word that is no instruction (the interpreter
// does not fetch from the ROM), where the game form hands such a word to the interpreter.
struct BodyForm {
    bool checked = false;
    uint32_t whole_insns = EmitOptions{}.whole_insns;
};

// printf into a std::string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

struct OutputFile {
    std::string name;
    std::string text;
};

// File names emit() produces for these options, in order (units, dispatch unit, header).
std::vector<std::string> output_names(const EmitOptions &opt);

bool emit(const Image &img, const Program &prog, const EmitOptions &opt, std::vector<OutputFile> &out,
          std::string &err);

// The text of one function (with its alias body and stubs), as it appears in its unit.
std::string emit_function(const Program &prog, const Function &f, uint32_t piece_insns = 0,
                          uint32_t whole_insns = EmitOptions{}.whole_insns);

// The same in the parts that may go to different units: a chained function's pieces, then the
// function itself; each with its guest instructions.
struct FunctionChunk {
    std::string text; // starts with a newline
    uint64_t insns = 0;
};
std::vector<FunctionChunk> emit_function_chunks(const Program &prog, const Function &f, uint32_t piece_insns,
                                                uint32_t whole_insns = EmitOptions{}.whole_insns,
                                                uint32_t piece_bytes = 0, bool shard = false);

// The short names every unit uses (GPR(n), a guest register; LC(n), its load-delay counter; the
// per-instruction path's steps, charge and fetches; CACHED, a fast version's cache test; short
// spellings of the phrases the bodies repeat most), defined once in the shared header for the
// units, which define PSX_GENERATED_UNIT before they include it.
const std::string &unit_spellings();

// Unit u of `units` (what: "guest" or "BIOS") holding `insns` guest instructions of `body`, as
// written: its opening comment, the include of `header` (whose end is unit_spellings()), then
// the body with its phrases in their short spellings, each line's indentation in tabs, one for
// every four spaces.
std::string unit_text(const char *what, size_t u, size_t units, uint64_t insns, const std::string &source_name,
                      const char *header, const std::string &body);

// A unit's text as it would be without the short spellings: their definitions left out and the
// body's phrases written out.
std::string spell_out(const std::string &unit);

// The unit of each of n texts of these lengths, kept in order: the units' estimated compile
// costs as even as they can be, and no unit empty unless there are fewer texts than units.
std::vector<size_t> split_units(const std::vector<size_t> &lengths, size_t units);

// The blocks of f in the given form, for a unit writer of its own (the BIOS units): labels named
// L_<address>, the function's exit label L_exit. resume lists the labels jumped to from outside
// the blocks. locals gets the declarations the body needs at the top of the caller (issue,
// a branch's condition, a register jump's target); gate those it needs once the function is
// entered (the gate of blocks charged whole, asked after the depth count went up).
std::string emit_body(const Program &prog, const Function &f, const BodyForm &form,
                      const std::vector<uint32_t> &resume, std::string &locals, std::string &gate);

} // namespace codegen

#endif
