// Stand-in for the network-play queries the drive's bisect log and the debug server ask: no
// session, no re-simulation, tick 0, the bisect log off, requests refused, texts "off".
#include <cstdio>

#include "netplay.h"

extern "C" {
int psx_netplay_is_resimulating(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
u32 psx_netplay_resolved_through(void) { return 0; }
void psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *players) {
    if (text && size) std::snprintf(text, size, "off");
    if (max_players) *max_players = 0;
    if (players) *players = 0;
}
void psx_netplay_admit_wait_info(char *text, size_t size, int *tick, int *remote_lead) {
    if (text && size) std::snprintf(text, size, "off");
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
}
int psx_netplay_input_desync(int *, int *, int *) { return 0; }
}
