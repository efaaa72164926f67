/* The system services of services.h on the BIOS: the file functions on "cdrom:" and "bu00:",
 * InitPad/StartPad, InitCard/StartCard and a vertical-blank event of root counter 3. */
#include <string.h>

#include "psx/kernel.h"
#include "services.h"

#define PAD_BUFFER 0x22u
#define CARD_DEVICE "bu00:"
#define FRAME 128u
#define DATA_FRAME 2u /* after the title and the one icon frame */
/* That is 62 frames of 128, or 7936 bytes: one card block less its title and icon frames. */
#define DATA_MAX ((64u - DATA_FRAME) * FRAME)

static uint8_t s_pad[2][PAD_BUFFER];
static uint32_t s_vblank;
/* Staging buffer for one whole block (8192 bytes), shared by card reads and writes, so each call
   overwrites what the last one left. */
static uint8_t s_card[DATA_FRAME * FRAME + DATA_MAX];

/* Must run before svc_vsync and svc_pad, which use the event and the pad buffer set up here. The
   event and both drivers are set up inside one critical section, so no interrupt sees them half
   ready. */
void svc_init(void) {
    bios_enter_critical_section();
    s_vblank = bios_open_event(BIOS_RCNT_CLASS(3), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    bios_enable_event(s_vblank);
    bios_init_pad(s_pad[0], PAD_BUFFER, s_pad[1], PAD_BUFFER);
    bios_init_card(1);
    bios_start_card();
    bios_start_pad();
    bios_exit_critical_section();
}

void svc_vsync(void) { bios_wait_event(s_vblank); }

/* Status 0 and a digital, analog or mouse id: the button halfword follows, active low. */
uint16_t svc_pad(void) {
    const uint8_t *b = s_pad[0];
    /* A nonzero status or an id with high nibble 0 or F reads as no buttons held. With a valid id,
       bytes FF BF give ~0xBFFF = 0x4000. */
    if (b[0] != 0 || (b[1] & 0xF0u) == 0 || (b[1] & 0xF0u) == 0xF0u) return 0;
    return (uint16_t) ~(b[2] | b[3] << 8);
}

/* "<device>" then name, and ";1" on the disc. */
static const char *path_of(char *out, const char *device, const char *name) {
    /* The caller's buffer must hold device, name, suffix and terminator; the first letter of the
       device alone decides the suffix. With "cdrom:\" and 48 bytes, a name may have 38 characters. */
    char *p = out;
    for (const char *s = device; *s;) *p++ = *s++;
    for (const char *s = name; *s;) *p++ = *s++;
    if (device[0] == 'c') {
        *p++ = ';';
        *p++ = '1';
    }
    *p = 0;
    return out;
}

int svc_file_find(const char *name, uint32_t *lba, uint32_t *size) {
    char path[48];
    const int fd = bios_open(path_of(path, "cdrom:\\", name), 1);
    if (fd < 0) return -1;
    const int end = bios_lseek(fd, 0, 2);
    bios_close(fd);
    const int sector = bios_cd_get_lbn(path);
    if (end < 0 || sector < 0) return -1;
    *lba = (uint32_t)sector;
    *size = (uint32_t)end;
    return 0;
}

int svc_file_load(const char *name, void *dst, uint32_t max) {
    char path[48];
    const int fd = bios_open(path_of(path, "cdrom:\\", name), 1);
    if (fd < 0) return -1;
    const int size = bios_lseek(fd, 0, 2);
    int got = -1;
    /* A file larger than max is refused before anything is written to dst, and an empty one
       succeeds without a read. */
    if (size >= 0 && (uint32_t)size <= max && bios_lseek(fd, 0, 0) == 0)
        got = size == 0 ? 0 : bios_read(fd, dst, size);
    bios_close(fd);
    return got == size ? size : -1;
}

/* Rounds up to whole card frames: 8 gives 128, 128 stays 128, 0 stays 0. */
static uint32_t whole_frames(uint32_t bytes) { return (bytes + FRAME - 1) / FRAME * FRAME; }

int svc_card_read(const char *name, void *dst, uint32_t size) {
    char path[32];
    if (size > DATA_MAX) return -1;
    const int fd = bios_open(path_of(path, CARD_DEVICE, name), 1);
    if (fd < 0) return -1;
    const int32_t n = (int32_t)whole_frames(size);
    /* Reads through s_card because the rounded count can exceed dst: 8 bytes asked for still fetch
       128. */
    const int ok = bios_lseek(fd, DATA_FRAME * FRAME, 0) >= 0 && bios_read(fd, s_card, n) == n;
    bios_close(fd);
    if (!ok) return -1;
    memcpy(dst, s_card, size);
    return 0;
}

/* A 16x16 icon: a ring in colour 1 on colour 0. */
static void icon(uint8_t *f) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2) {
            uint8_t b = 0;
            for (int h = 0; h < 2; ++h) {
                /* Doubled coordinates put the centre between pixels 7 and 8. On row 7, pixel 1
                   gives 169 + 1 = 170 and is drawn, while pixel 3 gives 82 and is not. */
                const int dx = 2 * (x + h) - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
                if (d > 100 && d < 200) b |= (uint8_t)(1u << (4 * h));
            }
            f[y * 8 + x / 2] = b;
        }
}

int svc_card_write(const char *name, const char *title, const void *src, uint32_t size) {
    char path[32];
    if (size > DATA_MAX) return -1;
    /* Clears what an earlier call left, so unused title bytes and the tail of the last data frame
       go out as zeros. */
    memset(s_card, 0, sizeof s_card);
    uint8_t *f = s_card;
    f[0] = 'S';
    f[1] = 'C';
    f[2] = 0x11; /* one icon frame */
    f[3] = 1;    /* one block */
    for (int i = 0; title[i] && i < 64; ++i) f[4 + i] = (uint8_t)title[i];
    f[0x60] = 0x00;
    f[0x61] = 0x80; /* colour 0: black */
    f[0x62] = 0xFF;
    f[0x63] = 0x7F; /* colour 1: white */
    icon(s_card + FRAME);
    memcpy(s_card + DATA_FRAME * FRAME, src, size);

    path_of(path, CARD_DEVICE, name);
    int fd = bios_open(path, 2);
    /* Creates the file only when it cannot be opened for writing, so an existing one is
       overwritten in place. */
    if (fd < 0) fd = bios_open(path, BIOS_O_CREATE(1));
    if (fd < 0) return -1;
    /* Title, icon and data go out in one write: 8 data bytes make 256 + 128 = 384. */
    const int32_t n = (int32_t)(DATA_FRAME * FRAME + whole_frames(size));
    const int wrote = bios_write(fd, s_card, n);
    bios_close(fd);
    return wrote == n ? 0 : -1;
}
