// The built-in handlers a stub creates by identifier: serial handlers and
// filters for the serial stub, network handlers for the network stub; one
// table each, id -> maker.  An id whose class has not landed yet, or no
// built-in id at all, makes nothing.
#pragma once

#include <memory>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/port_services.h"

namespace lum::serial {

// What a maker may give the handler it makes.
struct handler_context {
    configs::agent& agent;
    std::string const& port_name;
    os::mutex& mutex;
    buffers::pool& pool;
    port_services const& services;
};

std::unique_ptr<serial_handler> make_serial_handler(int id, handler_context const& context);
std::unique_ptr<filter_handler> make_filter(int id, handler_context const& context);
// The network handler of that id for the port of that index, which
// listens on its own default port (a base plus the index).
std::unique_ptr<network_handler> make_network_handler(int id, handler_context const& context,
                                                      int port_index);

}  // namespace lum::serial
