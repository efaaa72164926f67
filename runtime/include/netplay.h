/* Network play. It is absent from this edition: these entry points keep their callers on the
 * offline path. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

void psx_netplay_poll_snap(CPUState *ctx, u32 resume_pc);
/* Always declines (0) and leaves *pc alone, so the scheduler ends the run normally. */
int psx_netplay_rb_recover_null_pc(CPUState *ctx, u32 *pc);
int psx_netplay_is_resimulating(void); /* always 0 */
u32 psx_netplay_sim_tick(void);        /* always 0 */
int psx_netplay_cd_bisect_active(void); /* always 0: the drive's bisect log stays silent */
/* What the debug server reads of a session: no session, so the save and load requests are
 * refused (0), every flag and tick is 0 and the texts are "off". */
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_is_host(void);
int psx_netplay_rollback_mode(void);
u32 psx_netplay_resolved_through(void);
void psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *players);
void psx_netplay_admit_wait_info(char *text, size_t size, int *tick, int *remote_lead);
int psx_netplay_input_desync(int *desync_tick, int *local_hash, int *remote_hash); /* 0; outputs untouched */

/* The network-play settings of a run: defaults, then environment overrides, then the command
 * line. Start-up still reads them; a request for network play ends the run, since starting fails. */
typedef struct PsxNetplayConfig {
    i32 enabled;
    i32 local_slot;
    i32 host_spectates;
    i32 slots;          /* 2 */
    i32 input_player;   /* -1 */
    i32 input_delay;    /* 2 frames */
    i32 prediction;     /* 4 frames */
    i32 force_turn;
    i32 transport;      /* 0 none, 1 ice, 2 lan */
    i32 mode;           /* 0 delay, 1 rollback */
    i32 guest_memcard;
    u32 session_id;     /* 1 */
    char bind[64];      /* "0.0.0.0:7777" */
    char peer[64];
    i32 ice_hub;        /* the launcher's session goes through an ICE hub */
} PsxNetplayConfig;

/* What a lobby match offers: the host's display aspect, its plan fingerprint and up to 12 packages
 * with their versions and feature lists. Texts come from the network: a reader keeps inside each
 * field and does not trust the terminator or the count. */
typedef struct PsxLobbyMatchPackage {
    char id[96];
    char version[96];
    char features[392];
} PsxLobbyMatchPackage;
typedef struct PsxLobbyMatchCaps {
    i32 valid;
    i32 aspect_width;
    i32 aspect_height;
    char fingerprint[72]; /* 64 lower-case hex digits when present */
    i32 package_count;
    PsxLobbyMatchPackage packages[12];
} PsxLobbyMatchCaps;

/* The lobby: no hand-off, no port, and all-zero match and join records. */
int psx_lobby_handoff_active(void);                /* 0 */
int psx_netplay_local_port(void);                  /* -1 */
const PsxLobbyMatchCaps *psx_lobby_match_caps(void); /* never null; all zero: never valid */
/* Stands in for a lobby's record (null: the all-zero one again). */
void psx_lobby_set_match_caps_for_test(const PsxLobbyMatchCaps *caps);
const u8 *psx_lobby_join_info(void);               /* 512 bytes */

void psx_netplay_config_defaults(PsxNetplayConfig *config); /* null is ignored */
void psx_netplay_apply_env(PsxNetplayConfig *config);
int psx_netplay_start(const PsxNetplayConfig *config);      /* always -1: not built */
void psx_netplay_shutdown(void);
const char *netplay_exit_reason_text(const char *reason); /* the user text of an exit reason; null when none */
/* The user text of a failed start into buf (snprintf-like); library_present 0 gives the one text. */
int netplay_start_failure_text(int code, int library_present, const char *bind, const char *peer, int stage,
                               int system_error, const char *system_text, char *buf, size_t size);
/* The one line a failed start prints on standard error. */
void netplay_start_failure(int code, const PsxNetplayConfig *config);

PSX_EXTERN_C_END

#endif
