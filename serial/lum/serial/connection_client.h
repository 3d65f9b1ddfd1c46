// The one data connection of a port's network side: an outgoing or
// accepted TCP connection, or a UDP socket, on the controller's loop.
// Its timer is the network stub's; what happens on the connection goes
// to the stub.
#pragma once

#include <cstddef>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/buffers/buffers.h"
#include "lum/serial/network_data.h"
#include "lum/serial/one_shot.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"

namespace lum::serial {

class network_stub;

class connection_client : public lum::async::client {
public:
    // Bytes a read takes at most (a large buffer of the port's pool).
    static constexpr int tcp_read_size = 2048;
    static constexpr int udp_read_size = 1500;
    // TCP reads while the socket keeps the buffers full and the serial
    // side has room.
    static constexpr int tcp_reads_per_event = 8;
    // Milliseconds reads wait when the pool has no buffer for one.
    static constexpr int read_pause_ms = 50;
    // The write queue, in buffers: the serial side backs off when it
    // holds this many, resumes when it is down to this many, and payload
    // beyond the last limit is dropped.
    static constexpr std::size_t backoff_queued = 30;
    static constexpr std::size_t resume_queued = 20;
    static constexpr std::size_t drop_above_queued = 40;

    // Inserts itself (after its read pause) into the loop.
    connection_client(network_stub& stub, lum::async::core& loop, buffers::pool& pool);
    ~connection_client() override;

    // Each closes any connection first; a failure is a connection error
    // (the stub's failure path).
    void connect_tcp(tcpip::address const& local, tcpip::address const& remote);
    void connect_udp(tcpip::address const& local, tcpip::address const& remote);
    void attach(int fd, tcpip::address const& peer);
    // Closes the socket and drops what waits to be written.
    void close();

    // To the connected peer (null) or, UDP only, to `to`.  A buffer the
    // socket takes whole at once stays in h, emptied, for the caller's next
    // read (buffers::handle::reuse_emptied).
    void write(buffers::handle& h, tcpip::address* to);

    int state() const { return state_; }
    bool is_udp() const { return type_ == tcpip::udp; }
    std::size_t queued() { return queue_.size(); }
    tcpip::socket& get_socket() { return socket_; }

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

private:
    void connection_error();
    void now_connected();
    void open_socket(tcpip::types type);
    bool send_now(buffers::handle& h);
    void send_queued();
    void set_backoff(bool on);
    // One read into a buffer of h's (the stub takes it): its bytes (0 when
    // nothing came or the connection failed; the stub has been told).
    int read_once(buffers::handle& h);

    network_stub& stub_;
    buffers::pool& pool_;
    one_shot read_pause_;
    tcpip::socket socket_;
    tcpip::types type_ = tcpip::tcp;
    int state_ = connection_idle;   // connection_states
    tcpip::address remote_;
    buffers::queue queue_;          // waiting to be written (TCP)
    bool backed_off_ = false;       // the serial side was told to back off
    bool reads_paused_ = false;     // no buffer for the last read
    // A socket opened or closed since the loop asked for its events makes
    // those events stale.
    unsigned long generation_ = 0;
    unsigned long event_generation_ = 0;
};

}  // namespace lum::serial
