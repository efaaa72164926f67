// exelist: parses PS-X EXE files with the runtime's reader and prints one line per file, so a user
// can see what the runtime makes of each image. Exit status 1 when any file fails to parse.
#include <cstdio>
#include <string>

#include "core/exe.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.exe>...\n", argv[0]);
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        std::string err;
        auto exe = Velkaroth::PS1ExeParser::parse_file(argv[i], err);
        if (!exe) {
            std::printf("%s: error: %s\n", argv[i], err.c_str());
            failed = 1;
            continue;
        }
        const Velkaroth::PS1ExeHeader &h = exe->header;
        std::printf("%s: load 0x%08X size 0x%06X entry 0x%08X gp 0x%08X bss 0x%08X+0x%X stack 0x%08X%s%s\n",
                    argv[i], h.load_address(), h.payload_size(), h.entry_pc(), h.initial_gp(), h.bss_start(),
                    h.bss_size(), h.stack_base() + h.stack_offset(), err.empty() ? "" : " — ", err.c_str());
    }
    return failed;
}
