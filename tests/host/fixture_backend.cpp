// A stand-in for a sibling program: writes its arguments, one a line, to the file named by
// FIXTURE_ARGS_OUT (or standard output), so a test can see exactly what it was started with.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const char *out = std::getenv("FIXTURE_ARGS_OUT");
    std::FILE *f = out ? std::fopen(out, "wb") : stdout;
    if (!f) return 3;
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    if (f != stdout) std::fclose(f);
    return std::getenv("FIXTURE_EXIT") ? std::atoi(std::getenv("FIXTURE_EXIT")) : 0;
}
