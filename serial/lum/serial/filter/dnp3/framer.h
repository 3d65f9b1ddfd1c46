// Filter 2, the DNP3 framer: cuts both byte streams into complete DNP3
// link frames with correct CRCs, one buffer each, and drops everything
// else.  It does not look above the link frame.
#pragma once

#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/serial/filter/dnp3/data.h"
#include "lum/serial/filter/dnp3/dnp_parser.h"
#include "lum/serial/handlers.h"

namespace lum::serial::filter::dnp3 {

// Marks a buffer as payload (the framer's own paths do not).
void mark_as_data(buffers::handle& h);

class framer : public filter_handler {
public:
    framer(configs::agent& agent, std::string const& port_name, buffers::pool& pool);

    void update() override { settings_.update(); }
    void finalise() override { settings_.finalise(); }
    void start() override {}
    void stop() override {}
    void net_data_in(buffers::handle& h) override;
    void serial_data_in(buffers::handle& h) override;
    // msg_net_down drops the partial frames; answers 1.
    int status_message_in(message& m) override;

    data& settings() { return settings_; }
    dnp_parser const& serial_parser() const { return from_serial_; }
    dnp_parser const& network_parser() const { return from_network_; }

private:
    // Each complete frame of the buffer goes to `out` in a buffer of its
    // own.
    template <typename Out>
    void frames(dnp_parser& parser, buffers::handle& h, Out out);

    buffers::pool& pool_;
    dnp_parser from_serial_;
    dnp_parser from_network_;
    data settings_;
};

}  // namespace lum::serial::filter::dnp3
