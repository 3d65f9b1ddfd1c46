// The AT modem emulator's settings: the call states, the AT&W variables,
// the working values the commands change, the S-registers and the stored
// values of two records:
//   "ss-modem-em-serial-<port>"       "m=%d;r=%d;c=%d;d=%d;v=%d"
//   "ss-modem-em-serial-init-<port>"  the initial AT string, whole
// The web pages change the stored values in place; they are used at the
// next init().
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/serial/modem/persistent_variable.h"

namespace lum::serial::modem {

enum modem_states : int {
    mode_command = 0,   // terminal bytes are command input
    mode_online = 1,    // terminal bytes are call data
};

enum line_states : int {
    line_idle = 0,
    line_ringing = 1,
    line_answering = 2,
    line_dialling = 3,
    line_connected = 4,
};

// DTR modes (&D): what a terminal's DTR drop does.
enum dtr_modes : int {
    dtr_ignore = 0,
    dtr_command_mode = 1,
    dtr_hang_up = 2,
};

// S-register numbers with a meaning.
enum s_registers : int {
    s_auto_answer = 0,   // rings before answering; 0 or less never
    s_ring_count = 1,    // rings of the current call
    s_escape = 2,        // escape character
    s_cr = 3,
    s_lf = 4,
    s_backspace = 5,
    s_connect_wait = 7,  // seconds
    s_guard = 12,        // fiftieths of a second
    s_register_count = 13,
};

// m bits of the first record.
enum atw_bits : int { atw_echo = 1, atw_quiet = 2, atw_verbose = 4 };

class data {
public:
    static constexpr int default_rings = 2;
    static constexpr int default_carrier_mode = 1;
    static constexpr int default_carrier_value = 1;
    static constexpr int default_dtr_mode = dtr_hang_up;

    data(configs::agent& agent, std::string const& port_name);

    // S-registers, AT&W variables and working values from the stored ones.
    void init();
    // Reads both records (m sets the stored and current AT&W values),
    // then init().
    void update();
    void finalise();

    // ---- call states
    int modem_state = mode_command;
    int line_state = line_idle;

    // ---- AT&W
    PersistentVariableGroup atw;
    PersistentVariable<bool> echo{true};
    PersistentVariable<bool> quiet{false};
    PersistentVariable<bool> verbose{true};

    // ---- working values
    bool carrier_mode = true;     // false (&C0): DCD is the carrier value; true: DCD follows the call
    bool carrier_value = true;
    int dtr_mode = default_dtr_mode;
    bool dsr_control = false;     // &S1: DTR out dropped while idle

    int s[s_register_count] = {};

    // ---- stored
    int stored_rings = default_rings;
    int stored_carrier_mode = default_carrier_mode;
    int stored_carrier_value = default_carrier_value;
    int stored_dtr_mode = default_dtr_mode;
    std::string init_string;

    configs::element record;
    configs::element init_record;
    std::string port_name;
};

// The first record's text from the stored values.
void make_conf_string(std::string& out, data& d);

}  // namespace lum::serial::modem
