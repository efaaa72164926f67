/* The device timeline: the next-event cycle of each timed device (serial port, CD-ROM, DMA, root
 * counters) in one fixed table, so that the cycle service finds the nearest event without asking
 * every device at every step. A device whose time only counts down towards its next event is left
 * behind and brought up to the devices' time in one advance: at its event, or before anything reads
 * or changes it (each device's own entry points call psx_timeline_touch). A device doing more than
 * counting down is advanced at every step and asked at every query, as before. The polling (every
 * device advanced and asked every time) stays as a switch, PSX_DEVICE_POLLING=1, and both give the
 * same steps, deadlines and event cycles.
 *
 * Index
 *   [SECTION] Table
 *   [SECTION] What the devices call
 *   [SECTION] What the cycle service calls
 *   [SECTION] Event notes and counters
 */
#ifndef PSX_CORE_TIMELINE_H
#define PSX_CORE_TIMELINE_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern u64 psx_cycle_count; /* core/cycles.h */

/* [SECTION] Table ------------------------------------------------------------------------- */

/* In the order the cycle service advances them. */
enum PsxTimelineDevice {
    PSX_TL_SIO = 0,
    PSX_TL_CDROM = 1,
    PSX_TL_DMA = 2,
    PSX_TL_TIMERS = 3,
    PSX_TL_DEVICES = 4
};

#define PSX_TL_NONE 0xFFFFFFFFFFFFFFFFull

/* One entry per device. Invariant outside a device's advance: synced <= g_psx_tl_cycle; a lazy
 * device has been left behind only by cycles that merely count it down towards due, which lies
 * after g_psx_tl_cycle (PSX_TL_NONE when nothing is scheduled). */
typedef struct PsxTimelineEntry {
    u64 due;    /* device cycle of its next event; valid while its bit in g_psx_tl_look is clear */
    u64 synced; /* device cycle it has been advanced to */
    u8 lazy;    /* may be left behind until due */
} PsxTimelineEntry;

extern PsxTimelineEntry g_psx_tl[PSX_TL_DEVICES];
extern u64 g_psx_tl_cycle;       /* the devices' time: cycles the service has advanced them by */
extern u32 g_psx_tl_look;        /* bit per device: ask it at the next query (changed, or not lazy) */
/* The devices' cycle of the nearest event (vblank included) as the last query found it, kept
 * while nothing but time changes what a query answers: every device lazy (no look bit), no SPU
 * sample event, no vblank overdue. 0 when not known. */
extern u64 g_psx_tl_known;
extern int g_psx_device_polling; /* 1: every device advanced and asked at every step */
/* 1 while the answer of the last query still holds: nothing has moved since, neither time nor a
 * device (cleared by every advance, pass, touch, forget and by each register access that may
 * change a device). */
extern u32 g_psx_tl_answer_valid;
/* 1 while the DMA entry's due, though the controller moves words at every step, still holds: its
 * answer only counts down with its own advance (the MDEC channels and delayed completions), and
 * nothing but that advance has reached the controller or the MDEC since it was asked. */
extern u32 g_psx_tl_dma_carry;
/* 1 while the controller's answer repeats (PSX_DMA_ANSWER_REPEATS) and nothing but its own
 * advance has reached it since it was asked. */
extern u32 g_psx_tl_dma_repeat;
/* 1 (PSX_MDEC_DMA_STEPPED=1): the MDEC channels answer their next word rather than their next
 * change, for comparison */
extern int g_dma_mdec_stepped;
/* 1 while the SPU sample event is off and stays off until a forget: not asked meanwhile. */
extern u32 g_psx_tl_spu_off;

/* [SECTION] What the devices call --------------------------------------------------------- */

/* Brings a device left behind up to the devices' time (no event can fall in what it owes). */
void psx_timeline_catch_up(int dev);

/* Before a device's state is read from outside its advance. */
static inline void psx_timeline_sync(int dev) {
    if (g_psx_tl[dev].synced != g_psx_tl_cycle) psx_timeline_catch_up(dev);
}

/* Before a device's state is read or changed from outside its advance: catch it up, and work its
 * entry out again at the next query. */
static inline void psx_timeline_touch(int dev) {
    if (g_psx_tl[dev].synced != g_psx_tl_cycle) psx_timeline_catch_up(dev);
    g_psx_tl_look |= 1u << dev;
    g_psx_tl_answer_valid = 0;
    g_psx_tl_dma_carry = 0;
    g_psx_tl_dma_repeat = 0;
}

/* Each device answers whether, until its next event, an advance only counts it down (the timeline
 * may then leave it behind). Its own module defines it beside its advance. */
int sio_countdown_only(void);
int cdrom_countdown_only(void);
int dma_countdown_only(void);
/* 1 while, until its next event, the controller changes nothing a register read shows: it only
 * counts down, or the MDEC channels move words (into RAM as well: dma_mdec_moving says so). */
int dma_registers_quiet(void);
int dma_mdec_moving(void);
/* dma_cycles_to_internal_event with, in *kind, what the answers above say at the same moment,
 * and: PSX_DMA_COUNTS_DOWN: the answer, asked again after an advance short of it, is the same
 * answer less the advance: only the MDEC channels move and delayed completions count down (no
 * drive transfer, whose readiness the drive's own events change; no list walk, which reads RAM).
 * PSX_DMA_ANSWER_STANDS: asked again at the same cycles with nothing moved (no advance, no
 * register access), the controller gives the same answer, and asking it changes no device.
 * PSX_DMA_ANSWER_REPEATS: the answer is 1 and stays 1 after any advance in which no device notes
 * an event and nothing else reaches the controller (a linked-list walk). */
#define PSX_DMA_COUNTDOWN_ONLY 1u
#define PSX_DMA_COUNTS_DOWN 2u
#define PSX_DMA_ANSWER_STANDS 4u
#define PSX_DMA_ANSWER_REPEATS 8u
u32 dma_cycles_to_internal_event_kind(u32 *kind);
int timers_countdown_only(void);

/* [SECTION] What the cycle service calls -------------------------------------------------- */

/* The known next event, or 0 (see g_psx_tl_known). */
static inline u64 psx_timeline_known_event(void) { return g_psx_tl_look ? 0 : g_psx_tl_known; }
/* Something outside the table changed what the next query answers (the SPU's interrupt enable,
 * the vblank count or its hold): the next event is asked again. */
static inline void psx_timeline_forget(void) {
    g_psx_tl_known = 0;
    g_psx_tl_spu_off = 0;
    g_psx_tl_answer_valid = 0;
    g_psx_tl_dma_carry = 0;
    g_psx_tl_dma_repeat = 0;
}
/* A register access that may have changed a device's state: the last answer no longer holds. */
static inline void psx_timeline_changed(void) {
    g_psx_tl_answer_valid = 0;
    g_psx_tl_dma_carry = 0;
    g_psx_tl_dma_repeat = 0;
}
/* Lets k cycles pass with nothing due inside them and every device lazy (k short of the known
 * event): the devices' time and the vblank count move, nothing else. */
void psx_timeline_pass(u32 k);

/* Every device at the given cycle (boot, restore), every entry worked out again. */
void psx_timeline_reset(u64 cycle);
/* PSX_DEVICE_POLLING, read at boot (psx_timeline_reset(0) does not read it again). */
void psx_timeline_env_init(void);
/* Cycles from the devices' time to the nearest device event (vblank and the SPU sample event
 * included), 0xFFFFFFFF when none: what the polling answers, in the same order of questions. */
u32 psx_timeline_next_event(void);
/* The same answer, given again without asking while nothing has moved since the last query at
 * this cycle (a service that follows the deadline set by the one before, register reads that
 * change nothing between): the devices' answers are the same, since only a register access, an
 * event or time changes them. Also the last answer less the cycles since, after advances short
 * of it that moved only the DMA controller under a carried answer. */
u32 psx_timeline_next_event_again(void);
/* Lets k cycles pass for the devices (the counter moves first); 1 when any device of the table
 * was advanced (always under the polling), 0 when all were left behind. */
int psx_timeline_advance(u32 k);
/* Every device left behind brought up to the devices' time (before a query the table does not
 * cover: the distances under I_MASK). */
void psx_timeline_sync_all(void);
/* Cycles from the devices' time to the next event of any device of the table, whatever I_MASK
 * holds, asked without catching anything up; 0 when a device is doing more than counting down. */
u32 psx_timeline_cycles_to_any_event(void);

/* [SECTION] Event notes and counters ------------------------------------------------------ */

/* Kinds of the events the devices note (detail in brackets). */
enum PsxTimelineEventKind {
    PSX_TL_EV_IRQ = 1,      /* an interrupt raised (source << 16 | detail & 0xFFFF) */
    PSX_TL_EV_VBLANK = 2,   /* the vblank event fired (0) */
    PSX_TL_EV_SECTOR = 3,   /* the CD-ROM read a sector (LBA) */
    PSX_TL_EV_DMA_DONE = 4, /* a DMA channel completed (channel) */
    PSX_TL_EV_SIO_BYTE = 5, /* the serial port finished a byte (the byte) */
    PSX_TL_EV_SIO_ACK = 6,  /* the serial port's acknowledge fired (0) */
    PSX_TL_EV_SPU_PUMP = 7, /* the SPU sample event pumped audio (0) */
    PSX_TL_EV_DEADLINE = 8, /* the service set the deadline (cycles after the counter) */
    PSX_TL_EV_CDDA = 9      /* the CD-ROM played a CD-DA sector (LBA) */
};

/* Tests watch the event cycles through this; null (the default) costs one test per event. */
typedef void (*PsxTimelineObserver)(u64 cycle, u32 kind, u32 detail);
extern PsxTimelineObserver g_psx_tl_observer;
/* The timeline's own work since boot: queries answered, entries worked out (a device asked for
 * its next event), devices advanced in a step, devices caught up; and the events noted (all
 * kinds but the deadline), by which idle skipping tells a pass in which some device moved. */
typedef struct PsxTimelineCounters {
    u64 queries, recomputes, advances, catch_ups, events;
    u64 reuses; /* queries answered again from the last one (not counted in queries) */
} PsxTimelineCounters;
extern PsxTimelineCounters g_psx_tl_counters;

static inline void psx_timeline_note(u32 kind, u32 detail) {
    if (kind != PSX_TL_EV_DEADLINE) ++g_psx_tl_counters.events;
    if (g_psx_tl_observer) g_psx_tl_observer(psx_cycle_count, kind, detail);
}

PSX_EXTERN_C_END

#endif
