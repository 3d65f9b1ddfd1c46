// Network handler 3, the DNP3 gateway's network side: link frames from
// the port go to the DNP3 peer over TCP (as a server, or as a client that
// connects while frames wait) or UDP, and frames from the peer go to the
// port.  The DNP3 framer (filter 2) passes complete frames only.
//
// UDP datagrams are taken from any sender, as the function is; "master
// only" applies to incoming TCP connections.
#pragma once

#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/dnp3/data.h"
#include "lum/serial/handlers.h"
#include "lum/serial/port_services.h"

namespace lum::serial::dnp3 {

class outstation : public network_handler {
public:
    static constexpr std::size_t held_limit = 20;
    // No connection is started, nor one accepted by the client, this many
    // seconds after the last one started.
    static constexpr unsigned long connect_pause_s = 10;
    static constexpr int tick_period_us = 1000000;
    // The UDP socket's retry; the stub does not use it once it is open.
    static constexpr unsigned long udp_retry_us = 30000000;

    outstation(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
               os::mutex& mutex, port_services const& services);

    void update() override { settings_.update(); }
    void finalise() override { settings_.finalise(); }
    void start() override;
    void stop() override;
    bool get_use_loopback() override { return settings_.use_loopback; }
    void net_data_in(buffers::handle& h, tcpip::address* from) override;
    // One complete frame.
    void serial_data_in(buffers::handle& h) override;
    int status_message_in(message& m) override;
    bool connect(controller& c, tcpip::address& local, tcpip::address& remote,
                 unsigned long& retry_us) override;
    bool listen(controller& c, tcpip::address& local) override;
    bool accept(tcpip::address const& peer) override;

    data& settings() { return settings_; }
    std::size_t held() { return held_.size(); }
    bool given_up() const { return give_up_; }

private:
    bool started_recently() const;
    void local_address(controller& c, tcpip::address& local) const;
    void hold(buffers::handle& h);

    int countdown_ = 0;                  // seconds
    buffers::pool& pool_;
    buffers::queue held_;                // client: frames waiting for the connection
    bool connection_started_ = false;
    unsigned long started_at_ = 0;       // uptime (s)
    int failed_ = 0;
    bool give_up_ = false;
    data settings_;
    port_services const& services_;
};

}  // namespace lum::serial::dnp3
