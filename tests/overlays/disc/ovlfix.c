/* The overlay fixture's main program: loads OVL1.BIN from the disc over the overlay area, runs
 * its round again and again, a batch a frame (each round must give the first round's sum), and
 * when told through the mailbox loads OVL2.BIN over it and does the same; told again, it stops. */
#include <stdio.h>

#include "ovl.h"
#include "psx/kernel.h"

#define OVL_MAX 0x4000
#define SEED 0x1234567u
#define ROUNDS_PER_FRAME 64

static uint32_t s_vblank;
static uint8_t s_pad[2][0x22];

static volatile struct ovl_mailbox *const s_box = (volatile struct ovl_mailbox *)OVL_MAILBOX_ADDRESS;

static int load(const char *path) {
    const int fd = bios_open(path, 1);
    if (fd < 0) return -1;
    const int got = bios_read(fd, (void *)OVL_LOAD_ADDRESS, OVL_MAX);
    bios_close(fd);
    bios_flush_cache();
    return got > 0 ? 0 : -1;
}

static void run(uint32_t n, const char *path, uint32_t until) {
    if (load(path) != 0) {
        s_box->phase = 0xE0u + n;
        printf("ovlfix: cannot load %s\n", path);
        for (;;) bios_wait_event(s_vblank);
    }
    const ovl_round_fn round = (ovl_round_fn)OVL_LOAD_ADDRESS;
    s_box->rounds = 0;
    s_box->phase = n + 1;
    const uint32_t first = round(SEED);
    s_box->sum[n] = first;
    printf("ovlfix: overlay %u sum %08x\n", (unsigned)(n + 1), (unsigned)first);
    while (s_box->go < until) {
        for (int i = 0; i < ROUNDS_PER_FRAME; i++)
            if (round(SEED) != first) s_box->mismatches[n]++;
        s_box->rounds += ROUNDS_PER_FRAME;
        bios_wait_event(s_vblank);
    }
    printf("ovlfix: overlay %u done after %u rounds, %u mismatches\n", (unsigned)(n + 1), (unsigned)s_box->rounds,
           (unsigned)s_box->mismatches[n]);
}

int main(void) {
    s_box->phase = 0;
    s_box->go = 0;
    s_box->mismatches[0] = s_box->mismatches[1] = 0;
    s_box->magic = OVL_MAGIC;
    /* The pad driver is what turns the vertical-blank interrupt on. */
    bios_enter_critical_section();
    s_vblank = bios_open_event(BIOS_RCNT_CLASS(3), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    bios_enable_event(s_vblank);
    bios_init_pad(s_pad[0], sizeof s_pad[0], s_pad[1], sizeof s_pad[1]);
    bios_start_pad();
    bios_exit_critical_section();
    if (!bios_cd_init()) printf("ovlfix: no CD-ROM drive\n");
    printf("ovlfix: start\n");
    run(0, "cdrom:\\OVL1.BIN;1", 1);
    run(1, "cdrom:\\OVL2.BIN;1", 2);
    s_box->phase = 3;
    printf("ovlfix: end\n");
    for (;;) bios_wait_event(s_vblank);
}
