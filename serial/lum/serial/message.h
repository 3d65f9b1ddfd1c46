// The status message between the two sides of a serial port, its codes,
// the modem-signal bits and the buffer mark of payload.
#pragma once

#include <cstdint>

#include "lum/tcpip/address.h"

namespace lum::serial {

// Every code, grouped by who sends it to whom.
enum message_code : int {
    // network stub and network handler
    msg_connect_failed = 100,        // stub to handler
    msg_connection_opened = 101,     // stub to handler; address = peer
    msg_connection_accepted = 103,   // stub to handler; address = peer
    msg_connected = 104,             // stub to handler; address = peer
    msg_disconnected = 105,          // stub to handler
    msg_connect_request = 106,       // handler to stub
    msg_close_request = 107,         // handler to stub
    msg_query_tick_period = 108,     // arg1 := microseconds, 0 none
    msg_query_keepalive = 109,       // arg1 := idle minutes, 0 off
    msg_query_transport = 110,       // arg1 := 1 TCP, 2 UDP
    msg_query_listen_port = 111,     // arg1 := IP protocol, arg2 := port
    msg_restart_request = 112,       // handler to stub
    msg_serial_backoff = 113,        // arg1 = 1 congested, 0 drained
    msg_link_state = 114,            // arg1 active, arg2 1 in progress, 2 up
    msg_query_nodelay = 115,         // arg1 := nonzero for no-delay

    // network side to serial side
    msg_incoming_call = 200,         // answer 1 accepted, 0 refused
    msg_call_failed = 201,           // arg1 = modem result code
    msg_net_up = 204,
    msg_net_down = 205,
    msg_get_signals = 206,           // arg1 := signal word
    msg_set_signals = 207,           // arg1 raise, arg2 drop
    msg_get_parameter = 208,         // arg1 = id, arg2 := value
    msg_set_parameter = 209,         // arg1 = id, arg2 = value
    msg_backoff = 210,               // arg1 = 1 stop the device sending
    msg_baud_control = 211,          // arg1 = operation, arg2 = rate or result
    msg_purge = 212,                 // arg1 = purge_bits

    // serial handler or filter to the serial stub (carried out there)
    msg_port_open = 500,
    msg_port_close = 501,
    msg_port_get_signals = 503,      // arg1 := signal word
    msg_port_set_signals = 504,      // arg1 raise, arg2 drop
    msg_port_get_parameter = 505,    // arg1 = id, arg2 := value
    msg_port_set_parameter = 506,    // arg1 = id, arg2 = value
    msg_port_purge = 507,            // arg1 = purge_bits
    msg_port_read_timeout = 508,     // arg1 = milliseconds, 0 off
    msg_port_backoff = 509,          // arg1 = 1 on, 0 off

    // serial handler to the network side
    msg_hang_up = 601,
    msg_dial = 602,                  // text = dialled string
    msg_answer = 603,
};

// The port requests the serial stub carries out itself.
inline constexpr int first_port_request = msg_port_open;
inline constexpr int last_port_request = msg_port_backoff;
// The network stub's own codes.
inline constexpr int first_network_stub_code = msg_connect_failed;
inline constexpr int last_network_stub_code = msg_query_nodelay;

// The signal word.  Only RTS and DTR are driven by the terminal device;
// the other outputs reach hardware through a port's control-line
// callbacks.
enum signal_bits : unsigned long {
    sig_rts = 1,        // output
    sig_cts = 2,        // input
    sig_dtr = 4,        // output
    sig_dsr = 8,        // input
    sig_dcd_in = 16,    // input (the port is a DTE)
    sig_dcd_out = 32,   // output (the port is a DCE)
    sig_ri_in = 64,     // input
    sig_ri_out = 128,   // output
};

// What msg_purge empties.
enum purge_bits : int {
    purge_received = 1,      // read from the device, not yet passed on
    purge_transmit = 2,      // waiting to be written to the device
};

// A buffer's flags bit that marks payload: under congestion the network
// side drops marked buffers, never unmarked ones (protocol answers).
inline constexpr unsigned long payload_flag = 16;

// A plain record; the receiver may answer in it or rewrite its code and
// pass it on, so that the answer lands in the sender's record.
struct message {
    // The sender sets the code before use.
    message() = default;
    explicit message(int c) : code(c) {}

    int code = 0;
    std::int32_t arg1 = 0;
    std::int32_t arg2 = 0;
    lum::tcpip::address address;   // where the code uses one
    char const* text = nullptr;    // msg_dial only; not owned
};

}  // namespace lum::serial
