/*
 * Maps diald's state names to enum values and back, and both enums to the texts shown for them.
 * The tables are indexed by enum value, so their order must follow the enums.
 */
#include "qv/zel/diald/types.h"

#include <array>

namespace qv::zel::diald {

namespace {

// UNKNOWN, 14, is also the number of names, so "UP" at index 7 is state 7. A state added to the
// enum needs its name at the same position.
constexpr std::array<char const*, UNKNOWN> names = {
    "DOWN",       "CONNECT", "STOP_DIAL", "KILL_DIAL", "START_LINK", "STOP_LINK", "KILL_LINK",
    "UP",         "DISCONNECT", "CLOSE",  "RETRY",     "ERROR",      "ZOMBIE",    "HALF_DEAD"};

// Built once at start.
std::string const offline = "Offline", dialing = "Dialing", ending = "Ending dial",
                  starting = "Starting connection", closing = "Closing connection",
                  online = "Online", waiting = "Waiting for retry", error = "Error",
                  internal = "Internal Error";
std::array<std::string, 4> const mode_texts = {"Disabled", "Manual", "Dial on Demand",
                                               "Always Connected"};

}  // namespace

diald_state state_of_name(std::string const& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<diald_state>(i);
    return UNKNOWN;
}

char const* state_name(diald_state state) {
    return state >= DOWN && state < UNKNOWN ? names[static_cast<std::size_t>(state)] : "UNKNOWN";
}

// Returns references to the strings above, which last as long as the program, so callers may keep
// them.
std::string const& diald_state_description(diald_state state) {
    switch (state) {
    case DOWN: return offline;
    case CONNECT: return dialing;
    case STOP_DIAL:
    case KILL_DIAL: return ending;
    case START_LINK: return starting;
    case STOP_LINK:
    case KILL_LINK:
    case DISCONNECT: return closing;
    case UP: return online;
    case CLOSE: return waiting;
    case RETRY:
    case ERROR: return error;
    default: return internal;
    }
}

std::string const& diald_modes_description(diald_modes mode) {
    // Checked before indexing: a mode outside 0 to 3 gets the internal error text.
    if (mode >= DISABLED && mode <= ALWAYS_CONNECTED)
        return mode_texts[static_cast<std::size_t>(mode)];
    return internal;
}

}  // namespace qv::zel::diald
