// The board's reset switch as a person presses it on the simulated board
// (host build): the file "/run/sim/reset-switch" holds how long to hold
// it, in seconds of the board's clock ("1", "3.5").  The board takes the
// file at its next reading of the switch's pin (the file goes), holds the
// pin low from then for that long, and notes the press in board.log.  A
// text that is no such time is noted and dropped.
//
// The board's clock moves with the firmware's own waits (a power
// sequence, the responder's tenths of a second between two readings of
// the switch), so a hold is measured as the firmware measures it.
#pragma once

#include <cstdint>
#include <string_view>

namespace lum::platform::reset_switch_model {

inline constexpr char const* press_file = "/run/sim/reset-switch";
// The longest hold taken.
inline constexpr std::uint64_t longest_press_us = 3600ull * 1000000;

// The hold the text asks for: whole seconds with up to six decimals, a
// line end allowed after them.  False for any other text, and for no
// hold or one longer than longest_press_us.
bool parse_press(std::string_view text, std::uint64_t& microseconds);

}  // namespace lum::platform::reset_switch_model
