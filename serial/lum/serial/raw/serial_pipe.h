// Serial handler 1, the raw serial pipe: bytes pass unchanged between the
// device and the network side, and the network side's requests become
// the serial stub's port requests.  The telnet, Modbus and DNP3 functions
// use it too.
#pragma once

#include "lum/serial/handlers.h"

namespace lum::serial::raw {

class serial_pipe : public serial_handler {
public:
    void update() override {}
    void finalise() override {}
    void start() override {}
    void stop() override {}
    // msg_net_up and msg_net_down open and close the port; the signal
    // and parameter requests are carried out in the sender's record;
    // msg_backoff backs the port off.  Answers 1.
    int status_message_in(message& m) override;
    // Fill 0 (an idle tick) is dropped.
    void serial_data_in(buffers::handle& h) override;
    void net_data_in(buffers::handle& h) override;
};

}  // namespace lum::serial::raw
