// Native BIOS modules: a user's BIOS image is identified by its size and CRC-32, its module is
// built once by the toolchain beside the executable, kept in cache/bios/, and passes the shard
// loader's gate (digest sidecar, private folders) before anything of it runs.
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/dispatch.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug.h"
#include "debug_recorders.h"
#include "mods.h"
#include "overlays.h"
#include "platform.h"

// Weak: binaries that fake the neighbours of the overlay layer link the core without its table;
// the program always has it.
extern "C" const OverlayHostCallbacks *overlay_loader_callbacks(void) __attribute__((weak));

// Test seams (declared for the tests in their own header).
extern "C" {
void psx_bios_module_set_known_images_for_test(const PsxBiosKnownImage *rows, u32 count);
void psx_bios_module_report_line_for_test(const char *line);
}

namespace {

constexpr u32 kImageBytes = 0x80000u;
// The ABI number and the codegen hash both appear in the cache path and are checked again after
// loading. Changing either one makes the host look in a new folder and leaves old modules unused.
constexpr u32 kModuleAbi = 2;
constexpr u32 kCodegenHash = PSX_NO_GAME_CODEGEN_HASH;
constexpr int kFlavor = 0;
constexpr u64 kIdentityMax = 8u << 20;
constexpr size_t kCommandMax = 6143; // the command's text form, terminator included
constexpr unsigned kDefaultBuildLimitS = 1800;

const PsxBiosKnownImage k_known_images[] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, kImageBytes},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, kImageBytes},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, kImageBytes},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, kImageBytes},
};
// Lookups go through this pointer and count, so tests can swap the table. The two must change
// together.
const PsxBiosKnownImage *s_known = k_known_images;
u32 s_known_count = sizeof k_known_images / sizeof k_known_images[0];

char s_last_message[512];
PsxBiosModuleProgress s_progress;
void *s_progress_ctx;

// Copies as much text as fits and always ends it with a zero byte: a 16-byte buffer receives at
// most 15 characters. A null or empty buffer is allowed, which lets callers ignore the reason.
void say(char *err, u32 size, const char *text) {
    if (!err || !size) return;
    const size_t n = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(err, text, n);
    err[n] = 0;
}

void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The message is kept as well as printed, cut to 511 characters. The next note replaces it, so a
// caller of psx_bios_module_last_message must copy text it wants to keep.
void note(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

bool is_regular(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The size must also equal 512 KiB, whatever the table row says, so a replaced table cannot admit
// an image of another size.
const PsxBiosKnownImage *known(u32 crc32, u32 size) {
    for (u32 i = 0; i < s_known_count; ++i)
        if (s_known[i].crc32 == crc32 && s_known[i].size == size && size == kImageBytes) return &s_known[i];
    return nullptr;
}

// Size and CRC-32 of a file of 1 byte to 8 MiB; a larger one is refused before it is read.
bool identify(const char *path, u32 *size, u32 *crc) {
    // The outputs are written only on success. The 8 MiB limit also guarantees that the size fits
    // in 32 bits.
    std::vector<u8> bytes;
    std::string err;
    if (!path || !*path || !Velkaroth::platform::read_whole_file(path, kIdentityMax, bytes, err) ||
        bytes.empty())
        return false;
    *size = static_cast<u32>(bytes.size());
    *crc = crc32_compute(bytes.data(), bytes.size());
    return true;
}

// Paths found by probe_toolchain. An empty gcc with gcc_from_file false means that the builder is
// left to find the compiler itself.
struct ToolchainProbe {
    std::string folder, python, script, generator, gcc;
    bool gcc_from_file = false;
};

std::string python_on_path() {
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "";
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = rest.find(':', at);
        const std::string dir = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Only absolute PATH entries count, so an empty or relative entry never picks up a python3
        // from the current folder. With "/usr/bin::tools" only /usr/bin/python3 is tried.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/python3";
            if (is_regular(candidate.c_str()) && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// Fills the probe as it goes, so its fields may be partly set when the result is false; use them
// only after true. The bundled Python wins over one from PATH, while the script and the generator
// must be in the toolchain folder.
bool probe_toolchain(const char *root, ToolchainProbe &p) {
    p = ToolchainProbe{};
    if (!root || !*root) return false;
    p.folder = std::string(root) + "/overlay_toolchain";
    const std::string bundled = p.folder + "/python/bin/python3";
    p.python = is_regular(bundled.c_str()) ? bundled : python_on_path();
    p.script = p.folder + "/bios_module_build.py";
    p.generator = p.folder + "/velkaroth-bios";
    if (!is_regular(p.python.c_str()) || !is_regular(p.script.c_str()) || !is_regular(p.generator.c_str()))
        return false;
    // The first line of compiler.txt may name a gcc. Trailing spaces and line ends are trimmed,
    // since they would make the file test fail. A missing file or a bad path is no error: the
    // general compiler check below then decides.
    if (FILE *f = std::fopen((p.folder + "/compiler.txt").c_str(), "r")) {
        char line[1100] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n'))
                line[--n] = 0;
            if (is_regular(line)) {
                p.gcc = line;
                p.gcc_from_file = true;
            }
        }
        std::fclose(f);
    }
    // No tcc on this system: it cannot compile the generator's C++.
    return p.gcc_from_file || autocompile_toolchain_available();
}

// Creates the parent folders only, each open to its owner alone: "/a/b/m.so" makes "/a" and
// "/a/b". Starting at 1 skips the leading slash. Results are ignored because folders often exist
// already; a real failure shows up when the builder cannot write its module.
void make_folders(const std::string &path) {
    if (path.size() >= 1200) return;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// Used only for the printed command; the builder itself gets the argument list without a shell. A
// word with other characters is put in single quotes, so it's becomes 'it'\''s', and an empty word
// becomes a pair of quotes.
std::string shell_quoted(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv) {
        if (!s.empty()) s += ' ';
        const bool plain =
            !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-./=:,+@%") == std::string::npos;
        if (plain) {
            s += a;
            continue;
        }
        s += '\'';
        for (char c : a)
            s += c == '\'' ? std::string("'\\''") : std::string(1, c);
        s += '\'';
    }
    return s;
}

// The length of the command as one line, user paths in double quotes: what must fit the limit.
size_t command_text_length(const std::vector<std::string> &argv) {
    size_t n = 0;
    for (const std::string &a : argv)
        n += a.size() + 3;
    return n;
}

unsigned build_limit_s() {
    const char *v = std::getenv("PSX_BIOS_MODULE_BUILD_TIMEOUT_S");
    if (!v || !*v) return kDefaultBuildLimitS;
    char *end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // Zero is accepted and means no limit. Trailing characters or more than a year select the
    // default: "90" gives 90 seconds, "90s" gives 1,800, and "-5" wraps to a huge number and also
    // gives 1,800.
    return *end || n > 86400u * 365u ? kDefaultBuildLimitS : static_cast<unsigned>(n);
}

// Progress from one line of the builder's output.
void report_line(const char *line) {
    if (!line) return;
    while (*line == ' ' || *line == '\t')
        ++line;
    // Blank lines and the generator's lines about this opcode are kept from the progress callback,
    // though run_builder has already echoed them.
    if (!*line || std::strstr(line, "opcode 0x2F")) return;
    struct Step {
        const char *prefix;
        float fraction;
        const char *text; // null: the line's own
    };
    static const Step steps[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    // A fraction of -1 tells the callback that the line matches no known step and only the text is
    // new. "dump: reading" gives 0.05 with the line itself, while a "compile:" line gives 0.30
    // with the fixed text.
    float fraction = -1.0f;
    const char *text = nullptr;
    for (const Step &s : steps)
        if (std::strncmp(line, s.prefix, std::strlen(s.prefix)) == 0) {
            fraction = s.fraction;
            text = s.text;
            break;
        }
    if (!s_progress) return;
    // The copy is local, cut to 199 bytes, and gone once the callback returns, so a callback must
    // copy text that it wants to keep.
    char own[200];
    if (!text) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            --n;
        if (n > sizeof own - 1) n = sizeof own - 1;
        std::memcpy(own, line, n);
        own[n] = 0;
        text = own;
    }
    s_progress(s_progress_ctx, fraction, text);
}

// The builder's output: echoed as it comes, split into lines of at most 1,023 bytes for the
// reporter. Returns the exit code, -1 when it could not start, -2 when the time limit passed.
int run_builder(const std::vector<std::string> &argv, unsigned limit_s) {
    Velkaroth::platform::ProcessOptions opt;
    // The builder starts compilers of its own. A separate process group lets the time limit end
    // them together with it.
    opt.own_group = true;
    opt.capture_output = true;
    opt.nice = true;
    std::string err;
    int out = -1;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, opt, err, &out);
    if (pid < 0) {
        std::printf("psx_bios_module: %s\n", err.c_str());
        return -1;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(limit_s);
    char line[1024];
    size_t line_len = 0;
    bool expired = false;
    for (;;) {
        // Without a limit, poll waits for as long as it takes. With one, it waits a second at
        // most, and the deadline is tested before every wait, so steady output cannot postpone it.
        int wait_ms = -1;
        if (limit_s) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                expired = true;
                break;
            }
            wait_ms = static_cast<int>(left > 1000 ? 1000 : left);
        }
        pollfd pfd{out, POLLIN, 0};
        const int r = poll(&pfd, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        char chunk[511];
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of output, or a read error, ends the loop. The exit code is collected only after
        // that, so the pipe is drained first and a builder with much output does not block on a
        // full one.
        if (n <= 0) break;
        std::fwrite(chunk, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
        for (ssize_t i = 0; i < n; ++i) {
            // A full buffer is reported as a line of its own, and the character at hand then
            // starts the next one. A line of 1,500 bytes arrives as 1,023 and 477.
            if (chunk[i] == '\n' || line_len == sizeof line - 1) {
                line[line_len] = 0;
                report_line(line);
                line_len = 0;
                if (chunk[i] == '\n') continue;
            }
            line[line_len++] = chunk[i];
        }
    }
    close(out);
    if (expired) {
        Velkaroth::platform::kill_process_group(pid);
        return -2;
    }
    // The last line may lack its line end and would otherwise never reach the reporter.
    if (line_len) {
        line[line_len] = 0;
        report_line(line);
    }
    return Velkaroth::platform::wait_process(pid);
}

// Runs the builder and waits for it. On false, err holds the reason, so callers pass it on
// unchanged. Success means only that the module file exists; its sidecar and the load checks come
// later.
bool build(const ToolchainProbe &p, const char *bios_path, const char *stem, const std::string &module_path,
           char *err, u32 err_size) {
    std::vector<std::string> argv = {p.python,      p.script,
                                     "--dump",      bios_path,
                                     "--toolchain", p.folder,
                                     "--stem",      stem,
                                     "--out",       module_path,
                                     "--flavor",    std::to_string(kFlavor),
                                     "--arch-abi",  overlay_loader_arch_abi(),
                                     "--compiler",  "gcc"};
    if (p.gcc_from_file) {
        argv.push_back("--gcc");
        argv.push_back(p.gcc);
    }
    // One byte of the limit is kept for the terminator, so the longest accepted command counts
    // 6,142.
    if (command_text_length(argv) > kCommandMax - 1) {
        say(err, err_size, "build command too long");
        return false;
    }
    note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path, "gcc");
    if (s_progress) s_progress(s_progress_ctx, 0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", shell_quoted(argv).c_str());
    std::fflush(stdout);
    const unsigned limit = build_limit_s();
    const int code = run_builder(argv, limit);
    char text[128];
    if (code == -2) {
        std::snprintf(text, sizeof text, "bios_module_build.py timed out after %u s", limit);
        say(err, err_size, text);
        return false;
    }
    if (code != 0) {
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", code);
        say(err, err_size, text);
        return false;
    }
    // A zero exit code is not enough, because the steps after this one read the file.
    if (!is_regular(module_path.c_str())) {
        say(err, err_size, "builder reported success but wrote no module");
        return false;
    }
    return true;
}

// Swaps the ending, so "SCPH1001_37157331.so" pairs with "SCPH1001_37157331.sha256". A name
// without ".so" just gets the new ending added.
std::string sidecar_of(const std::string &module_path) {
    std::string s = module_path;
    if (s.size() > 3 && s.compare(s.size() - 3, 3, ".so") == 0) s.resize(s.size() - 3);
    return s + ".sha256";
}

// The digest file the gate reads: the module's SHA-256 and the runtime interface it was built for.
bool write_sidecar(const std::string &module_path, char *err, u32 err_size) {
    std::vector<u8> bytes;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(module_path, 1ull << 32, bytes, why)) {
        say(err, err_size, why.c_str());
        return false;
    }
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    // The text is 64 hex digits, a line end, the 64-character interface digest and another line
    // end: 130 bytes, plus a terminator that is not written to the file. Each snprintf in the loop
    // adds two digits and a zero byte that the next one overwrites.
    char text[132];
    for (int i = 0; i < 32; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    std::snprintf(text + 64, sizeof text - 64, "\n%.64s\n", overlay_runtime_interface_digest());
    if (!Velkaroth::platform::write_file_durable(sidecar_of(module_path), std::string_view(text, 130), why)) {
        say(err, err_size, why.c_str());
        return false;
    }
    return true;
}

// Module and sidecar go together, so a new build never meets the digest of an old one. Files that
// are already gone are ignored.
void remove_module(const std::string &module_path) {
    std::remove(module_path.c_str());
    std::remove(sidecar_of(module_path).c_str());
}

static_assert(sizeof(PsxBiosModuleCallbacks) == 192, "the module interface fixes the table's size");
// Static because modules receive its address: a local table would leave them with a dangling
// pointer once load returns.
PsxBiosModuleCallbacks s_callbacks;

// Opens a module through the gate, checks its version numbers, initializes it and registers its
// back end, in that order. A failure after opening closes the library. On success the handle stays
// open for good, since the registered descriptor and its code live inside the library.
const PsxBiosBackend *load(const char *module_path, const std::string &cache_root, char *err, u32 err_size) {
    if (!is_regular(module_path)) {
        say(err, err_size, "module file missing");
        return nullptr;
    }
    char canonical[1400];
    char why[600] = {};
    void *h = nullptr;
    // The gate is given the cache folder in canonical form. If it cannot be resolved, for example
    // because it does not exist, the module is not opened.
    if (overlay_path_canonicalize(cache_root.c_str(), canonical, sizeof canonical))
        h = overlay_library_open(module_path, canonical, nullptr, nullptr, why, sizeof why);
    else
        std::snprintf(why, sizeof why, "no cache folder %s", cache_root.c_str());
    if (!h) {
        char text[700];
        std::snprintf(text, sizeof text, "dlopen failed (%s)", why);
        say(err, err_size, text);
        return nullptr;
    }
    // The library is closed before the text is copied, so the text must be host memory and never a
    // string from the module.
    auto fail = [&](const char *text) -> const PsxBiosBackend * {
        overlay_library_close(h);
        say(err, err_size, text);
        return nullptr;
    };
    using AbiFn = int (*)(void);
    using HashFn = u32 (*)(void);
    using InitFn = int (*)(const void *, const PsxBiosModuleCallbacks *);
    using BackendFn = const PsxBiosBackend *(*)(void);
    auto abi = reinterpret_cast<AbiFn>(dlsym(h, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<HashFn>(dlsym(h, "psx_bios_module_codegen_hash"));
    auto init = reinterpret_cast<InitFn>(dlsym(h, "psx_bios_module_init"));
    auto backend_of = reinterpret_cast<BackendFn>(dlsym(h, "psx_bios_module_backend"));
    if (!abi || !hash || !init || !backend_of) return fail("not a BIOS module (exports missing)");
    char text[96];
    // Both numbers are compared before init runs, because the layout of the callback table is only
    // agreed between equal versions.
    if (const u32 a = static_cast<u32>(abi()); a != kModuleAbi) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", a, kModuleAbi);
        return fail(text);
    }
    if (const u32 c = hash(); c != kCodegenHash) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", c, kCodegenHash);
        return fail(text);
    }
    psx_bios_module_fill_callbacks(&s_callbacks);
    // The weak function is null in programs linked without the overlay loader; the module then
    // receives a null overlay table and may refuse it.
    const void *overlay_table = overlay_loader_callbacks ? overlay_loader_callbacks() : nullptr;
    if (!init(overlay_table, &s_callbacks))
        return fail("module init refused the callback tables");
    const PsxBiosBackend *b = backend_of();
    // Registration and dispatch use these pointers, so a descriptor lacking one is turned away
    // here. Registering comes last, so that no entry in the registry points into a library that
    // was closed after a failure.
    if (!b || !b->image || !b->dispatch || !b->dispatch_call) return fail("module descriptor incomplete");
    if (!psx_bios_register(b)) return fail("backend registry full");
    note("loaded %s (%s, CRC %08X)", module_path, b->image->image_id ? b->image->image_id : "?",
         b->image->crc32);
    return b;
}

} // namespace

extern "C" {

// Null rows restore the built-in table and ignore the count. The rows are not copied, so they must
// stay valid while in use.
void psx_bios_module_set_known_images_for_test(const PsxBiosKnownImage *rows, u32 count) {
    s_known = rows ? rows : k_known_images;
    s_known_count = rows ? count : sizeof k_known_images / sizeof k_known_images[0];
}

const char *psx_bios_module_known_id(u32 crc32, u32 size) {
    const PsxBiosKnownImage *k = known(crc32, size);
    return k ? k->model : nullptr;
}

// Builds the one path that both the cache test and the builder use. For root "/opt/app", stem
// SCPH1001 and CRC 0x37157331 it starts with /opt/app/cache/bios/, has a folder starting with bm2_
// and ends in SCPH1001_37157331.so. A result that was cut short returns 0 and must not be used.
int psx_bios_module_cache_path(const char *root, const char *stem, u32 crc32, char *buf, u32 size) {
    if (!root || !stem || !buf || !size) return 0;
    const int n =
        std::snprintf(buf, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", root, overlay_loader_arch_abi(),
                      static_cast<int>(kModuleAbi), kCodegenHash, kFlavor, stem, crc32);
    return n > 0 && static_cast<u32>(n) < size;
}

// Reads and hashes the whole image each time, then checks only that the module file exists. A
// cached module can therefore still be rejected and rebuilt by psx_bios_module_acquire.
int psx_bios_module_is_cached(const char *bios_path, const char *root) {
    u32 size = 0, crc = 0;
    if (!identify(bios_path, &size, &crc)) return 0;
    const PsxBiosKnownImage *k = known(crc, size);
    char path[1400];
    return k && psx_bios_module_cache_path(root, k->stem, crc, path, sizeof path) && is_regular(path);
}

int psx_bios_module_supported(const char *root) {
    if (!psx_bios_bundled()) return 0;
    ToolchainProbe p;
    return probe_toolchain(root, p) ? 1 : 0;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *t) {
    if (!t) return;
    *t = PsxBiosModuleCallbacks{};
    t->size = sizeof *t;
    // The position in this list is the interface: a module finds each entry by its index.
    // Reordering would pass the size checks but hand modules the wrong function, so such a change
    // needs a new kModuleAbi. Entries for variables hold their addresses, so a hook installed
    // later by psx_bios_hle_configure is visible to a module that is already loaded.
    const void *slots[] = {
        reinterpret_cast<const void *>(&psx_arith_overflow),
        reinterpret_cast<const void *>(&psx_break),
        reinterpret_cast<const void *>(&psx_unaligned_access),
        reinterpret_cast<const void *>(&psx_rfe_escape_check),
        reinterpret_cast<const void *>(&dirty_ram_dispatch),
        reinterpret_cast<const void *>(&dirty_ram_is_dirty),
        reinterpret_cast<const void *>(&dirty_ram_text_native_ok),
        reinterpret_cast<const void *>(&psx_kernel_bless_dispatchable),
        reinterpret_cast<const void *>(&psx_game_address_in_text),
        reinterpret_cast<const void *>(&fntrace_is_game_started),
        reinterpret_cast<const void *>(&fntrace_record),
        reinterpret_cast<const void *>(&debug_server_trace_dispatch),
        reinterpret_cast<const void *>(&debug_server_log_probe),
        reinterpret_cast<const void *>(&psx_segment_miss_record_kind),
        &g_psx_bios_hle_hook,
        &g_psx_dispatch_depth,
        &g_dispatch_static_hits,
        &g_debug_current_func_addr,
        &g_psx_bail_flattened,
        &g_psx_ram_mask,
        &s_frame_count,
        &g_psx_mod_guest_functions,
        reinterpret_cast<const void *>(&psx_mod_dispatch_guest_function),
    };
    static_assert(sizeof slots / sizeof slots[0] == sizeof t->slot / sizeof t->slot[0]);
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        t->slot[i] = slots[i];
}

// The callback runs on the thread that called psx_bios_module_acquire, while that call is still
// waiting for the build. The context must stay valid until it is replaced; a null function turns
// reporting off.
void psx_bios_module_set_progress(PsxBiosModuleProgress fn, void *ctx) {
    s_progress = fn;
    s_progress_ctx = ctx;
}

void psx_bios_module_report_line_for_test(const char *line) { report_line(line); }

// Tries the cheapest source first: a back end already registered, then the cached module, then a
// new build. The call blocks for the whole build, so pass allow_build as 0 where waiting is not
// acceptable. The result is registered but not activated.
const PsxBiosBackend *psx_bios_module_acquire(const char *bios_path, const char *root, int allow_build,
                                              char *err, u32 err_size) {
    if (!psx_bios_bundled()) {
        say(err, err_size, "no bundled backend (setup host)");
        return nullptr;
    }
    u32 size = 0, crc = 0;
    if (!identify(bios_path, &size, &crc)) {
        say(err, err_size, "cannot read the BIOS file");
        return nullptr;
    }
    const PsxBiosKnownImage *k = known(crc, size);
    if (!k) {
        say(err, err_size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    // An image that is already registered needs no file access beyond its identification, and a
    // repeated request returns the same back end without loading the module twice.
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage *img = psx_bios_registry[i]->image;
        if (img->crc32 == crc && img->size == kImageBytes) return psx_bios_registry[i];
    }
    char path[1400];
    if (!root || !psx_bios_module_cache_path(root, k->stem, crc, path, sizeof path)) {
        say(err, err_size, "cache path too long");
        return nullptr;
    }
    const std::string cache_root = std::string(root) + "/cache/bios";
    if (is_regular(path)) {
        char why[256] = {};
        if (const PsxBiosBackend *b = load(path, cache_root, why, sizeof why)) return b;
        note("cached module %s rejected: %s (rebuilding)", path, why);
        // The rejected files are removed even when building is not allowed; the call then ends
        // with "not built yet", and a later one that may build starts afresh.
        remove_module(path);
    }
    if (!allow_build) {
        say(err, err_size, "not built yet");
        return nullptr;
    }
    ToolchainProbe probe;
    if (!probe_toolchain(root, probe)) {
        say(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    make_folders(path);
    // build has already put its reason in err, so nothing is added here.
    if (!build(probe, bios_path, k->stem, path, err, err_size)) return nullptr;
    char why[256] = {};
    // The gate reads the sidecar, so it must be written before load. If that fails, the module is
    // removed too, as it could not be loaded without its digest.
    if (!write_sidecar(path, why, sizeof why)) {
        remove_module(path);
        char text[320];
        std::snprintf(text, sizeof text, "freshly built module rejected: %s", why);
        say(err, err_size, text);
        return nullptr;
    }
    // A new module passes through the same gate and version checks as a cached one.
    if (const PsxBiosBackend *b = load(path, cache_root, why, sizeof why)) return b;
    char text[320];
    std::snprintf(text, sizeof text, "freshly built module rejected: %s", why);
    say(err, err_size, text);
    return nullptr;
}

const char *psx_bios_module_last_message(void) { return s_last_message; }

} // extern "C"
