// Emission of a BIOS back end: the units of its functions in the checked form, the continuation
// trampolines, and the BIOS dispatch unit with its table, layout, kernel body descriptors, patch
// ranges, image descriptor and back-end record.
#ifndef PSX_CODEGEN_EMIT_BIOS_H
#define PSX_CODEGEN_EMIT_BIOS_H

#include "analysis.h"
#include "emit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace codegen {

struct BiosEmitOptions {
    std::string prefix = "OpenBIOS"; // <prefix>_func_<key>, <prefix>_psx_bios_backend, file names
    unsigned units = 1;
    std::string source_name;
    bool builtin = false; // also the built-in registry and psx_cps_mark_bios_ctor
    bool module = false;  // also <prefix>_module.cpp, the exports of a loadable BIOS module
};

// Files: <prefix>_unit_<k>.cpp, <prefix>_dispatch.cpp, bios_generated.h (, <prefix>_module.cpp).
std::vector<std::string> bios_output_names(const BiosEmitOptions &opt);

// The canonical dispatch key of a guest address of the image, and the PC its continuation
// trampoline stores (the ROM address the code is stored at).
uint32_t bios_key(const Image &img, uint32_t addr);
uint32_t bios_resume_pc(const Image &img, uint32_t addr);

bool emit_bios(const Image &img, const Program &prog, const BiosEmitOptions &opt, std::vector<OutputFile> &out,
               std::string &err);

} // namespace codegen

#endif
