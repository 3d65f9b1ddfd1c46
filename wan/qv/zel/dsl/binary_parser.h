// The client side of the DSL module's command protocol: one TCP
// connection to the module (10.255.255.253, port 2023), one request at a
// time, its reply frames reassembled and handed to the owner (the DSL
// module manager), and the poll timer that asks the owner for the next
// request.
//
// Requests (daemon to module): 'v' version, 'r' configuration read, 'n'
// network state, 'c' a command line (its text and a NUL), 'w' a
// configuration write.  Replies: 'h' hello once after the connection is
// made, any number of 'r' pieces of result data, 'f' finished.
//
// Threads: every handler runs on the event loop's thread, and so do the
// owner's reactions to the notifications, the requests among them.
// start and stop take the loop's guard; wake_up and fast_poll only change
// the timer (which takes the guard itself) and may be called from any
// thread; error_state reads the state without a lock.
#pragma once

#include <atomic>
#include <string>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"
#include "qv/zel/dsl/frame_reader.h"

namespace qv::zel::dsl {

// What the parser tells its owner.
enum parser_notifications : int {
    hello_arrived = 0,     // the connection is ready
    connection_closed = 1, // any failure
    poll_due = 2,          // ready, and the poll timer expired
    request_finished = 3,  // an 'f' arrived, or the reply time-out expired
};

// The owner's side (the manager; tests give their own).
class parser_owner {
public:
    virtual ~parser_owner() = default;
    // May start the next request from inside.
    virtual void notify(parser_notifications what) = 0;
    // Each complete payload of an accepted frame.
    virtual void data_received(std::string& payload) = 0;
};

class binary_parser : public lum::async::client, private frame_sink {
public:
    enum states : int { closed = 0, connecting = 1, awaiting_hello = 2, ready = 3, busy = 4 };

    // Time-outs and poll periods, in milliseconds of the loop's clock.
    static constexpr int connect_delay_ms = 1000;      // after start and after a failure
    static constexpr int connect_timeout_ms = 5000;    // the connect and the hello
    static constexpr int reply_timeout_ms = 5000;      // 'v', 'r', 'n'
    static constexpr int write_timeout_ms = 15000;     // 'w'
    static constexpr int wake_up_ms = 10;
    static constexpr int fast_poll_ms = 3000;
    static constexpr int idle_poll_ms = 15000;
    static constexpr int fast_polls = 10;

    static constexpr char const* module_address = "10.255.255.253";
    static constexpr int module_port = 2023;

    // Registers with the loop; closed with no timer until start.
    binary_parser(lum::async::core& core, parser_owner& owner);
    ~binary_parser() override;

    // The first connect one second from now (an open connection closes).
    void start();
    // Closed and silent until the next start.
    void stop();
    // True while closed, connecting or awaiting the hello.
    bool error_state() const;
    states state() const { return state_.load(); }
    // When ready: the owner is asked for a request at once.
    void wake_up();
    // The next ten idle polls come at the short interval.
    void fast_poll();

    // Each sends its request when the connection is ready and answers
    // true; in any other state, or for a payload the length field cannot
    // carry, nothing is sent and the answer is false.
    bool cmd_version();
    bool cmd_read_config();
    bool cmd_network_state();
    bool cmd_execute(char const* command, int timeout_ms);
    bool cmd_write_config(std::string& text);

    // The loop's calls.
    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

private:
    void setup_connect();
    void on_connect();
    void write_pending();
    void read_frames();
    bool send_request(char opcode, std::string const& payload, int timeout_ms);
    // The poll after a finished request that left the connection idle.
    void set_idle_poll();

    bool frame_start(char opcode, std::size_t length) override;
    void frame_payload(char opcode, std::string& payload) override;
    void frame_end(char opcode) override;

    lum::async::core& core_;
    parser_owner& owner_;
    std::atomic<states> state_{closed};
    lum::tcpip::socket socket_{"tlnpoll"};
    frame_reader reader_;
    std::string pending_;                // request bytes not written yet
    std::atomic<int> fast_polls_{0};     // idle polls still to come at the short interval
};

}  // namespace qv::zel::dsl
