// How the present cadence asks about the display the game window is on. The window's start-up
// fills it from the SDL layer; until then (and without a display) no display is known, so the
// refresh is unknown and frames are paced by the wall clock at the guest's own period.
#ifndef PSX_HOST_DISPLAY_QUERY_H
#define PSX_HOST_DISPLAY_QUERY_H

struct HostDisplayQuery {
    int (*window_display_index)(void);
    double (*current_refresh_hz)(int display);
    double (*max_refresh_hz_same_size)(int display);
};

// The table is kept by pointer; null forgets it.
void host_display_query_set(const HostDisplayQuery *q);

#endif
