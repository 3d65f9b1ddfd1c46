// The DNP3 framer's record "ss-dnp-framer-<port>": "a=%d;b=%d", stored
// and shown only.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace lum::serial::filter::dnp3 {

struct data {
    static constexpr int default_b = 65535;

    int a = 0;
    int b = default_b;

    configs::element record;

    data(configs::agent& agent, std::string const& port_name);
    void update();
    void finalise();
};

}  // namespace lum::serial::filter::dnp3
