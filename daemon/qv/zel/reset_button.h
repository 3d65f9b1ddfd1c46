// The reset switch.  A press starts a short-lived thread that follows how
// long the switch is held, shows the pending action on the LEDs and, on
// release, carries it out: held under 2 s the factory default LAN address
// is added to eth0, under 4 s the unit powers down for a minute, longer
// nothing (and nothing when it was let go before the first reading).
#pragma once

#include <array>
#include <atomic>
#include <functional>

#include "lum/os/thread.h"
#include "qvhw/leds.h"

namespace qv::zel {

class arena;

class reset_button_responder {
public:
    class trigger_base {
    public:
        virtual ~trigger_base() = default;
        virtual void trigger(arena& a) const = 0;
    };

    // An entry's action is pending from the previous entry's hold count
    // until its own (tenths of a second).
    struct action {
        int hold_count;
        trigger_base const& act;
        void trigger(arena& a) const { act.trigger(a); }
    };
    static std::array<action, 3> const action_list;
    // `pending` beyond the list: no action.
    static constexpr int no_action = 3;

    // The monitor saw the switch pressed: starts a responder unless one
    // follows the switch still.  True when it started one.
    static bool selected(arena& a);
    // Responders that have finished (their action done), since the start.
    static unsigned long finished();
    // The pause between two readings of the switch: a tenth of a second
    // on the board's clock unless a test paces it.
    static void set_pause(std::function<void(unsigned long microseconds)> pause);

    ~reset_button_responder();
    reset_button_responder(reset_button_responder const&) = delete;
    reset_button_responder& operator=(reset_button_responder const&) = delete;

    void thread_main();
    // The LEDs for the current hold: through the owner locks taken, or on
    // the unit's LEDs when none could be taken.
    void set_led(qvhw::Leds::LEDLockerInterface* signal, qvhw::Leds::LEDLockerInterface* status);
    // The pending action, if any.
    void trigger(arena& a) const;

private:
    explicit reset_button_responder(arena& a);
    static void reap();

    arena& arena_;
    int pending_ = 0;   // index into action_list; no_action: none
    int held_ = 0;      // tenths of a second held
    std::atomic<bool> done_{false};
    lum::os::thread<reset_button_responder> thread_;
};

namespace reset_button_action {

class no_operation : public reset_button_responder::trigger_base {
public:
    void trigger(arena& a) const override;
};

// Adds the brand's default LAN address to eth0 (until the next restart),
// after bringing down other interfaces in the same /24.
class default_ip_address : public reset_button_responder::trigger_base {
public:
    void trigger(arena& a) const override;
};

// Powers the unit down for a minute.
class shutdown : public reset_button_responder::trigger_base {
public:
    void trigger(arena& a) const override;
};

}  // namespace reset_button_action

}  // namespace qv::zel
