// The built-in serial handlers and filters a serial stub creates by
// identifier: one table, id -> maker.  An id whose class has not landed
// yet, or no built-in id at all, makes nothing.
#pragma once

#include <memory>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"

namespace lum::serial {

// What a maker may give the handler it makes.
struct handler_context {
    configs::agent& agent;
    std::string const& port_name;
    os::mutex& mutex;
    buffers::pool& pool;
};

std::unique_ptr<serial_handler> make_serial_handler(int id, handler_context const& context);
std::unique_ptr<filter_handler> make_filter(int id, handler_context const& context);

}  // namespace lum::serial
