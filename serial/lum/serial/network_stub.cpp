/*
 * Drives one port's connection for the selected handler, with a single timer whose meaning depends
 * on the state. start() only arms it; the first timeout() runs first_event(), which starts the
 * handler and sets up UDP, or a listener and an outgoing TCP attempt. client_connect(),
 * incoming_listen() and client_error() then record the outcome and tell the handler, and later
 * timeouts are retries when idle and ticks otherwise. The handler may send requests back through
 * status_message() while it is being told something, so members are brought up to date before it
 * is called.
 */
#include "lum/serial/network_stub.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "lum/serial/controller.h"
#include "lum/serial/handler_makers.h"

namespace lum::serial {

namespace {

constexpr char const* prefix = "lum::serial::network_stub: ";
constexpr int us_per_ms = 1000;
// TCP keep-alive: the handler gives idle minutes; probes every 15 s, 3 of them.
constexpr unsigned long seconds_per_minute = 60;
constexpr unsigned long keepalive_interval_s = 15;
constexpr unsigned long keepalive_probes = 3;
// The built-in network handlers, which answer for the firewall.
constexpr int first_builtin_handler = 1;
constexpr int last_builtin_handler = 5;

// Milliseconds for the loop's timer; never 0, which would stop it.
int timer_ms(unsigned long us) {
    // 2500 us gives 2 ms, and 400 us would give 0 but is raised to 1. The upper bound keeps the
    // cast to int in range.
    return static_cast<int>(std::max<unsigned long>(1, std::min<unsigned long>(us / us_per_ms, 0x7fffffff)));
}

}  // namespace

network_stub::network_stub(configs::agent& agent, controller& c, lum::async::core& loop,
                           buffers::pool& pool, os::mutex& mutex, int index,
                           std::string const& name)
    : agent_(agent),
      controller_(c),
      loop_(loop),
      pool_(pool),
      mutex_(mutex),
      index_(index),
      serial_data_out_link_(*this, &network_stub::serial_data_out),
      net_data_out_link_(*this, &network_stub::net_data_out),
      status_link_(*this, &network_stub::status_message),
      listen_(*this, loop),
      connection_(*this, loop, pool) {
    status_.name = name;
}

network_stub::~network_stub() = default;

// ---------------------------------------------------------------- registry

void network_stub::register_handler(int id, network_handler& handler) {
    // The handler receives pointers to members of this stub, so it must not use them once the stub
    // is gone.
    handler.set_connections(&net_data_out_link_, &serial_data_out_link_, &status_link_);
    handlers_.push_back({id, &handler});
}

bool network_stub::initialise_handler(int id) {
    if (get_handler(id))
        return true;
    std::unique_ptr<network_handler> made = make_network_handler(
        id, {agent_, status_.name, mutex_, pool_, controller_.services()}, index_);
    if (!made)
        return false;
    // The raw pointer stored here stays good after the move below, which transfers ownership but
    // leaves the object where it is.
    register_handler(id, *made);
    own_handlers_.push_back(std::move(made));
    return true;
}

void network_stub::insert_custom_handler(int id, network_handler& handler) {
    register_handler(id, handler);
}

network_handler* network_stub::get_handler(int id) {
    // The first match wins. A custom handler inserted before initialise_handler() therefore takes
    // the place of the built-in one with the same id.
    for (network_handler_wrap const& w : handlers_)
        if (w.id == id)
            return w.handler;
    return nullptr;
}

bool network_stub::query_handler(int id) { return id == 0 || get_handler(id); }

// Only swaps the pointer: the previous handler is not stopped here and the new one is not started,
// which is the work of stop() and first_event().
bool network_stub::select_handler(int id) {
    network_handler* chosen = id == 0 ? nullptr : get_handler(id);
    if (id != 0 && !chosen)
        return false;
    handler_ = chosen;
    handler_id_ = id;
    return true;
}

// ---------------------------------------------------------------- status

template <typename Change>
void network_stub::change_status(Change change) {
    // The whole change runs under the lock, so get_status() sees a connection's state, peer and
    // time together.
    os::mutex_guard g(status_lock_);
    change(status_);
}

network_data network_stub::get_status() const {
    os::mutex_guard g(status_lock_);
    return status_;
}

void network_stub::set_state(int state) {
    change_status([state](network_data& s) { s.state = state; });
}

void network_stub::link_state(message const& m) {
    unsigned long const now = controller_.services().now();
    change_status([&](network_data& s) {
        s.link_active = m.arg1 != 0;
        if (!s.link_active)
            return;
        // Only the step to established sets the time; repeated reports of an established link
        // leave it alone.
        if (m.arg2 == connection_up && s.link_state != connection_up)
            s.link_since = now;
        s.link_state = m.arg2;
        s.link_peer = m.address;
    });
}

// ---------------------------------------------------------------- life cycle

void network_stub::start() {
    lum::async::core::guard g(loop_);
    if (started_)
        return;
    started_ = true;
    change_status([](network_data& s) { s.started = true; });
    // With no handler the port counts as started, but nothing listens, connects or runs on the
    // timer.
    if (!handler_) {
        listen_.stop();
        client_error();
        return;
    }
    // Sends the next timeout() to first_event(), so the handler starts from the loop's timer and
    // not inside this call.
    initialised_ = false;
    connection_.set_timeout(first_event_ms);
    change_status([](network_data& s) { s.link_active = false; });
}

void network_stub::stop() {
    lum::async::core::guard g(loop_);
    if (!started_)
        return;
    // Cleared before client_error(), which tests it when deciding on a retry.
    started_ = false;
    change_status([](network_data& s) { s.started = false; });
    listen_.stop();
    // being stopped, it arms no retry
    client_error();
    connection_.set_timeout(0);
    if (handler_)
        handler_->stop();
    change_status([](network_data& s) { s.link_active = false; });
}

void network_stub::update() {
    for (network_handler_wrap const& w : handlers_)
        w.handler->update();
}

void network_stub::finalise() {
    for (network_handler_wrap const& w : handlers_)
        w.handler->finalise();
}

bool network_stub::get_use_loopback() { return handler_ && handler_->get_use_loopback(); }

bool network_stub::listen_port(int& protocol, int& port) {
    lum::async::core::guard g(loop_);
    if (!handler_ || handler_id_ < first_builtin_handler || handler_id_ > last_builtin_handler)
        return false;
    message m(msg_query_listen_port);
    handler_->status_message_in(m);
    if (m.arg1 == 0)
        return false;
    protocol = m.arg1;
    port = m.arg2;
    return true;
}

// ---------------------------------------------------------------- data and status

void network_stub::write(buffers::handle& h) {
    // Without a handler nobody would take the buffer, so it is released here; client_read() does
    // the same for the other direction.
    if (handler_)
        handler_->serial_data_in(h);
    else
        h.release();
}

int network_stub::status_message_in(message& m) {
    return handler_ ? handler_->status_message_in(m) : 0;
}

void network_stub::serial_data_out(buffers::handle& h) {
    controller_.network_data_to_serial(index_, h);
}

void network_stub::net_data_out(buffers::handle& h, tcpip::address* to) {
    connection_.write(h, to);
}

void network_stub::client_read(buffers::handle& h, tcpip::address* from) {
    if (handler_)
        handler_->net_data_in(h, from);
    else
        h.release();
}

int network_stub::status_message(message& m) {
    if (m.code < first_network_stub_code || m.code > last_network_stub_code)
        return controller_.network_status_message(index_, m);
    switch (m.code) {
    case msg_connect_request:
        // Drops the present connection and any armed retry first, so the new attempt starts from
        // idle.
        client_error();
        try_connect();
        break;
    case msg_close_request: client_error(); break;
    case msg_restart_request:
        // The handler that sends this is stopped within its own call, but started again only at
        // the next timer event.
        stop();
        start();
        break;
    case msg_link_state: link_state(m); break;
    default: break;
    }
    return 1;
}

// The handler answers by filling in the message: arg1 is the result and arg2 a second value. A
// query it leaves alone returns what the message was constructed with.
int network_stub::ask(int code, int& arg2) {
    message m(code);
    if (handler_)
        handler_->status_message_in(m);
    arg2 = m.arg2;
    return m.arg1;
}

int network_stub::ask(int code) {
    int unused = 0;
    return ask(code, unused);
}

void network_stub::tell(int code, tcpip::address const* peer) {
    if (!handler_)
        return;
    message m(code);
    if (peer)
        m.address = *peer;
    handler_->status_message_in(m);
}

void network_stub::serial_backoff(bool on) {
    if (!handler_)
        return;
    message m(msg_serial_backoff);
    m.arg1 = on ? 1 : 0;
    handler_->status_message_in(m);
}

bool network_stub::serial_has_room() { return controller_.serial_has_room(index_); }

// ---------------------------------------------------------------- connections

void network_stub::arm_ticks() {
    // The period is in microseconds: 20000 arms a 20 ms tick, while 0 or less turns the timer off.
    int const period_us = ask(msg_query_tick_period);
    connection_.set_timeout(period_us > 0 ? timer_ms(static_cast<unsigned long>(period_us)) : 0);
}

void network_stub::try_connect() {
    if (!handler_)
        return;
    tcpip::address local, remote;
    // The handler fills in the addresses and the retry delay, which client_error() uses up later.
    // When it declines, the state and the timer stay as they are.
    if (!handler_->connect(controller_, local, remote, retry_us_))
        return;
    // State and tick are set before the connection can report anything: client_error() needs the
    // state to tell a failed attempt from a lost connection, and a tick armed afterwards would
    // overwrite its retry timer.
    set_state(connection_connecting);
    arm_ticks();
    connection_.connect_tcp(local, remote);
}

void network_stub::client_error() {
    // State and delay are saved before they are reset. Taking the delay makes it good for one
    // retry: 5000000 us arms 5000 ms, and the next try_connect() gets a fresh value from the
    // handler. If the state was already idle, the handler is told nothing. The state is read
    // without the lock because only the loop writes it.
    int const was = status_.state;
    unsigned long const retry = retry_us_;
    retry_us_ = 0;
    connection_.close();
    set_state(connection_idle);
    // armed before the handler hears of it: its answer may connect anew
    retry_pending_ = retry != 0 && started_ && handler_;
    connection_.set_timeout(retry_pending_ ? timer_ms(retry) : 0);
    if (was == connection_connecting)
        tell(msg_connect_failed);
    else if (was == connection_up)
        tell(msg_disconnected);
}

void network_stub::set_keepalive(unsigned minutes) {
    tcpip::socket& s = connection_.get_socket();
    s.set_option(tcpip::keep_alive, minutes != 0);
    if (minutes == 0)
        return;
    // With 2 minutes, probing starts after 120 s of silence; three unanswered probes 15 s apart
    // end the connection after about 165 s.
    s.set_tcp_option(tcpip::keep_idle, minutes * seconds_per_minute);
    s.set_tcp_option(tcpip::keep_interval, keepalive_interval_s);
    s.set_tcp_option(tcpip::keep_count, keepalive_probes);
}

void network_stub::client_connect(tcpip::address const& peer) {
    // The handler hears of the connection twice: here while the status still holds the earlier
    // state, and with msg_connected once it reads as up.
    tell(msg_connection_opened, &peer);
    unsigned long const now = controller_.services().now();
    change_status([&](network_data& s) {
        s.state = connection_up;
        s.peer = peer;
        s.connected_since = now;
    });
    tell(msg_connected, &peer);
    arm_ticks();
    // The handler may have closed the connection in reply to the messages above, so the state is
    // checked again before the socket is touched. UDP takes none of these TCP options.
    if (connection_.is_udp() || connection_.state() != connection_up)
        return;
    try {
        set_keepalive(static_cast<unsigned>(ask(msg_query_keepalive)));
        if (ask(msg_query_nodelay) != 0)
            connection_.get_socket().set_tcp_option(tcpip::no_delay, 1);
    } catch (tcpip::error const& e) {
        // A failed option is only logged, and the connection stays up without it.
        std::cout << prefix << "socket options failed: " << e.what() << std::endl;
    }
}

void network_stub::incoming_listen(int fd, tcpip::address const& peer) {
    // A refused descriptor is closed here, since nothing else owns it; an accepted one is handed
    // to connection_.
    if (!handler_ || !handler_->accept(peer)) {
        ::close(fd);
        return;
    }
    // a connection up before is closed without a notice
    connection_.attach(fd, peer);
    if (connection_.state() == connection_up)
        tell(msg_connection_accepted, &peer);
}

// ---------------------------------------------------------------- timer

void network_stub::first_event() {
    initialised_ = true;
    set_state(connection_idle);
    connection_.set_timeout(0);
    retry_us_ = 0;
    if (!handler_)
        return;
    handler_->start();
    // the handler may have restarted or stopped the stub meanwhile
    if (!started_ || !initialised_)
        return;
    if (ask(msg_query_transport) != tcpip::udp) {
        tcpip::address local;
        // Listening and connecting are independent: a handler may agree to both, to one or to
        // neither.
        if (handler_->listen(controller_, local))
            listen_.start(local);
        try_connect();
        return;
    }
    tcpip::address local, remote;
    unsigned long unused = 0;
    // For UDP this call only collects the addresses. Its result and the retry delay are ignored,
    // as no attempt can fail and be repeated.
    handler_->connect(controller_, local, remote, unused);
    connection_.connect_udp(local, remote);
}

void network_stub::timeout() {
    if (!initialised_) {
        first_event();
        return;
    }
    // While idle the timer can only mean a due retry. It is switched off first, because
    // try_connect() arms it anew if the handler agrees.
    if (status_.state == connection_idle) {
        connection_.set_timeout(0);
        if (retry_pending_ && started_ && handler_) {
            retry_pending_ = false;
            try_connect();
        }
        return;
    }
    if (!handler_)
        return;
    // the connection tick; skipped while the pool has nothing to give
    buffers::handle tick(pool_);
    // A tick reaches the handler as a buffer with no data and no sender, by the same call as
    // received data. One byte is requested just to obtain a buffer, and the fill is then set to 0.
    tick.request(1, false);
    if (tick.empty())
        return;
    tick.set_data_fill(0);
    handler_->net_data_in(tick, nullptr);
}

}  // namespace lum::serial
