/* The BIOS's asynchronous CD-ROM calls against the test disc (tests/bios/discs/bios_files.json):
 * a seek to BIG.BIN, sectors read in the 800h-byte and the 924h-byte modes, the status byte, a mode
 * set alone and a seek the drive refuses, each with the completion events
 * (class F0000003h) that became ready; then a file read shows the file functions back in their own
 * mode. The host test computes the words from the disc builder's manifest. A device program: it
 * has no native twin. */
#include "psx/kernel.h"
#include "common/test.h"
#include "common/words.h"

static uint32_t s_buf[2 * 0x924 / 4];
static const uint32_t k_specs[3] = {0x0020, 0x0080, 0x8000};
static uint32_t s_ev[3];

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static void msf_of(uint32_t lba, uint8_t *msf) {
    const uint32_t a = lba + 150;
    msf[0] = bcd(a / 4500);
    msf[1] = bcd(a / 75 % 60);
    msf[2] = bcd(a % 75);
}

/* The call's answer, then bit i set when the event of spec k_specs[i] became ready. */
static void put_call(int r) {
    uint32_t bits = 0;
    put((uint32_t)r);
    for (int i = 0; i < 3; ++i) bits |= (uint32_t)bios_test_event(s_ev[i]) << i;
    put(bits);
}

uint32_t test_run(uint32_t *out) {
    uint8_t msf[3], status = 0xEE;
    s_out = out;
    for (int i = 0; i < 3; ++i) {
        s_ev[i] = bios_open_event(BIOS_EV_CDROM, k_specs[i], BIOS_EV_MODE_READY, 0);
        bios_enable_event(s_ev[i]);
    }
    put((uint32_t)bios_cd_init());
    const int lba = bios_cd_get_lbn("cdrom:\\DATA\\BIG.BIN;1");
    put((uint32_t)lba);

    msf_of((uint32_t)lba, msf);
    put_call(bios_cd_async_seek_l(msf));
    put_call(bios_cd_async_read_sector(2, s_buf, 0x80));
    put(s_buf[0]);
    put(s_buf[511]);
    put(s_buf[512]);

    put_call(bios_cd_async_get_status(&status));
    put(status);

    /* 924h bytes a sector: the header (minute, second, sector, mode) and subheader come first */
    put_call(bios_cd_async_seek_l(msf));
    put_call(bios_cd_async_read_sector(2, s_buf, 0xA0));
    put(s_buf[0]);
    put(s_buf[3]);
    put(s_buf[0x924 / 4]);
    put(s_buf[0x924 / 4 + 3]);

    put_call(bios_cd_async_set_mode(0x80));

    static const uint8_t bad[3] = {0x00, 0x02, 0x99}; /* no such sector number */
    put_call(bios_cd_async_seek_l(bad));

    /* a file read in the basic mode again, whatever the program set */
    bios_cd_async_set_mode(0xA0);
    bios_test_event(s_ev[0]);
    const int fd = bios_open("cdrom:\\DATA\\BIG.BIN;1", 1);
    put((uint32_t)bios_read(fd, s_buf, 2048));
    put(s_buf[0]);
    put(s_buf[511]);
    bios_close(fd);

    for (int i = 0; i < 3; ++i) bios_close_event(s_ev[i]);
    return (uint32_t)(s_out - out);
}
