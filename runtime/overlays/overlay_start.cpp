// The loader's start-up, in its order: switches of the hot table, fresh indexes, the cache root,
// the data-shard folder, the callback table, the cache scan with BIOS-resident preloading, image
// warming, the native block list and the operator's switches. Kept apart from the loading code so
// that binaries which never start the loader do not pull in the callback table's every target.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/data_shards.h"
#include "overlay_internal.h"

using namespace ovl;

extern "C" {

void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash) {
    s_hot_enabled = env_set("PSX_RUNTIME_PERF_DIAG");
    range_index_reset();
    range_cache_reset();
    std::snprintf(s_cache_root, sizeof s_cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    loader_root_forget();
    ds_init(s_cache_root, s_game_id);
    s_host_table = overlay_loader_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    image_warm_start();
    if (const char *v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        int added = 0;
        const std::string text = v;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find_first_of(" \t,", at);
            const std::string tok = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (tok.empty()) continue;
            char *stop = nullptr;
            const unsigned long value = std::strtoul(tok.c_str(), &stop, 0);
            if (!stop || *stop || value == 0) continue;
            const int before = s_native_block_n;
            if (s_native_block_n < kBlockMax &&
                overlay_loader_native_block_add(static_cast<u32>(value)) > before)
                ++added;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added,
                   added == 1 ? "y" : "ies", v);
    }
    read_switches();
    s_active = 1;
}

void overlay_loader_reset_for_test(void) {
    reset_cache();
    reset_loader();
    reset_dispatch();
    reset_lazy();
    reset_shadow();
    loader_root_forget();
}

} // extern "C"
