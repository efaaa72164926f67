// Stand-in for the overlay compile worker until capture and compiling are built: it only starts
// the shard loader on the cache beside the program with the configured native block list.
#include <cstdio>

#include "host.h"
#include "overlay_worker.h"
#include "overlays.h"

void overlay_worker_main(const OverlayWorkerInputs &in) {
    const std::filesystem::path exe = exe_dir_from_argv(in.argc > 0 && in.argv ? in.argv[0] : nullptr);
    overlay_loader_init((exe / "cache").string().c_str(), in.game_id.c_str(), in.config_hash);
    for (const u32 addr : in.native_block)
        overlay_loader_native_block_add(addr);
    if (!in.native_block.empty())
        std::printf("velkaroth: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
}
