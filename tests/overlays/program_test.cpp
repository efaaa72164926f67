// psx-runtime itself with a shard cache beside it: the start-up scan finds the shard whose files
// are whole and lists it when asked to, preloads it as BIOS-resident (its load time shows in the
// runtime cadence line), the shard whose library was changed after its digest was written never
// runs, and the sweep leaves no stamp while a shard of the folder was refused. A shard the staged
// compile tool built from a capture store is indexed by the program as it stands.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "config.h"
#include "host_child.h"
#include "host_test_util.h"
#include "shard_builder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Edits a copy of the config by adding a line right after each heading; 7 and 10 are the lengths
// of the headings with their newlines. Both headings must be present in exactly this form, as the
// results of find are used untested. The second search comes after the first insertion, which may
// shift the offsets.
std::string with_overlays(std::string toml) {
    const auto game = toml.find("[game]\n");
    toml.insert(game + 7, "id = \"OVLTEST\"\n");
    const auto runtime = toml.find("[runtime]\n");
    toml.insert(runtime + 10, "overlay_cache = true\n");
    return toml;
}

TEST(HostProgramOverlays, TheCacheBesideTheProgramIsScannedAndOnlyWholeShardsRun) {
    HostTempDir tmp;
    const fs::path dir = tmp.path;
    std::error_code ec;
    // The program must lie in the temporary folder itself, with its BIOS and cache beside it. A
    // hard link avoids copying it; where linking fails, for instance across file systems, it is
    // copied.
    fs::create_hard_link(PSX_RUNTIME_EXE, dir / "psx-runtime", ec);
    if (ec) fs::copy_file(PSX_RUNTIME_EXE, dir / "psx-runtime");
    fs::create_directories(dir / "bios");
    fs::create_symlink(PSX_RUNTIME_ROM, dir / "bios" / "openbios.bin");
    shards::spit(dir / "game.toml", with_overlays(shards::slurp(DEMO_GAME_TOML)));
    // Computed from the very file the program is given, after the overlay lines were added, so
    // that the cache folder's name carries the hash the program will look for.
    const u32 hash =
        VelkarothV4::overlay_codegen_config_hash(VelkarothV4::load_game_config(dir / "game.toml"));
    shards::make_private_dirs(dir / "cache");
    const fs::path tag = shards::tag_dir(dir / "cache", "OVLTEST", hash);
    // The function does nothing but return: it sets pc to register 31, the return address.
    const fs::path lib =
        shards::compile("extern \"C\" void func_800A0000(CPUState *c) { c->pc = c->gpr[31]; }\n");
    const std::string manifest = "F 800A0000 12345678\nR 800A0000 10\n";
    shards::install(lib, tag, "000a0000_00000001", manifest);
    shards::spit(tag / "000a0000_00000001.resident", "velkaroth bios resident shard v1\n");
    // The second shard is the same library and manifest under another base name, so the change
    // made below is all that sets it apart from the good one.
    const fs::path changed = shards::install(lib, tag, "000a0000_00000002", manifest);
    std::string bytes = shards::slurp(changed);
    // The order matters: install() has already written the digest, so changing a byte now makes
    // the file disagree with it. XOR with a nonzero value is sure to alter the byte, and the file
    // keeps its size.
    bytes[bytes.size() / 3] ^= 0x20;
    shards::spit(changed, bytes);

    Velkaroth::platform::ProcessOptions opts;
    opts.cwd = dir;
    // OVL_TEST_MARKER names the file to which a library's constructor appends a line. Both shards
    // share it, so its line count covers the two together.
    opts.env = {"PSX_HEADLESS",
                "PSX_NO_LAUNCHER",
                "PSX_EXIT_HALT",
                "SDL_AUDIODRIVER=dummy",
                "PSX_OVERLAY_CACHE_INVENTORY=1",
                "PSX_RUNTIME_PERF_DIAG=1",
                "PSX_RUNTIME_PERF_DIAG_MS=250",
                "OVL_TEST_MARKER=" + (dir / "marker").string()};
    opts.stdout_file = dir / "stdout.txt";
    opts.stderr_file = dir / "stderr.txt";
    Child program({(dir / "psx-runtime").string(), "--headless", "--game", (dir / "game.toml").string(),
                   "--disc", DEMO_DISC_DIR "/demo_single.cue", "--memcard-dir", (dir / "cards").string()},
                  opts);
    ASSERT_TRUE(program.started()) << program.error();
    const auto err = [&] { return host_slurp(dir / "stderr.txt"); };
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    const auto out = [&] { return host_slurp(dir / "stdout.txt"); };
    // Waits for both texts, the demo's greeting on stderr and the cadence line on stdout, and
    // gives up when the program exits or 90 seconds pass. Nothing is asserted here; the checks
    // below fail with the full logs instead.
    while (program.running() && Clock::now() < deadline &&
           (err().find("tty: demo: start") == std::string::npos ||
            out().find("runtime cadence") == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The program is ended before the logs are gathered, so that they include what it wrote while
    // shutting down.
    program.end(SIGTERM, std::chrono::seconds(20));
    const std::string logs = "stdout:\n" + host_slurp(dir / "stdout.txt") + "\nstderr:\n" + err();
    EXPECT_NE(err().find("tty: demo: start"), std::string::npos) << logs;
    // Two shards were installed but one is indexed: the altered one is missing from the list
    // altogether. The .resident file is what earns the other its "BIOS-resident" note.
    EXPECT_NE(err().find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
                         "  [0] 000a0000_00000001.so (region=0x000A0000, functions=1, BIOS-resident)\n"),
              std::string::npos)
        << logs;
    // The comparison is exact, so a run of the altered library, which has the same constructor,
    // would show as a third line.
    EXPECT_EQ(host_slurp(dir / "marker"), "ran\nran\n")
        << "the whole shard ran twice (sweep, preload), the other never";
    const std::string text = out();
    const auto at = text.find("velkaroth: runtime cadence: ");
    ASSERT_NE(at, std::string::npos) << logs;
    // Cuts out the cadence line alone. If its newline had not been written yet, substr would stop
    // at the end of the text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // Both figures at 0.0 would mean that no load time had reached the cadence report.
    EXPECT_EQ(line.find("max=0.0 last=0.0 ms"), std::string::npos)
        << "the preload's time is reported: " << line;
    EXPECT_FALSE(fs::exists(tag / ".abi_00000022.ok")) << "a refused shard keeps the folder unstamped";
    EXPECT_TRUE(fs::exists(changed)) << "nothing is deleted";
}

TEST(HostProgramOverlays, AShardTheStagedToolBuiltIsIndexedByTheProgramBesideIt) {
    HostTempDir tmp;
    const fs::path dir = tmp.path;
    std::error_code ec;
    fs::create_hard_link(PSX_RUNTIME_EXE, dir / "psx-runtime", ec);
    if (ec) fs::copy_file(PSX_RUNTIME_EXE, dir / "psx-runtime");
    fs::create_directories(dir / "bios");
    fs::create_symlink(PSX_RUNTIME_ROM, dir / "bios" / "openbios.bin");
    // The staged tool is placed beside the program, and is run from there below.
    fs::create_directory_symlink(PSX_OVERLAY_TOOLCHAIN, dir / "overlay_toolchain");
    shards::spit(dir / "game.toml", with_overlays(shards::slurp(DEMO_GAME_TOML)));
    const u32 hash =
        VelkarothV4::overlay_codegen_config_hash(VelkarothV4::load_game_config(dir / "game.toml"));
    shards::make_private_dirs(dir / "cache");
    // The same folder name that shards::tag_dir() forms. Here it is needed alone, since the tool
    // gets the cache root, the game id and the tag as separate arguments.
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg18_1bf58ed4_gc%08x_f0", hash);
    const fs::path tc = dir / "overlay_toolchain";
    // The tool must finish before the program starts, because the shard is looked for by the
    // start-up scan. Its output is kept to explain a failure.
    const int rc =
        shards::run({"python3", (tc / "compile_overlays.py").string(), "--captures",
                     shards::source_dir() + "/tests/overlays/fixtures/store.json", "--recompiler",
                     (tc / "velkaroth-game").string(), "--runtime-include", (tc / "include").string(),
                     "--out-dir", (dir / "cache").string(), "--game-id", "OVLTEST", "--tag", tag},
                    dir / "tool.txt");
    ASSERT_EQ(rc, 0) << host_slurp(dir / "tool.txt");

    Velkaroth::platform::ProcessOptions opts;
    opts.cwd = dir;
    opts.env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "SDL_AUDIODRIVER=dummy",
                "PSX_OVERLAY_CACHE_INVENTORY=1"};
    opts.stdout_file = dir / "stdout.txt";
    opts.stderr_file = dir / "stderr.txt";
    Child program({(dir / "psx-runtime").string(), "--headless", "--game", (dir / "game.toml").string(),
                   "--disc", DEMO_DISC_DIR "/demo_single.cue", "--memcard-dir", (dir / "cards").string()},
                  opts);
    ASSERT_TRUE(program.started()) << program.error();
    const auto err = [&] { return host_slurp(dir / "stderr.txt"); };
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    // The greeting alone is awaited this time, as no cadence line is examined.
    while (program.running() && Clock::now() < deadline &&
           err().find("tty: demo: start") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program.end(SIGTERM, std::chrono::seconds(20));
    // The key is the window's CRC-32, as the tool's publish line names it.
    EXPECT_NE(err().find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
                         "  [0] 000a0000_e1105e3c.so (region=0x000A0000, functions=1)\n"),
              std::string::npos)
        << host_slurp(dir / "tool.txt") << "\nstderr:\n"
        << err();
}

} // namespace
