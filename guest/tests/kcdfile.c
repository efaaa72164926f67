/* The BIOS's file functions on "cdrom:" against the test disc (tests/bios/discs/bios_files.json):
 * reads across and past a file's end, seeks of every kind, paths with folders, case and versions,
 * every error with its error number, handles run out, the folder listing with wildcards, and the
 * CD-ROM functions. Each step leaves words in the results block; the host test computes what they
 * must be from the disc builder's manifest. A device program: it has no native twin. */
#include "psx/kernel.h"
#include "common/test.h"
#include "common/words.h"

static uint32_t s_buf[4096 / 4 + 4];

/* Every entry firstfile and nextfile give for the name: the count, then name, size and sector. */
static void put_listing(const char *name) {
    static struct bios_direntry d;
    uint32_t *count = s_out++;
    *count = 0;
    for (struct bios_direntry *e = bios_firstfile(name, &d); e; e = bios_nextfile(&d)) {
        put(first4(e->name));
        put(e->size);
        put(e->lba);
        ++*count;
    }
}

uint32_t test_run(uint32_t *out) {
    s_out = out;
    put((uint32_t)bios_cd_init());

    /* BIG.BIN: 5000 bytes of sector-numbered words */
    const int fd = bios_open("cdrom:\\DATA\\BIG.BIN;1", 1);
    put((uint32_t)fd);
    put((uint32_t)bios_read(fd, s_buf, 4096));
    put(s_buf[0]);
    put(s_buf[511]);
    put(s_buf[512]);
    s_buf[904 / 4] = 0x55AA55AAu;
    put((uint32_t)bios_read(fd, s_buf, 4096)); /* only the 904 bytes left */
    put(s_buf[0]);
    put(s_buf[904 / 4]);                       /* untouched past them */
    put_fail(bios_read(fd, s_buf, 2048));      /* at the end */
    put(bios_get_error(fd));
    put((uint32_t)bios_lseek(fd, 100, 0));
    put_fail(bios_read(fd, s_buf, 2048)); /* not at a sector boundary */
    put((uint32_t)bios_lseek(fd, 2048, 0));
    put((uint32_t)bios_lseek(fd, 2048, 1));
    put((uint32_t)bios_lseek(fd, -904, 2));
    put((uint32_t)bios_lseek(fd, -4096, 1));
    put_fail(bios_lseek(fd, 0, 3)); /* no such seek type */
    put_fail(bios_lseek(fd, -1, 0));
    put_fail(bios_read(fd, s_buf, 0));
    put((uint32_t)bios_read(fd, s_buf, 2048));
    put(s_buf[0]);
    put((uint32_t)bios_write(fd, s_buf, 16)); /* the disc takes nothing */
    put((uint32_t)bios_close(fd));
    put_fail(bios_close(fd));
    put_fail(bios_read(fd, s_buf, 2048));
    put(bios_get_error(fd));
    put_fail(bios_read(77, s_buf, 2048));

    /* names that are not there, and a folder */
    put_fail(bios_open("cdrom:\\NOPE.BIN;1", 1));
    put_fail(bios_open("cdrom:\\NODIR\\BIG.BIN;1", 1));
    put_fail(bios_open("cdrom:\\DATA", 1));
    put_fail(bios_open("cdrom:\\DATA\\", 1));
    put_fail(bios_open("floppy:\\DATA\\BIG.BIN", 1));
    put_fail(bios_open("cdrom", 1));

    /* lower case, no leading separator, no version, a deeper folder, a port number */
    const int deep = bios_open("cdrom:data/sub\\deep.bin", 1);
    put((uint32_t)deep);
    put((uint32_t)bios_read(deep, s_buf, 2048));
    put(s_buf[0]);
    put(s_buf[511]);

    /* the handles run out after 14 files; closing one frees it */
    int fds[16], n = 0;
    for (int r; n < 16 && (r = bios_open("cdrom:\\README.TXT;1", 1)) >= 0; ++n) fds[n] = r;
    put((uint32_t)n);
    put_fail(bios_open("cdrom:\\README.TXT;1", 1));
    put((uint32_t)bios_close(fds[0]));
    put((uint32_t)bios_open("cdrom:\\README.TXT;1", 1));
    put((uint32_t)bios_read(fds[0], s_buf, 2048));
    put(s_buf[0]);
    for (int i = 0; i < n; ++i) bios_close(fds[i]);
    bios_close(deep);

    /* the listing */
    put_listing("cdrom:\\DATA\\A?.DAT");
    put_listing("cdrom:\\DATA\\*");
    put_listing("cdrom:\\DATA\\");
    put_listing("cdrom:\\DATA\\B1.DAT;1");
    put_listing("cdrom:\\NOPE*");
    put_listing("cdrom:\\NODIR\\*");

    /* the CD-ROM functions */
    put((uint32_t)bios_cd_get_lbn("\\DATA\\BIG.BIN;1"));
    put((uint32_t)bios_cd_get_lbn("cdrom:\\DATA\\SUB\\DEEP.BIN;1"));
    put((uint32_t)bios_cd_get_lbn("\\NOPE"));
    put((uint32_t)bios_cd_read_sector(1, 16, s_buf));
    put(s_buf[0]);
    put((uint32_t)(bios_cd_get_status() & 0x02)); /* the motor is on */

    bios_write(1, "through write\n", 14);
    return (uint32_t)(s_out - out);
}
