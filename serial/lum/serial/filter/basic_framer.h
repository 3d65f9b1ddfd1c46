// Filter 1, the basic framer: cuts the bytes the serial side sends
// towards the network into packets, by size, by an end-of-packet pattern
// (with trailing bytes) or by line silence, or passes them straight
// through.  Network data passes unchanged, marked as payload.
#pragma once

#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/serial/filter/basic_framer_data.h"
#include "lum/serial/handlers.h"

namespace lum::serial::filter {

class basic_framer : public filter_handler {
public:
    basic_framer(configs::agent& agent, std::string const& port_name, buffers::pool& pool);

    void update() override;
    void finalise() override;
    void start() override;
    void stop() override;
    void net_data_in(buffers::handle& h) override;
    // Fill 0: the line has been silent for the time-out.
    void serial_data_in(buffers::handle& h) override;
    // msg_net_down drops what is collected; answers 1.
    int status_message_in(message& m) override;

    basic_framer_data& settings() { return settings_; }
    // Bytes waiting in the collection.
    int collected() const;

private:
    // Does this buffer complete a packet?  Scans every byte; the position
    // in the end sequence and the trailer countdown carry over.
    bool character_match(buffers::handle& h);
    bool any_end(unsigned char byte);
    bool sequence_end(unsigned char byte, bool& stop);
    void collect(buffers::handle& h, bool matched);
    void send_collection(char const* why);
    void send(buffers::handle& h, char const* why);
    // The stub's read time-out: the framer's while bytes wait, else off.
    void report_read_timeout();
    void trace(char const* what, int size) const;

    buffers::pool& pool_;
    buffers::handle collection_;   // empty while nothing is collected
    int sequence_index_ = 0;       // end characters matched so far
    int trailer_countdown_ = 0;    // bytes still to come after an end pattern
    basic_framer_data settings_;
};

}  // namespace lum::serial::filter
