/* What the demo asks of the system, served by the BIOS as a game would use it: whole files from
 * the disc through the file functions on "cdrom:", the pad through the buffers InitPad names, the
 * vertical blank as a root-counter event, and a file on the memory card in slot 1 through the
 * file functions on "bu00:" (services.c). */
#ifndef DEMO_SERVICES_H
#define DEMO_SERVICES_H

#include <stdint.h>

/* The pads' buffers filled, the card functions and the vertical-blank event set up, and
 * interrupts on. */
void svc_init(void);

/* Waits for the next vertical blank. */
void svc_vsync(void);

/* Pressed buttons of the pad in port 1, active high; 0 without a pad. */
uint16_t svc_pad(void);

/* The first sector and the size of the file name on the disc (root directory, no version): 0,
 * or -1 when it is missing. */
int svc_file_find(const char *name, uint32_t *lba, uint32_t *size);

/* Reads the whole file name into dst, at most max bytes; returns its size, or -1 when it is
 * missing, larger than max, or unreadable. */
int svc_file_load(const char *name, void *dst, uint32_t max);

/* Reads size bytes (at most 62 x 128) of the card file name's data into dst: 0, or -1 when there
 * is no card or no such file. */
int svc_card_read(const char *name, void *dst, uint32_t size);

/* Writes the one-block card file name with the title and data (at most 62 x 128 bytes), over a
 * file of that name or as a new one: 0, or -1 when there is no card, no free block or a write
 * fails. */
int svc_card_write(const char *name, const char *title, const void *src, uint32_t size);

#endif
