// One digital input or output (a dry contact: closed or open) and its
// record "gpio-input-<i>" / "gpio-output-<i>".
//
// The words other threads read or write (the wanted state of an output
// from the web, SNMP and DNP3 threads; state, toggles and closed time read
// by them) are atomics; the label is text, changed only through the
// service's set_label under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace qv::zel::gpio {

enum point_types : int { input = 0, output = 1 };

// On which transition a trigger fires.
enum trigger_values : std::uint32_t { never = 0, on_close = 1, on_open = 2, on_both = 3 };

// Whether a trigger of that value fires for a point found closed or open.
constexpr bool fires(std::uint32_t trigger, bool closed) {
    return (trigger & (closed ? on_close : on_open)) != 0;
}

class point {
public:
    point() = default;
    point(point const&) = delete;
    point& operator=(point const&) = delete;

    // Type, record "gpio-input-<index>" or "gpio-output-<index>" (empty
    // default), label "Input-<index + 1>" or "Output-<index + 1>".
    void init(point_types type, lum::configs::agent& agent, int index);
    // Letters not listed are skipped; a missing one leaves its field.
    void update();
    void finalise();

    point_types type = input;
    std::string label;
    std::atomic<bool> enabled{false};
    // Input: the last value read; output: the wanted value.  true = closed.
    std::atomic<bool> state{false};
    std::atomic<bool> pending_state{false};
    std::atomic<std::uint32_t> toggles{0};
    std::atomic<bool> default_state{false};
    std::atomic<std::uint32_t> closed_time{0};   // tenths of a second
    std::atomic<std::uint32_t> snmp_trigger{never};
    std::atomic<std::uint32_t> sms_trigger{never};
    std::atomic<std::uint32_t> dnp3_trigger{never};
    std::atomic<std::uint32_t> email_trigger{never};
    lum::configs::element element;
};

// A label the record can hold: no ';' (it ends the setting) and no
// control characters.
bool valid_label(std::string const& text);

}  // namespace qv::zel::gpio
