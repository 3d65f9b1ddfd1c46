// The listening socket of a port's network side, on the controller's
// loop: each accepted connection goes to the stub.
#pragma once

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/serial/one_shot.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"

namespace lum::serial {

class network_stub;

class listen_client : public lum::async::client {
public:
    static constexpr int backlog = 5;
    // Milliseconds accepting waits after the system ran short of
    // descriptors or memory.
    static constexpr int shortage_pause_ms = 100;

    // Inserts itself (after its pause timer) into the loop.
    listen_client(network_stub& stub, lum::async::core& loop);
    ~listen_client() override;

    // Closes any socket, then listens there; a failure is printed and
    // leaves it closed.
    void start(tcpip::address const& local);
    void stop();
    bool is_open() const { return socket_.get_fd() >= 0; }

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

private:
    network_stub& stub_;
    one_shot pause_;
    tcpip::socket socket_;
    bool failing_ = false;   // the last accept failed: its line is printed once
};

}  // namespace lum::serial
