// The basic framer's settings, record "ss-basic-framer-<port>":
// "p=%d;s=%d;u=%d;a=%d;b=%d;o=%d;w=%d;d=%d".
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace lum::serial::filter {

// How the end of a packet is recognised (`o`).
enum match_modes : int {
    match_off = 0,
    match_any = 1,        // any one of the end characters
    match_sequence = 2,   // the end characters in order
};

struct basic_framer_data {
    // An end character that is not set.
    static constexpr int no_character = -1;
    // Silences shorter than this many milliseconds count as none.
    static constexpr int shortest_timeout_ms = 10;
    // Milliseconds in one unit of `t`.
    static constexpr int tenth_ms = 100;

    int max_packet = 0;              // [p] bytes collected; 0 passes data straight through
    int send_size = 0;               // [s] send once this many bytes are collected; 0 off
    int timeout_ms = 0;              // [u] ms of line silence; 0 off ([t]: in tenths of a second)
    int match_mode = match_off;      // [o] match_modes; other values never match
    int first_end = no_character;    // [a] byte value
    int second_end = no_character;   // [b] byte value
    int trailer = 0;                 // [w] bytes of the packet after its end pattern
    int debug = 0;                   // [d] 1: a "FRAMER: " line per event
    int end_characters = 0;          // derived: 0 without `a`, 1 with `a` alone, 2 with both

    configs::element record;

    basic_framer_data(configs::agent& agent, std::string const& port_name);

    // The record onto the defaults (a key missing gives its default).
    void update();
    // Writes the record, then applies its rules to the running settings.
    void finalise();
    // The maximum packet to the pool's largest buffer (`largest` > 0),
    // the send size to the maximum packet.
    void clamp(int largest);

private:
    void apply_rules();
};

}  // namespace lum::serial::filter
