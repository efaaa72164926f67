/* The overlay compile worker's inputs, apart from overlays.h: every generated unit includes that
 * one, and the standard library headers these need are most of what it would parse. */
#ifndef PSX_OVERLAY_WORKER_H
#define PSX_OVERLAY_WORKER_H

#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

/* The overlay compile worker: start-up runs it on a thread of its own while the rest of start-up
 * goes on and joins it before the disc is resolved. An exception it throws is start-up's to report. */
struct OverlayWorkerInputs {
    int argc = 0;
    char **argv = nullptr;
    std::filesystem::path game_dir, game_config;
    std::string game_id;
    u32 config_hash = 0;
    bool capture_history = false;
    std::string capture_persist_dir;
    std::string autocompile_cmd, autocompile_cmd_tcc; /* empty when not given */
    bool has_autocompile_cmd = false, has_autocompile_cmd_tcc = false;
    std::string backend;
    std::vector<u32> native_block;
};
void overlay_worker_main(const OverlayWorkerInputs &in);

#endif
