/* The host side of booting one guest program on the built-in BIOS: ROM, CPU context, back end,
 * reference text image and text bounds, as the host shell prepares them before the scheduler. */
#ifndef PSX_RUNGUEST_GUEST_HOST_H
#define PSX_RUNGUEST_GUEST_HOST_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Loads the ROM (memory_init exits on a bad file), prepares ctx at the reset vector, activates the
 * built-in back end, hands the EXE over to the BIOS (its payload at its load address, its 2 KiB
 * header at physical 0xF800), plans the BIOS high-level services from PSX_BIOS_HLE and
 * PSX_BIOS_HLE_KEEP_INTRO, and arms the text image guard over the EXE's payload. Returns 1, or 0
 * with a line on stderr when the ROM does not match the back end or the EXE is bad. */
int psx_guest_host_boot(CPUState *ctx, const char *rom_path, const char *exe_path);
/* The same for an EXE already in memory (read from a disc); the bytes are copied. */
int psx_guest_host_boot_image(CPUState *ctx, const char *rom_path, const u8 *exe, u32 size);

/* The back end psx_guest_host_boot activates: b (registered here), or the built-in one for null. */
typedef struct PsxBiosBackend PsxBiosBackend;
void psx_guest_host_use_backend(const PsxBiosBackend *b);

/* The stand-in for the host's audio pump, installed by psx_guest_host_boot until the host audio
 * output exists: at every vblank, and every 768 cycles while SPU interrupts are on, it catches the
 * SPU up and empties its output ring into the sink (null: the frames are dropped). */
typedef void (*PsxGuestAudioSink)(const u32 *frames, u32 count);
void psx_guest_host_set_audio_sink(PsxGuestAudioSink sink);

PSX_EXTERN_C_END

#endif
