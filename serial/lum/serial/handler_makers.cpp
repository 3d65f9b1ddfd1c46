/*
 * Creates the serial, filter and network handlers of a port from numeric ids. Each kind has its
 * own table of ids and maker functions, so the same id means something different in each: 2 is the
 * modem emulator, the DNP3 framer or the modem's network pipe. The three public functions search
 * their table and return a new handler that the caller owns, or null for an id that is not there.
 */
#include "lum/serial/handler_makers.h"

#include "lum/serial/dnp3/outstation.h"
#include "lum/serial/filter/basic_framer.h"
#include "lum/serial/filter/dnp3/framer.h"
#include "lum/serial/filter/modbus/framer.h"
#include "lum/serial/modbus/gateway.h"
#include "lum/serial/modem/emulator.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/raw/net_pipe.h"
#include "lum/serial/raw/serial_pipe.h"
#include "lum/serial/telnet/server.h"

namespace lum::serial {

namespace {

// One row of a table. T is the base class the maker returns, so rows for different concrete
// handlers fit in one array.
template <typename T>
struct maker {
    int id;
    std::unique_ptr<T> (*make)(handler_context const&);   // null: not built yet
};

std::unique_ptr<serial_handler> make_raw_serial_pipe(handler_context const&) {
    return std::make_unique<raw::serial_pipe>();
}

// The stub ticks its handler every 100 ms.
constexpr int modem_ticks_per_second = 10;

// The emulator takes the mutex before the pool, while the network handlers below take the pool
// first.
std::unique_ptr<serial_handler> make_modem_emulator(handler_context const& c) {
    return std::make_unique<modem::emulator>(c.agent, c.port_name, c.mutex, c.pool,
                                             modem_ticks_per_second);
}

// Serves every filter whose constructor takes the agent, the port name and the pool in this order;
// another signature needs a maker of its own.
template <typename Filter>
std::unique_ptr<filter_handler> make_framer(handler_context const& c) {
    return std::make_unique<Filter>(c.agent, c.port_name, c.pool);
}

// Serial handlers.
maker<serial_handler> const serial_handlers[] = {
    {1, make_raw_serial_pipe},
    {2, make_modem_emulator},
};

// Filters, each given the agent, the port name and the pool.
maker<filter_handler> const filters[] = {
    {1, make_framer<filter::basic_framer>},
    {2, make_framer<filter::dnp3::framer>},
    {3, make_framer<filter::modbus::framer>},
};

// Network handlers, each given the agent, the port name, the pool, the
// mutex and, where it listens, its default port: the base plus the
// port's index.
struct network_maker {
    int id;
    int default_port_base;   // 0: the handler has its own
    std::unique_ptr<network_handler> (*make)(handler_context const&, int default_port);
};

std::unique_ptr<network_handler> make_raw_net_pipe(handler_context const& c, int default_port) {
    return std::make_unique<raw::net_pipe>(c.agent, c.port_name, c.pool, c.mutex, default_port,
                                           c.services);
}

std::unique_ptr<network_handler> make_modem_net_pipe(handler_context const& c, int default_port) {
    return std::make_unique<modem::net_pipe>(c.agent, c.port_name, c.pool, c.mutex, default_port,
                                             c.services);
}

// The port argument is unnamed because the outstation takes none. It stays in the signature so
// that the function fits network_maker's pointer.
std::unique_ptr<network_handler> make_outstation(handler_context const& c, int) {
    return std::make_unique<dnp3::outstation>(c.agent, c.port_name, c.pool, c.mutex, c.services);
}

std::unique_ptr<network_handler> make_gateway(handler_context const& c, int) {
    return std::make_unique<modbus::gateway>(c.agent, c.port_name, c.pool, c.mutex);
}

std::unique_ptr<network_handler> make_telnet_server(handler_context const& c, int default_port) {
    return std::make_unique<telnet::server>(c.agent, c.port_name, c.pool, c.mutex, default_port);
}

// Consecutive bases are 1000 apart, so the default ports of two handler kinds stay distinct while
// port indexes are below 1000.
network_maker const network_handlers[] = {
    {1, 5001, make_raw_net_pipe},
    {2, 6001, make_modem_net_pipe},
    {3, 0, make_outstation},
    {4, 0, make_gateway},
    {5, 7001, make_telnet_server},
};

// N is deduced from the array, so a new row needs no count changed. A row with a null maker is
// passed over like an unknown id, and the result is null.
template <typename T, std::size_t N>
std::unique_ptr<T> make(maker<T> const (&table)[N], int id, handler_context const& context) {
    for (maker<T> const& m : table)
        if (m.id == id && m.make)
            return m.make(context);
    return nullptr;
}

}  // namespace

std::unique_ptr<serial_handler> make_serial_handler(int id, handler_context const& context) {
    return make(serial_handlers, id, context);
}

std::unique_ptr<filter_handler> make_filter(int id, handler_context const& context) {
    return make(filters, id, context);
}

std::unique_ptr<network_handler> make_network_handler(int id, handler_context const& context,
                                                      int port_index) {
    // Id 1 with port index 2 gets 5001 + 2 = 5003, and index 0 gets the base itself. A base of 0
    // passes 0 whatever the index, so ids 3 and 4 are not given a port made from the index alone.
    for (network_maker const& m : network_handlers)
        if (m.id == id && m.make)
            return m.make(context, m.default_port_base ? m.default_port_base + port_index : 0);
    return nullptr;
}

}  // namespace lum::serial
