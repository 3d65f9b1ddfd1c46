// The core of the serial device server: for every port a function
// setting and the two stubs that serve it (serial and network side), the
// table of port functions, the buffer pool "ss", and the one event loop
// (thread "core") on which every stub, handler and filter runs, with the
// clients other subsystems insert.  It applies each port's function by
// selecting handlers on the stubs, and routes data and status messages
// between the stubs of one group (the port whose function claimed them).
//
// Set-up (add_port ... insert_custom_*) happens before start on the
// application thread; the life-cycle operations take the loop's guard;
// the getters take no lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lum/async/client.h"
#include "lum/async/core.h"
#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/name_resolver.h"
#include "lum/serial/network_stub.h"
#include "lum/serial/port_config.h"
#include "lum/serial/port_function.h"
#include "lum/serial/port_services.h"
#include "lum/serial/serial_routing.h"
#include "lum/serial/serial_stub.h"
#include "lum/tcpip/address.h"

namespace lum::serial {

// The functions every controller knows.
enum port_functions : int {
    function_none = 0,
    function_raw = 1,        // raw TCP or UDP
    function_modem = 2,      // AT modem emulation
    function_dnp3 = 3,       // DNP3 over IP
    function_telnet = 4,     // telnet with port control
    function_modbus = 5,     // Modbus TCP gateway
};

class controller : public serial_routing {
public:
    static constexpr int loop_priority = 100;
    // Function masks reach ports 0 to 31.
    static constexpr int mask_ports = 32;

    // The loop measures time with `clocks`, and so do the stubs and
    // handlers (tests move it).
    explicit controller(configs::agent& agent,
                        lum::async::clock_source& clocks = lum::async::system_clock());
    ~controller() override;
    controller(controller const&) = delete;
    controller& operator=(controller const&) = delete;

    // ---- set-up, before start
    void add_port(std::string const& name, std::string const& device);
    void insert_custom_function(int number, int serial, int filter, int network,
                                unsigned long network_mask, unsigned long serial_mask);
    // Has the named port's stubs make the function's handlers; a port
    // runs only the functions initialised for it.
    void initialise_function(std::string const& name, int number);
    // The caller's objects, which stay the caller's.
    void insert_custom_serial_handler(int port, int id, serial_handler& handler);
    void insert_custom_filter_handler(int port, int id, filter_handler& filter);
    void insert_custom_network_handler(int port, int id, network_handler& handler);
    // Any thread, any time.  The client is served on the loop thread,
    // never alongside a stub or handler, once the controller has started.
    void insert_async_client(lum::async::client& client);

    // ---- life cycle
    void start(tcpip::address const& loopback);
    // Reads every record (port functions, stubs, handlers); the function
    // in force does not change.
    void update();
    // Writes every record, then puts changed functions into force.
    void finalise();
    void stop();
    // Stops the stubs of the port's group and starts them again, unless
    // the port runs no function.
    void restart(int port);
    // A new address restarts the network stubs whose handler uses it.
    void set_loopback_ip(tcpip::address const& address);
    tcpip::address get_loopback_ip() const;
    void set_function_override(int port, int number);

    // ---- queries
    int port_count() const { return static_cast<int>(configs_.size()); }
    port_config* get_port_config(int port);
    serial_stub* get_serial_stub(int port);
    network_stub* get_network_stub(int port);
    int get_serial_index(std::string const& name) const;
    serial_handler* get_serial_handler(int port, int id);
    network_handler* get_network_handler(int port, int id);
    bool query_function(int port, int number);
    // The port's listening socket for the firewall: IP protocol (6, 17)
    // and port.
    bool needs_external_access(int port, int& protocol, int& local_port);
    // The loop itself: other subsystems take its guard around changes to
    // the clients they inserted.
    lum::async::core& get_loop() { return loop_; }
    // Fan-out copies skipped for want of a buffer.
    unsigned long skipped_copies() const { return skipped_copies_; }

    // ---- routing, on the loop thread
    // False while a serial stub that the port's network data goes to has
    // this many buffers waiting for its device: the network side then
    // reads no more (the sender waits) rather than have them dropped.
    static constexpr std::size_t serial_backlog = 30;
    bool serial_has_room(int port);
    // The same the other way: false while a data connection that the
    // port's serial data goes to is backed off (its write queue holds as
    // many as make the serial side back off): the serial side then reads
    // no more, and the bytes wait on the line (whose flow control, when
    // set, holds the sender) rather than be dropped.
    bool network_has_room(int port) override;
    void serial_data_to_net(int port, buffers::handle& h) override;
    void network_data_to_serial(int port, buffers::handle& h);
    int serial_status_message(int port, message& m) override;
    int network_status_message(int port, message& m);
    port_services const& services() override { return services_; }

private:
    bool valid(int port) const { return port >= 0 && port < port_count(); }
    void setup_pool();
    void setup_handlers(bool initial);
    // Stops (starts) the stubs of group `group`, network stub first
    // (serial stub first) for each index.
    void stop_group(int group);
    void start_group(int group);
    bool select_group(int group, port_function const& f);
    void claim(int group, port_function const& f);
    template <typename Stub>
    void deliver(std::vector<std::unique_ptr<Stub>>& stubs, std::vector<int> const& routes,
                 int group, buffers::handle& h);
    // No stub routed to `group` has `limit` or more buffers waiting.
    template <typename Stub, typename Waiting>
    bool none_backlogged(std::vector<std::unique_ptr<Stub>>& stubs, std::vector<int> const& routes,
                         int group, Waiting waiting, std::size_t limit);
    // The status message to every stub of the group; the last answer.
    template <typename Stub>
    int tell(std::vector<std::unique_ptr<Stub>>& stubs, std::vector<int> const& routes, int group,
             message& m);

    os::mutex mutex_;
    configs::agent& agent_;
    buffers::pool pool_;
    name_resolver names_;
    port_services services_;
    lum::async::core loop_;
    std::map<int, port_function> functions_;
    std::vector<std::unique_ptr<port_config>> configs_;
    std::vector<std::unique_ptr<serial_stub>> serial_stubs_;
    std::vector<std::unique_ptr<network_stub>> network_stubs_;
    // The group owning each stub, -1 none; empty before start.
    std::vector<int> network_routes_;
    std::vector<int> serial_routes_;
    bool started_ = false;
    tcpip::address loopback_;
    std::atomic<unsigned long> skipped_copies_{0};
};

}  // namespace lum::serial
