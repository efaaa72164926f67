/* The code-generation host: lets a build that runs inside its own source project regenerate its
 * generated sources from the user's disc and BIOS, rebuild itself and restart. It never runs
 * during play: start-up asks it to answer "--setup-selfcheck", to install its set-up callbacks
 * before the set-up window, and to relaunch when a launcher ends with result 3.
 *
 * Index
 *   [SECTION] Configuration        the per-game record the host is driven by
 *   [SECTION] Set-up slots         the callbacks and texts the launcher record does not place
 *   [SECTION] Entry points         what start-up calls
 */
#ifndef PSX_CODEGEN_HOST_H
#define PSX_CODEGEN_HOST_H

#include "launcher.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Configuration ------------------------------------------------------------------ */

/* One game's configuration. A null or empty text takes its default; a record without
 * cmake_target or exe_basename counts as no configuration, and every entry point then does
 * nothing (the self-check answers with an error). */
typedef struct CodegenHostConfig {
    const char *display_name;        /* "Game" */
    const char *project_root_env;    /* variable naming the project tree */
    const char *build_dir_env;       /* variable naming the build folder */
    const char *force_setup_env;     /* variable forcing the set-up path */
    const char *cli_path;            /* generator script, relative to the root */
    const char *root_marker;         /* file marking a project root */
    const char *config_path;         /* game description handed to the generator */
    const char *dispatch_path;       /* generated game dispatch file, relative to the root */
    const char *build_dir_name;      /* preferred build folder name */
    const char *cmake_target;        /* build target (required) */
    const char *exe_basename;        /* product base name (required) */
    const char *help_cmake_build;    /* not read by the host */
    const char *help_helper_rebuild; /* description of generate-and-rebuild */
    const char *help_manual_rebuild; /* description when no build folder can be formed */
} CodegenHostConfig;

extern const CodegenHostConfig kCodegenConfig; /* this game's */

/* [SECTION] Set-up slots ------------------------------------------------------------------- */

typedef int (*VelkarothCodegenJobFn)(const char *disc_path, char *out, size_t out_size, char *status,
                                     size_t status_size, MorvekLauncherCProgressFn progress,
                                     void *progress_ctx);
typedef int (*VelkarothCodegenPersistFn)(void *ctx, const char *disc_path, const char *bios_path);
typedef int (*VelkarothCodegenPersistDiscsFn)(void *ctx, const char **disc_paths, int count,
                                              const char *bios_path);
typedef int (*VelkarothCodegenEnsureFn)(int mode, const char *zip_path, char *status, size_t status_size,
                                        MorvekLauncherCProgressFn progress, void *progress_ctx);
typedef int (*VelkarothCodegenUpdateFn)(char *installed, size_t installed_size, char *latest,
                                        size_t latest_size);

/* The members of the set-up interface that the launcher record has no place for, in their
 * interface order. The record itself gets setup_required, regenerate (the generate callback) and,
 * for two or more discs, the disc roster. Every apply rebuilds it; a null callback is not
 * offered. */
typedef struct VelkarothCodegenSetupSlots {
    i32 needs_setup;
    const char *rebuild_label;
    const char *rebuild_description;
    VelkarothCodegenPersistFn persist_setup;
    void *persist_setup_ctx;
    i32 generate_offered;
    const char *generate_label;
    const char *generate_busy_text;
    const char *generate_done_text;
    VelkarothCodegenJobFn rebuild_game;
    i32 build_after_generate;
    i32 restart_after_build;
    const char *rebuild_busy_text;
    const char *rebuild_exit_text;
    VelkarothCodegenJobFn pgo_optimize;
    const char *pgo_busy_text;
    const char *pgo_exit_text;
    i32 toolchain_step;
    int (*toolchain_is_ready)(void);
    VelkarothCodegenEnsureFn ensure_toolchain;
    i32 setup_supported;
    VelkarothCodegenUpdateFn toolchain_update_available;
    const char *(*toolchain_repair_note)(void);
    VelkarothCodegenPersistDiscsFn persist_setup_discs;
} VelkarothCodegenSetupSlots;

VelkarothCodegenSetupSlots *psx_game_codegen_setup_slots(void); /* the host's one instance */

/* [SECTION] Entry points ------------------------------------------------------------------- */

/* At every start, before the crash handlers: answers "--setup-selfcheck" (and ends the process),
 * else returns at once. */
void psx_game_codegen_forward_if_built(int argc, char **argv);
/* Before the set-up window, with the filled record: installs the set-up callbacks when the
 * program runs inside its source project. */
void psx_game_codegen_setup_apply(MorvekLauncherCGameInfo *game);
/* After a launcher ended with result 3: keeps the set-up choices and starts the product or the
 * rebuild helper. Does not return. */
void psx_game_codegen_relaunch_or_exit(const char *disc_path);

void velkaroth_codegen_host_forward_if_built(const CodegenHostConfig *cfg, int argc, char **argv);
void velkaroth_codegen_host_apply(MorvekLauncherCGameInfo *info, const CodegenHostConfig *cfg);
void velkaroth_codegen_host_relaunch_or_exit(const char *disc_path);
int velkaroth_codegen_host_sources_missing(const CodegenHostConfig *cfg); /* 1 when incomplete */

PSX_EXTERN_C_END

#endif
