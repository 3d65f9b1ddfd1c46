// A serial port's stored settings ("async-port-<name>": "e=%d;b=%d;...")
// and its counters.  The counters and the signal snapshot are read by
// other threads (the web pages, the SNMP agent), so they are atomics.
#pragma once

#include <atomic>
#include <string>

#include "lum/configs/element.h"
#include "lum/serial/async/line_types.h"

namespace lum::serial::async {

// The serial parameters of the port requests (msg_port_get_parameter ...).
enum serial_parameters : int {
    parameter_baud_rate = 0,      // bits per second
    parameter_data_bits = 1,      // 5 to 8
    parameter_parity = 2,         // parity_type
    parameter_stop_bits = 3,      // 1 or 2
    parameter_flow_control = 4,   // flow_type
};

// Settings of a port when nothing is stored.
inline constexpr int default_baud_rate = 19200;
inline constexpr int default_data_bits = 8;
inline constexpr int default_stop_bits = 1;
inline constexpr int default_vtime = 0;
inline constexpr int default_vmin = 1;

// Lines dropped during flow back-off (`z`).
enum backoff_lines_setting : int { backoff_rts = 1, backoff_dtr = 2, backoff_both = 3 };

struct port_data {
    // ---- stored (record keys in brackets)
    int enabled = 0;                        // [e] 0 or 1; only shown and edited by the pages
    int baud_rate = default_baud_rate;      // [b] bits per second
    int speed_code;                         // termios code of baud_rate, refreshed by parse
    int data_bits = default_data_bits;      // [d] 5 to 8
    int stop_bits = default_stop_bits;      // [s] 1 or 2
    int parity = parity_none;               // [p] parity_type
    int flow_control = flow_none;           // [f] flow_type
    int vtime = default_vtime;              // [t] normalised at open
    int vmin = default_vmin;                // [m] normalised at open
    int rts_idle = 0;                       // [x] RTS while closed: non-zero raised
    int dtr_idle = 0;                       // [y] DTR while closed
    int backoff_lines = 0;                  // [z] backoff_lines_setting, others none

    // ---- state
    std::string name;
    std::string device;                     // device path
    std::atomic<bool> running{false};       // open and configured
    std::atomic<bool> changed{false};       // set by the pages when they change settings
    std::atomic<unsigned long> bytes_received{0};   // since the last open
    std::atomic<unsigned long> bytes_sent{0};
    std::atomic<unsigned long> signals{0};          // signal word when last sampled
    std::atomic<unsigned long> frame_errors{0};     // driver counters when last sampled
    std::atomic<unsigned long> overruns{0};
    std::atomic<unsigned long> parity_errors{0};
    std::atomic<unsigned long> breaks{0};

    port_data();
    port_data(port_data const&) = delete;
    port_data& operator=(port_data const&) = delete;

    // The stored settings from the record's text (decimal values, unknown
    // keys ignored, a key not given keeps its default).
    void parse(configs::element& record);
    void write(configs::element& record) const;
};

}  // namespace lum::serial::async
