// A port's function setting, record "ss-port-config-<port>": "f=%d".
#pragma once

#include <atomic>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace lum::serial {

struct port_config {
    port_config(configs::agent& agent, std::string const& port_name, buffers::pool& pool);

    // `f` of the record (other keys ignored; without one, 0).
    void update();
    void finalise();

    std::string const name;
    // The pages read and set these from their own thread.
    std::atomic<int> configured_function{0};
    std::atomic<int> override_function{0};   // 0, or one that wins over the configured one
    std::atomic<int> applied_function{0};    // in force since the last handler set-up; 0 none
    configs::element record;
    buffers::pool& pool;
};

}  // namespace lum::serial
