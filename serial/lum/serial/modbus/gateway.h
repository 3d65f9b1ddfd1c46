// Network handler 4, the Modbus TCP gateway's network side: it listens
// for Modbus TCP clients, serves one at a time (a new one replaces it or
// is refused), closes an idle one, and opens the serial port while a
// client is connected.  The Modbus framer (filter 3) does the Modbus work.
//
// Any client that reaches the port reaches the field devices; the
// firewall's service access limits who can.
#pragma once

#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/modbus/data.h"

namespace lum::serial::modbus {

class gateway : public network_handler {
public:
    static constexpr int tick_period_us = 1000000;

    gateway(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
            os::mutex& mutex);

    void update() override { settings_.update(); }
    void finalise() override { settings_.finalise(); }
    void start() override {}
    void stop() override {}
    bool get_use_loopback() override { return false; }
    // Data restart the idle countdown; fill 0 is the stub's tick.
    void net_data_in(buffers::handle& h, tcpip::address* from) override;
    void serial_data_in(buffers::handle& h) override { net_data_out(h, nullptr); }
    int status_message_in(message& m) override;
    bool connect(controller&, tcpip::address&, tcpip::address&, unsigned long&) override {
        return false;
    }
    bool listen(controller& c, tcpip::address& local) override;
    bool accept(tcpip::address const& peer) override;

    data& settings() { return settings_; }
    int idle_countdown() const { return countdown_; }

private:
    int countdown_ = 0;   // seconds
    data settings_;
};

}  // namespace lum::serial::modbus
