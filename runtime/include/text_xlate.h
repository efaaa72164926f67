/* Game text translation: tables from the game's translations folder, the rewriting of the game's
 * Shift-JIS text arguments at guest calls, fixed-place patches in guest RAM, glyph patches in VRAM
 * after uploads, and the report for the debug command. Every entry point runs on the emulation
 * thread.
 *
 * Index
 *   [SECTION] Start-up and language
 *   [SECTION] Hooks
 *   [SECTION] Report
 *   [SECTION] Conversion
 *   [SECTION] Tests
 */
#ifndef PSX_TEXT_XLATE_H
#define PSX_TEXT_XLATE_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Start-up and language ---------------------------------------------------------- */
/* Tables from base_dir/translations in the given language (PSX_LANG, when set, wins); reads
 * PSX_XLATE_CAPTURE. Either argument may be null. */
void text_xlate_init(const char *base_dir, const char *language);
/* Switches the language (PSX_LANG, when set, wins) and reloads when it changed. */
void text_xlate_set_language(const char *code);
/* g_text_xlate_road: a switch (core/switch_rows.h); 1 while capture or rewriting is armed, so
 * that the dispatch loop takes its whole step, which calls the hook below */

/* [SECTION] Hooks ---------------------------------------------------------------------------- */
/* For every guest address the dispatcher is about to run: the fixed-place patches every 512th
 * call, capture of unseen texts, and rewriting of a0-a3 that point at translated texts. */
void text_xlate_on_dispatch(CPUState *ctx, u32 pc);
/* After a CPU-to-VRAM upload of the rectangle: applies the translated-glyph patches lying wholly
 * inside it whose VRAM pixels still equal their source pixels. */
void text_xlate_vram_upload(int x, int y, int w, int h);

/* [SECTION] Report --------------------------------------------------------------------------- */
/* The report of sub-command sub ("stats" for null; "glyph", "reload", "vpatch", "todo", any
 * other lists every captured text) as JSON into buf. Returns the length the whole text has,
 * more than size when it was cut; 0 for a null buffer or a size below 1. */
int text_xlate_debug_json(const char *sub, char *buf, int size);

/* [SECTION] Conversion ----------------------------------------------------------------------- */
/* The full-width Shift-JIS code of an ASCII character (0x8140, the full-width space, for those
 * without one). */
u16 fw_sjis_for_ascii(u32 c);

/* [SECTION] Tests ---------------------------------------------------------------------------- */
/* Back to the state at program start: no folder, language "en", nothing loaded or captured,
 * counters 0, and the environment switches read again at their next use. */
void text_xlate_test_support_reset(void);

PSX_EXTERN_C_END

#endif
