/* Interrupt controller and its scheduled events (the vblank event, the serial hold-off), as the
 * rest of the core sees it. The I_STAT and I_MASK words themselves are decoded in the bus
 * (core/memory.h); exception delivery is a separate unit.
 *
 * Index
 *   [SECTION] Interrupt line
 *   [SECTION] Scheduled events
 *   [SECTION] Exception state (as the controller and its callers read it)
 */
#ifndef PSX_CORE_INTERRUPTS_H
#define PSX_CORE_INTERRUPTS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Interrupt line ---------------------------------------------------------------- */

/* I_STAT bit of each source. */
enum PsxIrqSource {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO0 = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_LIGHTPEN = 10,
};
#define PSX_IRQ_LINE_MASK 0x7FFu /* the eleven meaningful I_STAT / I_MASK bits */
#define PSX_CAUSE_IP2 0x400u     /* CAUSE bit the controller drives */

void interrupts_init(void);
void psx_irq_raise(int source, int detail); /* sets I_STAT bit, refreshes IP2 */
void psx_irq_refresh_cause_ip2(void);       /* CAUSE bit 10 from I_STAT & I_MASK */
/* The CAUSE word the controller drives; null detaches it. Refreshes at once when set. */
void psx_irq_set_cause_ptr(u32 *cause);
/* The same for a whole CPU context (its CAUSE word). */
void interrupts_set_cpu(CPUState *ctx);

/* [SECTION] Scheduled events -------------------------------------------------------------- */

void interrupts_service_scheduled_events(void); /* runs due vblank events */
u32 interrupts_cycles_to_vblank(void);          /* 0 once the frame period is reached */
/* The same for the device deadline: a due vblank that is held back (inside a handler, during a
 * card exchange) is not due again before its hold can end. */
u32 interrupts_cycles_to_vblank_service(void);
void interrupts_vblank_hold_ended(void); /* a handler returned: a held vblank is serviced next */
int interrupts_vblank_overdue(void);     /* the frame period is reached and the event not fired */
/* interrupts_cycles_to_vblank_service and interrupts_vblank_overdue in one question. */
u32 interrupts_cycles_to_vblank_service_overdue(int *overdue);
void interrupts_advance_cycles(u32 cycles);
/* The count alone, for cycles the timeline knows hold no event and no serial progress. */
void interrupts_pass_cycles(u32 cycles);
u32 interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(u64 cycles); /* plain store for state restore */
u32 cycles_to_next_event(void);                      /* earliest enabled source; ~0 = none */
/* Called after each vblank event; null clears it. */
void psx_set_midframe_audio_pump(void (*pump)(void));
extern u64 g_vblank_raise_count;

/* The SPU sample event: while the game uses SPU interrupts, the audio pump runs on exact 768-cycle
 * sample boundaries. Off when PSX_SPU_SAMPLE_EVENTS is exactly "0". */
#define PSX_SPU_SAMPLE_PERIOD 768u
u32 psx_spu_sample_event_cycles_to_next(void); /* 1..768, ~0 when off or idle */
/* 1: an answer of ~0 stands until psx_timeline_forget (each thing that can turn the event on,
 * the pump, the SPU's interrupt enable, an init or a restore, forgets). */
int psx_spu_sample_event_off_stays(void);
void psx_spu_sample_event_service(void);
extern u64 g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
extern u32 g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

/* [SECTION] Exception state --------------------------------------------------------------- */

void interrupts_resync_after_restore(void);
int psx_get_in_exception(void); /* nonzero while a guest exception is delivered */

PSX_EXTERN_C_END

#endif
