/* The widescreen guest program: every object of ws_guest.h through the four culls of ws_cull.S,
 * on a 320-pixel display. Result words: the verdict bits of each object. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#include "ws_guest.h"

#define GP1 (*(volatile uint32_t *)0x1F801814u)

extern uint32_t ws_cull(int x, int y);

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    block->count = 0;
    GP1 = 0x03000000u;                         /* display on */
    GP1 = 0x06000000u | 0x260u | 0xC60u << 12; /* 2560 dots wide */
    GP1 = 0x07000000u | 16u | 256u << 10;      /* 240 lines */
    GP1 = 0x08000001u;                         /* 320 pixels */
    for (int i = 0; i < WS_GUEST_OBJECTS; ++i)
        block->words[i] = ws_cull(ws_guest_x[i], 100);
    block->count = WS_GUEST_OBJECTS;
    block->magic = PSX_RESULTS_MAGIC;
    printf("widescreen: %d objects culled\n", WS_GUEST_OBJECTS);
    return 0;
}
