// The settings and live state of one server of the thread-based serial
// server: what its records hold, and what its service reports.
#pragma once

#include <termios.h>

#include <atomic>
#include <string>

#include "lum/tcpip/address.h"

namespace lum::serserver {

enum run_states : int { run_stopped = 0, run_started = 1 };

enum network_states : int {
    net_none = 0,       // no session
    net_trying = 1,     // client started, first attempt under way
    net_waiting = 2,    // client waiting for the next attempt
    net_listening = 3,  // listener open
    net_connected = 4,  // session up
};

enum parities : int { parity_none = 0, parity_odd = 1, parity_even = 2 };
enum flows : int { flow_none = 0, flow_rts_cts = 1, flow_xon_xoff = 2, flow_both = 3 };

inline constexpr int default_retry_time = 30;  // seconds
inline constexpr int least_retry_time = 10;    // seconds, after a read of the records
inline constexpr int default_baud = 19200;

// The settings are written under the configuration's mutex; the numbers a
// service's threads read or update while a session runs are atomic, so
// a status or web read from another thread sees whole values.  The
// addresses are touched only under the configuration's mutex, and the
// peer only under its service's mutex (service::peer() reads it).
struct serserver_params {
    serserver_params(std::string name, std::string device)
        : name(std::move(name)), device(std::move(device)) {}
    serserver_params(serserver_params const&) = delete;
    serserver_params& operator=(serserver_params const&) = delete;

    bool disabled = false;                 // invisible to commands and web, never started
    std::atomic<bool> enabled{false};      // global e
    bool listen = false;                   // network l
    std::atomic<bool> accept_new{false};   // global a
    lum::tcpip::address address;           // network a, p; carries the set mark
    std::atomic<int> retry_time{default_retry_time};  // global t, seconds
    lum::tcpip::address peer;              // who connected to a listener
    std::string name;
    std::string device;
    std::atomic<int> baud{default_baud};   // serial b
    std::atomic<int> speed_code{B19200};   // termios code of the rate
    std::atomic<int> bits{8};              // serial d, 5 to 8
    std::atomic<int> stop{1};              // serial s, 1 or 2
    std::atomic<int> parity{parity_none};  // serial p
    std::atomic<int> flow{flow_none};      // serial f
    std::atomic<int> run_state{run_stopped};
    std::atomic<int> network_state{net_none};
    std::atomic<unsigned long> connect_time{0};  // uptime seconds when the session came up
    std::atomic<unsigned> attempts{0};     // failed attempts of a client since start
    std::atomic<unsigned> restarts{0};     // restart command and finalise restarts
    std::atomic<unsigned> network_bytes{0};  // from the network, this session
    std::atomic<unsigned> serial_bytes{0};   // from the serial port, this session
    std::atomic<int> minimum_bytes{1};     // serial m, 1 to 255
    std::atomic<int> inter_byte_time{0};   // serial t, tenths of a second, 0 to 255
    bool changed = false;                  // set by the web functions, consumed by finalise
};

}  // namespace lum::serserver
