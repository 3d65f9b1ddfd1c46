// An event generator turns a condition that its owner evaluates again and
// again (a temperature limit crossed, a DSL line down) into notifications.
// Each of its four outputs is set by the user to notify when the condition
// sets, when it clears, both or never; the owner may inhibit an output in
// either direction; and a hold-off says how long the condition must last
// before it counts as set.  set_state answers the outputs to notify now;
// sending the trap, the DNP3 event or the e-mail is the owner's work.
//
// The owner's thread calls set_state while the web thread changes the
// settings: every field is an atomic word.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace qv::zel::events {

// The outputs, in bit order of the masks.
enum outputs : unsigned { snmp_trap = 0, dnp3_event = 1, sms = 2, email = 3 };
inline constexpr unsigned output_count = 4;

// An output's setting.
enum states : unsigned { never = 0, on_set = 1, on_clear = 2, on_both = 3 };

class generator {
public:
    // The condition's states.
    enum condition_states : unsigned { clear = 0, pending = 1, set = 2 };

    // Registers the record "event-gen-<name>" (empty by default: every
    // output never).  Bit i of an inhibit mask keeps output i from
    // notifying that direction; hold_off in seconds.
    generator(lum::configs::agent& agent, char const* name, unsigned long inhibit_on_set,
              unsigned long inhibit_on_clear, unsigned long hold_off);
    virtual ~generator() = default;
    generator(generator const&) = delete;
    generator& operator=(generator const&) = delete;

    // The four settings from the record ("a=%d;b=%d;c=%d;d=%d"); other
    // letters are ignored, missing ones keep their value.
    void update();
    void finalise();

    unsigned get_state() const { return state_; }
    // 0 for an output beyond the four.
    states get_event_output(outputs o) const;
    // Changes nothing for an output beyond the four.
    void set_event_output(outputs o, states s);
    // False for a bit beyond the mask.
    bool get_inhibit_state(outputs o, bool on_set) const;

    // The mask of the outputs to notify now for the condition's value.
    unsigned long set_state(bool condition);

    // The seconds clock the hold-off is timed against (lum::os::uptime
    // unless a test sets another).
    void set_clock(std::function<unsigned long()> uptime);

private:
    unsigned long mask_for(states wanted, unsigned long inhibited) const;

    lum::configs::element element_;
    std::atomic<unsigned> settings_[output_count] = {};
    unsigned long const inhibit_on_set_;
    unsigned long const inhibit_on_clear_;
    unsigned long const hold_off_;       // seconds
    std::atomic<unsigned long> pending_since_{0};   // uptime seconds
    std::atomic<unsigned> state_{clear};
    std::function<unsigned long()> uptime_;
};

}  // namespace qv::zel::events
