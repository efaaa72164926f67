// Shared by the mod runtime's tests: a mods root in a temporary folder with the session started on
// it, Python's hashlib over byte ranges of a file, and the donor media the mod-package tests build.
#ifndef PSX_TESTS_MOD_RUNTIME_FIXTURE_H
#define PSX_TESTS_MOD_RUNTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mod_runtime_internal.h"
#include "mod_test_support.h"

namespace modrt {

namespace fs = std::filesystem;

inline const fs::path kMedia = PSX_MOD_MEDIA;
inline const fs::path kDonorCue = kMedia / "donor_mode2_single.cue";
inline const fs::path kDonorBin = kMedia / "donor_mode2_single.bin";
inline const fs::path kDonorChd = kMedia / "donor_mode2.chd";
inline const fs::path kDonorMultiCue = kMedia / "donor_mode2_multi.cue";

// Python's SHA-256 over the bytes of file at each (position, length), joined.
inline std::string python_sha256(const fs::path &file,
                                 const std::vector<std::pair<uint64_t, uint64_t>> &ranges,
                                 const fs::path &scratch) {
    std::vector<std::string> args = {
        "-c",
        "import hashlib, sys\nd = open(sys.argv[1], 'rb').read()\n"
        "r = [int(x) for x in sys.argv[2:]]\n"
        "print(hashlib.sha256(b''.join(d[a:a + n] for a, n in zip(r[0::2], r[1::2])))"
        ".hexdigest() if r else hashlib.sha256(d).hexdigest())",
        file.string()};
    for (const auto &[at, n] : ranges) {
        args.push_back(std::to_string(at));
        args.push_back(std::to_string(n));
    }
    std::string out;
    if (modtest::run_python(args, out, scratch) != 0) return "python failed: " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A session over a fresh mods root; the imports folder stays inside the temporary folder.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = tmp_.path() / "mods";
        fs::create_directories(root_);
        setenv("LOCALAPPDATA", (tmp_.path() / "appdata").c_str(), 1);
        unsetenv("VELKAROTH_XDELTA3");
    }
    void TearDown() override {
        std::string error;
        // Leave the process's session on an empty catalogue, as a run without mods has it.
        VelkarothV4::mod_runtime_initialize(tmp_.path() / "none", "", 0, {}, &error);
        unsetenv("LOCALAPPDATA");
    }

    bool init(const std::string &game_id = "TEST-00001", const fs::path &image = {}) {
        error_.clear();
        return VelkarothV4::mod_runtime_initialize(root_, game_id, 0x80010000u, image, &error_);
    }
    bool commit(const fs::path &disc, bool local = true) {
        error_.clear();
        return VelkarothV4::mod_runtime_commit(disc.string(), &error_, local);
    }
    bool install(VelkarothV4::ModResolution r) {
        error_.clear();
        return VelkarothV4::install_plan(std::move(r), false, false, &error_);
    }
    // A plan that installs: ok, with a fingerprint of its own.
    static VelkarothV4::ModResolution plan(char digit = 'a') {
        VelkarothV4::ModResolution r;
        r.ok = true;
        r.fingerprint = std::string(64, digit);
        return r;
    }

    testsupport::TempDir tmp_;
    fs::path root_;
    std::string error_;
};

} // namespace modrt

#endif
