// The disc tests' shared helpers (see disc_fixture.h).
#include "disc_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <toml.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The Clang test is
// nested because a preprocessor without __has_feature could not parse the call on the same line as
// the defined() check.
#define PSX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PSX_TEST_ASAN 1
#endif
#endif

namespace disctest {

fs::path built(const std::string &file) { return fs::path(PSX_DISC_TEST_DISCS) / file; }

// Linear search by container name. An unknown name throws rather than returning an empty string,
// so a misspelt name in a test cannot pass for a real entry; crc32() does the same.
std::string Manifest::data_file(const std::string &container) const {
    for (const auto &c : containers)
        if (c.first == container) return c.second.first;
    throw std::runtime_error("no container " + container);
}

uint32_t Manifest::crc32(const std::string &container) const {
    for (const auto &c : containers)
        if (c.first == container) return c.second.second;
    throw std::runtime_error("no container " + container);
}

Manifest manifest(const std::string &disc) {
    const toml::value v = toml::parse(built(disc + ".toml").string());
    Manifest m;
    m.volume_id = toml::find<std::string>(v, "volume_id");
    m.serial = toml::find<std::string>(v, "serial");
    m.toc_fingerprint = toml::find<std::string>(v, "toc_fingerprint");
    m.toc_text = toml::find<std::string>(v, "toc_text");
    // The manifest holds the TOC text on one line with '|' where the line breaks belong.
    for (char &c : m.toc_text)
        if (c == '|') c = '\n';
    m.data_mode = toml::find<int>(v, "data_mode");
    m.data_sectors = toml::find<uint32_t>(v, "data_sectors");
    m.leadout = toml::find<uint32_t>(v, "leadout");
    // The CRC is read as a 64-bit integer and then narrowed, because values from 80000000h up do
    // not fit a signed 32-bit one.
    for (const auto &[name, c] : toml::find<toml::table>(v, "container"))
        m.containers.push_back(
            {name, {toml::find<std::string>(c, "data_file"), uint32_t(toml::find<int64_t>(c, "crc32"))}});
    for (const auto &t : toml::find<toml::array>(v, "track"))
        m.tracks.push_back({toml::find<int>(t, "number"), toml::find<bool>(t, "audio"),
                            toml::find<uint32_t>(t, "start"), toml::find<uint32_t>(t, "pregap"),
                            toml::find<uint32_t>(t, "stored_pregap"), toml::find<uint32_t>(t, "sectors"),
                            toml::find<uint32_t>(t, "postgap")});
    // The file list is optional and stays empty when absent; a missing key among the others makes
    // toml::find throw.
    if (v.contains("file"))
        for (const auto &f : toml::find<toml::array>(v, "file"))
            m.files.push_back({toml::find<std::string>(f, "path"), toml::find<uint32_t>(f, "lba"),
                               toml::find<uint32_t>(f, "size"), toml::find<uint32_t>(f, "sectors"),
                               toml::find<bool>(f, "xa"), toml::find<bool>(f, "lba_fill")});
    return m;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_sectors(const fs::path &p, uint32_t n, uint32_t size) {
    std::vector<uint8_t> bytes(size_t(n) * size);
    // Byte k of sector s is (7s + k) mod 256, so sector 2 begins 14, 15, 16. Neighbouring sectors
    // differ, and the pattern repeats after 256 sectors.
    for (uint32_t s = 0; s < n; ++s)
        for (uint32_t k = 0; k < size; ++k)
            bytes[size_t(s) * size + k] = uint8_t(s * 7 + k);
    write_file(p, bytes);
}

// memcpy lets p have any alignment; the word comes out in the host's byte order.
uint32_t word0(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

namespace {

// ISO 9660 stores such numbers twice, little-endian then big-endian: 12345678h becomes 78 56 34 12
// 12 34 56 78.
void both32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

} // namespace

// The volume descriptor sits in sector 16, so an image needs at least 17 sectors. The root
// directory's record is embedded at byte 156, which puts its extent at 158, size at 166, flags at
// 181 and name length at 188. The one-byte name stays 0, the root's own identifier.
IsoImage::IsoImage(uint32_t sectors, uint32_t root_lba, uint32_t root_size) : bytes(size_t(sectors) * 2048) {
    uint8_t *pvd = at(16, 0);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "HANDMADE", 8);
    pvd[156] = 34;
    both32(pvd + 158, root_lba);
    both32(pvd + 166, root_size);
    pvd[181] = 2;
    pvd[188] = 1;
}

uint32_t IsoImage::record(uint32_t lba, uint32_t offset, const std::string &id, uint32_t extent,
                          uint32_t size, bool is_dir) {
    // Records have even length: a 7-byte name gives 33 + 7 = 40, an 8-byte one 41 plus a pad byte,
    // 42. The returned length added to offset is where the next record goes.
    const uint32_t len = uint32_t(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0));
    uint8_t *r = at(lba, offset);
    r[0] = uint8_t(len);
    both32(r + 2, extent);
    both32(r + 10, size);
    r[25] = is_dir ? 2 : 0;
    r[32] = uint8_t(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    return len;
}

void write_sparse(const fs::path &p, const std::vector<uint8_t> &head, uint64_t size) {
    write_file(p, head);
    // Growing the file by truncate leaves a hole that reads as zeros without being written. A size
    // below head's would cut head short.
    if (::truncate(p.c_str(), off_t(size)) != 0) throw std::runtime_error("cannot size " + p.string());
}

namespace {

// Without a sanitizer (whose shadow memory needs the address space), the child may map at most
// 1 GiB beyond what it holds at the fork: a fault then fails the test instead of the machine.
void limit_address_space() {
#ifndef PSX_TEST_ASAN
    unsigned long long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // Without a page count there is no base for the cap, so no limit is set.
    if (pages == 0) return;
    const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    const rlimit lim{cap, cap};
    ::setrlimit(RLIMIT_AS, &lim);
#endif
}

uint64_t peak_resident_bytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_maxrss) * 1024; // KiB on Linux
}

} // namespace

// Runs work in a forked child, so a crash or hang there becomes a result instead of ending the
// test program. The verdict and memory growth come back through a pipe, stderr through a temporary
// file. Changes work makes to memory are lost to the caller.
ChildRun run_in_child(const std::function<bool()> &work, int watchdog_seconds) {
    ChildRun run;
    std::string err_name = (fs::temp_directory_path() / "psx-child-stderr-XXXXXX").string();
    const int err_fd = ::mkstemp(err_name.data());
    int result[2];
    if (err_fd < 0 || ::pipe(result) != 0) throw std::runtime_error("cannot set up the child");
    // Buffered output would otherwise be copied by the fork and printed by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        ::close(result[0]);
        ::dup2(err_fd, 2);
        limit_address_space();
        // The peak never falls, so the growth counts only what work adds above the highest point
        // reached before it.
        const uint64_t before = peak_resident_bytes();
        bool passed = false;
        // An exception counts as not passed and must not unwind into the test framework inside the
        // child.
        try {
            passed = work();
        } catch (...) {
        }
        const uint64_t growth = peak_resident_bytes() - before;
        // _exit skips the stdio flush, so text still buffered has to go out here.
        std::fflush(nullptr);
        const uint64_t words[2] = {passed ? 1u : 0u, growth};
        const bool sent = ::write(result[1], words, sizeof words) == ssize_t(sizeof words);
        ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdog_seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // A killed child did not exit normally, so finished stays false. The blocking wait reaps
        // it.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uint64_t words[2] = {0, 0};
    // The pipe is read only after a clean exit; otherwise both words stay zero and a growth of 0
    // means nothing was measured.
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                   ::read(result[0], words, sizeof words) == ssize_t(sizeof words);
    run.passed = run.finished && words[0] == 1;
    run.peak_growth_bytes = words[1];
    ::close(result[0]);
    const std::vector<uint8_t> err = read_all(err_name);
    run.stderr_text.assign(err.begin(), err.end());
    ::close(err_fd);
    ::unlink(err_name.c_str());
    return run;
}

} // namespace disctest
