/* Serial port 0: the controller and memory-card port the guest sees, the controller and the two
 * memory cards that answer on it, the card image files behind the cards, the port's snapshot and
 * its diagnostics.
 *
 * Index
 *   [SECTION] Port                 registers, byte pacing, interrupt 7, the present hold
 *   [SECTION] Controller (host)    what the host frame loop feeds in and reads back
 *   [SECTION] Memory-card files    slots, binding, loading, publishing, maintenance
 *   [SECTION] Snapshot             the port's part of a save state
 *   [SECTION] Diagnostics          rings, counters and the arming audit
 *
 * Everything runs on the emulation thread, except the three getters marked for the freeze
 * watchdog, which may be called from any thread.
 */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Port -------------------------------------------------------------------------- */
void sio_init(void);                     /* start-up reset of port, controller and card protocol */
u32 sio_read(u32 addr);                  /* 0x1F801040-0x1F80105F; only the low five bits select */
void sio_write(u32 addr, u32 value);
void sio_tick(int cycles);               /* walk the pacing (cycles > 0), then the armed countdown */
void sio_tick_quantum(void);             /* sio_tick(64) */
/* Status reads that idle skipping ran at once: counted as the reads would have been. */
void sio_note_quiet_reads(u64 reads);
void sio_advance(u32 cycles);            /* device scheduler: guest time moved on by cycles */
u32 sio_cycles_to_irq(u32 mask);         /* cycles to the next event; ~0 for none or mask bit 7 clear */
void sio_process_byte(u8 byte);          /* route one sent byte to the device owning the exchange */
int sio_hold_present_for_card(void);     /* 1: hold the frame back, a card exchange is progressing */
int sio_card_protocol_active(void);      /* 1 while the card or either saved slot context is mid-exchange */
u32 sio_get_seq(void);                   /* bytes routed so far */
u16 sio_peek_stat(void);                 /* the status word, without the read's side effects */
u16 sio_peek_ctrl(void);
u8 sio_peek_rx_data(void);
int sio_peek_ack_visible_reads(void);
extern i32 g_sio_timing_active;          /* a byte, a waiting byte or an acknowledge is pending */

/* Called on the emulation thread each time the card protocol goes from active to idle (the end
 * of a card exchange, however it ended), so that a caller holding work back for the exchange can
 * run it then. Null removes it. */
typedef void (*SioCardIdleHook)(void);
void sio_set_card_idle_hook(SioCardIdleHook hook);

/* [SECTION] Controller (host) ------------------------------------------------------------- */
/* One controller, in the first slot (port 0). Types: 0 digital, 1 analog, 2 JogCon (wheel with
 * a motor), 3 NeGcon (twist). Calls for another port change nothing; getters answer neutrally. */
void sio_set_pad_state_slot(int port, u16 buttons);         /* button word, active low */
void sio_set_pad_state(u16 buttons);                        /* the same for port 0 */
void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_negcon(int port, u8 a, u8 b, u8 c);        /* the three further NeGcon bytes */
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_type(int port, int type, u8 b0, u8 b1, u8 b2, u8 b3);
void sio_request_pad_type(int port, int type);              /* applied between exchanges */
void sio_set_pad_config_capable(int port, int on);
void sio_set_pad_connected(int port, int on);
void sio_connect_pad(int port);
void sio_set_legacy_cfg(int on);                            /* fixed configuration answers */
int sio_get_legacy_cfg(void);
u16 sio_get_pad_buttons(void);
u16 sio_get_pad_buttons_slot(int port);                     /* 0xFFFF for other ports */
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);                           /* the current type */
void sio_get_pad_sticks(int port, u8 out[4]);               /* LX LY RX RY; 0x80 for other ports */
void sio_get_pad_negcon(int port, u8 out[3]);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor); /* returns small; 0 unplugged */
int sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength);  /* returns command; JogCon only */
void sio_set_multitap(void);                                /* no multitap exists: these do nothing */
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
void sio_netplay_canonicalize_session_pads(void);          /* the controller's canonical state */

/* [SECTION] Memory-card files ------------------------------------------------------------- */
#define PSX_MEMCARD_BYTES 131072u  /* 1,024 frames of 128 bytes */
#define PSX_MEMCARD_FRAMES 1024u
#define PSX_MEMCARD_PATH_MAX 511u  /* longest card path or folder accepted, in bytes */

/* The extension codec a host may install for bytes kept after the image: decode returns a
 * negative value on failure; encode returns the number of bytes written to out. */
typedef int (*MemcardDecodeFn)(int slot, u8 *image, const u8 *ext, u32 ext_len);
typedef int (*MemcardEncodeFn)(int slot, const u8 *image, u8 *out, u32 capacity);

typedef struct PsxMemcardSlotPath {
    const char *path; /* explicit card file; null or empty: "card<n>.mcd" in the folder */
    u32 enabled;      /* 0: the slot stays empty */
} PsxMemcardSlotPath;

typedef struct PsxMemcardSummary {
    i32 present;     /* the file opened */
    i32 valid;       /* 131,072 bytes read and they start with "MC" */
    i32 used_count;
    u32 entries;     /* directory entries, always 15 */
    u8 used[15];     /* directory frames 1..15 in use */
    i64 mtime;       /* seconds since 1970 */
    i64 size;
} PsxMemcardSummary;

void memcard_init_slots(const char *dir, const PsxMemcardSlotPath paths[2]); /* paths may be null */
void memcard_init(const char *dir);
int memcard_is_present(int slot);
int memcard_read_sector(int slot, u32 frame, u8 *out);      /* 0, or -1 bad slot/frame or no image */
int memcard_write_sector(int slot, u32 frame, const u8 *in);
void memcard_flush(int slot);                                /* publish a dirty image */
void memcard_flush_all(void);
int memcard_last_flush_result(int slot);                     /* 0 ok, -1 write error, -2 refused */
const char *memcard_last_error(int slot);                    /* why the slot is empty or unsaved; "" */
void memcard_set_extension_codec(MemcardDecodeFn decode, MemcardEncodeFn encode);
int memcard_extension_codec_active(void);
void memcard_format(u8 *image);                              /* the blank card, 131,072 bytes */
int memcard_format_file(const char *path);
int memcard_summary_path(const char *path, PsxMemcardSummary *out);
int memcard_export_raw(int slot, u8 *dst);
int memcard_import_raw(int slot, const u8 *src);             /* the flush result, or -1 */
int memcard_rebind_dir(const char *dir);                     /* refused when a card file is there */
int memcard_rebind_paths(const char *path1, const char *path2);
int memcard_rebind_path(int slot, const char *path);         /* empty unbinds */
int memcard_reload_bound(void);
int memcard_ensure_dir(const char *path);                    /* 0, or -1 for an over-long path */
int memcard_debug_info(int slot, char out_path[512], u8 out_header[2], int *loaded, int *dirty);
u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *dst);

/* [SECTION] Snapshot ---------------------------------------------------------------------- */
/* A packed little-endian record of 549 bytes; the older 547, 545 and 537-byte layouts are read
 * too. A damaged record is refused whole: nothing changes unless the read returns 1. */
u32 sio_snapshot_bytes(void);
void sio_snapshot_write(u8 *buffer);
int sio_snapshot_validate(const u8 *data, u32 length);
int sio_snapshot_read(const u8 *data, u32 length);
void sio_snapshot_section_ends(u32 out[5]);                 /* registers, controller, card, pacing, end */

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
typedef struct PsxSioTraceRecord { /* one routed byte */
    u32 seq;
    u8 sent, answer;
    u8 card_state_before, card_state_after;
    u8 device_before, device_after;
    u16 control;
    u32 guest_func;
    u8 aborted;        /* the byte abandoned a card exchange */
    u8 countdown;      /* snapshot-armed countdown at the start, at most 255 */
    u8 in_exception;
    u8 probe;          /* guest byte at 0x7514 */
    u32 cop0_sr;
    u8 slot_state[2];  /* low byte of each saved slot context's state */
} PsxSioTraceRecord;

typedef struct PsxSioHandoffRecord { /* the guest's interrupt arming around card accesses */
    u8 kind;           /* 1 exchange ended after 81 52 xx, 2/3 I_MASK bit 7 set/cleared, 4 card byte
                          written, 5 acknowledge interrupt for the card */
    u8 byte;
    u16 imask;
    u32 store_pc, guest_func, control, status, card_state;
    u64 cycle;
} PsxSioHandoffRecord;

typedef struct PsxSioTxnRecord { /* one card exchange */
    u32 seq, first_byte, last_byte;
    u32 func_start, func_end;
    u8 slot, command;
    i16 frame;         /* -1 until known */
    u16 address_acks;
    u8 end_state;
    u8 end_kind;       /* 1 completed, 2 abandoned by 0x81, 3 reset, 4 other slot, 5 command refused,
                          6 other early end */
    u16 length;
    u8 sent[256], answers[256];
} PsxSioTxnRecord;

typedef struct PsxSioIrqRecord { /* one interrupt 7 raised by the port */
    u32 seq, byte_seq;
    u32 istat_before, istat_after;
    u32 card_state, device, control, guest_func, probe;
    u8 source, slot, delay;
} PsxSioIrqRecord;

typedef struct PsxSioArmAudit { /* bytes of the immediate mode, by the device owning the exchange */
    u32 bytes, acks_scheduled, bytes_without_ack, acked_irq_disabled;
    u16 control, status_before, status_after;
    i32 countdown;
} PsxSioArmAudit;

typedef struct PsxSioPaceState {
    i64 pacing_on, quantum, shift_active, shift_left, tx_buffered, ack_pending, ack_left, bus_owner,
        bus_byte_index, writes_buffered, writes_dropped, reserved0, buffer_promoted,
        buffer_promoted_during_card, pad_bytes_in_card_data, reserved1;
} PsxSioPaceState;

typedef struct PsxSioBurstStats { /* no burst statistics are kept: always zero */
    u64 bursts, bytes, longest, cycles;
} PsxSioBurstStats;

#define PSX_SIO_TRACE_CAP 1048576u
#define PSX_SIO_HANDOFF_CAP 256u
#define PSX_SIO_TXN_CAP 65536u
#define PSX_SIO_IRQ_CAP 1048576u

u32 sio_get_trace(const PsxSioTraceRecord **ring, u32 *next_index); /* returns the byte sequence */
const PsxSioHandoffRecord *sio_get_card_handoff(u32 *next_index, u32 *count);
u32 sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);     /* every I_MASK write */
u32 sio_get_card_txns(const PsxSioTxnRecord **ring, u32 *next_index, int *open); /* txn sequence */
const PsxSioTxnRecord *sio_get_card_txn_live(void);             /* the open record, or null */
u32 sio_get_irq_ring(const PsxSioIrqRecord **ring, u32 *next_index);   /* interrupt sequence */
void sio_get_card_arm_audit(u32 out[21]);                       /* card, controller, none; 7 each */
i32 sio_get_card_arm_countdown_after(void);
PsxSioArmAudit sio_card_arm_audit_record(int device, u16 control, u16 status_before, u16 status_after,
                                         int scheduled, i32 countdown);
u32 sio_get_mc_probe_count(void);
u32 sio_get_mc_ack_count(void);
u32 sio_get_mc_cmd_count(void);
u32 sio_get_mc_read_count(void);
u32 sio_get_mc_read_done(void);
u32 sio_get_mc_last_caller(void);
u32 sio_get_mc_abort_count(void);
u32 sio_get_mc_abort_state(void);
u32 sio_get_mc_abort_ctrl(void);
u32 sio_get_mc_max_state(void);                                 /* any thread (freeze watchdog) */
u32 sio_get_tx_writes(void);                                    /* any thread (freeze watchdog) */
u32 sio_get_tx_gated(void);
u16 sio_get_last_ctrl_on_tx(void);
u64 sio_get_advance_called(void);
u64 sio_get_advance_with_work(void);
void sio_get_pace_state(PsxSioPaceState *out);
/* Any thread (freeze watchdog): values may be a moment old. */
void sio_get_freeze_diag(int *pending, int *countdown, u16 *status, u16 *control, int *card_active);
void sio_get_burst_stats(PsxSioBurstStats *out);
void sr_record(u8 tag, u8 a, u8 b);                             /* forwards a stall-trace sample */

PSX_EXTERN_C_END

#endif
