// The daemon's DNP3 outstation: the unit's status, DSL state and digital
// I/O as DNP3 points, latch controls on the outputs, the application's
// alarms as events, the settings of the outstation and its four masters,
// the firewall's access set "DNP3", and (endpoint_net.cpp) the sockets,
// sessions and thread "dnp3 " over which masters reach it.
//
// Threads and locks: the sockets and sessions belong to the thread
// "dnp3 " alone; a restart() from another thread asks that thread and
// waits until it has run (restart_requests.h, with its own lock).  The
// thread serves with its own copy of the settings, taken under their lock
// at each restart, so the pages change them while it runs.  The
// endpoint mutex guards the running flag and
// the connection requests, and is never held while calling into the
// outstation (whose mutex comes first: its callbacks take ours).  Events
// come from other threads straight to the outstation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lum/callbacks/callbacks.h"
#include "lum/dnp3/bound_points.h"
#include "lum/dnp3/outstation.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"
#include "qv/zel/dnp3/dsl_connected.h"
#include "qv/zel/dnp3/endpoint_data.h"
#include "qv/zel/dnp3/restart_requests.h"
#include "qv/zel/dnp3/session.h"
#include "qv/zel/dsl/data.h"
#include "qv/zel/firewall/service_access.h"

namespace qv::zel {
class arena;
namespace gpio {
class service;
class point;
}  // namespace gpio
}  // namespace qv::zel

namespace qv::zel::dnp3 {

// Wall-clock milliseconds (time stamps).
std::uint64_t time_in_msecs();

// What the DSL points read of the DSL manager: its fields, without its
// lock, and its connection error state.
struct dsl_view {
    bool const& line_up;
    int const& sync_down;
    int const& sync_up;
    std::function<int()> connection_error_state;
};

// What the endpoint uses of the rest of the daemon.
struct environment {
    lum::configs::agent& agent;
    std::atomic<int>& post_result;    // 1 passed, 0 failed
    std::atomic<int>& temperature;    // millidegrees
    std::function<gpio::service*()> gpio;
    std::function<std::optional<dsl_view>()> dsl;   // none without a DSL manager
    std::function<void(firewall::service_access*)> register_access;
    std::function<int()> timezone_offset;   // minutes
    std::function<bool(char const* prefix, bool verbose, bool use_loopback,
                       lum::tcpip::address& current)>
        loopback_check;
};

// The clocks and waits of the endpoint (tests inject them).
struct clocks {
    std::function<unsigned long()> uptime;       // seconds
    std::function<std::uint64_t()> monotonic_ms; // tick pacing
    std::function<void(unsigned long)> wait;     // the restart's 1 s, the 5 s after a crash
    unsigned long idle_us = 5000000;             // sleep while not running
};
clocks system_clocks();

class endpoint {
public:
    explicit endpoint(arena& a);
    endpoint(environment env, clocks c);
    ~endpoint();
    endpoint(endpoint const&) = delete;
    endpoint& operator=(endpoint const&) = delete;

    void update();
    void finalise();
    void start();
    void restart();
    // Ends the thread (the daemon's end, tests).
    void stop();

    bool crob_handler(bool select, int index, lum::dnp3::crob_parameters& parameters);
    void temp_event();
    void dsl_event(dsl::events e);
    void gpio_event(gpio::point& p, int index);
    void set_up_firewall();

    // The configured settings: hold their lock() while touching them.
    endpoint_data& settings() { return data_; }
    lum::dnp3::outstation& outstation() { return outstation_; }
    firewall::service_access& access_set() { return access_; }
    bool started() const { return started_; }
    lum::tcpip::address const& local_address() const { return local_; }

    // ---- tests

    // A socket of the endpoint's six, before start.
    void use_socket(int index, std::unique_ptr<lum::tcpip::socket> s);
    // Runs at the end of every pass of the loop (it may throw).
    void set_pass_hook(std::function<void()> hook) { pass_hook_ = std::move(hook); }
    // Passes and restarts done by the thread so far.
    std::uint64_t passes() const { return passes_done_; }
    std::uint64_t restarts() const { return restarts_.count(); }
    session const& get_session(int i) const { return sessions_[i]; }
    static constexpr int session_count = 4;
    static constexpr int shared_link = 4;

private:
    // ---- settings, points, controls (endpoint.cpp)
    void create_points();
    void configure_channels();
    void apply_timezone();

    // ---- the network side (endpoint_net.cpp)
    void thread_loop();
    // Passes until the poll fails (answers) or an exception escapes; each
    // pass runs a restart asked for, waits while not running, makes the
    // connections asked for, polls the sockets, ticks when due and
    // serves each socket that is ready.
    void serve();
    void run_restart();
    void serve_restart_request();
    bool running();
    struct poll_set;
    // The open sockets and what to poll each for.
    void gather(poll_set& set) const;
    short events_wanted(int socket) const;
    // At once after a pass without events, otherwise once tick_ms has
    // passed since the last.
    void tick_when_due(bool idle_pass, std::uint64_t& last_tick);
    // One socket the poll found ready (none closed earlier in the pass).
    void serve_ready(int socket, short events);
    void serve_listener(short events);
    void serve_udp(short events);
    void serve_session_socket(int socket, short events);
    void transmit_handler(int link, lum::dnp3::Lpdu const& frame);
    void connect_handler(int channel, bool withdraw);
    void check_connect(std::uint64_t pass);
    void new_tcp_connection(int socket);
    void tcp_data_received(int socket, int session);
    void udp_broadcast_data_received(int socket);
    void udp_data_received(int socket);
    // The datagram's length, 0 when none was read (a failed read closes
    // the socket).
    int read_datagram(int socket, lum::tcpip::address& sender);
    // The peer's IPv4 address is one of the four masters'.
    bool is_master_address(lum::tcpip::address const& peer) const;
    bool tcp_transmit_handler(int session);
    void connect_post_handler(int session);
    void tick();
    // Ends the session's connection: socket closed, session free, its
    // queued frames dropped, its data link told.
    void drop_session(int session);
    void close_socket(int index);
    int session_of(lum::tcpip::socket const* s) const;
    lum::tcpip::socket& sock(int index) { return *sockets_[index]; }

    environment env_;
    clocks clocks_;

    // points, none until start
    std::unique_ptr<lum::dnp3::binary_input_point<std::atomic<int>>> status_;
    std::unique_ptr<lum::dnp3::analog_input_point<std::atomic<int>>> temperature_;
    std::unique_ptr<lum::dnp3::binary_input_point<bool const>> dsl_line_;
    std::unique_ptr<lum::dnp3::analog_input_point<int const>> dsl_down_;
    std::unique_ptr<lum::dnp3::analog_input_point<int const>> dsl_up_;
    std::unique_ptr<dsl_connected> dsl_connected_;
    std::vector<std::unique_ptr<lum::dnp3::binary_input_point<std::atomic<bool>>>> inputs_;
    std::vector<std::unique_ptr<lum::dnp3::binary_output_point<std::atomic<bool>>>> outputs_;
    std::atomic<bool> points_ready_{false};

    std::array<session, session_count> sessions_;
    std::array<std::unique_ptr<lum::tcpip::socket>, 6> sockets_;

    lum::dnp3::outstation::transmit_callback transmit_cb_;
    lum::dnp3::outstation::control_callback control_cb_;
    lum::dnp3::outstation::connection_request_callback connect_cb_;

    struct connect_control {
        int channel;
        bool withdraw;
    };
    std::vector<connect_control> requests_;

    unsigned char rx_[512];
    unsigned char tx_[512];

    lum::dnp3::outstation outstation_;

    lum::os::thread<endpoint> thread_;
    bool started_ = false;
    lum::os::mutex mutex_{false};
    bool running_ = false;

    firewall::service_access access_;
    lum::tcpip::address local_;
    endpoint_data data_;          // as configured: the pages', under its lock
    outstation_settings served_;  // the thread's copy of data_, taken at each restart

    restart_requests restarts_;   // from other threads
    std::atomic<bool> thread_alive_{false};
    std::thread::id thread_id_;
    std::atomic<std::uint64_t> passes_done_{0};
    std::function<void()> pass_hook_;
};

}  // namespace qv::zel::dnp3
