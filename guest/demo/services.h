/* What the demo asks of the system that a BIOS serves to a game: whole files from the disc, and
 * files on the memory card in slot 1. services_direct.c serves them with the demo's own drivers;
 * a build on the BIOS's file functions ("cdrom:" and "bu00:") replaces that one file. */
#ifndef DEMO_SERVICES_H
#define DEMO_SERVICES_H

#include <stdint.h>

/* Reads the whole file name (root directory of the disc, no version) into dst, at most max
 * bytes; returns its size, or -1 when it is missing, larger than max, or unreadable. */
int svc_file_load(const char *name, void *dst, uint32_t max);

/* Reads the first size bytes (at most 62 x 128) of the card file name into dst: 0, or -1 when
 * there is no card or no such file. */
int svc_card_read(const char *name, void *dst, uint32_t size);

/* Writes a one-block card file name with the title and data (at most 62 x 128 bytes), replacing
 * a file of that name: 0, or -1 when there is no card, no free block or a write fails. */
int svc_card_write(const char *name, const char *title, const void *src, uint32_t size);

#endif
