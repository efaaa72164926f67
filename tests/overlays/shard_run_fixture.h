// The fixture of the tests that build shards the way the program makes them: the routine's window
// written as a capture store, turned into a shard by the staged compile tool (our generator in
// shard form, then the system g++), loaded by the loader and dispatched into.
#ifndef PSX_TESTS_OVERLAYS_SHARD_RUN_FIXTURE_H
#define PSX_TESTS_OVERLAYS_SHARD_RUN_FIXTURE_H

#include <dlfcn.h>

#include "loader_fixture.h"

namespace ovltest {

class ShardRun : public Loader {
  protected:
    // The store of one window: the routine's page and its guard word, entered at kEntry (and at
    // the other entries given, hex).
    fs::path write_store(const std::vector<std::string> &more_entries = {}) {
        const fs::path bin = tmp.path() / "window.bin", store = tmp.path() / "store.json";
        shards::spit(bin, std::string(reinterpret_cast<const char *>(ram) + (kEntry & 0x1FFFFFu), 4100));
        std::vector<std::string> argv = {
            "python3",      shards::source_dir() + "/tests/overlays/store_writer.py",
            store.string(), "800A0000",
            bin.string(),   "10",
            "800A0000"};
        argv.insert(argv.end(), more_entries.begin(), more_entries.end());
        EXPECT_EQ(shards::run(argv), 0);
        return store;
    }
    // The tool's output; its exit code in rc.
    std::string compile(const fs::path &store, const char *compiler, int &rc) {
        const std::string tc = PSX_OVERLAY_TOOLCHAIN;
        const fs::path out = tmp.path() / "tool.txt";
        char tag[64];
        std::snprintf(tag, sizeof tag, "cg18_1bf58ed4_gc%08x_f0", kGame);
        rc =
            shards::run({"python3", tc + "/compile_overlays.py", "--captures", store.string(), "--recompiler",
                         tc + "/velkaroth-game", "--runtime-include", tc + "/include", "--out-dir",
                         root.string(), "--compiler", compiler, "--game-id", "TEST", "--tag", tag},
                        out);
        return shards::slurp(out);
    }
    // The routine placed, built by the tool with g++ and the loader started over its cache.
    void build_routine_shard() {
        place_routine();
        int rc = -1;
        compile(write_store(), "gcc", rc);
        ASSERT_EQ(rc, 0);
        init();
        ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
    }
    // The published library opened straight, with the loader's table handed to it, and the
    // routine's function in it.
    void open_published(void **handle, void (**fn)(CPUState *)) {
        for (const auto &e : fs::directory_iterator(tag()))
            if (e.path().extension() == ".so") *handle = dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(*handle, nullptr) << dlerror();
        auto init_fn =
            reinterpret_cast<void (*)(const OverlayHostCallbacks *)>(dlsym(*handle, "overlay_init"));
        *fn = reinterpret_cast<void (*)(CPUState *)>(dlsym(*handle, "func_800A0000"));
        ASSERT_TRUE(init_fn && *fn);
        init_fn(overlay_loader_callbacks());
    }
    // Interpreted, then native: both runs' results must agree, and the native one must have run.
    void expect_native_equals_interpreter() {
        CPUState interp, native;
        prepare_ctx(interp);
        overlay_loader_set_native_exec(0);
        const u64 interp_cycles = call(interp);
        std::vector<u8> interp_ram(ram + 0xB0000, ram + 0xB0040);
        std::memset(ram + 0xB0000, 0, 0x40);
        overlay_loader_set_native_exec(1);
        prepare_ctx(native);
        const u64 before = counter_native();
        const u64 native_cycles = call(native);
        EXPECT_EQ(counter_native(), before + 1) << last();
        EXPECT_EQ(0, std::memcmp(interp.gpr, native.gpr, sizeof interp.gpr));
        EXPECT_EQ(interp.pc, native.pc);
        EXPECT_EQ(interp.hi, native.hi);
        EXPECT_EQ(interp.lo, native.lo);
        EXPECT_EQ(0, std::memcmp(interp_ram.data(), ram + 0xB0000, interp_ram.size()));
        EXPECT_EQ(interp_cycles, native_cycles);
        EXPECT_NE(word(kBuffer + 28), 0u);
    }
};

} // namespace ovltest

#endif
