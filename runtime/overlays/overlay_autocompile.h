// The compile loop's pieces the worker and the tests share, private to runtime/overlays.
#ifndef PSX_OVERLAY_AUTOCOMPILE_H
#define PSX_OVERLAY_AUTOCOMPILE_H

#include <filesystem>
#include <string>
#include <vector>

#include "overlay_worker.h"
#include "psx_types.h"

// What the worker hands the automatic compiler: the built argument vector, or a user's own command
// line (run by /bin/sh -c), with the backend it resolved.
struct OverlayCompilePlan {
    std::vector<std::string> argv;
    std::string shell_command;
    int backend = 0;
    bool gcc_available = false;
};
OverlayCompilePlan overlay_compile_plan(const OverlayWorkerInputs &in, const std::filesystem::path &exe,
                                        const std::filesystem::path &store,
                                        const std::filesystem::path &cache, bool cps);
std::filesystem::path overlay_capture_store_path(const OverlayWorkerInputs &in,
                                                 const std::filesystem::path &exe);

// The built command: every argument's path checked before it is offered.
void autocompile_configure_argv(const std::vector<std::string> &argv, const char *working_folder);
void autocompile_check_argv(const std::vector<std::string> &argv, const char *working_folder);
// The child's game id and the tag folder the loader reads.
void autocompile_set_child_env(const char *game_id, const std::string &tag);
std::string overlay_loader_tag_name(); // "cg.._gc.._f0" of the gcc tier

void autocompile_reset_for_test();
void autocompile_skip_backoff_for_test(); // the next request need not wait

#endif
