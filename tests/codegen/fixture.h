// Loads an assembled fixture ELF of this folder and analyses it, for the code generator tests.
#ifndef PSX_TESTS_CODEGEN_FIXTURE_H
#define PSX_TESTS_CODEGEN_FIXTURE_H

#include "analysis.h"
#include "image.h"

#include <gtest/gtest.h>

#include <string>

inline std::string codegen_fixture_path(const std::string &name)
{
    return std::string(CODEGEN_FIXTURE_DIR) + "/" + name + ".elf";
}

inline void load_codegen_fixture(const std::string &name, codegen::Image &img, codegen::Program &prog)
{
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(codegen::read_file(codegen_fixture_path(name), bytes, err)) << err;
    ASSERT_TRUE(codegen::load_elf(bytes, img, err)) << err;
    ASSERT_TRUE(codegen::analyse(img, codegen::AnalysisOptions{}, prog, err)) << err;
}

#endif
