// The local mouse policy's state machine: the capture, hold and suspend rules over a host view
// and three host hooks, with times in nanoseconds. local_mouse.cpp holds its one instance and the
// C interface; tests drive a second instance with hooks of their own.
#ifndef PSX_HOST_INPUT_LOCAL_MOUSE_H
#define PSX_HOST_INPUT_LOCAL_MOUSE_H

#include <cmath>

#include "mod_input.h"

namespace psx {

// Mouse buttons 1..5, then the two keys the policy reads.
enum MouseControl : int {
    kMouseLeft = 1,
    kMouseRight = 3,
    kMouseLastButton = 5,
    kMouseEscape = 6,
    kMouseLeftAlt = 7,
};

// Apart from buttons, the fields are flags tested as zero or nonzero. The view is copied whole on
// each update, so a caller fills in every field each time and does not send changes alone.
struct LocalMouseHost {
    u32 buttons = 0xFFFF; // port 1's pad word, 0xFFFF when unknown
    u8 live = 0, focused = 0, pad_valid = 0, pad_analog = 0, stick_deflected = 0, start_pressed = 0,
       hold_bound = 0;
};

struct LocalMouseHooks {
    bool (*capture)(bool on);
    void (*suppress)(int control);
    void (*notice)(const char *text);
};

class LocalMousePolicy {
  public:
    // One quarter second serves two limits: the longest pause between updates before capture is
    // distrusted, and the greatest age of an input event that may still be accepted.
    static constexpr u64 kWindowNs = 250'000'000;

    explicit LocalMousePolicy(LocalMouseHooks hooks) : hooks_(hooks) {}

    bool installed() const { return policy_.event != nullptr; }
    const LocalMouseHost &host() const { return host_; }

    // Refuses a second policy while one is installed, so a replacement needs clear() first. The
    // record must match in size, have a hold mode of 0 to 2 and carry all three callbacks, since
    // they are later called without a null check.
    int install(const ZIDUraMousePolicy *p) {
        if (!p || installed() || p->struct_size != sizeof(ZIDUraMousePolicy) || p->hold_mode > 2 ||
            !p->wants || !p->event || !p->sample)
            return 0;
        // The assignment below wipes every field, modes and button state included, so the host
        // view is saved and put back.
        const LocalMouseHost host = host_;
        *this = LocalMousePolicy(hooks_);
        host_ = host;
        policy_ = *p;
        // Runs after policy_ is set, so the new policy receives a RELEASE event before anything
        // else.
        reset();
        return 1;
    }
    // Release, then the pad view is invalid until the pad chain reports again.
    void reset() {
        // Clearing pad_valid makes host_ready() false, which blocks a new capture until update()
        // copies in a fresh host view.
        release();
        host_.pad_valid = host_.pad_analog = 0;
    }
    void clear() {
        // The reset comes first, while the hooks and the old policy are still there to be told of
        // the release. The assignment that follows then drops the policy.
        reset();
        *this = LocalMousePolicy(hooks_);
    }
    int persistent_capture(u32 on) { return set_mode(on, &persistent_); }
    int capture_across_transitions(u32 on) { return set_mode(on, &across_); }

    void dispatch(u32 kind, u64 time, double dx, double dy) {
        if (!installed()) return;
        const ZIDUraMouseEvent e{sizeof(ZIDUraMouseEvent), kind, time, dx, dy};
        policy_.event(&e);
    }
    // Hold mode 0 gives control 0, which matches no button or key. That is why control() tests c
    // != 0 before it compares.
    int hold_control() const {
        return policy_.hold_mode == 1 ? kMouseRight : policy_.hold_mode == 2 ? kMouseLeftAlt : 0;
    }
    bool host_ready() const {
        return host_.live && host_.focused && host_.pad_valid && host_.pad_analog && !host_.stick_deflected;
    }
    // Stricter than host_ready(): Start must be up and the policy must want the mouse for the
    // current pad word. The gap between the two is what a suspended capture lives in.
    bool allowed() const {
        return installed() && host_ready() && !host_.start_pressed && policy_.wants(host_.buttons) != 0;
    }
    bool capture_allowed() const { return installed() && host_ready(); }
    bool captured() const { return captured_; }
    bool left_down() const { return left_down_; }
    bool hold_down() const { return hold_down_; }

    // Keeps the host's capture but stops the policy. Events older than the given time are refused
    // from then on, and RELEASE is sent once per suspension, however often this is called. A hold
    // key that is down gets latched, so it must come up before it can start another hold.
    void suspend(u64 at) {
        valid_from_ = at;
        has_accepted_ = hold_active_ = false;
        hold_latched_ = hold_down_;
        if (!suspended_) dispatch(ZIDURA_MOUSE_RELEASE, 0, 0, 0);
        suspended_ = true;
    }

    void update(u64 now, const LocalMouseHost &host) {
        const u64 previous = last_update_;
        // The first update, a clock that runs backwards and a pause above 250 ms all count as a
        // gap. With the previous update at 1000 ms, 1250 ms is no gap and 1251 ms is one. The
        // order of the tests keeps the unsigned subtraction from wrapping.
        const bool gap = !updated_ || now < previous || now - previous > kWindowNs;
        last_update_ = now;
        updated_ = true;
        host_ = host;
        // With both modes on, a captured mouse is suspended and resumed here instead of released,
        // as long as the host stays ready.
        if (persistent_ && across_ && captured_ && installed() && host_ready()) {
            if (gap || host_.start_pressed)
                suspend(now);
            else if (!policy_.wants(host_.buttons))
                suspend(previous);
            else if (suspended_)
                resume(now);
        } else if (gap || !allowed()) {
            // Also reached when nothing is captured, so the policy can receive RELEASE repeatedly
            // and has to tolerate it.
            reset();
        }
        if (!host_.hold_bound) {
            // Rearms the notice, so each new binding of the control is announced once.
            hold_notice_shown_ = false;
            return;
        }
        if (!hold_notice_shown_) {
            hold_notice_shown_ = true;
            hooks_.notice("Mouse hold disabled: control is bound to P1");
        }
        if (captured_) {
            // A key already down while the control is bound stays latched, and cannot start a hold
            // until it has been released.
            hold_latched_ = true;
            if (hold_active_) end_hold(now);
        }
    }

    bool valid_time(u64 event, u64 now) {
        // Accepts an event that is at most 250 ms old, not before valid_from_ and not earlier than
        // the last accepted one; equal times pass. Testing now >= event first prevents unsigned
        // wrap. Failure is not a quiet drop: it resets the policy and ends the capture.
        if (now >= event && now - event <= kWindowNs && event >= valid_from_ &&
            (!has_accepted_ || event >= accepted_)) {
            accept(event);
            return true;
        }
        reset();
        return false;
    }

    // One press or release of a control; 1 when the policy consumed it.
    int control(u64 event, u64 now, int c, bool down, bool repeat) {
        const bool stale = now > event && now - event > kWindowNs, backwards = now < event;
        const bool too_old = event < valid_from_ || (has_accepted_ && event < accepted_);
        if (c == kMouseLeft && down) {
            if (repeat || left_down_) return 0;
            // Recorded before any refusal, so left_down() follows the button even when the press
            // captures nothing.
            left_down_ = true;
            if (captured_ || !installed() || !host_ready() || !allowed()) return 0;
            if (stale || backwards || too_old) {
                reset();
                return 0;
            }
            accept(event);
            hooks_.suppress(kMouseLeft);
            // Remembers that the press was consumed, so the matching release can be consumed too.
            // reset() leaves this flag alone, which keeps the pair together even when capture
            // fails.
            toggled_ = true;
            if (hooks_.capture(true)) {
                captured_ = true;
                // A hold key pressed before the capture does not count as a fresh press inside it.
                hold_latched_ = hold_down_;
                dispatch(ZIDURA_MOUSE_CAPTURE, event, 0, 0);
                return 1;
            }
            // release() calls the hook only while captured_ is set, so a failed attempt is undone
            // here directly.
            hooks_.capture(false);
            reset();
            if (!capture_failed_shown_) {
                capture_failed_shown_ = true;
                hooks_.notice("Mouse capture failed; native controls remain active");
            }
            return 1;
        }
        if (c == kMouseLeft) {
            left_down_ = false;
            // In persistent mode letting go of the button does not end the capture. The event
            // still goes through the time check, which may reset.
            if (persistent_ && captured_ && (allowed() || (across_ && host_ready()))) {
                valid_time(event, now);
                return 0;
            }
            const int result = toggled_ ? 1 : 0;
            toggled_ = false;
            // Read before reset(), which clears pad_valid and would make allowed() false.
            const bool usable = allowed();
            const bool near_update =
                last_update_ >= event ? last_update_ - event <= kWindowNs : event - last_update_ <= kWindowNs;
            if (captured_ || result) {
                reset();
                // reset() set valid_from_ to the last update; a timely release moves it to the
                // release itself, so the next press is measured from there.
                if (usable && !stale && !backwards && !too_old && near_update) valid_from_ = event;
            }
            return result;
        }
        if (c != 0 && c == hold_control() && !down) {
            hold_down_ = hold_latched_ = false;
            if (captured_ && hold_active_) end_hold(stale || backwards ? last_update_ : event);
            return 0;
        }
        if (c != 0 && c == hold_control()) {
            const bool fresh = !repeat && !hold_down_ && !host_.hold_bound && !hold_latched_;
            // Tracked even without a capture, because capture, suspend and release copy it into
            // the latch.
            if (!repeat) hold_down_ = true;
            if (!captured_ || !allowed() || !fresh) return 0;
            if (stale || too_old) {
                reset();
                return 0;
            }
            if (!valid_time(event, now)) return 0;
            hold_active_ = true;
            dispatch(ZIDURA_MOUSE_HOLD_START, event, 0, 0);
            return 0;
        }
        if (c == kMouseEscape && down && captured_) {
            hooks_.suppress(kMouseEscape);
            reset();
            return 1;
        }
        return 0;
    }

    void motion(u64 event, u64 now, double dx, double dy) {
        if (!captured_) return;
        if (allowed()) {
            // Motion queued from before a suspension or resume is skipped here; valid_time() would
            // answer it with a reset and lose the capture.
            if (across_ && event < valid_from_) return;
            if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
                reset();
                return;
            }
            if (!valid_time(event, now)) return;
            // A zero movement still advances the accepted time but is not worth an event.
            if (dx != 0 || dy != 0) dispatch(ZIDURA_MOUSE_MOTION, event, dx, dy);
        } else if (persistent_ && across_ && host_ready()) {
            suspend(last_update_);
        } else {
            reset();
        }
    }

    // The caller's stick bytes are left alone unless the policy reports an active stick, so the
    // pad's own right stick shows through. Either pointer may be null.
    void sample(u64 now, u8 *right_x, u8 *right_y) {
        if (!captured_) return;
        if (!allowed()) {
            if (persistent_ && across_ && host_ready())
                suspend(now);
            else
                reset();
            return;
        }
        ZIDUraMouseStick stick{sizeof(ZIDUraMouseStick), 0, 0x80, 0x80};
        policy_.sample(now, &stick);
        // The fields are wider than a byte, so they are checked before the casts below could cut a
        // bad value down to a plausible one.
        if (stick.struct_size != sizeof(ZIDUraMouseStick) || stick.active > 1 || stick.x > 255 ||
            stick.y > 255) {
            reset();
            return;
        }
        if (!stick.active) return;
        if (right_x) *right_x = static_cast<u8>(stick.x);
        if (right_y) *right_y = static_cast<u8>(stick.y);
    }

  private:
    void release() {
        if (captured_) hooks_.capture(false);
        captured_ = suspended_ = false;
        valid_from_ = last_update_;
        has_accepted_ = hold_active_ = false;
        hold_latched_ = hold_down_;
        // Sent whether or not the mouse was captured; dispatch() drops it when no policy is
        // installed.
        dispatch(ZIDURA_MOUSE_RELEASE, 0, 0, 0);
    }
    void resume(u64 now) {
        valid_from_ = now;
        has_accepted_ = suspended_ = false;
    }
    void accept(u64 event) {
        accepted_ = event;
        has_accepted_ = true;
    }
    void end_hold(u64 at) {
        hold_active_ = false;
        dispatch(ZIDURA_MOUSE_HOLD_END, 0, 0, 0);
        // Moves the accepted time forward but not back: with 100 accepted, an end at 150 makes it
        // 150, while an end at 80 leaves 100.
        if (!has_accepted_ || accepted_ < at) accept(at);
    }
    int set_mode(u32 on, bool *flag) {
        if (on > 1 || !installed()) return 0;
        // A mode changes with the mouse released, so no capture carries on under rules it did not
        // start with. Setting the same value again releases it too.
        reset();
        *flag = on != 0;
        return 1;
    }

    LocalMouseHooks hooks_;
    ZIDUraMousePolicy policy_{};
    LocalMouseHost host_;
    // accepted_ has meaning only while has_accepted_ is set; valid_from_ is the earliest event
    // time still taken.
    u64 last_update_ = 0, accepted_ = 0, valid_from_ = 0;
    bool has_accepted_ = false, updated_ = false;
    bool captured_ = false, suspended_ = false, left_down_ = false, hold_down_ = false, hold_latched_ = false,
         hold_active_ = false, toggled_ = false, hold_notice_shown_ = false, capture_failed_shown_ = false,
         persistent_ = false, across_ = false;
};

} // namespace psx

#endif
