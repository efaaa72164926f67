/* The debug server's private face: what the core shares with the command families.
 *
 * Index
 *   [SECTION] Handlers            one per command, as the command table lists them
 *   [SECTION] Request helpers     members of the request line, addresses
 *   [SECTION] Replies             lines, the envelope, listings, the one string escaper
 *   [SECTION] Guest reads         the side-effect gate for device registers
 *   [SECTION] Server state        the exit request and the reply buffer's hand-off
 *   [SECTION] Families' start-up  pad overrides and recorder buffers armed by the core's start-up
 *   [SECTION] Display ring        the frame recorder's VRAM captures and their freeze
 */
#ifndef PSX_DEBUG_INTERNAL_H
#define PSX_DEBUG_INTERNAL_H

#include <cstdarg>
#include <string>

#include "debug.h"
#include "debug_command_list.h"
#include "gpu.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Handlers ---------------------------------------------------------------------- */
/* A handler runs on the emulation thread inside debug_server_poll, with the request id and the
 * whole request line; it answers by appending reply lines. */
typedef void (*DebugHandler)(int id, const char *line);
#define PSX_DEBUG_DECLARE_HANDLER(name, handler) void handler(int id, const char *line);
PSX_DEBUG_COMMANDS(PSX_DEBUG_DECLARE_HANDLER)
#undef PSX_DEBUG_DECLARE_HANDLER

typedef struct DebugCommand {
    const char *name; /* null ends the table */
    DebugHandler handler;
} DebugCommand;
extern const DebugCommand s_commands[];            /* the 373 commands and the null entry */
DebugHandler debug_command_find(const char *name); /* exact and case-sensitive; null when unknown */

/* [SECTION] Request helpers --------------------------------------------------------------- */
/* The request line is read as one flat JSON object: members are found by their key only, at the
 * top level, the first of a repeated key counting; quoted values end at the first unescaped
 * quote and are unescaped. A line that is not an object has no members (it is a bare command
 * name). Values may also be bare words (0x10, abc), which the numeric rules below read. */
enum { DEBUG_REQ_NOT_OBJECT = 0, DEBUG_REQ_OBJECT = 1, DEBUG_REQ_MALFORMED = 2 };
int debug_request_shape(const char *line);

/* Member name as text into buf (at most size - 1 bytes and a NUL); buf, or null when absent. A
 * bare value of digits only is given as "0x%llX" of its decimal value (bare 42 reads 0x2A, while
 * "42", -5 and true stay as they are), so that address members take either spelling. */
char *json_get_str(const char *line, const char *name, char *buf, unsigned size);
/* Member name as a signed 32-bit integer: a quoted value's text counts as bare; a value starting
 * with a digit or '-' is converted with base detection (0x hexadecimal, leading 0 octal) up to
 * the first character that does not fit, saturating; anything else, or no member, is fallback. */
int json_get_int(const char *line, const char *name, int fallback);
/* An address member: text read as hexadecimal after an optional 0x (nothing convertible is 0);
 * 1 with *out set, or 0 when the member is absent. */
int debug_get_hex(const char *line, const char *name, u32 *out);

/* [SECTION] Replies ----------------------------------------------------------------------- */
#define DEBUG_REPLY_CAP 67108864u /* 64 MiB: the most one reply may hold */

/* Outside a handler these append nothing. A line that alone does not fit the reply cap is
 * answered {"id":N,"ok":false,"error":"reply too large"} instead. */
void debug_server_send_line(const char *text);
void debug_server_send_bytes(const char *text, size_t len);
/* Room for a line of exactly len bytes, its line break already placed, for the caller to fill
 * in place; null (and the refusal appended) when it does not fit. */
char *debug_server_reply_line(size_t len);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void debug_server_send_fmt(const char *format, ...);
void send_ok(int id);
void debug_server_send_error(int id, const char *message); /* message escaped */
size_t debug_server_reply_room(void); /* bytes one more line may take, its line break included */

/* JSON string escaping: quote, backslash and control bytes (\n, \r, \t, else \u00XX). Writes
 * at most size - 1 bytes and a NUL, never cutting an escape; returns the length written. */
size_t debug_json_escape(const char *text, char *out, size_t size);

/* A JSON array of words as "0x%08X" strings at buf + *pos, while the position is below
 * size - 16; always closed. Advances *pos; returns the length of the closing bracket. */
size_t append_word_array(char *buf, size_t size, size_t *pos, const u32 *words, unsigned count);

/* [SECTION] Guest reads ------------------------------------------------------------------- */
/* Guest RAM, the scratchpad and the BIOS are read without side effects. Anything else is read
 * through the guest's loads only when the request has "mmio":1, since device registers change
 * when read (FIFOs advance); otherwise the request is refused with the error below and 0 is
 * returned. 1 when [addr, addr + len) may be read; *via_load says which path to use. */
int debug_guest_read_gate(int id, const char *line, u32 addr, u32 len, int *via_load);
u8 debug_guest_byte(u32 addr, int via_load);
u32 debug_guest_word(u32 addr, int via_load);
#define DEBUG_MMIO_GATE_ERROR                                                                                \
    "device registers: pass \"mmio\":1 to read through the guest load (reads have side effects)"
/* The same for a byte store: 1 when addr is RAM or the scratchpad, or a device register and the
 * request has "mmio":1; otherwise the request is refused (the BIOS ROM, anything a byte store
 * does not reach, a device register without the flag) and 0 is returned. */
int debug_guest_write_gate(int id, const char *line, u32 addr);
#define DEBUG_MMIO_WRITE_GATE_ERROR                                                                          \
    "device registers: pass \"mmio\":1 to write through the guest store (writes drive the devices)"

/* [SECTION] Server state ------------------------------------------------------------------ */
void debug_server_request_exit(const char *origin); /* quit: the run ends in order after the reply */
/* The same from a signal handler (lock-free only): 1 for the first request, 0 when one is pending. */
int debug_server_request_exit_from_signal(const char *origin);
/* The reply buffer as the safe point drives it: allocated at start-up, begun with the request's
 * id before the handler, ended after it; the text stays until the next begin. */
int debug_reply_alloc(void); /* 0 when out of memory */
void debug_reply_begin(int id);
void debug_reply_end(void);
int debug_reply_id(void);
const char *debug_reply_text(size_t *len);
void debug_reply_drop(void);
/* One request line run as the safe point runs it, without the transport (the fuzz target); the
 * reply is then debug_reply_text's. Emulation thread. */
void debug_server_run_line_for_test(const char *line);

/* [SECTION] Families' start-up ------------------------------------------------------------ */
/* The start-up steps around the socket set-up: the seven options that arm diagnostics whether
 * or not the server starts, and what follows a successful set-up (rings, ranges, filters). */
void debug_startup_read_early_env(void);
void debug_startup_after_listen(void);
void debug_pad_cold_boot(int pad_type); /* the PSX_DEBUG_INITIAL_PAD_TYPE override of port 1 */
void debug_record_frame_arm(i64 frame); /* PSX_RECORD_FRAME: the frame whose reads are kept */
void debug_read_records_alloc(void);    /* the read-record buffer, once; the history count to 0 */
void debug_snapshots_clear(void);
/* The reads recorder's records, kept while the frame counter is at the armed frame (at most
 * 400,000; more count as overflow). */
void debug_read_record_push(u8 kind, u32 addr, u32 val, u32 pc, u32 ra, u64 cyc);
/* PSX_WTRACE_BOOT_RANGES: up to 8 ranges "lo-hi" of hexadecimal numbers separated by commas,
 * blanks or tabs around numbers and separators, each with hi above lo (physical). The number
 * of ranges, or -1 with the refusal's reason in error. */
#define DEBUG_BOOT_RANGES_MAX 8
int debug_wtrace_boot_ranges_parse(const char *text, DebugAddrRange *out, char *error, size_t error_size);

/* [SECTION] Display ring ------------------------------------------------------------------ */
/* The frame recorder keeps the VRAM of each frame in slot frame mod 64 once its pixel store
 * exists; a capture freeze stops it recording. Emulation thread. */
#define DEBUG_DISPLAY_RING_SLOTS 64
int debug_display_ring_started(void); /* 1 once the pixel store exists */
/* 1 with the slot's VRAM (1024 x 512 words) and display when it holds frame, else 0. */
int debug_display_ring_slot(u32 frame, const u16 **vram, GpuDisplayInfo *info);
/* The number of valid slots and the smallest and largest frame among them (0, 0 for none). */
int debug_display_ring_span(u32 *oldest, u32 *newest);
void debug_display_ring_set_frozen(int frozen);
int debug_display_ring_frozen(void);
void debug_display_ring_reset_for_test(void); /* the pixel store freed, every slot empty */

PSX_EXTERN_C_END

#ifdef __cplusplus
/* The modified-code path's last early end of interpretation, which its header does not export. */
extern u64 g_dirty_ram_unsupported_midblock;
struct PsxLastUnsupported {
    u32 entry_pc, r31, r29;
    u64 insns;
    u32 pc, insn;
    const char *reason;
};
extern PsxLastUnsupported g_dirty_last_unsupported;

/* A reply line of a header, entries and a closing, built within a budget: an entry that would
 * take the line past the budget (the reply cap's room counted) is left out with every entry
 * after it, and the line closes with "truncated":true before its final brace. */
struct DebugListing {
    std::string text;
    size_t budget = 0;  /* most bytes of the whole line */
    size_t reserve = 0; /* kept free for the closing */
    bool truncated = false;
};
void debug_list_begin(DebugListing *l, size_t budget, size_t closing_reserve, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
bool debug_list_add(DebugListing *l, const char *format, ...) /* false once the listing is cut */
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Appends format (the text after the entries, without the final brace), "truncated":true when
 * cut, the brace and own_lf's line break, and sends the line. */
void debug_list_end(DebugListing *l, int own_lf, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
std::string debug_vformat(const char *format, va_list args);
std::string debug_escaped(const char *text);

/* A neighbour's snprintf-like JSON writer into out: called with first_size bytes, and once more
 * with the length it asked for when that was more; false when even that would pass the reply cap
 * (the caller answers "reply too large"). A negative result gives an empty text. */
template <class Writer> bool debug_json_text(std::string &out, size_t first_size, Writer write) {
    out.assign(first_size, '\0');
    int n = write(out.data(), out.size());
    if (n >= 0 && static_cast<size_t>(n) >= out.size()) {
        if (static_cast<size_t>(n) + 1 > DEBUG_REPLY_CAP) return false;
        out.assign(static_cast<size_t>(n) + 1, '\0');
        n = write(out.data(), out.size());
        if (n >= 0 && static_cast<size_t>(n) >= out.size()) return false;
    }
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return true;
}
#endif

#endif
