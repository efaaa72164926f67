// Derived discs, with patches the real xdelta3 makes from the donor disc: built once and reused
// while the cache's sidecar vouches for it, rebuilt when the cached image is gone or changed, the
// decoder found only where it may be, its failures and its time limit, the images it refuses, and
// the quoting of a Windows command line.
#include "runtime_fixture.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

std::string slurp(const fs::path &p) {
    const std::vector<uint8_t> b = modtest::read_bytes(p);
    return std::string(b.begin(), b.end());
}

void put_script(const fs::path &path, const std::string &body) {
    modtest::write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Whether a process of this id runs (a zombie does not).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class DerivedDiscTest : public modrt::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The derived image: the donor disc with a few bytes changed.
        wanted_ = slurp(modrt::kDonorBin);
        for (size_t at : {size_t(2352 * 20 + 24), size_t(2352 * 21 + 100), wanted_.size() - 1})
            wanted_[at] = char(~wanted_[at]);
        modtest::write_text(tmp_.path() / "derived.bin", wanted_);
        patch_ = tmp_.path() / "patch.vcdiff";
        Velkaroth::platform::ProcessOptions o;
        o.stdout_file = o.stderr_file = tmp_.path() / "xdelta.log";
        std::string err;
        const int64_t pid =
            Velkaroth::platform::spawn_process({PSX_XDELTA3, "-e", "-f", "-s", modrt::kDonorBin.string(),
                                                (tmp_.path() / "derived.bin").string(), patch_.string()},
                                               o, err);
        ASSERT_GT(pid, 0) << err;
        ASSERT_EQ(Velkaroth::platform::wait_process(pid), 0) << slurp(o.stdout_file);
        disc_.patch_path = patch_;
        disc_.patch_sha256 = modrt::python_sha256(patch_, {}, tmp_.path());
        disc_.output_size = wanted_.size();
        disc_.output_sha256 = modrt::python_sha256(tmp_.path() / "derived.bin", {}, tmp_.path());
        disc_.package = "dd.pkg";
        cached_ = root_ / "cache" / (std::string(64, 'd') + ".bin");
        setenv("VELKAROTH_XDELTA3", PSX_XDELTA3, 1);
        ASSERT_TRUE(init()) << error_;
        ASSERT_TRUE(commit(modrt::kDonorCue)) << error_;
    }
    void TearDown() override {
        set_xdelta_timeout_ms_for_test(600 * 1000);
        SessionTest::TearDown();
    }

    ModResolution derived_plan(const ModResolution::DerivedDisc &disc) const {
        ModResolution r = plan('d');
        r.derived_discs = {disc};
        return r;
    }
    // Installs the derived plan; what it printed goes to out.
    bool install_derived(std::string &out, const ModResolution::DerivedDisc *disc = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = install(derived_plan(disc ? *disc : disc_));
        out = testing::internal::GetCapturedStdout();
        return ok;
    }
    // Nothing of a build is left in the cache but published images and their sidecars.
    void expect_no_leftovers() const {
        std::error_code ec;
        for (const fs::directory_entry &e : fs::directory_iterator(root_ / "cache", ec)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.ends_with(".bin") || name.ends_with(".bin.sha256")) << name;
        }
    }
    std::string building() const { return "velkaroth: building derived disc for dd.pkg...\n"; }
    std::string built() const {
        return building() + "velkaroth: cached derived disc " + cached_.string() + "\n";
    }

    std::string wanted_;
    fs::path patch_, cached_;
    ModResolution::DerivedDisc disc_;
};

TEST_F(DerivedDiscTest, BuiltOnceThenReusedSilently) {
    std::string out;
    ASSERT_TRUE(install_derived(out)) << error_;
    EXPECT_EQ(out, built());
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached_);
    EXPECT_TRUE(slurp(cached_) == wanted_);
    const std::string sidecar = slurp(cached_.string() + ".sha256");
    EXPECT_EQ(sidecar.rfind(disc_.output_sha256 + " " + std::to_string(wanted_.size()) + " ", 0), 0u)
        << sidecar;
    expect_no_leftovers();

    ASSERT_TRUE(install_derived(out)) << error_;
    EXPECT_EQ(out, "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached_);
    // A plan without a derived disc mounts the stock image, and starting over forgets the image.
    ASSERT_TRUE(install(plan('e')));
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    ASSERT_TRUE(install_derived(out));
    ASSERT_TRUE(init()) << error_;
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
}

// A cached image the sidecar no longer vouches for is hashed once: kept when right, rebuilt when
// not. Without a sidecar (a cache an older build wrote) the image is hashed and the sidecar written.
TEST_F(DerivedDiscTest, AChangedCacheIsCheckedAndRebuilt) {
    const struct {
        const char *name;
        void (*change)(const fs::path &);
        bool rebuilt;
    } cases[] = {
        {"image removed", [](const fs::path &p) { fs::remove(p); }, true},
        {"image one byte short", [](const fs::path &p) { fs::resize_file(p, fs::file_size(p) - 1); }, true},
        {"one byte flipped",
         [](const fs::path &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(5000);
             f.put('\x77');
         },
         true},
        {"sidecar removed", [](const fs::path &p) { fs::remove(p.string() + ".sha256"); }, false},
        {"sidecar of another time",
         [](const fs::path &p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); },
         false},
    };
    std::string out;
    ASSERT_TRUE(install_derived(out)) << error_;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change(cached_);
        ASSERT_TRUE(install_derived(out)) << error_;
        EXPECT_EQ(out, c.rebuilt ? built() : "");
        EXPECT_TRUE(slurp(cached_) == wanted_);
        EXPECT_TRUE(fs::exists(cached_.string() + ".sha256"));
        // Vouched for again: the next install neither builds nor needs a hash to know it.
        ASSERT_TRUE(install_derived(out)) << error_;
        EXPECT_EQ(out, "");
    }
    expect_no_leftovers();
}

// The decoder is the one VELKAROTH_XDELTA3 names, or the one in the program's folder (the mods
// root's parent); never one found on PATH.
TEST_F(DerivedDiscTest, TheDecoderIsFoundOnlyWhereItMayBe) {
    const fs::path beside = tmp_.path() / "xdelta3";
    put_script(beside, "echo beside > \"${0%/*}/used\"\nexec " PSX_XDELTA3 " \"$@\"\n");
    setenv("VELKAROTH_XDELTA3", "", 1);
    setenv("PATH", "/nonexistent", 1);
    std::string out;
    EXPECT_TRUE(install_derived(out)) << error_;
    EXPECT_EQ(slurp(tmp_.path() / "used"), "beside\n");
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);

    const struct {
        std::string value, missing;
    } cases[] = {{"/nonexistent/xdelta3", "/nonexistent/xdelta3"},
                 {tmp_.path().string(), tmp_.path().string()}};
    for (const auto &c : cases) {
        fs::remove(cached_);
        setenv("VELKAROTH_XDELTA3", c.value.c_str(), 1);
        EXPECT_FALSE(install_derived(out));
        EXPECT_EQ(error_, "this mod needs the trusted xdelta3 decoder, but it is missing: " + c.missing);
        EXPECT_EQ(out, "");
    }
    fs::remove(beside);
    unsetenv("VELKAROTH_XDELTA3");
    EXPECT_FALSE(install_derived(out));
    EXPECT_EQ(error_, "this mod needs the trusted xdelta3 decoder, but it is missing: " + beside.string());
}

TEST_F(DerivedDiscTest, AFailingDecoderLeavesNothingBehind) {
    const fs::path fake = tmp_.path() / "fake-xdelta3";
    put_script(fake, "echo \"$@\" > \"$(dirname \"$0\")/args\"\n: > \"$7\"\nexit 2\n");
    setenv("VELKAROTH_XDELTA3", fake.c_str(), 1);
    std::string out;
    EXPECT_FALSE(install_derived(out));
    EXPECT_EQ(error_, "trusted xdelta3 decoder failed with exit code 2");
    EXPECT_EQ(out, building());
    const std::string temporary =
        (root_ / "cache" / (std::string(64, 'd') + ".tmp.")).string() + std::to_string(getpid());
    EXPECT_EQ(slurp(tmp_.path() / "args"), "-f -n -d -s " + modrt::kDonorBin.lexically_normal().string() +
                                               " " + patch_.string() + " " + temporary + "\n");
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(cached_));
    EXPECT_NE(mod_runtime_fingerprint(), std::string(64, 'd'));

    // A decoder that ends by a signal.
    put_script(fake, "kill -9 $$\n");
    EXPECT_FALSE(install_derived(out));
    EXPECT_EQ(error_, "trusted xdelta3 decoder failed with exit code 137");
    expect_no_leftovers();
}

// A decoder that hangs is ended with everything it started once the time limit passes.
TEST_F(DerivedDiscTest, AHungDecoderIsKilledWithItsChildren) {
    const fs::path fake = tmp_.path() / "hang-xdelta3";
    put_script(fake, "sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\n: > \"$7\"\nwait\n");
    setenv("VELKAROTH_XDELTA3", fake.c_str(), 1);
    set_xdelta_timeout_ms_for_test(500);
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(install_derived(out));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(error_, "trusted xdelta3 decoder timed out after 0.5 s");
    const pid_t child = pid_t(std::stol(slurp(tmp_.path() / "child")));
    for (int i = 0; i < 200 && alive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(child));
    expect_no_leftovers();
}

TEST_F(DerivedDiscTest, EachBadInputHasItsText) {
    ModResolution::DerivedDisc other_patch = disc_, missing_patch = disc_, long_output = disc_,
                               wrong_output = disc_;
    other_patch.patch_sha256 = std::string(64, '0');
    missing_patch.patch_path = tmp_.path() / "gone.vcdiff";
    long_output.output_size += 1;
    wrong_output.output_sha256 = std::string(64, '0');
    const struct {
        const char *name;
        const ModResolution::DerivedDisc *disc;
        std::string error;
        bool built;
    } cases[] = {
        {"patch of another digest", &other_patch, "dd.pkg: derived-disc patch checksum failed", false},
        {"patch missing", &missing_patch, "dd.pkg: derived-disc patch checksum failed", false},
        {"output of another size", &long_output, "dd.pkg: derived disc has the wrong output size", true},
        {"output of another digest", &wrong_output, "dd.pkg: derived disc checksum failed", true},
    };
    ASSERT_TRUE(install(plan('1')));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_FALSE(install_derived(out, c.disc));
        EXPECT_EQ(error_, c.error);
        EXPECT_EQ(out, c.built ? building() : "");
        EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, '1'));
        EXPECT_FALSE(fs::exists(cached_));
        expect_no_leftovers();
    }
    // A cache folder that cannot be made.
    fs::remove_all(root_ / "cache");
    modtest::write_text(root_ / "cache", "a file");
    std::string out;
    EXPECT_FALSE(install_derived(out));
    EXPECT_EQ(error_.rfind("cannot create derived-disc cache: ", 0), 0u) << error_;
}

// Discs a derived image cannot be made from: a cue sheet that cannot be read or names no file,
// and one of several files, whose other tracks a bare image would lose.
TEST_F(DerivedDiscTest, DiscsWithoutOneSourceFileAreRefused) {
    modtest::write_text(tmp_.path() / "empty.cue", "REM nothing\n");
    modtest::write_text(tmp_.path() / "indented.cue",
                        "  file \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    fs::copy_file(modrt::kDonorBin, tmp_.path() / "my disc.bin");
    const struct {
        fs::path disc;
        std::string error;
    } cases[] = {
        {tmp_.path() / "gone.cue", "cannot open disc CUE: " + (tmp_.path() / "gone.cue").string()},
        {tmp_.path() / "empty.cue", "disc CUE has no source file: " + (tmp_.path() / "empty.cue").string()},
        {modrt::kDonorMultiCue,
         "dd.pkg: derived disc needs a single-file disc image (the cue sheet names 3 files)"},
        {tmp_.path() / "indented.cue", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disc.string());
        commit(c.disc);
        std::string out;
        EXPECT_EQ(install_derived(out), c.error.empty());
        EXPECT_EQ(error_.substr(0, c.error.size() + 2), c.error);
    }
}

TEST(ModDerivedDiscQuoting, WindowsArgumentsAreQuotedAsProgramsSplitThem) {
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"plain", L"plain"},
        {L"", L""},
        {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"x\\y z", L"\"x\\y z\""},
        {L"tab\there", L"\"tab\there\""},
        {L"back\\slash", L"back\\slash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quote_windows_argument(c.in), c.out);
}

} // namespace
