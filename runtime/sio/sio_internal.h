// State shared by the units of the serial port: the port registers and pacing, the controller,
// the card protocol, and the recorders the port calls. Emulation thread only, except the fields
// held in Relaxed, which the freeze watchdog reads from its own thread.
#ifndef PSX_SIO_INTERNAL_H
#define PSX_SIO_INTERNAL_H

#include <atomic>

#include "sio.h"

// A value written by the emulation thread alone and read anywhere: relaxed loads and stores,
// and read-modify-write without a locked instruction (there is one writer).
template <typename T> class Relaxed {
  public:
    constexpr Relaxed(T x = T()) noexcept : v_(x) {}
    Relaxed(const Relaxed &o) noexcept : v_(o.load()) {}
    Relaxed &operator=(const Relaxed &o) noexcept { return *this = o.load(); }
    Relaxed &operator=(T x) noexcept {
        v_.store(x, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return v_.load(std::memory_order_relaxed); }
    Relaxed &operator|=(T x) noexcept { return *this = T(load() | x); }
    Relaxed &operator&=(T x) noexcept { return *this = T(load() & x); }
    Relaxed &operator++() noexcept { return *this = T(load() + 1); }
    Relaxed &operator--() noexcept { return *this = T(load() - 1); }

  private:
    std::atomic<T> v_;
};

// [SECTION] Constants ---------------------------------------------------------------------------

namespace sio {

constexpr u16 kStatTxReady = 0x0001, kStatRxReady = 0x0002, kStatTxDone = 0x0004, kStatAck = 0x0080,
              kStatIrq = 0x0200, kStatIdle = kStatTxReady | kStatTxDone;
constexpr u16 kCtrlTxEnable = 0x0001, kCtrlSelect = 0x0002, kCtrlAck = 0x0010, kCtrlReset = 0x0040,
              kCtrlAckIrq = 0x1000, kCtrlSlot = 0x2000;

constexpr i32 kByteCycles = 1088;      // one byte through the shifter
constexpr i32 kAckDelay = 170;         // end of a byte to the device's acknowledge
constexpr i32 kImmediateAck = kByteCycles + kAckDelay;
constexpr i32 kAckVisibleReads = 2;
constexpr u64 kPresentHoldCycles = 5644800; // a stalled card exchange stops holding frames

enum Device : i32 { kDevNone = 0, kDevPad = 1, kDevCard = 2 };
enum BusOwner : i32 { kBusNone = 0, kBusCard = 1, kBusPad = 2, kBusOther = 3 };

// Event-ring kinds and the port's source tag.
constexpr u16 kEvAckScheduled = 9, kEvIrqRaised = 10;
constexpr u8 kEvTag = 28;

constexpr u32 kProbeAddress = 0x7514; // a guest byte the records carry along

// End kinds of a card transaction record.
enum TxnEnd : u8 { kTxnDiscard = 0, kTxnCompleted = 1, kTxnAbandoned = 2, kTxnReset = 3, kTxnOtherSlot = 4,
                   kTxnRefused = 5, kTxnEarly = 6 };

} // namespace sio

// [SECTION] Port ---------------------------------------------------------------------------------

// The port's registers and the one-byte-in-flight, one-byte-waiting pacing. Invariant: while
// nothing is in the shifter, waiting or acknowledged, g_sio_timing_active is 0.
struct SioPort {
    u8 tx_data;
    u8 rx_data;
    Relaxed<u16> stat;
    u16 mode;
    Relaxed<u16> ctrl;
    u16 baud;
    i32 active_device;  // sio::Device owning the exchange
    i32 selected_slot;  // control bit 13 latched when an exchange starts
    i32 bus_owner;      // sio::BusOwner, from the first byte after select
    i32 bus_byte_index; // bytes sent since select
    u32 trace_seq;      // bytes routed
    i32 poll_counter;   // register accesses, for the debug poll

    i32 shift_active;
    u8 shift_byte;
    i32 shift_remaining;
    i32 shift_ack_irq_en; // control bit 12 when the byte was written
    i32 tx_buffered;
    u8 tx_buffer;
    i32 tx_buffer_ack_irq_en;
    i32 pending_ack;
    i32 ack_remaining;
    i32 pending_ack_irq_en;
    i32 ack_visible_reads; // status reads left that see a fresh acknowledge
    Relaxed<i32> irq_pending; // counted-down interrupt only older snapshots arm
    Relaxed<i32> irq_countdown;
    u8 irq_source; // 1 card, 2 controller
    u8 irq_slot;
    u8 irq_delay;
    u8 irq_mc_state;
    u32 irq_byte_seq;
};

// Counters the getters report; never part of a snapshot.
struct SioCounters {
    Relaxed<u32> tx_writes;
    u32 tx_gated;
    u16 last_ctrl_on_tx;
    u32 mc_abort_count, mc_abort_state, mc_abort_ctrl;
    u32 mc_probe_count, mc_last_caller;
    u64 writes_buffered, writes_dropped, buffer_promoted, buffer_promoted_during_card,
        pad_bytes_in_card_data, shift_completes, ack_fires, advance_called, advance_with_work;
};

extern SioPort g_sio_port;
extern SioCounters g_sio_counters;

// The device's answer to one byte: the received byte, status bits 0..2, and bit 7 when it pulls
// the acknowledge line.
inline void sio_answer(u8 value, bool ack) {
    g_sio_port.rx_data = value;
    g_sio_port.stat |= u16(sio::kStatTxReady | sio::kStatRxReady | sio::kStatTxDone | (ack ? sio::kStatAck : 0));
}

// [SECTION] Controller ---------------------------------------------------------------------------

// Port 0's controller: host input, the type and its configuration, the motors, and the exchange.
struct SioPad {
    u8 type;           // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    u8 analog_device;  // the type analog mode turns on: 1 or 2
    i8 type_req;       // host request applied between exchanges; -1 none
    u16 buttons;
    u8 stick[4];       // LX LY RX RY; stick[0] is also the JogCon steering and the NeGcon twist
    u8 negcon[3];
    u8 connected;      // bit n: slot n has a controller
    u8 supports_config;
    u8 in_config;
    u8 locked;
    u8 rumble_map[6];  // per 0x42 parameter byte: 0 small motor, 1 large motor, else none
    u8 rumble_small, rumble_large;
    u8 jog_cmd, jog_strength; // 4 bits each
    i8 jog_last;       // steering at the last JogCon poll
    i32 legacy;        // configuration answers from the fixed tables
    i32 multitap_analog;

    i32 state;         // 0 idle, 1 waiting for the command, 2 sending the response
    u8 cmd;
    u8 response[8];
    u8 len;
    u8 idx;            // response byte sent with the next received byte
    i32 active_logical; // slot that answered 0x01
};

extern SioPad g_sio_pad;

void pad_init(void);             // start-up state, not connected
void pad_go_idle(void);          // exchange state, length, index and command 0
void pad_process_byte(u8 byte);
void pad_fill_jogcon_poll(u8 id);

// [SECTION] Card protocol ------------------------------------------------------------------------

// One card exchange's context: the current one, or one slot's saved one.
struct McFrame {
    Relaxed<i32> state; // 0..22
    u8 cmd;
    u16 sector;         // MSB x 256 + LSB
    u8 msb, lsb;
    u8 data[128];
    i32 data_idx;       // 0..128; below 128 in states 10 and 14
    u8 checksum;        // a read's XOR; after a write's checksum byte, its end code
    u8 flag;            // bit 3: no write has completed on the slot since start-up
};

struct SioCard {
    McFrame cur;
    i32 slot;           // slot of the current exchange, 0 or 1
    McFrame slots[2];
    u32 ack_count, cmd_count, read_count, read_done;
    Relaxed<u32> max_state;
};

extern SioCard g_sio_card;

constexpr u8 kMcFlagFresh = 0x08;

void mc_init(void);                    // state 0, both slot contexts zero with FLAG 0x08
void mc_process_byte(u8 byte);
void mc_clear_exchange(McFrame &f);    // state, command, sector, index, checksum 0; data and FLAG kept
u8 mc_checksum(u8 msb, u8 lsb, const u8 data[128]);
inline bool mc_in_data_phase(i32 state) { return state >= 10 && state <= 12; }

// [SECTION] Recorders ----------------------------------------------------------------------------

void sio_diag_trace_byte(u8 sent, u8 card_before, u8 device_before, u8 aborted, u8 countdown);
void sio_txn_begin(void);                 // at a card address byte, unless one is open
void sio_txn_step(u8 sent, i32 state_before); // after a card step; closes a completed exchange
void sio_txn_end(u8 end_kind);         // when one is open; kTxnDiscard drops it unrecorded
int sio_txn_is_open(void);
void sio_handoff_on_tx(u8 byte);
void sio_handoff_on_ack_irq(void);
void sio_irq_ring_record(u32 istat_before);
PsxSioArmAudit *sio_arm_audit_slot(int device);
void sio_note_card_activity(void);       // runs the idle hook on an active-to-idle change

// The neighbours' recorders, and the bus's side-effect-free probe.
u8 sio_probe_byte(void);

// Memory-card files: the publish sequence, for tests that occupy the next temporary names.
u32 memcard_publish_sequence(void);

#endif
