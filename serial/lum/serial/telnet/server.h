// Network handler 5, the telnet server with RFC 2217 port control: one
// TCP client at a time exchanges the port's bytes in telnet framing and
// may set the line's rate, data size, parity, stop bits, flow control,
// DTR and RTS, and is told of CTS, DSR, RI and DCD changes.  It only
// listens.
//
// No login, as the function is: any client that reaches the port drives
// the line; the firewall's service access limits who can.
#pragma once

#include <cstdint>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/telnet/telnet_data.h"

namespace lum::serial::telnet {

// Removes the first byte of the buffer; its new length.
int trim_front(buffers::handle& h);

class server : public network_handler {
public:
    // The telnet command held at most, from its IAC on.
    static constexpr int command_size = 128;
    // Ticks asked of the network stub: the lines are looked at this often.
    static constexpr int tick_period_us = 1000000;
    // What a signature request is answered with.
    static constexpr char const* signature = "Quorvane Serial Server";

    server(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
           os::mutex& mutex, int default_port);

    void update() override { settings_.update(); }
    void finalise() override { settings_.finalise(); }
    void start() override {}
    void stop() override {}
    bool get_use_loopback() override { return false; }
    void net_data_in(buffers::handle& h, tcpip::address* from) override;
    void serial_data_in(buffers::handle& h) override;
    int status_message_in(message& m) override;
    bool connect(controller& c, tcpip::address& local, tcpip::address& remote,
                 unsigned long& retry_us) override;
    bool listen(controller& c, tcpip::address& local) override;
    bool accept(tcpip::address const& peer) override;

    telnet_data& settings() { return settings_; }

private:
    void send_config();
    void process_option();
    void process_suboption();
    void process_control(unsigned char const* data, int length);
    void send_ack(int code, unsigned char const* data, int length);
    // Sends the modem state when it changed (or always, with force).
    void timeout(bool force);
    // The value of a parameter after an attempt to set it (set: value).
    int parameter(int id, bool set, int value);
    unsigned long signals();
    // The output line after raising or dropping it (set: on).
    bool output_line(unsigned long line, bool set, bool on);
    void send_bytes(unsigned char const* data, int length);
    void end_command();
    // The data bytes compacted at the front of `h` so far go to the
    // serial side before a command acts on the line.
    void flush_data(buffers::handle& h, int& kept, int next, int fill);

    buffers::pool& pool_;
    unsigned char command_[command_size] = {};
    int command_length_ = 0;
    int needed_ = 2;
    bool refused_ = false;               // the client refused port control
    std::uint8_t modem_mask_ = 0;
    std::uint8_t last_modem_state_ = 0;
    telnet_data settings_;
};

}  // namespace lum::serial::telnet
