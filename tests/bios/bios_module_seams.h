// Seams of the native BIOS modules for tests: the program never calls them.
#ifndef PSX_TESTS_BIOS_MODULE_SEAMS_H
#define PSX_TESTS_BIOS_MODULE_SEAMS_H

#include "core/bios.h"

extern "C" {
// Replaces the known-image table for the process; null restores the built-in one.
void psx_bios_module_set_known_images_for_test(const PsxBiosKnownImage *rows, u32 count);
// One line of a builder's output, as the build hands it to the progress reporter.
void psx_bios_module_report_line_for_test(const char *line);
}

#endif
