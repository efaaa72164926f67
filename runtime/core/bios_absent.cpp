// Stand-in for the BIOS back-end registry until it is built: no back end is active.
#include "core/bios.h"

PsxBiosImage psx_bios_image;
