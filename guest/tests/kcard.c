/* The BIOS's files on the memory card in slot 1 ("bu00:"): format, a two-block file created,
 * written across its blocks, read back, listed, renamed and deleted, with every error number on
 * the way; a card that is not there ("bu10:") and a port that does not exist. The host test reads
 * the card file it leaves by the card format's rules. A device program: no native twin. */
#include "psx/kernel.h"
#include "common/test.h"
#include "common/words.h"

#define NAME "bu00:BESLES-00000KCARD"
#define RENAMED "bu00:BESLES-00000RENAMED"
#define OTHER "bu00:BESLES-00000OTHER"

static uint8_t s_buf[256];

static void put_listing(void) {
    static struct bios_direntry d;
    uint32_t *count = s_out++;
    *count = 0;
    for (struct bios_direntry *e = bios_firstfile("bu00:BESLES*", &d); e; e = bios_nextfile(&d)) {
        put(first4(e->name + 12));
        put(e->size);
        put(e->lba);
        put(e->attr);
        ++*count;
    }
}

static uint32_t sum(const uint8_t *b, uint32_t n) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < n; ++i) s = s * 31u + b[i];
    return s;
}

uint32_t test_run(uint32_t *out) {
    s_out = out;
    put((uint32_t)bios_init_card(1));
    put((uint32_t)bios_start_card());
    put((uint32_t)bios_format("bu00:"));

    for (uint32_t i = 0; i < sizeof s_buf; ++i) s_buf[i] = (uint8_t)(i * 7u + 1u);
    int fd = bios_open(NAME, BIOS_O_CREATE(2));
    put((uint32_t)fd);
    put((uint32_t)bios_write(fd, s_buf, 256));
    put((uint32_t)bios_lseek(fd, 8192, 0));
    put((uint32_t)bios_write(fd, s_buf + 128, 128)); /* the second block */
    put_fail(bios_write(fd, s_buf, 100));            /* not whole frames */
    put((uint32_t)bios_close(fd));
    put_fail(bios_open(NAME, BIOS_O_CREATE(1)));      /* already there */
    put_fail(bios_open(OTHER, BIOS_O_CREATE(14)));    /* 13 blocks left */
    put((uint32_t)bios_close(bios_open(OTHER, BIOS_O_CREATE(1))));

    fd = bios_open(NAME, 1);
    put((uint32_t)fd);
    for (uint32_t i = 0; i < sizeof s_buf; ++i) s_buf[i] = 0;
    put((uint32_t)bios_read(fd, s_buf, 256));
    put(sum(s_buf, 256));
    put((uint32_t)bios_lseek(fd, 8192, 0));
    put((uint32_t)bios_read(fd, s_buf, 128));
    put(sum(s_buf, 128));
    put((uint32_t)bios_lseek(fd, 16384 - 128, 0));
    put((uint32_t)bios_read(fd, s_buf, 256)); /* only the file's last frame */
    put_fail(bios_read(fd, s_buf, 128));      /* at the end */
    put_fail(bios_read(fd, s_buf, 64));
    bios_close(fd);

    put_listing();
    put((uint32_t)bios_rename(NAME, RENAMED));
    put_fail(bios_rename(NAME, RENAMED));         /* gone */
    put_fail(bios_rename(RENAMED, OTHER));        /* taken */
    put_fail(bios_rename(RENAMED, "bu10:X"));     /* another card */
    put_fail(bios_open(NAME, 1));
    put((uint32_t)bios_erase(OTHER));
    put_fail(bios_erase(OTHER));
    put_listing();

    put_fail(bios_open("bu10:BESLES-00000KCARD", 1)); /* no card in slot 2 */
    put_fail(bios_open("bu20:BESLES-00000KCARD", 1)); /* no such port */
    put_fail(bios_format("cdrom:"));

    /* the lower-level calls and their events: which of each class's specs became ready */
    static const uint32_t specs[4] = {0x0004, 0x0100, 0x2000, 0x8000};
    uint32_t hw[4], sw[4];
    for (int i = 0; i < 4; ++i) {
        hw[i] = bios_open_event(BIOS_EV_CARD_HW, specs[i], BIOS_EV_MODE_READY, 0);
        sw[i] = bios_open_event(BIOS_EV_CARD_SW, specs[i], BIOS_EV_MODE_READY, 0);
        bios_enable_event(hw[i]);
        bios_enable_event(sw[i]);
    }
#define READY()                                                                                   \
    do {                                                                                          \
        uint32_t bits = 0;                                                                        \
        for (int i = 0; i < 4; ++i) bits |= (uint32_t)bios_test_event(hw[i]) << i |               \
                                            (uint32_t)bios_test_event(sw[i]) << (4 + i);          \
        put(bits);                                                                                \
    } while (0)
    put((uint32_t)bios_card_info(0x00));
    READY();
    put((uint32_t)bios_card_info(0x10)); /* no card */
    READY();
    put((uint32_t)bios_card_load(0x00));
    READY();
    put((uint32_t)bios_card_read(0x00, 0, s_buf));
    put(bios_card_status(0));
    READY();
    put(s_buf[0] | s_buf[1] << 8);
    put((uint32_t)bios_card_write(0x00, 0x3F, s_buf));
    READY();
    put((uint32_t)bios_card_read(0x10, 0, s_buf));
    put(bios_card_status(1));
    READY();
    put((uint32_t)bios_card_read(0x00, 0x400, s_buf)); /* past the card */
    put((uint32_t)bios_card_read(0x20, 0, s_buf));     /* no such port */
    READY();
    for (int i = 0; i < 4; ++i) {
        bios_close_event(hw[i]);
        bios_close_event(sw[i]);
    }
    put((uint32_t)bios_stop_card());
    return (uint32_t)(s_out - out);
}
