/* The memory cards on serial port 0 ("bu00:" in slot 1, "bu10:" in slot 2): 128-byte frames read
 * and written with the card's commands, and the card's file system over them. Block 0 holds the
 * header frame and one directory frame per block 1..15 (allocation state, size, the next block of
 * the file, the name, an XOR checksum); a file is a chain of blocks of 64 frames. The frame
 * exchange runs with interrupts off, so that the pad reads of a vertical blank cannot cut in.
 * Every function here answers 0 or an error number (see kfile.c). */
#include "kernel.h"

#define CTRL_SELECT 0x1003u
#define CTRL_PORT2 0x2000u
#define FRAME 128u
#define BLOCK_FRAMES 64u
#define BLOCK_BYTES (FRAME * BLOCK_FRAMES)
#define BLOCKS 15u
#define NO_NEXT 0xFFFFu

#define ST_FIRST 0x51u
#define ST_MIDDLE 0x52u
#define ST_LAST 0x53u
#define ST_FREE 0xA0u

static uint8_t s_dir[BLOCKS][FRAME];
static uint8_t s_frame[FRAME];

static uint32_t sr_disable(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr & ~1u));
    return sr;
}

static void sr_restore(uint32_t sr) { __asm__ volatile("mtc0 %0, $12" : : "r"(sr)); }

/* Opens an exchange: address, command, the card's two ids and the frame number. */
static int card_begin(uint16_t ctrl, uint8_t command, uint32_t frame) {
    int acked;
    k_sio_setup();
    *(volatile uint16_t *)0xBF80104Au = ctrl;
    k_sio_xfer(ctrl, 0x81, &acked);
    if (!acked) return -1;
    k_sio_xfer(ctrl, command, &acked);
    if (k_sio_xfer(ctrl, 0, &acked) != 0x5A || k_sio_xfer(ctrl, 0, &acked) != 0x5D) return -1;
    k_sio_xfer(ctrl, (uint8_t)(frame >> 8), &acked);
    k_sio_xfer(ctrl, (uint8_t)frame, &acked);
    return 0;
}

static int frame_read(uint32_t port, uint32_t frame, uint8_t *dst) {
    const uint16_t ctrl = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    const uint32_t sr = sr_disable();
    int acked, ok = 0;
    if (card_begin(ctrl, 'R', frame) == 0) {
        uint8_t msb, lsb, sum, check, code;
        k_sio_xfer(ctrl, 0, &acked);
        k_sio_xfer(ctrl, 0, &acked);
        msb = k_sio_xfer(ctrl, 0, &acked);
        lsb = k_sio_xfer(ctrl, 0, &acked);
        sum = msb ^ lsb;
        for (uint32_t i = 0; i < FRAME; ++i) sum ^= dst[i] = k_sio_xfer(ctrl, 0, &acked);
        check = k_sio_xfer(ctrl, 0, &acked);
        code = k_sio_xfer(ctrl, 0, &acked);
        ok = check == sum && code == 'G' && ((uint32_t)msb << 8 | lsb) == frame;
    }
    *(volatile uint16_t *)0xBF80104Au = 0;
    sr_restore(sr);
    return ok ? 0 : -1;
}

static int frame_write(uint32_t port, uint32_t frame, const uint8_t *src) {
    const uint16_t ctrl = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    const uint32_t sr = sr_disable();
    int acked, ok = 0;
    if (card_begin(ctrl, 'W', frame) == 0) {
        uint8_t sum = (uint8_t)(frame >> 8) ^ (uint8_t)frame;
        for (uint32_t i = 0; i < FRAME; ++i) {
            k_sio_xfer(ctrl, src[i], &acked);
            sum ^= src[i];
        }
        k_sio_xfer(ctrl, sum, &acked);
        k_sio_xfer(ctrl, 0, &acked);
        k_sio_xfer(ctrl, 0, &acked);
        ok = k_sio_xfer(ctrl, 0, &acked) == 'G';
    }
    *(volatile uint16_t *)0xBF80104Au = 0;
    sr_restore(sr);
    return ok ? 0 : -1;
}

static void seal(uint8_t *f) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < FRAME - 1; i++) x ^= f[i];
    f[FRAME - 1] = x;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t next_of(const uint8_t *e) { return e[8] | e[9] << 8; }
static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* The card's header and directory; 0x10 when the card does not answer or is not formatted. */
static uint32_t load_dir(uint32_t port) {
    if (frame_read(port, 0, s_frame) != 0 || s_frame[0] != 'M' || s_frame[1] != 'C') return 0x10;
    for (uint32_t b = 0; b < BLOCKS; b++)
        if (frame_read(port, 1 + b, s_dir[b]) != 0) return 0x10;
    return 0;
}

static uint32_t store_entry(uint32_t port, uint32_t b) {
    seal(s_dir[b]);
    return frame_write(port, 1 + b, s_dir[b]) == 0 ? 0 : 0x10;
}

/* Does the card name match the pattern ('?' any one character, a trailing '*' the rest)? */
static int name_matches(const char *pat, const uint8_t *name) {
    uint32_t i = 0;
    for (; pat[i]; i++) {
        if (pat[i] == '*') return 1;
        if (i >= 20 || name[i] == 0) return 0;
        if (pat[i] != '?' && upper(pat[i]) != upper(name[i])) return 0;
    }
    return i >= 20 || name[i] == 0;
}

/* The first block (0..14) of the first file from block from on matching pat, or -1. */
static int find(const char *pat, uint32_t from) {
    for (uint32_t b = from; b < BLOCKS; b++)
        if (s_dir[b][0] == ST_FIRST && name_matches(pat, s_dir[b] + 0x0A)) return (int)b;
    return -1;
}

static int exact(const char *name) {
    for (uint32_t b = 0; b < BLOCKS; b++) {
        uint32_t i = 0;
        if (s_dir[b][0] != ST_FIRST) continue;
        while (i < 20 && name[i] && s_dir[b][0x0A + i] == (uint8_t)name[i]) i++;
        if (name[i] == 0 && (i == 20 || s_dir[b][0x0A + i] == 0)) return (int)b;
    }
    return -1;
}

static int valid_name(const char *name) {
    uint32_t n = 0;
    while (name[n]) {
        if (name[n] == '?' || name[n] == '*' || name[n] == '\\' || name[n] == '/') return 0;
        if (++n > 20) return 0;
    }
    return n > 0;
}

/* Opens (mode bit 9: creates, with mode >> 16 blocks, at least one) the file. */
uint32_t k_card_open(uint32_t port, const char *name, uint32_t mode, uint32_t *first, uint32_t *size) {
    uint32_t e, blocks, chain[BLOCKS], n = 0;
    int b;
    if ((e = load_dir(port)) != 0) return e;
    if (!(mode & 0x200u)) {
        if ((b = find(name, 0)) < 0) return 0x02;
        *first = (uint32_t)b;
        *size = le32(s_dir[b] + 4);
        return 0;
    }
    if (!valid_name(name)) return 0x02;
    if (exact(name) >= 0) return 0x11;
    blocks = mode >> 16 ? mode >> 16 : 1;
    for (uint32_t i = 0; i < BLOCKS && n < blocks; i++)
        if ((s_dir[i][0] & 0xF0u) == 0xA0u) chain[n++] = i;
    if (n < blocks) return 0x1C;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *d = s_dir[chain[i]];
        k_memset(d, 0, FRAME);
        d[0] = i == 0 ? ST_FIRST : i + 1 == n ? ST_LAST : ST_MIDDLE;
        d[8] = i + 1 < n ? (uint8_t)chain[i + 1] : 0xFF;
        d[9] = i + 1 < n ? 0 : 0xFF;
        if (i == 0) {
            put32(d + 4, n * BLOCK_BYTES);
            for (uint32_t k = 0; name[k]; k++) d[0x0A + k] = (uint8_t)name[k];
        }
    }
    /* the later blocks first: a file whose first entry is on the card is whole */
    for (uint32_t i = n; i-- > 0;)
        if ((e = store_entry(port, chain[i])) != 0) return e;
    *first = chain[0];
    *size = n * BLOCK_BYTES;
    return 0;
}

/* The card frame holding byte pos of the file starting at block first. */
static uint32_t frame_of(uint32_t first, uint32_t pos) {
    uint32_t b = first;
    for (uint32_t k = pos / BLOCK_BYTES; k > 0 && b < BLOCKS; k--) b = next_of(s_dir[b]);
    return (b + 1) * BLOCK_FRAMES + (pos % BLOCK_BYTES) / FRAME;
}

/* n bytes (whole frames) at pos of the file, to (write 0) or from (write 1) buf. */
uint32_t k_card_transfer(uint32_t port, uint32_t first, uint32_t pos, uint8_t *buf, uint32_t n, int write) {
    uint32_t e;
    if ((e = load_dir(port)) != 0) return e;
    for (uint32_t done = 0; done < n; done += FRAME) {
        const uint32_t frame = frame_of(first, pos + done);
        uint8_t *p = buf + done;
        int r;
        if (write) {
            k_memcpy(s_frame, p, FRAME);
            r = frame_write(port, frame, s_frame);
        } else {
            r = frame_read(port, frame, s_frame);
            k_memcpy(p, s_frame, FRAME);
        }
        if (r != 0) return 0x10;
    }
    return 0;
}

/* The next file from *block on matching pat: its name (up to 20 characters and the 0: name
 * needs 21 bytes), size and first block. */
uint32_t k_card_next(uint32_t port, const char *pat, uint32_t *block, char *name, uint32_t *size) {
    int b;
    if (*block == 0 && load_dir(port) != 0) return 0x10;
    if ((b = find(pat, *block)) < 0) return 0x02;
    k_memcpy(name, s_dir[b] + 0x0A, 20);
    name[20] = 0;
    *size = le32(s_dir[b] + 4);
    *block = (uint32_t)b + 1;
    return 0;
}

uint32_t k_card_erase(uint32_t port, const char *name) {
    uint32_t e, b;
    int first;
    if ((e = load_dir(port)) != 0) return e;
    if ((first = find(name, 0)) < 0) return 0x02;
    b = (uint32_t)first;
    for (uint32_t k = 0; k < BLOCKS && b < BLOCKS; k++) {
        const uint32_t next = next_of(s_dir[b]);
        s_dir[b][0] = (uint8_t)(s_dir[b][0] + 0x50u); /* 51h..53h become the deleted A1h..A3h */
        if ((e = store_entry(port, b)) != 0) return e;
        b = next;
    }
    return 0;
}

uint32_t k_card_rename(uint32_t port, const char *from, const char *to) {
    uint32_t e;
    int b;
    if ((e = load_dir(port)) != 0) return e;
    if ((b = find(from, 0)) < 0) return 0x02;
    if (!valid_name(to)) return 0x02;
    if (exact(to) >= 0) return 0x11;
    k_memset(s_dir[b] + 0x0A, 0, 21);
    for (uint32_t k = 0; to[k]; k++) s_dir[b][0x0A + k] = (uint8_t)to[k];
    return store_entry(port, (uint32_t)b);
}

/* An empty card: the header, every block free, no broken frames, the write-test frame. */
uint32_t k_card_format(uint32_t port) {
    k_memset(s_frame, 0, FRAME);
    s_frame[0] = 'M';
    s_frame[1] = 'C';
    seal(s_frame);
    if (frame_write(port, 0, s_frame) != 0 || frame_write(port, 63, s_frame) != 0) return 0x10;
    for (uint32_t b = 0; b < BLOCKS; b++) {
        k_memset(s_dir[b], 0, FRAME);
        s_dir[b][0] = ST_FREE;
        s_dir[b][8] = s_dir[b][9] = 0xFF;
        if (store_entry(port, b) != 0) return 0x10;
    }
    for (uint32_t f = 16; f < 36; f++) {
        k_memset(s_frame, 0, FRAME);
        put32(s_frame, 0xFFFFFFFFu);
        seal(s_frame);
        if (frame_write(port, f, s_frame) != 0) return 0x10;
    }
    return 0;
}

/* The lower-level card calls. They run at once (the frame exchange is synchronous) and then
 * deliver their completion event, so a program that waits for the event finds it ready:
 * _card_read/_card_write deliver class F0000011h, _card_info/_card_load class F4000001h, with
 * spec 4 (done), 100h (no card answered) or 2000h/8000h (not formatted, or a bad frame). */
#define EV_CARD_HW 0xF0000011u
#define EV_CARD_SW 0xF4000001u
#define EV_IO_DONE 0x0004u
#define EV_TIMEOUT 0x0100u
#define EV_NEW_DEVICE 0x2000u
#define EV_ERROR 0x8000u
#define CARD_READY 0x01u
#define CARD_TIMEOUT 0x11u
#define CARD_ERROR 0x21u

static uint32_t s_status[2] = {CARD_READY, CARD_READY};

/* Does a card answer in this port at all? */
static int card_answers(uint32_t port) {
    const uint16_t ctrl = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    const uint32_t sr = sr_disable();
    int acked;
    k_sio_setup();
    *(volatile uint16_t *)0xBF80104Au = ctrl;
    k_sio_xfer(ctrl, 0x81, &acked);
    *(volatile uint16_t *)0xBF80104Au = 0;
    sr_restore(sr);
    return acked;
}

static uint32_t finish(uint32_t slot, uint32_t class_, int ok, int answered) {
    s_status[slot] = ok ? CARD_READY : answered ? CARD_ERROR : CARD_TIMEOUT;
    k_deliver_event(class_, ok ? EV_IO_DONE : answered ? EV_ERROR : EV_TIMEOUT);
    return 1;
}

/* B(4Fh), B(4Eh): one frame (0..3FFh) of the card at port (00h slot 1, 10h slot 2); 1, or 0
 * for a bad port or frame. */
static int card_io(uint32_t port, uint32_t frame, uint8_t *buf, int write) {
    const uint32_t slot = port >> 4;
    int ok;
    if ((port & 0x0Fu) || slot > 1 || frame > 0x3FFu) return 0;
    ok = write ? frame_write(slot, frame, buf) == 0 : frame_read(slot, frame, buf) == 0;
    finish(slot, EV_CARD_HW, ok, ok || card_answers(slot));
    return 1;
}

int k_card_read(uint32_t port, uint32_t frame, uint8_t *dst) { return card_io(port, frame, dst, 0); }
int k_card_write(uint32_t port, uint32_t frame, uint8_t *src) { return card_io(port, frame, src, 1); }

/* A(ABh) _card_info: is a formatted card there; A(ACh) _card_load: its directory read. */
static int card_check(uint32_t port, int directory) {
    const uint32_t slot = port >> 4;
    int ok;
    if ((port & 0x0Fu) || slot > 1) return 0;
    ok = directory ? load_dir(slot) == 0 : frame_read(slot, 0, s_frame) == 0 && s_frame[0] == 'M' && s_frame[1] == 'C';
    if (!ok && card_answers(slot)) {
        s_status[slot] = CARD_ERROR;
        k_deliver_event(EV_CARD_SW, EV_NEW_DEVICE);
        return 1;
    }
    return (int)finish(slot, EV_CARD_SW, ok, 0);
}

int k_card_info(uint32_t port) { return card_check(port, 0); }
int k_card_load(uint32_t port) { return card_check(port, 1); }

/* B(5Ch), B(5Dh): the last lower-level call's status in slot (0 or 1); nothing is ever busy. */
uint32_t k_card_status(uint32_t slot) { return slot < 2 ? s_status[slot] : CARD_ERROR; }
