// Code discovery: which guest functions exist, where each block starts, which inner entries an
// alias body serves, and the dispatch record of every address that can be dispatched to.
#ifndef PSX_CODEGEN_ANALYSIS_H
#define PSX_CODEGEN_ANALYSIS_H

#include "image.h"
#include "mips.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace codegen {

// One generated function. Code range [entry, end). inner holds the entries that other code
// calls inside the range and that an alias body serves (ascending, all > entry).
struct Function {
    uint32_t entry = 0;
    uint32_t end = 0;
    std::string symbol;           // the input's name, for comments only
    std::vector<uint32_t> inner;
    bool restores_state = false;  // reloads ra/sp from a buffer and jumps there (longjmp)
};

// A game dispatch record as emitted. body names the generated function or alias stub.
struct Record {
    uint32_t pc = 0;
    uint32_t resume_pc = 0; // 0 at an entry, pc at a resume label
    uint32_t range = 0;     // index of the owning function's code range
    uint32_t body = 0;      // entry address of the named function or stub
};

struct Program {
    std::vector<Function> funcs;       // ascending entry
    std::set<uint32_t> block_starts;   // every block start other than function entries
    std::map<uint32_t, Insn> code;     // decoded words of every function range (and delay slots)
    std::vector<Record> records;       // ascending pc, one per dispatchable address

    const Function *find(uint32_t entry) const;
    // Function or inner entry whose stub is named func_<addr>.
    bool is_entry(uint32_t addr) const;
};

struct AnalysisOptions {
    bool detect_restore = true; // recognise longjmp-style routines by their reload pattern
    // Set for an image without symbols: the words discovery took as code. Any other word inside a
    // function's range, and any word that does not decode, becomes an Op::INVALID instruction
    // instead of an error, and only code words can start new functions.
    const std::set<uint32_t> *code = nullptr;
};

// Builds the program; false with a message naming the address and word when code does not
// decode, or when the image is inconsistent.
bool analyse(const Image &img, const AnalysisOptions &opt, Program &prog, std::string &err);

} // namespace codegen

#endif
