/*
 * Joins the serial and network stubs of the ports into groups and passes buffers and status
 * messages between the two sides. A group carries the number of the port whose function claimed
 * it, and one route vector per side holds the group of each stub. Whatever crosses over takes the
 * source stub's group from its own side's routes, then goes to the stubs of the other side with
 * the same number; the checks for room follow the same path. setup_handlers rebuilds the routes
 * from the function table, but only once start has sized them, so ports are added before start.
 */
#include "lum/serial/controller.h"

#include "lum/serial/connection_client.h"

#include <iostream>

namespace lum::serial {

namespace {

constexpr char const* pool_name = "ss";
// Buffers per port, by size.
constexpr int small_size = 64, small_per_port = 25;
constexpr int middle_size = 512, middle_per_port = 80;
constexpr int large_size = 2048, large_per_port = 15;
// Port indexes start at 0, so -1 can't be mistaken for a group.
constexpr int no_group = -1;

}  // namespace

controller::controller(configs::agent& agent, lum::async::clock_source& clocks)
    : agent_(agent),
      pool_(pool_name),
      names_(clocks),
      services_{clocks, names_},
      loop_(loop_priority, clocks) {
    // The five numbers are serial handler, filter, network handler, network mask and serial mask,
    // the order insert_custom_function uses. Raw, DNP3, telnet and Modbus share serial handler 1
    // and differ in filter or network handler.
    functions_[function_none] = {0, 1, 0, 0, 0};
    functions_[function_raw] = {1, 1, 1, 0, 0};
    functions_[function_modem] = {2, 1, 2, 0, 0};
    functions_[function_dnp3] = {1, 2, 3, 0, 0};
    functions_[function_telnet] = {1, 1, 5, 0, 0};
    functions_[function_modbus] = {1, 3, 4, 0, 0};
}

controller::~controller() {
    // nothing of the loop runs while the stubs go
    lum::async::core::guard g(loop_);
    // Emptied first: port_count() is the size of configs_, so from here on valid() refuses every
    // port, and a stub that still calls the routing while it is destroyed has its buffer released
    // instead of reaching into a vector being cleared.
    configs_.clear();
    serial_stubs_.clear();
    network_stubs_.clear();
}

// ---------------------------------------------------------------- set-up

void controller::add_port(std::string const& name, std::string const& device) {
    // Taken before the push below, which raises port_count(). The config and both stubs of a port
    // share this index in their vectors, and the routes and masks rely on that.
    int const index = port_count();
    configs_.push_back(std::make_unique<port_config>(agent_, name, pool_));
    serial_stubs_.push_back(std::make_unique<serial_stub>(agent_, *this, loop_, pool_, mutex_,
                                                          index, name, device));
    network_stubs_.push_back(
        std::make_unique<network_stub>(agent_, *this, loop_, pool_, mutex_, index, name));
}

// A number already in the table is overwritten, the built-in functions included. A running port
// picks up the new entry only when its function is next selected.
void controller::insert_custom_function(int number, int serial, int filter, int network,
                                        unsigned long network_mask, unsigned long serial_mask) {
    functions_[number] = {serial, filter, network, network_mask, serial_mask};
}

// An unknown port name or function number is ignored. Id 0 stands for no handler and is skipped;
// function_modem, for example, makes serial handler 2, filter 1 and network handler 2.
void controller::initialise_function(std::string const& name, int number) {
    int const port = get_serial_index(name);
    auto f = functions_.find(number);
    if (port < 0 || f == functions_.end())
        return;
    serial_stub& s = *serial_stubs_[port];
    if (f->second.serial_handler != 0)
        s.initialise_handler(f->second.serial_handler);
    if (f->second.filter != 0)
        s.initialise_filter(f->second.filter);
    if (f->second.network_handler != 0)
        network_stubs_[port]->initialise_handler(f->second.network_handler);
}

void controller::insert_custom_serial_handler(int port, int id, serial_handler& handler) {
    if (valid(port))
        serial_stubs_[port]->insert_custom_handler(id, handler);
}

void controller::insert_custom_filter_handler(int port, int id, filter_handler& filter) {
    if (valid(port))
        serial_stubs_[port]->insert_custom_filter(id, filter);
}

void controller::insert_custom_network_handler(int port, int id, network_handler& handler) {
    if (valid(port))
        network_stubs_[port]->insert_custom_handler(id, handler);
}

void controller::insert_async_client(lum::async::client& client) {
    loop_.insert_client(client);   // under the loop's guard
}

// ---------------------------------------------------------------- life cycle

void controller::setup_pool() {
    int const n = port_count();
    // Counts grow with the ports: four ports give 100 small, 320 middle and 60 large buffers. The
    // -1 pair ends the table.
    buffers::pool_setup const table[] = {{small_size, small_per_port * n},
                                         {middle_size, middle_per_port * n},
                                         {large_size, large_per_port * n},
                                         {-1, -1}};
    pool_.initialise(table);   // once: later calls change nothing
}

void controller::start(tcpip::address const& loopback) {
    lum::async::core::guard g(loop_);
    started_ = true;
    loopback_ = loopback;
    setup_pool();
    // Both vectors must have one entry per port before setup_handlers runs, as it returns at once
    // on any other size.
    network_routes_.assign(static_cast<std::size_t>(port_count()), no_group);
    serial_routes_.assign(static_cast<std::size_t>(port_count()), no_group);
    // started_ is already true here, so the flag is what keeps setup_handlers from stopping and
    // starting groups itself; the loops below start the stubs once their handlers are chosen.
    setup_handlers(true);
    for (auto& s : serial_stubs_)
        s->start();
    for (auto& s : network_stubs_)
        s->start();
    loop_.start();
}

void controller::update() {
    // the handlers' settings change under the loop's feet otherwise
    lum::async::core::guard g(loop_);
    for (auto& c : configs_)
        c->update();
    for (auto& s : serial_stubs_)
        s->update();
    for (auto& s : network_stubs_)
        s->update();
}

void controller::finalise() {
    lum::async::core::guard g(loop_);
    for (auto& c : configs_)
        c->finalise();
    for (auto& s : serial_stubs_)
        s->finalise();
    for (auto& s : network_stubs_)
        s->finalise();
    // Comes after the records are written, and takes the loop's guard a second time inside this
    // one, so the guard has to nest.
    setup_handlers(false);
}

void controller::stop() {
    lum::async::core::guard g(loop_);
    loop_.stop();
    for (auto& s : network_stubs_)
        s->stop();
    for (auto& s : serial_stubs_)
        s->stop();
}

// Membership is read from the routes as they stand now. Before start they are empty and indexing
// them would run past the end, hence the started_ check in restart.
void controller::stop_group(int group) {
    for (int j = 0; j < port_count(); ++j) {
        if (network_routes_[j] == group)
            network_stubs_[j]->stop();
        if (serial_routes_[j] == group)
            serial_stubs_[j]->stop();
    }
}

void controller::start_group(int group) {
    for (int j = 0; j < port_count(); ++j) {
        if (serial_routes_[j] == group)
            serial_stubs_[j]->start();
        if (network_routes_[j] == group)
            network_stubs_[j]->start();
    }
}

void controller::restart(int port) {
    lum::async::core::guard g(loop_);
    if (!valid(port) || !started_)
        return;
    // The port number serves as group number, so this reaches stubs of other ports that this
    // port's function claimed, and leaves alone a stub of this port that another group owns.
    stop_group(port);
    if (configs_[port]->applied_function != function_none)
        start_group(port);
}

void controller::set_loopback_ip(tcpip::address const& address) {
    lum::async::core::guard g(loop_);
    if (address == loopback_)
        return;
    // Stored before the restarts, so a stub that calls get_loopback_ip while starting gets the new
    // address.
    loopback_ = address;
    if (!started_)
        return;
    for (auto& s : network_stubs_) {
        if (!s->get_use_loopback())
            continue;
        std::cout << "serserver " << s->get_name()
                  << ": restarting due to loopback configuation change" << std::endl;
        s->stop();
        s->start();
    }
}

tcpip::address controller::get_loopback_ip() const { return loopback_; }

// function_none lifts the override and the configured function applies again. Before start the
// number is only kept, since setup_handlers finds no routes, and start then applies it.
void controller::set_function_override(int port, int number) {
    os::mutex_guard m(mutex_);
    if (!valid(port))
        return;
    configs_[port]->override_function = number;
    setup_handlers(false);
}

// ---------------------------------------------------------------- handler set-up

void controller::claim(int group, port_function const& f) {
    // A function that stays on its own port claims just that port's two stubs. Otherwise bit j of
    // a mask claims the stub of port j: with network mask 1 and serial mask 6, group 0 joins
    // network stub 0 to serial stubs 1 and 2. A later claim on the same stub replaces an earlier
    // one.
    if (!f.spans_ports()) {
        network_routes_[group] = serial_routes_[group] = group;
        return;
    }
    // The bound also keeps the shift below 32, the least width an unsigned long has; shifting by
    // the full width is undefined.
    for (int j = 0; j < port_count() && j < mask_ports; ++j) {
        unsigned long const bit = 1ul << j;
        if (f.network_mask & bit)
            network_routes_[j] = group;
        if (f.serial_mask & bit)
            serial_routes_[j] = group;
    }
}

bool controller::select_group(int group, port_function const& f) {
    bool ok = true;
    for (int j = 0; j < port_count(); ++j) {
        if (network_routes_[j] == group)
            ok = network_stubs_[j]->select_handler(f.network_handler) && ok;
        if (serial_routes_[j] == group) {
            ok = serial_stubs_[j]->select_handler(f.serial_handler) && ok;
            ok = serial_stubs_[j]->select_filter(f.filter) && ok;
        }
    }
    return ok;
}

// Works in two passes: each port in turn claims stubs for its function and switches their handlers
// if the function changed, then the stubs nobody claimed are put to rest.
void controller::setup_handlers(bool initial) {
    lum::async::core::guard g(loop_);
    // before start there are no routes to set up
    if (network_routes_.size() != static_cast<std::size_t>(port_count()))
        return;
    network_routes_.assign(network_routes_.size(), no_group);
    serial_routes_.assign(serial_routes_.size(), no_group);
    bool const restarting = !initial && started_;
    for (int i = 0; i < port_count(); ++i) {
        port_config& c = *configs_[i];
        bool const overridden = c.override_function != function_none;
        int f = overridden ? c.override_function.load() : c.configured_function.load();
        auto known = functions_.find(f);
        bool const runnable = f != function_none && known != functions_.end();
        if (runnable) {
            // Claimed on every call, because the routes were just cleared, while handlers are
            // switched only when the function differs from the applied one. A port whose function
            // stays the same isn't stopped here.
            claim(i, known->second);
            if (f != c.applied_function) {
                // Follows the claim, so stubs that have just come over from another group are
                // stopped too before their handlers change.
                if (restarting)
                    stop_group(i);
                if (!select_group(i, known->second)) {
                    // One refused handler gives up the whole group. Its stubs lose their route, so
                    // the start_group below finds none to start and the last loop idles them.
                    for (int j = 0; j < port_count(); ++j) {
                        if (network_routes_[j] == i)
                            network_routes_[j] = no_group;
                        if (serial_routes_[j] == i)
                            serial_routes_[j] = no_group;
                    }
                    f = function_none;
                }
                if (restarting)
                    start_group(i);
                // After a failure this is function_none, so the next call sees a difference and
                // tries the function again if it is still set.
                c.applied_function = f;
            }
        } else {
            c.applied_function = function_none;
        }
        // A failed override leaves the configured function untouched; only a configured function
        // that couldn't run itself is reset.
        if (c.applied_function == function_none && !overridden &&
            c.configured_function != function_none) {
            // the setting is lost at the next save: say so
            std::cout << "serserver " << c.name << ": function " << c.configured_function
                      << " not available, port idle" << std::endl;
            c.configured_function = function_none;
        }
    }
    // Has to wait until every port has claimed: a stub its own port leaves free may be claimed by
    // a port with a higher index.
    for (int j = 0; j < port_count(); ++j) {
        if (network_routes_[j] == no_group) {
            network_stubs_[j]->stop();
            network_stubs_[j]->select_handler(0);
        }
        if (serial_routes_[j] == no_group) {
            serial_stubs_[j]->stop();
            serial_stubs_[j]->select_handler(0);
            serial_stubs_[j]->select_filter(0);
        }
    }
}

// ---------------------------------------------------------------- queries

port_config* controller::get_port_config(int port) {
    // The port's objects are held by pointer and dropped only in the destructor, so the result
    // stays good for the controller's life, even when more ports are added.
    return valid(port) ? configs_[port].get() : nullptr;
}

serial_stub* controller::get_serial_stub(int port) {
    return valid(port) ? serial_stubs_[port].get() : nullptr;
}

network_stub* controller::get_network_stub(int port) {
    return valid(port) ? network_stubs_[port].get() : nullptr;
}

// With duplicate names the lowest index wins. The -1 for an unknown name is refused by valid(), so
// it can be passed on to the other queries.
int controller::get_serial_index(std::string const& name) const {
    for (int i = 0; i < port_count(); ++i)
        if (serial_stubs_[i]->get_name() == name)
            return i;
    return -1;
}

serial_handler* controller::get_serial_handler(int port, int id) {
    return valid(port) ? serial_stubs_[port]->get_handler(id) : nullptr;
}

network_handler* controller::get_network_handler(int port, int id) {
    return valid(port) ? network_stubs_[port]->get_handler(id) : nullptr;
}

bool controller::query_function(int port, int number) {
    os::mutex_guard m(mutex_);
    auto f = functions_.find(number);
    if (!valid(port) || f == functions_.end())
        return false;
    return serial_stubs_[port]->query_handler(f->second.serial_handler) &&
           serial_stubs_[port]->query_filter(f->second.filter) &&
           network_stubs_[port]->query_handler(f->second.network_handler);
}

bool controller::needs_external_access(int port, int& protocol, int& local_port) {
    // For an invalid port the stub isn't asked and both output arguments keep their old values.
    return valid(port) && network_stubs_[port]->listen_port(protocol, local_port);
}

// ---------------------------------------------------------------- routing

template <typename Stub>
void controller::deliver(std::vector<std::unique_ptr<Stub>>& stubs,
                         std::vector<int> const& routes, int group, buffers::handle& h) {
    int destinations = 0;
    Stub* only = nullptr;
    for (std::size_t j = 0; j < routes.size(); ++j) {
        // Without the no_group test, a source stub with no group would match every idle stub on
        // the other side, as they hold -1 too.
        if (group != no_group && routes[j] == group) {
            ++destinations;
            only = stubs[j].get();
        }
    }
    // A single destination gets the caller's own handle, with no copy. It isn't released here, so
    // a buffer the stub leaves in it, emptied, can serve the caller's next read.
    if (destinations == 1) {
        only->write(h);
        return;
    }
    // With several destinations each gets its own copy and the original is released at the end.
    // With none the loop doesn't run and the data is simply dropped.
    for (std::size_t j = 0; destinations > 1 && j < routes.size(); ++j) {
        if (routes[j] != group)
            continue;
        // a copy the pool cannot give is skipped, never thrown for
        buffers::handle copy(pool_);
        copy.request(h.empty() ? 0 : h.get_data_fill(), false);
        if (copy.empty() || h.empty()) {
            // Counted per destination: if one of three copies can't be had, the count rises by one
            // and the other two stubs still get the data.
            ++skipped_copies_;
            continue;
        }
        copy.copy(h);
        stubs[j]->write(copy);
    }
    h.release();
}

void controller::serial_data_to_net(int port, buffers::handle& h) {
    if (!valid(port) || serial_routes_.empty()) {
        h.release();
        return;
    }
    // The group comes from the serial routes, as the source is a serial stub; the destinations
    // come from the network routes. network_data_to_serial mirrors this.
    deliver(network_stubs_, network_routes_, serial_routes_[port], h);
}

void controller::network_data_to_serial(int port, buffers::handle& h) {
    if (!valid(port) || network_routes_.empty()) {
        h.release();
        return;
    }
    deliver(serial_stubs_, serial_routes_, network_routes_[port], h);
}

template <typename Stub, typename Waiting>
bool controller::none_backlogged(std::vector<std::unique_ptr<Stub>>& stubs,
                                 std::vector<int> const& routes, int group, Waiting waiting,
                                 std::size_t limit) {
    // One full destination is enough for false, so the slowest stub holds back the source for the
    // whole group. A source without a group gets true and goes on reading, and deliver drops what
    // it sends.
    for (std::size_t j = 0; j < routes.size(); ++j)
        if (group != no_group && routes[j] == group && waiting(*stubs[j]) >= limit)
            return false;
    return true;
}

bool controller::serial_has_room(int port) {
    if (!valid(port) || network_routes_.empty())
        return true;
    // At 29 waiting buffers there is room, at 30 there is none.
    return none_backlogged(
        serial_stubs_, serial_routes_, network_routes_[port],
        [](serial_stub& s) { return s.queued(); }, serial_backlog);
}

bool controller::network_has_room(int port) {
    if (!valid(port) || serial_routes_.empty())
        return true;
    // Looks only at the present queue length, so room is back at 29 buffers, while the connection
    // itself lifts its backoff when sending has brought the queue down to 20.
    return none_backlogged(
        network_stubs_, network_routes_, serial_routes_[port],
        [](network_stub& s) { return s.get_connection().queued(); },
        connection_client::backoff_queued);
}

template <typename Stub>
int controller::tell(std::vector<std::unique_ptr<Stub>>& stubs, std::vector<int> const& routes,
                     int group, message& m) {
    // Stays 0 when the group has no stub on that side; otherwise the stub with the highest index
    // decides the answer.
    int result = 0;
    for (std::size_t j = 0; j < routes.size(); ++j)
        if (group != no_group && routes[j] == group)
            result = stubs[j]->status_message_in(m);
    return result;
}

int controller::serial_status_message(int port, message& m) {
    if (!valid(port) || serial_routes_.empty())
        return 0;
    return tell(network_stubs_, network_routes_, serial_routes_[port], m);
}

int controller::network_status_message(int port, message& m) {
    if (!valid(port) || network_routes_.empty())
        return 0;
    return tell(serial_stubs_, serial_routes_, network_routes_[port], m);
}

}  // namespace lum::serial
