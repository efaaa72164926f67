// The checks that explain why compiling overlays cannot work: a toolchain staged for another
// code generator, no C++ compiler on PATH, a compile command whose interpreter or paths do not
// exist. None refuses anything; each turns what it found into the degraded reason (the first
// one stays) and, for the command, a warning on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "overlay_internal.h"
#include "overlays.h"
#include "overlay_autocompile.h"

namespace {

char s_degraded[600];
bool s_degraded_by_failures = false; // the reason came from failed runs, which a clean run clears
int s_compiler_on_path = -1; // not yet known

bool executable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The folders of PATH worth a look: empty entries and those of 480 characters or more are not.
std::vector<std::string> path_folders() {
    std::vector<std::string> out;
    const char *path = std::getenv("PATH");
    if (!path) return out;
    for (const char *at = path;;) {
        const char *colon = std::strchr(at, ':');
        const size_t n = colon ? static_cast<size_t>(colon - at) : std::strlen(at);
        if (n > 0 && n < 480) out.emplace_back(at, n);
        if (!colon) break;
        at = colon + 1;
    }
    return out;
}

// A word as a shell would look for it: a path when it holds "/" (relative to the working
// folder), else the first executable of that name in PATH. Empty when not found.
std::string resolve_program(const std::string &word, const char *working_folder) {
    if (word.find('/') != std::string::npos) {
        const std::string path = word[0] == '/' || !working_folder || !*working_folder
                                     ? word
                                     : std::string(working_folder) + "/" + word;
        return executable_file(path) ? path : std::string();
    }
    for (const std::string &dir : path_folders()) {
        const std::string path = dir + "/" + word;
        if (executable_file(path)) return path;
    }
    return {};
}

// The value after an option: spaces and "=" skipped, then up to the closing quote when it
// begins with one, else up to the next space; at most 259 characters. Empty when absent.
std::string option_value(const std::string &command, const char *option) {
    size_t at = command.find(option);
    if (at == std::string::npos) return {};
    at += std::strlen(option);
    while (at < command.size() && (command[at] == ' ' || command[at] == '='))
        at++;
    size_t end;
    if (at < command.size() && command[at] == '"') {
        end = command.find('"', ++at);
    } else {
        end = command.find(' ', at);
    }
    if (end == std::string::npos) end = command.size();
    return command.substr(at, std::min<size_t>(end - at, 259));
}

void check_interpreter(const std::string &word, const char *working_folder) {
    if (word.empty()) return;
    const std::string found = resolve_program(word, working_folder);
    if (!found.empty()) {
        std::printf("velkaroth: overlay autocompile interpreter: %s\n", found.c_str());
        return;
    }
    const std::string reason =
        "overlay autocompile interpreter \"" + word +
        "\" does not resolve on PATH; every compile run will fail and overlay execution "
        "will stay in the interpreter.";
    autocompile_set_degraded(reason.c_str());
    std::printf(
        "velkaroth: overlay autocompile interpreter '%s' does not resolve on PATH \xe2\x80\x94 every compile "
        "run will fail.\n",
        word.c_str());
    std::fflush(stdout);
}

void check_path_option(const char *option, const std::string &value, const char *working_folder) {
    if (value.empty()) return;
    const std::string resolved = value[0] == '/' || !working_folder || !*working_folder
                                     ? value
                                     : std::string(working_folder) + "/" + value;
    if (exists(resolved)) return;
    char reason[600];
    std::snprintf(
        reason, sizeof reason,
        "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
        "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
        "overlay_autocompile_cmd, or build the recompiler where it points.",
        option, value.c_str(), resolved.c_str());
    autocompile_set_degraded(reason);
    std::printf("velkaroth: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                "console.\n",
                option, value.c_str(), resolved.c_str());
    std::fflush(stdout);
}

} // namespace

extern "C" {

void autocompile_set_degraded(const char *reason) {
    if (s_degraded[0] || !reason || !*reason) return;
    std::snprintf(s_degraded, sizeof s_degraded, "%s", reason);
}

void autocompile_set_failure_reason(const char *reason) {
    if (s_degraded[0] || !reason || !*reason) return;
    std::snprintf(s_degraded, sizeof s_degraded, "%s", reason);
    s_degraded_by_failures = true;
}

void autocompile_clear_failure_reason(void) {
    if (!s_degraded_by_failures) return;
    s_degraded[0] = 0;
    s_degraded_by_failures = false;
}

const char *autocompile_degraded_reason(void) { return s_degraded; }

int autocompile_check_toolchain_hash(const char *include_folder, u32 expected_hash) {
    if (!include_folder || !*include_folder || expected_hash == 0) return 1;
    const std::string header = std::string(include_folder) + "/overlay_codegen_hash.h";
    FILE *f = std::fopen(header.c_str(), "rb");
    if (!f) return 1;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char *name = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
    if (!name) return 1;
    const char *digits = name + std::strlen("PSX_OVERLAY_CODEGEN_HASH");
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(digits, &end, 0); // 0x hex, a leading 0 octal, else decimal
    if (end == digits) return 1;
    if (value == expected_hash) return 1;
    char reason[600];
    std::snprintf(
        reason, sizeof reason,
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
        "compiled shards would land in a cache directory the runtime never reads and every overlay would "
        "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
        "(velkaroth_cli.py rebuild, or tools/release_stage.py).",
        header.c_str(), value, expected_hash);
    autocompile_set_degraded(reason);
    return 0;
}

int autocompile_toolchain_available(void) {
    if (s_compiler_on_path >= 0) return s_compiler_on_path;
    s_compiler_on_path = 0;
    for (const std::string &dir : path_folders())
        for (const char *name : {"g++", "c++", "clang++"})
            if (executable_file(dir + "/" + name)) return s_compiler_on_path = 1;
    return s_compiler_on_path;
}

void autocompile_check_command(const char *command, const char *working_folder) {
    if (!command || !*command) return;
    const std::string text = command;
    std::string word;
    if (text[0] == '"') {
        const size_t close = text.find('"', 1);
        word = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        word = text.substr(0, text.find(' '));
    }
    if (word.size() > 259) word.resize(259);
    check_interpreter(word, working_folder);
    check_path_option("--recompiler", option_value(text, "--recompiler"), working_folder);
    check_path_option("--runtime-include", option_value(text, "--runtime-include"), working_folder);
}

} // extern "C"

void autocompile_check_argv(const std::vector<std::string> &argv, const char *working_folder) {
    if (argv.empty()) return;
    check_interpreter(argv[0], working_folder);
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == "--recompiler" || argv[i] == "--runtime-include")
            check_path_option(argv[i].c_str(), argv[i + 1], working_folder);
}

void autocompile_toolchain_recheck_for_test(void) {
    s_compiler_on_path = -1;
    s_degraded[0] = 0;
    s_degraded_by_failures = false;
}
