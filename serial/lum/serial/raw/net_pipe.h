// Network handler 1, the raw network pipe: one TCP connection (out, in,
// or both) or UDP datagrams for the port's bytes, unchanged.  It decides
// when the network stub listens, connects, accepts and closes, opens and
// closes the serial port with the connection, and queues serial data that
// waits for a connection in direction 2.
//
// No authentication, as the function is: whoever reaches the port talks
// to the device; the firewall's service access limits who can.
#pragma once

#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/port_services.h"
#include "lum/serial/raw/net_data.h"

namespace lum::serial::raw {

class net_pipe : public network_handler {
public:
    // Serial buffers waiting for a connection, at most.
    static constexpr std::size_t pending_limit = 10;
    // Direction 2 asks for a connection at most this often, in seconds
    // from the last one that came up.
    static constexpr unsigned long reconnect_pause_s = 10;

    // Takes no lock: everything runs on the loop.
    net_pipe(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
             os::mutex& mutex, int default_port, port_services const& services);

    void update() override;
    // A changed net type restarts the network side.
    void finalise() override;
    void start() override;
    void stop() override;
    bool get_use_loopback() override { return settings_.use_loopback; }
    void net_data_in(buffers::handle& h, tcpip::address* from) override;
    void serial_data_in(buffers::handle& h) override;
    int status_message_in(message& m) override;
    bool connect(controller& c, tcpip::address& local, tcpip::address& remote,
                 unsigned long& retry_us) override;
    bool listen(controller& c, tcpip::address& local) override;
    bool accept(tcpip::address const& peer) override;

    // Where UDP data goes: the last sender with reply to last source once
    // one has sent, else the connect host (not valid while unresolved).
    void CurrentReplyAddress(tcpip::address& out) const;

    net_data& settings() { return settings_; }
    std::size_t pending() { return pending_.size(); }

private:
    void send(int code, int arg1 = 0);
    void local_address(controller& c, tcpip::address& local) const;
    bool connected_recently() const;
    void queue_for_connection(buffers::handle& h);

    buffers::pool& pool_;
    buffers::queue pending_;              // serial data waiting for a connection
    bool connection_made_ = false;        // a connection ever came up
    unsigned long connection_time_ = 0;   // uptime (s) when the last one came up
    int failures_ = 0;                    // direction 2: failed attempts in a row
    bool paused_ = false;                 // direction 2: no attempts until new data
    tcpip::address reply_;                // sender of the last datagram; not valid: none yet
    int saved_type_;                      // the net type the last update read
    net_data settings_;
    port_services const& services_;
};

}  // namespace lum::serial::raw
