// The dial-on-demand supervisor's modes and diald's states, with the
// texts the dial-out page shows for them.
#pragma once

#include <string>

namespace qv::zel::diald {

enum diald_modes : int {
    DISABLED = 0,
    MANUAL = 1,
    DIAL_ON_DEMAND = 2,
    ALWAYS_CONNECTED = 3,
};

// As diald names them on its monitor FIFO, by position; UNKNOWN stands
// for a name not in the list.
enum diald_state : int {
    DOWN = 0,
    CONNECT = 1,
    STOP_DIAL = 2,
    KILL_DIAL = 3,
    START_LINK = 4,
    STOP_LINK = 5,
    KILL_LINK = 6,
    UP = 7,
    DISCONNECT = 8,
    CLOSE = 9,
    RETRY = 10,
    ERROR = 11,
    ZOMBIE = 12,
    HALF_DEAD = 13,
    UNKNOWN = 14,
};

// The state of a name diald reports; UNKNOWN for any other text.
diald_state state_of_name(std::string const& name);
char const* state_name(diald_state state);
std::string const& diald_state_description(diald_state state);
std::string const& diald_modes_description(diald_modes mode);

}  // namespace qv::zel::diald
