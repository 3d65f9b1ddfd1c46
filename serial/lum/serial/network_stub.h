// The network side of one port: a registry of network handlers (one
// selected), and for the selected one a network connection it never
// touches itself: an outgoing TCP connection retried at the handler's
// delay, incoming ones through a listening socket, or a UDP socket.  It
// asks the handler what it wants (the query messages), tells it what
// happened, and keeps the port's connection status.
//
// Everything runs on the controller's loop; start, stop and listen_port
// take the loop's guard and may be called from any thread, and
// get_status from any thread at any time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lum/async/core.h"
#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/connection_client.h"
#include "lum/serial/handlers.h"
#include "lum/serial/listen_client.h"
#include "lum/serial/network_data.h"

namespace lum::serial {

class controller;

class network_stub {
public:
    // Milliseconds from start to the handler's start.
    static constexpr int first_event_ms = 1;

    // Inserts its listen client, then its connection client, into the loop.
    network_stub(configs::agent& agent, controller& c, lum::async::core& loop,
                 buffers::pool& pool, os::mutex& mutex, int index, std::string const& name);
    ~network_stub();
    network_stub(network_stub const&) = delete;
    network_stub& operator=(network_stub const&) = delete;

    // ---- registry (before the loop runs)
    // Makes and registers the built-in handler of that id unless one is
    // registered; false when there is none of that id.
    bool initialise_handler(int id);
    // The caller's object, which stays the caller's.
    void insert_custom_handler(int id, network_handler& handler);
    network_handler* get_handler(int id);
    // True for 0 and registered ids.
    bool query_handler(int id);
    // 0 selects none; an unknown id changes nothing and fails.
    bool select_handler(int id);
    int selected_handler_id() const { return handler_id_; }

    // ---- life cycle
    void start();
    void stop();
    void update();
    void finalise();
    std::string const& get_name() const { return status_.name; }
    int get_index() const { return index_; }
    bool get_use_loopback();
    // The handler's listening socket (built-in handlers 1 to 5): the IP
    // protocol number (6, 17) and port; false when it names none.
    bool listen_port(int& protocol, int& port);
    // A consistent copy of the status, for any thread.
    network_data get_status() const;
    // The data connection, for diagnostics (loop thread).
    connection_client& get_connection() { return connection_; }

    // ---- from the controller
    // Serial data for the handler.
    void write(buffers::handle& h);
    int status_message_in(message& m);

    // ---- the handler's connections
    void serial_data_out(buffers::handle& h);
    void net_data_out(buffers::handle& h, tcpip::address* to);
    // Codes 100 to 115 are carried out (or ignored) here and answer 1;
    // others go to the serial side.
    int status_message(message& m);

    // ---- from the clients
    void client_read(buffers::handle& h, tcpip::address* from);
    // The failure path: closes the connection, tells the handler, arms a
    // retry at the handler's delay.
    void client_error();
    // The connected sequence.
    void client_connect(tcpip::address const& peer);
    void incoming_listen(int fd, tcpip::address const& peer);
    void serial_backoff(bool on);
    // May the connection read more for the serial side?
    bool serial_has_room();
    // The stub's timer: the first event after start, retries, ticks.
    void timeout();

private:
    using data_link = callbacks::member_translator<data_connection, network_stub,
                                                   void (network_stub::*)(buffers::handle&)>;
    using addressed_link =
        callbacks::member_translator<addressed_connection, network_stub,
                                     void (network_stub::*)(buffers::handle&, tcpip::address*)>;
    using status_link = callbacks::member_translator<status_connection, network_stub,
                                                     int (network_stub::*)(message&)>;

    void register_handler(int id, network_handler& handler);
    int ask(int code, int& arg2);
    int ask(int code);
    void tell(int code, tcpip::address const* peer = nullptr);
    void first_event();
    // Asks the handler's connect; opens the TCP connection when it agrees.
    void try_connect();
    // The timer while a connection is in progress or up: the handler's
    // tick period, or none.
    void arm_ticks();
    void set_keepalive(unsigned minutes);
    void set_state(int state);
    void link_state(message const& m);
    template <typename Change>
    void change_status(Change change);

    configs::agent& agent_;
    controller& controller_;
    lum::async::core& loop_;
    buffers::pool& pool_;
    os::mutex& mutex_;
    int index_;

    std::vector<network_handler_wrap> handlers_;
    std::vector<std::unique_ptr<network_handler>> own_handlers_;   // made here
    network_handler* handler_ = nullptr;   // selected, or none
    int handler_id_ = 0;

    bool started_ = false;
    bool initialised_ = false;       // the first timer event ran since start()
    unsigned long retry_us_ = 0;     // the handler's retry delay; 0 none
    bool retry_pending_ = false;     // a retry is armed on the timer

    // Written on the loop under status_lock_, read elsewhere under it.
    network_data status_;
    mutable os::mutex status_lock_;

    data_link serial_data_out_link_;
    addressed_link net_data_out_link_;
    status_link status_link_;

    // Last: their callbacks reach everything above.
    listen_client listen_;
    connection_client connection_;
};

}  // namespace lum::serial
