/* The file functions: handles (FCBs) over the devices, and the "cdrom:" device on the disc's
 * ISO 9660 volume. A name is "device:path"; "cdrom:" (the port number after "cdrom" is ignored)
 * takes a path of folders separated by '\' (or '/') from the root, compared without case and
 * without the ";1" version, where '?' stands for any one character and a trailing '*' for the
 * rest of a name. Handles 0 and 1 are the TTY; files get 2..15.
 *
 * A failing function answers -1 (open, read, lseek, close) or 0 (firstfile, nextfile) and leaves
 * the reason for _get_errno and, on the handle, for _get_error. Reads from the disc start at a
 * sector boundary and stop at the end of the file.
 *
 * A card file opened with mode bit 15 is asynchronous: read and write answer the bytes they will
 * move once their arguments are good, and the end comes as an event of the handle's own class
 * (the handle number): spec 4 done, 8000h failed (the reason then on the handle). The frames move
 * before the call returns, so the event is ready when the program first looks. */
#include "kernel.h"

#define FCB_COUNT 16u
#define FIRST_FILE_FD 2u
#define SECTOR 2048u
#define PATH_MAX_DEPTH 8
#define REC_MAX 256u
#define DIR_MAX 0x400000u /* no disc's directory is larger; one that claims more is not walked */
#define O_ASYNC 0x8000u
#define EV_FILE_DONE 0x0004u
#define EV_FILE_ERROR 0x8000u

enum { DEV_NONE, DEV_TTY, DEV_CDROM, DEV_CARD, DEV_BAD_PORT };

struct fcb {
    uint32_t device; /* DEV_NONE: free */
    uint32_t pos, size, lba, error; /* lba: the first sector, or on a card the first block */
    uint32_t port;
    uint32_t async; /* a card file opened with O_ASYNC */
};

/* What firstfile found its matches in, for nextfile. */
struct search {
    uint32_t active, device, port, lba, size, off;
    char pattern[24];
};

static struct fcb s_fcb[FCB_COUNT];
static uint32_t s_errno;
static struct search s_search;
static uint8_t s_dir[SECTOR];
static uint32_t s_dir_lba = 0xFFFFFFFFu;
static uint32_t s_root_lba, s_root_size;
static char s_cwd[64]; /* cd's folder on the disc, from the root, ending in '\'; "" the root */

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

static int fail(uint32_t code) {
    s_errno = code;
    return -1;
}

/* The device of name, the path after its colon and (cards) the port: "cdrom:" ("cdromN:"),
 * "bu00:" and "bu10:". */
static uint32_t device_of(const char *name, const char **path, uint32_t *port) {
    static const char cdrom[] = "cdrom";
    uint32_t i = 0;
    if (name == 0) return DEV_NONE;
    if (upper(name[0]) == 'B' && upper(name[1]) == 'U' && name[2] >= '0' && name[2] <= '9' && name[3] >= '0' &&
        name[3] <= '9' && name[4] == ':') {
        *path = name + 5;
        *port = (uint32_t)(name[2] - '0');
        return *port < 2 && name[3] == '0' ? DEV_CARD : DEV_BAD_PORT;
    }
    while (cdrom[i] && upper(name[i]) == upper(cdrom[i])) i++;
    if (cdrom[i] != 0) return DEV_NONE;
    while (name[i] >= '0' && name[i] <= '9') i++;
    if (name[i] != ':') return DEV_NONE;
    *path = name + i + 1;
    return DEV_CDROM;
}

static int device_fail(uint32_t device) { return fail(device == DEV_BAD_PORT ? 0x06 : 0x13); }

/* Does the name of n bytes (up to its ";") match the pattern component of m bytes? */
static int name_matches(const char *pat, uint32_t m, const uint8_t *name, uint32_t n) {
    uint32_t i = 0;
    for (uint32_t k = 0; k < n; k++)
        if (name[k] == ';') n = k;
    for (uint32_t k = 0; k < m; k++)
        if (pat[k] == ';') m = k;
    for (; i < m; i++) {
        if (pat[i] == '*') return 1;
        if (i >= n) return 0;
        if (pat[i] != '?' && upper(pat[i]) != upper(name[i])) return 0;
    }
    return i == n;
}

static int load_dir_sector(uint32_t lba) {
    if (lba == s_dir_lba) return 0;
    s_dir_lba = 0xFFFFFFFFu;
    if (k_cd_read(lba, SECTOR, s_dir) != 0) return -1;
    s_dir_lba = lba;
    return 0;
}

static int load_root(void) {
    if (s_root_lba) return 0;
    if (load_dir_sector(16) != 0) return -1;
    if (s_dir[0] != 1 || s_dir[1] != 'C' || s_dir[2] != 'D' || s_dir[3] != '0' || s_dir[4] != '0' || s_dir[5] != '1')
        return -1;
    s_root_lba = le32(s_dir + 156 + 2);
    s_root_size = le32(s_dir + 156 + 10);
    return 0;
}

/* The next record of the directory at (lba, size) from *off that matches the pattern component,
 * its offset left in *off: 1 found (record copied to rec), 0 none, -1 the disc failed (a directory
 * larger than DIR_MAX counts as a failed disc). The "." and ".." records never match. */
static int dir_next(uint32_t lba, uint32_t size, uint32_t *off, const char *pat, uint32_t m, uint8_t rec[REC_MAX]) {
    if (size > DIR_MAX) return -1;
    while (*off < size) {
        const uint32_t sector = lba + *off / SECTOR, in = *off % SECTOR;
        const uint8_t *r;
        if (load_dir_sector(sector) != 0) return -1;
        r = s_dir + in;
        if (r[0] == 0 || in + r[0] > SECTOR) { /* the rest of this sector is padding */
            *off = (*off / SECTOR + 1) * SECTOR;
            continue;
        }
        if (!(r[32] == 1 && r[33] <= 1) && name_matches(pat, m, r + 33, r[32])) {
            k_memcpy(rec, r, r[0]);
            return 1;
        }
        *off += r[0];
    }
    return 0;
}

static uint32_t component_length(const char *p) {
    uint32_t n = 0;
    while (p[n] && p[n] != '\\' && p[n] != '/') n++;
    return n;
}

/* From the folder at (*lba, *size) down the path's folders to its last component: 0, or an
 * error number. */
static uint32_t walk(const char *path, uint32_t *lba, uint32_t *size, const char **last) {
    uint8_t rec[REC_MAX];
    for (int depth = 0;; depth++) {
        uint32_t n, off = 0;
        int found;
        while (*path == '\\' || *path == '/') path++;
        n = component_length(path);
        if (path[n] == 0) {
            *last = path;
            return 0;
        }
        if (depth == PATH_MAX_DEPTH) return 0x02;
        found = dir_next(*lba, *size, &off, path, n, rec);
        if (found < 0) return 0x10;
        if (found == 0 || !(rec[25] & 2)) return 0x02;
        *lba = le32(rec + 2);
        *size = le32(rec + 10);
        path += n;
    }
}

/* The folder holding the path's last component, and that component: from the root when the path
 * starts with a separator, else from cd's folder. 0, or an error number. */
static uint32_t resolve_dir(const char *path, uint32_t *lba, uint32_t *size, const char **last) {
    const char *rest;
    uint32_t e;
    if (load_root() != 0) return 0x10;
    *lba = s_root_lba;
    *size = s_root_size;
    if (*path != '\\' && *path != '/' && s_cwd[0] && (e = walk(s_cwd, lba, size, &rest)) != 0) return e;
    return walk(path, lba, size, last);
}

/* The file's record on the disc: 0, or an error number. */
static uint32_t cd_find(const char *path, uint8_t rec[REC_MAX]) {
    uint32_t lba, size, off = 0, e;
    const char *last;
    int found;
    if ((e = resolve_dir(path, &lba, &size, &last)) != 0) return e;
    if (*last == 0) return 0x02;
    found = dir_next(lba, size, &off, last, component_length(last), rec);
    if (found < 0) return 0x10;
    return found && !(rec[25] & 2) ? 0 : 0x02;
}

static struct fcb *fcb_of(int fd) {
    if (fd < 0 || (uint32_t)fd >= FCB_COUNT || s_fcb[fd].device == DEV_NONE) return 0;
    return &s_fcb[fd];
}

int k_open(const char *name, uint32_t mode) {
    const char *path = 0;
    uint8_t rec[REC_MAX];
    uint32_t e, fd, port = 0, first = 0, size = 0;
    const uint32_t device = device_of(name, &path, &port);
    if (device != DEV_CDROM && device != DEV_CARD) return device_fail(device);
    for (fd = FIRST_FILE_FD; fd < FCB_COUNT && s_fcb[fd].device != DEV_NONE; fd++) {
    }
    if (fd == FCB_COUNT) return fail(0x18);
    if (device == DEV_CARD) {
        if ((e = k_card_open(port, path, mode, &first, &size)) != 0) return fail(e);
    } else {
        if ((e = cd_find(path, rec)) != 0) return fail(e);
        first = le32(rec + 2);
        size = le32(rec + 10);
    }
    s_fcb[fd].device = device;
    s_fcb[fd].port = port;
    s_fcb[fd].pos = 0;
    s_fcb[fd].lba = first;
    s_fcb[fd].size = size;
    s_fcb[fd].error = 0;
    s_fcb[fd].async = device == DEV_CARD && (mode & O_ASYNC) != 0;
    return (int)fd;
}

static int fcb_fail(struct fcb *f, uint32_t code) {
    f->error = code;
    return fail(code);
}

int k_lseek(int fd, int32_t offset, uint32_t whence) {
    struct fcb *f = fcb_of(fd);
    int64_t to;
    if (f == 0 || f->device == DEV_TTY) return fail(0x09);
    if (whence == 0) to = offset;
    else if (whence == 1) to = (int64_t)f->pos + offset;
    else if (whence == 2) to = (int64_t)f->size + offset;
    else return fcb_fail(f, 0x16);
    if (to < 0 || to > 0x7FFFFFFF) return fcb_fail(f, 0x16);
    f->pos = (uint32_t)to;
    return (int)f->pos;
}

/* A card file moves in whole 128-byte frames from a frame boundary. */
static int card_transfer(struct fcb *f, void *buf, int32_t length, int write) {
    uint32_t n, e;
    if (length <= 0 || (length & 127) || (f->pos & 127) || f->pos >= f->size) return fcb_fail(f, 0x16);
    n = f->size - f->pos < (uint32_t)length ? f->size - f->pos : (uint32_t)length;
    e = k_card_transfer(f->port, f->lba, f->pos, buf, n, write);
    if (f->async) {
        if (e) fcb_fail(f, e);
        else f->pos += n;
        k_deliver_event((uint32_t)(f - s_fcb), e ? EV_FILE_ERROR : EV_FILE_DONE);
        return (int)n;
    }
    if (e) return fcb_fail(f, e);
    f->pos += n;
    return (int)n;
}

int k_read(int fd, void *dst, int32_t length) {
    struct fcb *f = fcb_of(fd);
    uint32_t n;
    if (f == 0 || f->device == DEV_TTY) return fail(0x09);
    if (f->device == DEV_CARD) return card_transfer(f, dst, length, 0);
    if (length <= 0 || f->pos >= f->size || f->pos % SECTOR) return fcb_fail(f, 0x16);
    n = f->size - f->pos < (uint32_t)length ? f->size - f->pos : (uint32_t)length;
    if (k_cd_read(f->lba + f->pos / SECTOR, n, dst) != 0) return fcb_fail(f, 0x10);
    f->pos += n;
    return (int)n;
}

/* To the TTY, each byte; to a card file, whole frames; a file on the disc takes nothing. */
int k_write(int fd, const void *src, int32_t length) {
    struct fcb *f = fcb_of(fd);
    if (f == 0) return fail(0x09);
    if (f->device == DEV_CARD) return card_transfer(f, (void *)(uintptr_t)src, length, 1);
    if (f->device != DEV_TTY) return 0;
    for (int32_t i = 0; i < length; i++) k_putchar(((const uint8_t *)src)[i]);
    return length < 0 ? 0 : length;
}

int k_close(int fd) {
    struct fcb *f = fcb_of(fd);
    if (f == 0 || f->device == DEV_TTY) return fail(0x09);
    f->device = DEV_NONE;
    return fd;
}

uint32_t k_get_errno(void) { return s_errno; }

uint32_t k_get_error(int fd) {
    struct fcb *f = fcb_of(fd);
    return f ? f->error : 0xFFFFFFFFu;
}

/* The direntry of firstfile and nextfile. */
struct direntry {
    char name[20];
    uint32_t attr, size, next, lba, reserved;
};

static struct direntry *search_next(struct direntry *d) {
    uint8_t rec[REC_MAX];
    uint32_t n, i;
    if (s_search.active && s_search.device == DEV_CARD) {
        if (k_card_next(s_search.port, s_search.pattern, &s_search.off, d->name, &d->size) != 0) {
            s_search.active = 0;
            return 0;
        }
        d->attr = 0x50;
        d->next = 0;
        d->lba = s_search.off; /* the first block, 1..15 */
        d->reserved = 0;
        return d;
    }
    const int found = s_search.active
                          ? dir_next(s_search.lba, s_search.size, &s_search.off, s_search.pattern,
                                     k_strlen(s_search.pattern), rec)
                          : 0;
    if (found <= 0) {
        s_search.active = 0;
        return 0;
    }
    s_search.off += rec[0];
    n = rec[32];
    for (i = 0; i < n && i < sizeof d->name - 1 && rec[33 + i] != ';'; i++) d->name[i] = (char)rec[33 + i];
    d->name[i] = 0;
    d->attr = 0;
    d->size = le32(rec + 10);
    d->next = 0;
    d->lba = le32(rec + 2);
    d->reserved = 0;
    return d;
}

/* B(42h): the first entry matching the name ("*" alone, or an empty last component: every one). */
struct direntry *k_firstfile(const char *name, struct direntry *d) {
    const char *path = 0, *last;
    uint32_t n;
    s_search.active = 0;
    if (d == 0) return 0;
    s_search.device = device_of(name, &path, &s_search.port);
    if (s_search.device == DEV_CARD) {
        n = k_strlen(path);
        if (n >= sizeof s_search.pattern) return 0;
        k_memcpy(s_search.pattern, n ? path : "*", n ? n + 1 : 2);
        s_search.off = 0;
        s_search.active = 1;
        return search_next(d);
    }
    if (s_search.device != DEV_CDROM) return 0;
    if (resolve_dir(path, &s_search.lba, &s_search.size, &last) != 0) return 0;
    n = component_length(last);
    if (n >= sizeof s_search.pattern) return 0;
    if (n == 0) s_search.pattern[n++] = '*';
    else k_memcpy(s_search.pattern, last, n);
    s_search.pattern[n] = 0;
    s_search.off = 0;
    s_search.active = 1;
    return search_next(d);
}

struct direntry *k_nextfile(struct direntry *d) { return d ? search_next(d) : 0; }

/* A(A4h): the first sector of a file on the disc ("cdrom:" may be left out), or -1. */
int k_cd_get_lbn(const char *name) {
    const char *path = name;
    uint8_t rec[REC_MAX];
    uint32_t port;
    if (name == 0) return -1;
    device_of(name, &path, &port);
    return cd_find(path, rec) == 0 ? (int)le32(rec + 2) : -1;
}

/* B(45h) erase, B(44h) rename, B(41h) format: on a card only; 1, or 0 with the error number. */
static int card_result(uint32_t e) {
    if (e == 0) return 1;
    s_errno = e;
    return 0;
}

static uint32_t card_device(const char *name, const char **path, uint32_t *port) {
    const uint32_t device = device_of(name, path, port);
    if (device == DEV_CARD) return 0;
    return device == DEV_BAD_PORT ? 0x06 : 0x13;
}

int k_erase(const char *name) {
    const char *path;
    uint32_t port, e;
    if ((e = card_device(name, &path, &port)) != 0) return card_result(e);
    return card_result(k_card_erase(port, path));
}

int k_rename(const char *from, const char *to) {
    const char *p1, *p2;
    uint32_t port1, port2, e;
    if ((e = card_device(from, &p1, &port1)) != 0 || (e = card_device(to, &p2, &port2)) != 0) return card_result(e);
    if (port1 != port2) return card_result(0x12);
    return card_result(k_card_rename(port1, p1, p2));
}

int k_format(const char *name) {
    const char *path;
    uint32_t port, e;
    if ((e = card_device(name, &path, &port)) != 0) return card_result(e);
    return card_result(k_card_format(port));
}

/* B(46h): the deleted card file of that name back; 1, or 0 with the error number. */
int k_undelete(const char *name) {
    const char *path;
    uint32_t port, e;
    if ((e = card_device(name, &path, &port)) != 0) return card_result(e);
    return card_result(k_card_undelete(port, path));
}

/* B(40h): the folder later names on "cdrom:" start from when they do not start with '\'. As on
 * the console the folder is not looked for here: a name under a missing one is not found. 1, or
 * 0 (another device, or a path too long). */
int k_cd(const char *name) {
    const char *path = 0;
    uint32_t port, n;
    const uint32_t device = device_of(name, &path, &port);
    if (device != DEV_CDROM) {
        device_fail(device);
        return 0;
    }
    while (*path == '\\' || *path == '/') path++;
    n = k_strlen(path);
    if (n + 2 > sizeof s_cwd) {
        fail(0x16);
        return 0;
    }
    k_memcpy(s_cwd, path, n);
    if (n && path[n - 1] != '\\' && path[n - 1] != '/') s_cwd[n++] = '\\';
    s_cwd[n] = 0;
    return 1;
}

/* B(59h): 1 for a device there is ("cdrom:", "bu00:", "bu10:"), else 0 with the error number. */
int k_testdevice(const char *name) {
    const char *path;
    uint32_t port;
    const uint32_t device = device_of(name, &path, &port);
    if (device == DEV_CDROM || device == DEV_CARD) return 1;
    device_fail(device);
    return 0;
}

/* A(08h): one byte through read, sign-extended as on the console; the TTY's from its input. */
int k_getc(int fd) {
    int8_t c;
    struct fcb *f = fcb_of(fd);
    if (f && f->device == DEV_TTY) return k_getchar();
    return k_read(fd, &c, 1) == 1 ? c : -1;
}

/* A(09h): one byte through write (the handle comes second). */
int k_putc(int c, int fd) {
    const uint8_t b = (uint8_t)c;
    return k_write(fd, &b, 1);
}

/* B(4Ah) InitCard, B(4Bh) StartCard, B(4Ch) StopCard: the card functions work synchronously on
 * the port, so there is nothing to start. */
int k_init_card(uint32_t pad_enable) {
    (void)pad_enable;
    k_sio_setup();
    return 1;
}

/* The disc's volume is read again at the next use (a new disc, or CdInit). */
void k_file_forget_disc(void) {
    s_root_lba = 0;
    s_dir_lba = 0xFFFFFFFFu;
    s_search.active = 0;
}

void k_file_init(void) {
    k_memset(s_fcb, 0, sizeof s_fcb);
    s_cwd[0] = 0;
    s_fcb[0].device = DEV_TTY;
    s_fcb[1].device = DEV_TTY;
    s_errno = 0;
    k_file_forget_disc();
}

/* A(41h): the EXE's header words 10h..4Bh into h; 1, or 0 when the file is no PS-X EXE. */
static int load_header(const char *name, struct exec_header *h, int *fd_out) {
    static uint8_t header[SECTOR];
    static const char magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    const int fd = k_open(name, 1);
    if (fd < 0) return 0;
    if (k_read(fd, header, SECTOR) != (int)SECTOR || k_memcmp(header, magic, 8) != 0) {
        k_close(fd);
        return 0;
    }
    k_memcpy(h, header + 0x10, 0x3C);
    *fd_out = fd;
    return 1;
}

int k_load_test(const char *name, struct exec_header *h) {
    int fd;
    if (!load_header(name, h, &fd)) return 0;
    k_close(fd);
    return 1;
}

/* A(42h): the header into h and the body to its address; 1, or 0. */
int k_load(const char *name, struct exec_header *h) {
    int fd, ok;
    if (!load_header(name, h, &fd)) return 0;
    ok = h->t_size == 0 || k_read(fd, (void *)(uintptr_t)h->t_addr, (int32_t)h->t_size) == (int)h->t_size;
    k_close(fd);
    k_a0_defaults[0x44](); /* FlushCache, in the ROM: out of a jal's reach */
    return ok;
}

/* A(51h): loads and runs the file on the given stack. It does not come back: a file that cannot
 * be loaded, or that returns, stops the machine with a line saying which. */
void k_load_exec(const char *name, uint32_t stackbase, uint32_t stackoffset) {
    struct exec_header h;
    if (!k_load(name, &h)) {
        k_printf("LoadExec: cannot load %s\n", name ? name : "(null)");
    } else {
        h.s_addr = stackbase;
        h.s_size = stackoffset;
        k_exec(&h, 1, 0);
        k_printf("LoadExec: %s returned\n", name);
    }
    kern_system_error('B', 0x38C);
}

/* A(54h), A(71h), A(95h): the drive reset and the disc's volume read anew; 1, or 0 without a
 * drive that answers. */
int k_cd_init_all(void) {
    k_file_forget_disc();
    return k_cd_init();
}
