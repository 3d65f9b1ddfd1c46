// Filter 3, the Modbus framer: parses the Modbus TCP stream from the
// network into requests, queues them, sends one at a time to the devices
// on the line in RTU or ASCII framing, checks and retries the answers,
// and sends each answer (or the gateway's own exception) back as a
// Modbus TCP response under its request's transaction identifier.
//
// A write whose answer was lost is sent again, as Modbus gateways do:
// retries 0 (`a`) avoids it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/serial/filter/modbus/data.h"
#include "lum/serial/filter/modbus/exceptions.h"
#include "lum/serial/filter/modbus/modbus_packet.h"
#include "lum/serial/handlers.h"

namespace lum::serial::filter::modbus {

class framer : public filter_handler {
public:
    // Requests held at most, the one on the line among them.
    static constexpr int queue_limit = 11;
    static constexpr int response_size = 256;

    enum receive_states : int {
        awaiting_rtu = 3,
        awaiting_ascii_start = 4,
        inside_ascii = 5,
        after_ascii_cr = 6,
    };

    framer(configs::agent& agent, std::string const& port_name, buffers::pool& pool);

    void update() override { settings_.update(); }
    void finalise() override { settings_.finalise(); }
    void start() override {}
    void stop() override {}
    void net_data_in(buffers::handle& h) override;
    // Fill 0: the read time-out expired.
    void serial_data_in(buffers::handle& h) override;
    int status_message_in(message& m) override;

    // Requests queued, plus the one on the line.
    int packets_in_queue() const;
    data& settings() { return settings_; }

private:
    void set_timeout(int ms);
    void allocate_incoming_packet();
    void queue_process();
    void transmit_serial_packet();
    void transmit_tcp_packet();
    void retry_packet(exceptions code);
    void generate_exception(modbus_packet const& p, exceptions code);
    void rtu_in(buffers::handle& h);
    void ascii_in(buffers::handle& h);
    // The answer in the buffer (check bytes dropped) belongs to the
    // request on the line: the same unit and function.
    bool answers_current() const;
    void complete();
    void free_packet(modbus_packet* p);
    void abandon_all();
    void send_net(unsigned char const* bytes, int length);

    buffers::pool& pool_;
    std::vector<std::unique_ptr<modbus_packet>> packets_;   // every packet made
    modbus_packet* incoming_ = nullptr;
    modbus_packet* current_ = nullptr;
    int receive_state_ = awaiting_rtu;
    unsigned char response_[response_size] = {};
    int response_count_ = 0;
    std::deque<modbus_packet*> pending_;
    std::vector<modbus_packet*> free_;
    int retries_left_ = 0;
    char digits_[3] = {};
    int digit_count_ = 0;
    data settings_;
};

}  // namespace lum::serial::filter::modbus
