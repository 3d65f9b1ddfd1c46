/*
 * Runs one serial port between its device, the selected handler, an optional filter and the
 * controller. Device data passes read_data(), the handler, net_data_out() and the filter on its
 * way to the controller; network data enters at write() and passes the filter, then the handler,
 * then serial_data_out(). Handlers and filters call back through the links they get at
 * registration. One timer serves the delayed handler start, the retry of a failed open, the idle
 * tick and the read time-out, so timeout() works through these in a fixed order.
 */
#include "lum/serial/serial_stub.h"

#include <algorithm>

#include "lum/serial/handler_makers.h"
#include "lum/serserver/bauds.h"

namespace lum::serial {

namespace {

// msg_baud_control's operations (arg1).
enum baud_operation : int {
    baud_set = 0,       // arg2 the rate, 0 the stored one
    baud_read = 1,      // arg2 := the rate in use
    baud_store = 2,     // the rate in use becomes the stored one; arg2 := 1 if it differed
    baud_restore = 3,   // back to the stored rate
};

bool takes_rate(int rate) { return serserver::get_baud(rate) != 0; }

// The first match wins, so a second entry under the same id is never found.
template <typename Wrap, typename T>
T* find(std::vector<Wrap> const& list, int id, T* Wrap::*member) {
    for (Wrap const& w : list)
        if (w.id == id)
            return w.*member;
    return nullptr;
}

}  // namespace

serial_stub::serial_stub(configs::agent& agent, serial_routing& controller,
                         lum::async::core& loop, buffers::pool& pool, os::mutex& mutex,
                         int index, std::string const& name, std::string const& device)
    : async::port(agent, pool, name, device, queue_limit),
      agent_(agent),
      controller_(controller),
      loop_(loop),
      mutex_(mutex),
      index_(index),
      serial_data_out_link_(*this, &serial_stub::serial_data_out),
      net_data_out_link_(*this, &serial_stub::net_data_out),
      status_link_(*this, &serial_stub::status_message),
      filter_to_net_link_(*this, &serial_stub::filter_data_to_net),
      filter_to_serial_link_(*this, &serial_stub::filter_data_to_serial) {
    // Comes last, when every member is built, since the loop knows the stub from here on.
    loop_.insert_client(*this);
}

serial_stub::~serial_stub() { loop_.remove_client(*this); }

// ---------------------------------------------------------------- registry

void serial_stub::register_handler(int id, serial_handler& handler) {
    handler.set_connections(&serial_data_out_link_, &net_data_out_link_, &status_link_);
    handlers_.push_back({id, &handler});
}

void serial_stub::register_filter(int id, filter_handler& filter) {
    // A filter gets other links than a handler: its output goes straight to the controller or to
    // the handler. Through net_data_out() it would come back to the filter itself.
    filter.set_connections(&filter_to_net_link_, &filter_to_serial_link_, &status_link_);
    filters_.push_back({id, &filter});
}

bool serial_stub::initialise_handler(int id) {
    if (get_handler(id))
        return true;
    std::unique_ptr<serial_handler> made =
        make_serial_handler(id, {agent_, get_name(), mutex_, pool_, controller_.services()});
    if (!made)
        return false;
    // The list keeps a plain pointer and own_handlers_ the object. Moving the unique_ptr leaves
    // the handler where it is, so the pointer stays good.
    register_handler(id, *made);
    own_handlers_.push_back(std::move(made));
    return true;
}

bool serial_stub::initialise_filter(int id) {
    if (get_filter(id))
        return true;
    std::unique_ptr<filter_handler> made = make_filter(id, {agent_, get_name(), mutex_, pool_, controller_.services()});
    if (!made)
        return false;
    register_filter(id, *made);
    own_filters_.push_back(std::move(made));
    return true;
}

// The stub does not own a custom handler, which must outlive its use here. Inserted before
// initialise_handler() is called for the same id, it takes the place of the built-in one.
void serial_stub::insert_custom_handler(int id, serial_handler& handler) {
    register_handler(id, handler);
}

void serial_stub::insert_custom_filter(int id, filter_handler& filter) {
    register_filter(id, filter);
}

serial_handler* serial_stub::get_handler(int id) {
    return find(handlers_, id, &serial_handler_wrap::handler);
}

filter_handler* serial_stub::get_filter(int id) {
    return find(filters_, id, &filter_handler_wrap::filter);
}

bool serial_stub::query_handler(int id) { return id == 0 || get_handler(id); }

bool serial_stub::query_filter(int id) { return id == 0 || get_filter(id); }

// Id 0 clears the choice; an unknown id returns false and leaves the present one in force. The
// handlers are neither started nor stopped here.
bool serial_stub::select_handler(int id) {
    serial_handler* chosen = id == 0 ? nullptr : get_handler(id);
    if (id != 0 && !chosen)
        return false;
    handler_ = chosen;
    handler_id_ = id;
    return true;
}

bool serial_stub::select_filter(int id) {
    filter_handler* chosen = id == 0 ? nullptr : get_filter(id);
    if (id != 0 && !chosen)
        return false;
    filter_ = chosen;
    filter_id_ = id;
    return true;
}

// ---------------------------------------------------------------- life cycle

void serial_stub::start() {
    lum::async::core::guard g(loop_);
    initial_state_setup();
    // The handler is not started here: the first timeout() does it, first_event_ms from now, on
    // the loop.
    initialised_ = false;
    open_wanted_ = false;
    arm(first_event_ms);
}

void serial_stub::stop() {
    lum::async::core::guard g(loop_);
    async::port::stop();
    if (handler_)
        handler_->stop();
    // Follows the handler's stop(), which may itself send port requests that arm the timer or set
    // open_wanted_.
    arm(0);
    open_wanted_ = false;
}

void serial_stub::update() {
    async::port::update();
    // Includes handlers that are not selected, so a later select_handler() finds their settings
    // loaded.
    for (serial_handler_wrap const& w : handlers_)
        w.handler->update();
    for (filter_handler_wrap const& w : filters_)
        w.filter->update();
}

void serial_stub::finalise() {
    async::port::finalise();
    for (serial_handler_wrap const& w : handlers_)
        w.handler->finalise();
    for (filter_handler_wrap const& w : filters_)
        w.filter->finalise();
}

// ---------------------------------------------------------------- data

void serial_stub::read_data(buffers::handle& h) {
    if (handler_)
        handler_->serial_data_in(h);
    else
        h.release();
    // Data starts both countdowns afresh, so a tick means that nothing was read for that long.
    // This follows the handler call, which may have changed the read time-out.
    tick_countdown_ = idle_tick_ms;
    read_countdown_ = read_timeout_;
    rearm();
}

bool serial_stub::reading_wanted() { return controller_.network_has_room(index_); }

void serial_stub::net_data_out(buffers::handle& h) {
    if (filter_)
        filter_->serial_data_in(h);
    else
        controller_.serial_data_to_net(index_, h);
}

void serial_stub::filter_data_to_net(buffers::handle& h) {
    controller_.serial_data_to_net(index_, h);
}

void serial_stub::write(buffers::handle& h) {
    if (filter_)
        filter_->net_data_in(h);
    else if (handler_)
        handler_->net_data_in(h);
    else
        h.release();
}

void serial_stub::filter_data_to_serial(buffers::handle& h) {
    if (handler_)
        handler_->net_data_in(h);
    else
        h.release();
}

void serial_stub::serial_data_out(buffers::handle& h) { write_data(h); }

// ---------------------------------------------------------------- status

int serial_stub::status_message(message& m) {
    // Port requests end here and reach neither the filter nor the network side. For other messages
    // the filter only looks on: its result is ignored and the controller's is returned.
    if (m.code >= first_port_request && m.code <= last_port_request) {
        port_request(m);
        return 1;
    }
    if (filter_)
        filter_->status_message_in(m);
    return controller_.serial_status_message(index_, m);
}

int serial_stub::status_message_in(message& m) {
    // Taken before the filter and handler, so the rate can be controlled with no handler selected.
    if (m.code == msg_baud_control)
        return baud_control(m);
    if (filter_)
        filter_->status_message_in(m);
    return handler_ ? handler_->status_message_in(m) : 1;
}

void serial_stub::port_request(message& m) {
    switch (m.code) {
    case msg_port_open:
        // Set before the attempt, because a failed open ends in on_error(), which retries only if
        // the port is still wanted.
        open_wanted_ = true;
        open_device();
        break;
    case msg_port_close:
        // The timer and the wish to open both have to go: a timeout() with open_wanted_ still set
        // would open the device again.
        arm(0);
        async::port::stop();
        open_wanted_ = false;
        break;
    case msg_port_get_signals: m.arg1 = static_cast<std::int32_t>(get_modem_signals()); break;
    case msg_port_set_signals:
        set_modem_signals(static_cast<std::uint32_t>(m.arg1), static_cast<std::uint32_t>(m.arg2));
        break;
    case msg_port_get_parameter: m.arg2 = get_parameter(m.arg1); break;
    case msg_port_set_parameter: set_parameter(m.arg1, m.arg2); break;
    case msg_port_read_timeout:
        // a time-out below 0 means none, as 0 does
        read_timeout_ = read_countdown_ = std::max(0, static_cast<int>(m.arg1));
        // The new time-out may end before the timer would next fire, so the timer is set again at
        // once.
        rearm();
        break;
    case msg_port_backoff: backoff(m.arg1 != 0); break;
    case msg_port_purge:
        purge((m.arg1 & purge_received) != 0, (m.arg1 & purge_transmit) != 0);
        break;
    default: break;   // 502 is not used
    }
}

int serial_stub::baud_control(message& m) {
    // A reference, so baud_store changes the port's settings themselves, not a copy.
    async::port_data& stored = settings();
    switch (m.arg1) {
    case baud_set:
        if (m.arg2 == 0) {
            set_parameter(async::parameter_baud_rate, stored.baud_rate);
            return 1;
        }
        // A refused rate answers 0 and leaves the device at its present speed.
        if (!takes_rate(m.arg2))
            return 0;
        set_parameter(async::parameter_baud_rate, m.arg2);
        return 1;
    case baud_read: m.arg2 = get_parameter(async::parameter_baud_rate); return 1;
    case baud_store: {
        int const now = get_parameter(async::parameter_baud_rate);
        // a rate that could not be read is never stored
        if (now == stored.baud_rate || !takes_rate(now)) {
            m.arg2 = 0;
            return 1;
        }
        // Rate and speed code must change together. With 9600 stored and the device at 19200, this
        // stores 19200 and answers 1; a repeat finds them equal and answers 0.
        stored.baud_rate = now;
        stored.speed_code = serserver::get_baud(now);
        m.arg2 = 1;
        return 1;
    }
    case baud_restore: set_parameter(async::parameter_baud_rate, stored.baud_rate); return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------- timer

void serial_stub::arm(int period_ms) {
    // timeout() subtracts this period from the countdowns as the time that has passed, so set the
    // timer through here and not by set_timeout() alone.
    timer_period_ = period_ms;
    set_timeout(period_ms);
}

void serial_stub::rearm() {
    // The nearer of the two events sets the period. With 1000 ms left to the tick and 300 to the
    // time-out, the timer runs for 300, and the tick then has 700 left.
    int period = tick_countdown_;
    if (read_timeout_ != 0 && read_countdown_ < period)
        period = read_countdown_;
    // 0 would stop the timer
    arm(std::max(1, period));
}

void serial_stub::open_device() {
    // Each opening begins without a read time-out; whoever wants one sends msg_port_read_timeout
    // afterwards.
    read_timeout_ = 0;
    tick_countdown_ = idle_tick_ms;
    // Has to precede the start: done after it, this would overwrite the retry period that
    // on_error() sets when the open fails.
    rearm();
    reset_timeout_on_read(true);
    // a failure comes back through on_error, which re-arms for the retry
    async::port::start();
}

bool serial_stub::fresh_tick(buffers::handle& tick) {
    tick.request(1, false);
    if (tick.empty())
        return false;
    // Fill 0 is what marks a tick for its receiver; the raw serial pipe, for one, drops such a
    // buffer.
    tick.set_data_fill(0);
    tick.set_flags(0);
    return true;
}

void serial_stub::timeout() {
    if (!initialised_) {
        // Stopped before the handler starts, not after: start() may open the port, which arms the
        // timer again.
        arm(0);
        if (handler_)
            handler_->start();
        initialised_ = true;
        return;
    }
    // Reached after a failed open, when on_error() armed the timer for the retry. open_device()
    // sets the next period itself, so nothing is left to do here.
    if (open_wanted_ && !is_open()) {
        open_device();
        return;
    }
    if (!handler_)
        return;
    // No handler or filter ever gets a handle without a buffer: with the
    // pool empty this round is skipped.
    buffers::handle tick(pool_);
    if (!fresh_tick(tick)) {
        rearm();
        return;
    }
    tick_countdown_ = std::max(0, tick_countdown_ - timer_period_);
    if (tick_countdown_ == 0) {
        handler_->serial_data_in(tick);
        tick_countdown_ = idle_tick_ms;
    }
    // The empty buffer tells the filter that the line was quiet for the whole read time-out. This
    // countdown runs down only while a filter is selected.
    if (filter_ && read_timeout_ != 0) {
        read_countdown_ = std::max(0, read_countdown_ - timer_period_);
        // the handler may have kept the buffer: the filter gets its own
        if (read_countdown_ == 0 && fresh_tick(tick)) {
            filter_->serial_data_in(tick);
            read_countdown_ = read_timeout_;
        }
    }
    // Gives back a buffer that nobody took, before the next round is timed.
    tick.release();
    rearm();
}

void serial_stub::on_error() {
    // Closing first lets the timeout() that comes reopen_ms later find the port not open and try
    // again. A port nobody wants open gets period 0 and stays closed.
    async::port::stop();
    arm(open_wanted_ ? reopen_ms : 0);
}

}  // namespace lum::serial
