#include "lum/serial/handler_makers.h"

namespace lum::serial {

namespace {

template <typename T>
struct maker {
    int id;
    std::unique_ptr<T> (*make)(handler_context const&);   // null: not built yet
};

// Serial handlers.
maker<serial_handler> const serial_handlers[] = {
    {1, nullptr},   // lum::serial::raw::serial_pipe
    {2, nullptr},   // lum::serial::modem::emulator(agent, port name, mutex, pool, 10)
};

// Filters, each given the agent, the port name and the pool.
maker<filter_handler> const filters[] = {
    {1, nullptr},   // lum::serial::filter::basic_framer
    {2, nullptr},   // lum::serial::filter::dnp3::framer
    {3, nullptr},   // lum::serial::filter::modbus::framer
};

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

}  // namespace lum::serial
