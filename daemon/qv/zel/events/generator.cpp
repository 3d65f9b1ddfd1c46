/*
 * Follows a condition through clear, pending and set, and turns its changes into a bit mask of
 * outputs to notify. update and finalise carry the settings between the record and settings_;
 * set_state moves the state and lets mask_for pick the outputs whose setting matches the direction
 * and that are not inhibited.
 */
#include "qv/zel/events/generator.h"

#include "lum/os/delay.h"
#include "qv/zel/settings.h"

namespace qv::zel::events {

namespace {

constexpr char const* record_prefix = "event-gen-";
constexpr char first_letter = 'a';

}  // namespace

generator::generator(lum::configs::agent& agent, char const* name, unsigned long inhibit_on_set,
                     unsigned long inhibit_on_clear, unsigned long hold_off)
    : element_(agent, (std::string(record_prefix) + name).c_str(), ""),
      inhibit_on_set_(inhibit_on_set),
      inhibit_on_clear_(inhibit_on_clear),
      hold_off_(hold_off),
      uptime_(lum::os::uptime) {}

void generator::update() {
    settings::each(element_, [this](char letter, char const* v) {
        // A letter below 'a' turns into a huge unsigned index, so the one test below rejects it as
        // it does 'e'; 'c' gives 2.
        unsigned const i = static_cast<unsigned char>(letter) - first_letter;
        if (i < output_count)
            settings_[i] = settings::unsigned_number(v);
    });
}

void generator::finalise() {
    element_.formatted_set("a=%u;b=%u;c=%u;d=%u", settings_[0].load(), settings_[1].load(),
                           settings_[2].load(), settings_[3].load());
}

states generator::get_event_output(outputs o) const {
    return o < output_count ? static_cast<states>(settings_[o].load()) : never;
}

void generator::set_event_output(outputs o, states s) {
    if (o < output_count)
        settings_[o] = s;
}

bool generator::get_inhibit_state(outputs o, bool on_set) const {
    constexpr unsigned mask_bits = 32;
    // Shifting by the type's width or more is undefined, and unsigned long may have only 32 bits.
    if (o >= mask_bits)
        return false;
    return ((on_set ? inhibit_on_set_ : inhibit_on_clear_) >> o) & 1;
}

void generator::set_clock(std::function<unsigned long()> uptime) { uptime_ = std::move(uptime); }

unsigned long generator::mask_for(states wanted, unsigned long inhibited) const {
    unsigned long mask = 0;
    for (unsigned i = 0; i < output_count; ++i) {
        // Read once, so both comparisons see the same value while another thread changes the
        // setting.
        unsigned const s = settings_[i];
        if (!((inhibited >> i) & 1) && (s == wanted || s == on_both))
            mask |= 1ul << i;
    }
    return mask;
}

unsigned long generator::set_state(bool condition) {
    if (condition) {
        // Already reported: a condition that stays true notifies once.
        if (state_ == set)
            return 0;
        if (hold_off_ != 0) {
            if (state_ == clear) {
                state_ = pending;
                pending_since_ = uptime_();
                return 0;
            }
            // With a hold-off of 10 and pending since 100, a call at 109 still answers 0 and one
            // at 110 sets.
            if (uptime_() - pending_since_ < hold_off_)
                return 0;
        }
        state_ = set;
        return mask_for(on_set, inhibit_on_set_);
    }
    // A pending condition was never reported set: its clear is not
    // reported either.
    unsigned const was = state_.exchange(clear);
    return was == set ? mask_for(on_clear, inhibit_on_clear_) : 0;
}

}  // namespace qv::zel::events
