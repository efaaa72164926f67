// What the translation tests share: a game folder with a translations folder of the test's own
// tables, the module and the environment switches put back to their start, guest RAM of either
// size, and Python 3 as the independent oracle for Shift-JIS and JSON.
#ifndef PSX_TESTS_TEXT_XLATE_SUPPORT_H
#define PSX_TESTS_TEXT_XLATE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "host/host_test_util.h"
#include "platform.h"
#include "support/temp_dir.h"
#include "text_xlate.h"
#include "xlate_internal.h"

namespace xlt {

namespace fs = std::filesystem;
namespace d = text_xlate_detail;

inline const char *const kSwitches[] = {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE",
                                        "PSX_XLATE_ALLOW_NUL"};

// The module, its environment switches and guest RAM (2 MiB, zeroed) as at program start.
inline void reset_all() {
    for (const char *name : kSwitches)
        ::unsetenv(name);
    text_xlate_test_support_reset();
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_MAX);
}

inline void set_ram_8mb(bool on) {
    psx_ram_reset_size_request();
    if (on) psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
}

// Guest bytes through the console's own mapping.
inline u8 *guest(u32 addr) { return memory_get_ram_ptr() + (addr & 0x1FFFFFFFu & g_psx_ram_mask); }
inline void poke(u32 addr, const std::vector<u8> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        *guest(addr + static_cast<u32>(i)) = bytes[i];
}
inline std::vector<u8> peek(u32 addr, size_t n) {
    std::vector<u8> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = *guest(addr + static_cast<u32>(i));
    return out;
}
inline std::vector<u8> bytes(const std::string &s) { return {s.begin(), s.end()}; }
inline std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::string hex(const std::vector<u8> &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (const u8 c : b)
        s += digits[c >> 4], s += digits[c & 15];
    return s;
}

// A game folder; tables go into its translations folder.
class Game {
  public:
    fs::path dir() const { return tmp_.path(); }
    fs::path tables() const { return tmp_.path() / "translations"; }
    void table(const std::string &name, const std::string &text) const {
        fs::create_directories(tables());
        std::ofstream(tables() / name, std::ios::binary) << text;
    }
    // text_xlate_init on this folder; returns what it wrote to standard error.
    std::string init(const char *lang = "en") const {
        ::testing::internal::CaptureStderr();
        text_xlate_init(dir().c_str(), lang);
        return ::testing::internal::GetCapturedStderr();
    }

  private:
    testsupport::TempDir tmp_;
};

inline std::string loaded_line(const Game &g, size_t entries, size_t labels, size_t patches, size_t msgs,
                               size_t files, const std::string &lang, bool apply) {
    return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(labels) +
           " glyph-labels + " + std::to_string(patches) + " vram-patches + " + std::to_string(msgs) +
           " msg-inplace from " + std::to_string(files) + " file(s) in " + g.tables().string() +
           " (lang=" + lang + " apply=" + (apply ? "on" : "off") + ")\n";
}

// Runs a Python 3 program with the arguments; its exit code and standard output.
struct PyResult {
    int code = -1;
    std::string out, err;
};
inline PyResult python(const std::string &program, const std::vector<std::string> &args) {
    testsupport::TempDir tmp;
    std::vector<std::string> argv{PSX_PYTHON3, "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = tmp.path() / "out.txt";
    o.stderr_file = tmp.path() / "err.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    PyResult r;
    if (pid <= 0) {
        r.err = err;
        return r;
    }
    r.code = Velkaroth::platform::wait_process(pid);
    r.out = host_slurp(o.stdout_file);
    r.err = host_slurp(o.stderr_file);
    return r;
}

// Each text parsed by Python's json module and written back with sorted keys, one line each;
// empty when any of them is not JSON (the reason goes to the test's failure).
inline std::vector<std::string> json_round_trip(const std::vector<std::string> &texts) {
    testsupport::TempDir tmp;
    std::vector<std::string> files;
    for (size_t i = 0; i < texts.size(); ++i) {
        files.push_back((tmp.path() / ("doc" + std::to_string(i) + ".json")).string());
        std::ofstream(files.back(), std::ios::binary) << texts[i];
    }
    const PyResult r =
        python("import json, sys\n"
               "for p in sys.argv[1:]:\n"
               "    with open(p, encoding='utf-8') as f:\n"
               "        print(json.dumps(json.load(f), sort_keys=True, separators=(',', ':')))\n",
               files);
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code != 0) return {};
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    return lines;
}

// The report of sub as text, with a buffer of size bytes.
inline std::string report(const char *sub, int size = 1 << 20) {
    std::vector<char> buf(static_cast<size_t>(size));
    const int n = text_xlate_debug_json(sub, buf.data(), size);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()))
        << "cut in the report of " << (sub ? sub : "(null)");
    return buf.data();
}

class Fixture : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
};

} // namespace xlt

#endif
