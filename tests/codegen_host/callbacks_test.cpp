// The set-up callbacks as a launcher calls them: through the record's generate callback and the
// host's slots, against the fake generator.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <sys/wait.h>

#include "core/hash.h"
#include "fixture.h"
#include "platform.h"

namespace {

using Velkaroth::codegen_host::state;

struct Progress {
    std::vector<std::pair<float, std::string>> calls; // a null text as "<null>"
    static void fn(void *ctx, float f, const char *text) {
        static_cast<Progress *>(ctx)->calls.emplace_back(f, text ? text : "<null>");
    }
};

class Callbacks : public CodegenHostTest {
  protected:
    std::string status_, out_;
    Progress progress_;

    int generate(const char *disc) {
        const MorvekLauncherCGameInfo info = apply();
        if (!info.regenerate) return -1;
        const auto fn = reinterpret_cast<VelkarothCodegenJobFn>(info.regenerate);
        char out[1100] = {}, status[1024] = {};
        progress_.calls.clear();
        const int r = fn(disc, out, sizeof out, status, sizeof status, Progress::fn, &progress_);
        out_ = out;
        status_ = status;
        return r;
    }
    void script(const std::string &lines, int exit_code) {
        put_file(dir_ / "lines.txt", lines);
        set_env("FAKE_CLI_LINES", (dir_ / "lines.txt").string());
        set_env("FAKE_CLI_EXIT", std::to_string(exit_code));
        set_env("FAKE_CLI_ARGS", (dir_ / "args.txt").string());
    }
    std::string args() { return read_text(dir_ / "args.txt"); }
};

TEST_F(Callbacks, GenerateRefusals) {
    EXPECT_EQ(generate(""), 0);
    EXPECT_EQ(status_, "No disc selected.");
    EXPECT_FALSE(fs::exists(cwd_ / "disc.cfg")) << "nothing is written";

    // A root inside the temporary folder: an archive opened without extracting it.
    set_env("TMPDIR", dir_.string());
    EXPECT_EQ(generate("/d.cue"), 0);
    EXPECT_EQ(status_.rfind("This game is running from a temporary folder (" + root_.string() + ")", 0), 0u)
        << status_;
    set_env("TMPDIR", tmp_.string());

    // The probe cannot be created (a folder in its place stops even the superuser).
    fs::create_directories(root_ / ".velkaroth_write_probe");
    EXPECT_EQ(generate("/d.cue"), 0);
    EXPECT_EQ(status_.rfind("The install folder is not writable: " + root_.string() + ". ", 0), 0u)
        << status_;
}

TEST_F(Callbacks, ProgressLinesReachTheLauncher) {
    script("{\"event\":\"phase\",\"pct\":0.5}\n"
           "{\"event\":\"phase\",\"phase\":\"lift\",\"pct\":   0.25}\r\n"
           "{\"event\":\"phase\",\"message\":\"m\",\"phase\":\"p\",\"pct\":\"half\"}\n"
           "{\"phase\":\"no event\",\"message\":\"x\"}\n"
           "{\"event\":\"log\",\"message\":\"a\\\"b\\n\"}\n"
           "{\"event\":\"error\",\"message\":\"cut off\n"
           "plain line\n"
           "{\"event\":\"log\",\"message\":\"last without a line end\"}",
           0);
    ASSERT_EQ(generate("/d.cue"), 1) << status_;
    EXPECT_EQ(out_, "/d.cue");
    const std::vector<std::pair<float, std::string>> want = {
        {0.02f, "Starting velkaroth generate\xE2\x80\xA6"},
        {0.5f, "<null>"},
        {0.25f, "lift"},
        {-1.0f, "m"},
        {-1.0f, "a\"bn"},
        {-1.0f, "last without a line end"},
        {1.0f, "Generate complete"},
    };
    EXPECT_EQ(progress_.calls, want);
    const long long stamp = std::stoll(read_text(root_ / ".velkaroth_last_generate"));
    EXPECT_LE(std::abs(stamp - static_cast<long long>(std::time(nullptr))), 5);
    EXPECT_EQ(args(), "generate\n--project-root\n" + root_.string() + "\n--config\n" +
                          (root_ / "game.toml").string() +
                          "\n--disc\n/d.cue\n--gen-marker\nZKH1.EXE_dispatch.c\n--json-progress\n")
        << "no BIOS anywhere: no --bios";
}

TEST_F(Callbacks, FailuresAndTheirTailNotes) {
    const struct {
        std::string lines;
        int exit_code;
        std::string status;
    } cases[] = {
        {"Traceback (most recent call last):\nplain\nTraceback again\ntail\n", 1,
         "velkaroth generate failed (exit 1): Traceback again"},
        {"", 3, "Disc verification failed (wrong dump)."},
        {"{\"event\":\"error\",\"message\":\"serial mismatch\"}\nbye\n", 3,
         "Disc verification failed: serial mismatch"},
        {"", 5, "velkaroth generate failed (exit 5)."},
    };
    for (const auto &c : cases) {
        script(c.lines, c.exit_code);
        EXPECT_EQ(generate("/d.cue"), 0);
        EXPECT_EQ(status_, c.status);
    }
}

TEST_F(Callbacks, AHungGeneratorIsStoppedAtItsLimit) {
    script("", 0);
    set_env("FAKE_CLI_SLEEP", "60");
    set_env("VELKAROTH_CODEGEN_TIMEOUT_S", "1");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(generate("/d.cue"), 0);
    EXPECT_EQ(status_, "velkaroth generate timed out after 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// A "result" line names the toolchain the generator used: taken for the children when it is a
// private pack, ignored otherwise.
TEST_F(Callbacks, ResultLineToolchain) {
    put_file(dir_ / "open/bin/cmake", "", 0755);
    fs::permissions(dir_ / "open", fs::perms::others_write, fs::perm_options::add);
    put_file(dir_ / "mine/bin/cmake", "", 0755);
    for (const char *pack : {"open", "mine", "missing"}) {
        const std::string bin = (dir_ / pack / "bin").string();
        Velkaroth::codegen_host::handle_progress_line(
            "{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}", nullptr, nullptr);
    }
    EXPECT_EQ(state().cli_toolchain_bin, (dir_ / "mine/bin").string());
    EXPECT_EQ(Velkaroth::codegen_host::host_getenv("VELKAROTH_TOOLCHAIN_DIR").value_or(""),
              (dir_ / "mine").string());
}

// Two discs chosen: the recorder runs before the generator, and its failure only costs a note.
TEST_F(Callbacks, DiscSetRecorder) {
    put_file(root_ / "velkaroth/tools/new_project_layout/update_disc_set.py",
             "import sys\nopen(sys.argv[-3] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\nsys.exit(1)\n");
    script("", 0);
    apply();
    const char *discs[] = {"/d1.cue", "/d2.cue"};
    Velkaroth::codegen_host::host_persist_setup_discs(nullptr, discs, 2, nullptr);
    ASSERT_EQ(generate("/d1.cue"), 1) << status_;
    ASSERT_GE(progress_.calls.size(), 3u);
    EXPECT_EQ(progress_.calls[1], std::make_pair(0.03f, std::string("Recording the disc set\xE2\x80\xA6")));
    EXPECT_EQ(
        progress_.calls[2],
        std::make_pair(
            0.03f, std::string("Could not record every disc \xE2\x80\x94 continuing with the boot disc.")));
    EXPECT_EQ(read_text(root_ / "game.toml.args"),
              "--game-toml\n" + (root_ / "game.toml").string() + "\n/d1.cue\n/d2.cue");
}

// 524,288 bytes, zero but for the last four, which make the CRC-32 the wanted one.
std::string bios_image(u32 want) {
    std::string data(524288, '\0');
    const u32 before = crc32_update(0xFFFFFFFFu, reinterpret_cast<const u8 *>(data.data()), data.size() - 4);
    // The register that four zero bytes carry to ~want, found by running the CRC backwards.
    u32 table[256];
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    u32 r = ~want;
    for (int step = 0; step < 4; ++step) {
        u32 i = 0;
        while ((table[i] >> 24) != (r >> 24))
            ++i;
        r = ((r ^ table[i]) << 8) | i;
    }
    const u32 tail = r ^ before;
    for (int k = 0; k < 4; ++k)
        data[data.size() - 4 + static_cast<size_t>(k)] = static_cast<char>((tail >> (8 * k)) & 0xFF);
    return data;
}

TEST_F(Callbacks, RetailBiosAdoption) {
    const std::string good = bios_image(0x37157331u);
    ASSERT_EQ(crc32_compute(reinterpret_cast<const u8 *>(good.data()), good.size()), 0x37157331u);
    put_file(root_ / "bios/SCPH1001.BIN", bios_image(0x12345678u)); // right size, other CRC: passed over
    put_file(root_ / "bios/SCPH-1001.BIN", good);
    script("", 0);
    ASSERT_EQ(generate("/d.cue"), 1) << status_;
    const std::string adopted = (root_ / "bios/SCPH-1001.BIN").string();
    EXPECT_NE(args().find("--bios\n" + adopted + "\n"), std::string::npos) << args();
    EXPECT_EQ(read_text(cwd_ / "bios.cfg"), adopted + "\n");
    EXPECT_EQ(read_text(root_ / "bios.cfg"), adopted + "\n");
}

TEST_F(Callbacks, ARecordedBiosThatIsGoneStopsTheSearch) {
    put_file(root_ / "bios/SCPH-1001.BIN", bios_image(0x37157331u));
    put_file(root_ / "bios.cfg", (dir_ / "gone.bin").string() + "\n");
    script("", 0);
    ASSERT_EQ(generate("/d.cue"), 1) << status_;
    EXPECT_EQ(args().find("--bios"), std::string::npos) << args();
    EXPECT_FALSE(fs::exists(root_ / "bios.cfg")) << "no BIOS: the explicit empty choice removes the sidecars";
}

TEST_F(Callbacks, PersistSetupDiscs) {
    apply();
    const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
    put_file(root_ / "bios.bin", "b");
    const char *paths[] = {"/a.cue", "/b.cue", ""};
    // The roster callback is offered only for a disc set; call the host's own for three paths.
    Velkaroth::codegen_host::host_persist_setup_discs(nullptr, paths, 3, "bios.bin");
    EXPECT_EQ(state().wizard_discs.size(), 2u);
    EXPECT_TRUE(state().wizard_bios_explicit);
    EXPECT_EQ(state().wizard_bios, (root_ / "bios.bin").string());
    for (const fs::path &d : {cwd_, root_}) {
        EXPECT_EQ(read_text(d / "disc.cfg"), "/a.cue\n/b.cue\n\n") << d;
        EXPECT_EQ(read_text(d / "bios.cfg"), (root_ / "bios.bin").string() + "\n") << d;
    }
    s.persist_setup(nullptr, "/c.cue", nullptr);
    EXPECT_EQ(read_text(root_ / "disc.cfg"), "/c.cue\n");
    EXPECT_EQ(state().wizard_bios, (root_ / "bios.bin").string()) << "no BIOS argument leaves the choice";
}

TEST_F(Callbacks, PgoWithoutSourcesFailsBeforeTheToolchain) {
    fs::remove(root_ / "generated/ZKH1.EXE_dispatch.c");
    apply();
    char out[64] = {}, status[256] = {};
    progress_.calls.clear();
    EXPECT_EQ(psx_game_codegen_setup_slots()->pgo_optimize("/d.cue", out, sizeof out, status, sizeof status,
                                                           Progress::fn, &progress_),
              0);
    EXPECT_STREQ(
        status,
        "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    EXPECT_TRUE(progress_.calls.empty()) << "the toolchain step reports progress";
}

// A pack whose cmake and clang are the system's and whose linker is a stub.
void make_pack(const fs::path &pack, const std::string &version, bool linker = true) {
    put_file(pack / "bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755);
    put_file(pack / "bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755);
    if (linker) put_file(pack / "bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
    put_file(pack / "zelquor-toolchain.json",
             "{\"name\": \"cmake-clang\", \"version\": \"" + version + "\"}\n");
}

// The helper as written by a rebuild request of a process that has ended, run by sh: it waits,
// ensures the toolchain, rebuilds, finds the published product and starts it with --launcher.
TEST_F(Callbacks, RebuildHelperRunsInAFolderWithPercentAndQuote) {
    const fs::path root = dir_ / "100% it's" / "proj";
    make_tree(root, true);
    set_env("ZARKHOLDMORVEK_PROJECT_ROOT", root.string());
    make_pack(dir_ / "pack", "1.0.14");
    set_env("ZELQUOR_TOOLCHAIN_DIR", (dir_ / "pack").string());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        apply();
        char out[1100] = {}, status[1024] = {};
        const int r = psx_game_codegen_setup_slots()->rebuild_game("/d.cue", out, sizeof out, status,
                                                                   sizeof status, nullptr, nullptr);
        std::fprintf(stderr, "rebuild: %d %s %s\n", r, out, status);
        ::_exit(r == 1 && state().relaunch_is_helper ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    const fs::path helper = root / "build-release/morvek_deferred_rebuild.sh";
    ASSERT_TRUE(fs::is_regular_file(helper));
    EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string text = read_text(helper);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("ROOT='" + (dir_ / "100% it'\\''s" / "proj").string() + "'\n"), std::string::npos)
        << text;
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = o.stderr_file = dir_ / "helper.log";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process({"/bin/sh", helper.string()}, o, err);
    ASSERT_GT(pid, 0) << err;
    int code = -1;
    ASSERT_TRUE(Velkaroth::platform::wait_process_for(pid, 60000, &code)) << read_text(dir_ / "helper.log");
    EXPECT_EQ(code, 0) << read_text(dir_ / "helper.log");
    EXPECT_EQ(read_text(root / "product_ran.txt"), "--launcher\n") << read_text(dir_ / "helper.log");
}

} // namespace
