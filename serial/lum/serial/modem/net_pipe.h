// Network handler 2, the AT modem emulator's network side: a dialled
// number becomes a TCP connection (to the connect host, to the address
// in the dial string, or to a phone-book entry's host), an incoming TCP
// connection rings the emulator, a hang-up closes the connection.  A
// number can instead be served by another network handler registered
// for it (a port's PPP endpoint for "*99#").
//
// Host names never hold up the loop: they go through the controller's
// resolver, and the call waits in dialling (bounded by S7) until the
// name's answer is in.  In dial mode 1 the terminal reaches any host and
// port: that is the function.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/modem/net_data.h"
#include "lum/serial/modem/phone_book.h"
#include "lum/serial/port_services.h"

namespace lum::serial::modem {

struct external_call_handler {
    network_handler* handler;   // not owned
    std::string dial_string;
};

class net_pipe : public network_handler {
public:
    // How often a dial that waits for a name asks again, in microseconds.
    static constexpr unsigned long name_wait_us = 200000;
    static constexpr unsigned char answer_signal = 0x01;

    // Takes no lock with the port's mutex: everything runs on the loop.
    net_pipe(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
             os::mutex& mutex, int default_port, port_services const& services);
    ~net_pipe() override;

    void update() override;
    void finalise() override;
    void start() override {}
    void stop() override;
    bool get_use_loopback() override { return settings_.use_loopback; }
    void net_data_in(buffers::handle& h, tcpip::address* from) override;
    void serial_data_in(buffers::handle& h) override;
    int status_message_in(message& m) override;
    bool connect(controller& c, tcpip::address& local, tcpip::address& remote,
                 unsigned long& retry_us) override;
    bool listen(controller& c, tcpip::address& local) override;
    bool accept(tcpip::address const& peer) override;

    // The handler serves calls to exactly this dial string; it stays the
    // caller's.
    void register_external_handler(network_handler& handler, char const* dial_string);
    bool activate_handler(char const* dial_string);
    void deactivate_handler();
    // The remote host for a dial string; false when it names none.
    bool setup_address(char const* dial_string);

    void initialise_phone_book(int count);
    // Another pipe's book; ignored while this pipe owns one.
    void set_phone_book(phone_book* book);
    phone_book* get_phone_book() { return settings_.book; }

    net_data& settings() { return settings_; }
    // Where the call being dialled goes (its host as dialled).
    tcpip::FQDNAddress const& remote_host() const { return remote_host_; }

private:
    void handler_serial_data_out(buffers::handle& h);
    void handler_net_data_out(buffers::handle& h, tcpip::address* to);
    int handler_status_message_out(message& m);
    void send(int code, int arg1 = 0);
    bool resolve_remote();
    // Stops the active handler and gives it its own connections back;
    // false when none was active.
    bool release_handler();

    using data_relay = callbacks::member_translator<data_connection, net_pipe,
                                                    void (net_pipe::*)(buffers::handle&)>;
    using addressed_relay =
        callbacks::member_translator<addressed_connection, net_pipe,
                                     void (net_pipe::*)(buffers::handle&, tcpip::address*)>;
    using status_relay = callbacks::member_translator<status_connection, net_pipe,
                                                      int (net_pipe::*)(message&)>;

    configs::agent& agent_;
    buffers::pool& pool_;
    port_services const& services_;
    bool dial_requested_ = false;     // connect() gives the remote address
    bool awaiting_name_ = false;      // the remote host's name has no answer yet
    tcpip::FQDNAddress remote_host_;  // as dialled
    tcpip::address remote_;           // where the call goes, once known
    std::list<external_call_handler> external_;
    network_handler* active_ = nullptr;   // serving the call in place of TCP
    data_relay serial_relay_;
    addressed_relay net_relay_;
    status_relay status_relay_;
    addressed_connection const* saved_net_ = nullptr;     // the active handler's own
    data_connection const* saved_serial_ = nullptr;
    status_connection const* saved_status_ = nullptr;
    bool outgoing_ = false;           // the connection was dialled
    bool answer_pending_ = false;     // the answer signal is awaited (or owed)
    std::unique_ptr<phone_book> own_book_;
    net_data settings_;
};

}  // namespace lum::serial::modem
