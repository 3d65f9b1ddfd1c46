/*
 * Turns the emulator's status messages into calls. A dial first looks for a handler registered for
 * the number; otherwise it works out a remote host and asks for a connection, and connect() then
 * hands over the address. Later connection messages become msg_net_up, msg_net_down or
 * msg_call_failed. While a handler is active, serial data goes to it instead of the network and
 * its output comes back through the relays. Flags such as dial_requested_, awaiting_name_,
 * outgoing_ and answer_pending_ carry the call's state from one callback to the next.
 */
#include "lum/serial/modem/net_pipe.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "lum/serial/controller.h"

namespace lum::serial::modem {

namespace {

constexpr int protocol_tcp = 6;
constexpr int transport_tcp = 1;
constexpr int link_inactive = 0;
// A dial string of 17 digits: four groups of three, the port in five.
constexpr std::size_t digits_dial_length = 17;
constexpr int group_digits = 3;
constexpr int max_group = 255;

// Null gives an empty string, so callers can build a std::string from the result.
char const* skip_blanks(char const* text) {
    while (text && *text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text ? text : "";
}

// Takes decimal digits only, which the caller has checked. At most five come in, so the int cannot
// overflow: "192" goes 1, 19, 192.
int number_of(std::string const& digits) {
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

// "a.b.c.d:port" or "name:port" as a host and port, resolved later.
tcpip::FQDNAddress host_and_port(std::string const& text) {
    // The caller has made sure there is a colon. "host:2001" splits into the name "host" and port
    // 2001.
    std::size_t const colon = text.find(':');
    tcpip::address port_only;
    port_only.set_port(text.c_str() + colon + 1);
    return tcpip::FQDNAddress(text.substr(0, colon), port_only.get_host_port());
}

}  // namespace

// The relays point back at this object. A handler still active holds pointers to them, so the
// destructor must give it its own connections back before they go.
net_pipe::net_pipe(configs::agent& agent, std::string const& port_name, buffers::pool& pool,
                   os::mutex&, int default_port, port_services const& services)
    : agent_(agent),
      pool_(pool),
      services_(services),
      serial_relay_(*this, &net_pipe::handler_serial_data_out),
      net_relay_(*this, &net_pipe::handler_net_data_out),
      status_relay_(*this, &net_pipe::handler_status_message_out),
      settings_(agent, port_name, default_port) {}

// The stub's connections may be gone by now: no message.
net_pipe::~net_pipe() { release_handler(); }

void net_pipe::send(int code, int arg1) {
    message m(code);
    m.arg1 = arg1;
    status_message_out(m);
}

void net_pipe::update() { settings_.update(); }

void net_pipe::finalise() { settings_.finalise(); }

// Also drops a dial still in progress, so a later connect() has nothing to hand over.
void net_pipe::stop() {
    deactivate_handler();
    dial_requested_ = awaiting_name_ = false;
}

// ---------------------------------------------------------------- phone book

void net_pipe::initialise_phone_book(int count) {
    own_book_ = std::make_unique<phone_book>(agent_, settings_.record.key(), count);
    settings_.book = own_book_.get();
    settings_.own_book = true;
}

void net_pipe::set_phone_book(phone_book* book) {
    if (!settings_.own_book)
        settings_.book = book;
}

// ---------------------------------------------------------------- dialling

bool net_pipe::resolve_remote() {
    return services_.names.resolve(remote_host_, remote_);
}

// Sets remote_host_ and makes the first attempt to resolve it. After true, awaiting_name_ tells
// whether remote_ is known yet; after false there is nothing to connect to.
bool net_pipe::setup_address(char const* dial_string) {
    std::string dial = skip_blanks(dial_string);
    remote_ = tcpip::address();
    switch (settings_.dial_mode) {
    case dial_fixed:
        if (settings_.connect.GetHost().empty())
            return false;
        remote_host_ = settings_.connect;
        break;
    case dial_address: {
        char const alternate = static_cast<char>(settings_.alternate_separator);
        std::size_t const at = alternate ? dial.find(alternate) : std::string::npos;
        if (at != std::string::npos)
            dial[at] = ':';
        if (dial.find(':') != std::string::npos) {
            remote_host_ = host_and_port(dial);
            break;
        }
        if (dial.size() != digits_dial_length ||
            dial.find_first_not_of("0123456789") != std::string::npos)
            return false;
        std::string dotted;
        for (int g = 0; g < 4; ++g) {
            int const group = number_of(dial.substr(static_cast<std::size_t>(g * group_digits), group_digits));
            if (group > max_group)
                return false;   // names no IPv4 address
            dotted += (g ? "." : "") + std::to_string(group);
        }
        int const port = number_of(dial.substr(4 * group_digits));
        remote_host_ = tcpip::FQDNAddress(dotted, static_cast<unsigned short>(port));
        break;
    }
    case dial_phone_book:
        if (!settings_.book || !settings_.book->lookup(dial.c_str(), remote_host_))
            return false;
        break;
    default: return false;
    }
    if (remote_host_.GetHost().empty())
        return false;
    awaiting_name_ = !resolve_remote();
    // a dotted address is known at once: 0.0.0.0 is no destination
    in_addr unused;
    // A dotted address needs no name lookup, so waiting would not help; failing here keeps
    // connect() from asking again and again.
    if (awaiting_name_ && ::inet_pton(AF_INET, remote_host_.GetHost().c_str(), &unused) == 1)
        return false;
    return true;
}

// True asks for a connection attempt. One dial hands over its address once: dial_requested_ is
// cleared with it, but stays set while the name is open so that the next call asks the resolver
// again.
bool net_pipe::connect(controller& c, tcpip::address& local, tcpip::address& remote,
                       unsigned long& retry_us) {
    retry_us = 0;
    if (!dial_requested_)
        return false;
    local = settings_.use_loopback ? c.get_loopback_ip() : tcpip::address();
    if (awaiting_name_ && resolve_remote())
        awaiting_name_ = false;
    remote = remote_;
    if (awaiting_name_) {
        // counts as a failed attempt, which is asked again shortly
        retry_us = name_wait_us;
        return true;
    }
    dial_requested_ = false;
    return true;
}

bool net_pipe::listen(controller& c, tcpip::address& local) {
    if (!settings_.can_listen)
        return false;
    local = settings_.listen;
    if (settings_.use_loopback) {
        // Loopback replaces the address only; the configured port has to be put back.
        local = c.get_loopback_ip();
        local.set_port(settings_.listen.get_host_port());
    }
    return true;
}

bool net_pipe::accept(tcpip::address const&) {
    if (active_)
        return false;
    message call(msg_incoming_call);
    // A reply other than 1 refuses the connection. On acceptance answer_pending_ notes that the
    // signal is owed until msg_answer.
    if (status_message_out(call) != 1)
        return false;
    answer_pending_ = true;
    return true;
}

// ---------------------------------------------------------------- data

void net_pipe::net_data_in(buffers::handle& h, tcpip::address* from) {
    if (h.get_data_fill() == 0 && !from) {
        h.release();
        return;
    }
    // Only a dialled call waits for the signal. msg_net_up was held back at msg_connected, so it
    // goes out now, before any data reaches the serial side.
    if (outgoing_ && answer_pending_ && h.get_data_fill() > 0) {
        answer_pending_ = false;
        send(msg_net_up);
        // the first byte is the far end's answer signal
        int const rest = h.get_data_fill() - 1;
        // The ranges overlap, hence memmove. Three bytes 01 41 42 become 41 42 with a fill of 2.
        std::memmove(h[0], h[0] + 1, static_cast<std::size_t>(rest));
        h.set_data_fill(rest);
        if (rest == 0) {
            h.release();
            return;
        }
    }
    serial_data_out(h);
}

void net_pipe::serial_data_in(buffers::handle& h) {
    if (active_) {
        active_->serial_data_in(h);
        return;
    }
    net_data_out(h, nullptr);
}

// Queries are answered in place through m.arg1 and m.arg2; the result is 1 whatever the code.
int net_pipe::status_message_in(message& m) {
    switch (m.code) {
    case msg_connect_failed:
        // While the name is open, connect() gives out an address not yet known, so that failure is
        // part of the waiting and must not end the call.
        if (!awaiting_name_)
            send(msg_call_failed, 0);
        break;
    case msg_connection_opened:
        outgoing_ = true;
        answer_pending_ = false;
        break;
    case msg_connection_accepted:
        // answer pending stays: an answered call with signal on answer
        // sends the signal, so two such units interwork
        outgoing_ = false;
        break;
    // outgoing_ must already be set by the opened or accepted message, as it decides whether
    // msg_net_up goes now or waits for the first byte in net_data_in().
    case msg_connected:
        if (outgoing_ && settings_.signal_on_answer)
            answer_pending_ = true;
        else
            send(msg_net_up);
        break;
    case msg_disconnected: send(msg_net_down); break;
    case msg_query_keepalive: m.arg1 = settings_.keepalive; break;
    case msg_query_transport: m.arg1 = transport_tcp; break;
    case msg_query_listen_port:
        if (settings_.can_listen) {
            m.arg1 = protocol_tcp;
            m.arg2 = settings_.listen.get_host_port();
        } else {
            m.arg1 = 0;
        }
        break;
    case msg_serial_backoff: send(msg_backoff, m.arg1); break;
    case msg_query_nodelay: m.arg1 = settings_.nodelay; break;
    case msg_hang_up: {
        // A call served by a handler has no TCP connection to close.
        if (active_) {
            deactivate_handler();
            break;
        }
        // Read before the flags are cleared, or a hang-up during dialling would never report the
        // call's end.
        bool const waiting = dial_requested_ || awaiting_name_;
        dial_requested_ = awaiting_name_ = false;
        send(msg_close_request);
        if (waiting)
            send(msg_call_failed, 0);   // no connection to end: the call ends here
        break;
    }
    case msg_dial:
        // A registered number wins over the dial mode, whichever is set.
        if (activate_handler(m.text))
            break;
        if (setup_address(m.text)) {
            dial_requested_ = true;
            send(msg_connect_request);
        } else {
            // setup_address() can fail with this flag already set; left so, it would keep a later
            // msg_connect_failed from being reported.
            awaiting_name_ = false;
            send(msg_call_failed, 0);
        }
        break;
    case msg_answer:
        send(msg_net_up);
        if (settings_.signal_on_answer && answer_pending_) {
            // Cleared first, so a repeated msg_answer does not send the signal twice.
            answer_pending_ = false;
            buffers::handle h(pool_);
            h.request(1, false);
            if (!h.empty()) {
                h.copy(&answer_signal, 1);
                net_data_out(h, nullptr);
            }
        }
        break;
    default: break;
    }
    return 1;
}

// ---------------------------------------------------------------- external handlers

void net_pipe::register_external_handler(network_handler& handler, char const* dial_string) {
    external_.push_back({&handler, dial_string ? dial_string : ""});
}

// The match is exact once leading blanks are dropped from the dialled string, and the first
// handler registered for it serves the call.
bool net_pipe::activate_handler(char const* dial_string) {
    std::string const dial = skip_blanks(dial_string);
    for (external_call_handler const& e : external_) {
        if (e.dial_string != dial)
            continue;
        // The handler's own connections are kept for release_handler(), and the relays are in
        // place before start(), so whatever it sends while starting already comes here.
        saved_net_ = e.handler->net_connection();
        saved_serial_ = e.handler->serial_connection();
        saved_status_ = e.handler->status_connection_in_use();
        e.handler->set_connections(&net_relay_, &serial_relay_, &status_relay_);
        active_ = e.handler;
        active_->start();
        send(msg_net_up);
        return true;
    }
    return false;
}

bool net_pipe::release_handler() {
    network_handler* const h = active_;
    if (!h)
        return false;
    // Cleared before stop(): a close request the handler sends while stopping then finds nothing
    // active and cannot release it a second time. Its connections change only after stop(), so its
    // last output still passes through the relays.
    active_ = nullptr;
    h->stop();
    h->set_connections(saved_net_, saved_serial_, saved_status_);
    return true;
}

void net_pipe::deactivate_handler() {
    if (release_handler())
        send(msg_link_state, link_inactive);
}

void net_pipe::handler_serial_data_out(buffers::handle& h) { serial_data_out(h); }

// No TCP connection stands behind a handler's call, so its network output is dropped and the
// buffer given back.
void net_pipe::handler_net_data_out(buffers::handle& h, tcpip::address*) { h.release(); }

// Only a close request and the link state matter here. The first ends the call, the second is
// passed on unchanged.
int net_pipe::handler_status_message_out(message& m) {
    switch (m.code) {
    case msg_close_request:
        deactivate_handler();
        send(msg_net_down);
        break;
    case msg_link_state: status_message_out(m); break;
    default: break;
    }
    return 1;
}

}  // namespace lum::serial::modem
