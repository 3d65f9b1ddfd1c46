// The settings of one dial-out link: "diald-<name>"
// ("m=%d;i=%d;a=%d;g=%d;r=%d;b=%d;t=%d;d=%d") and the phone list
// "diald-nums-<name>", whose whole text the connect scripts get.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/diald/types.h"

namespace qv::zel::diald {

class data {
public:
    data(lum::configs::agent& agent, std::string const& name);
    data(data const&) = delete;
    data& operator=(data const&) = delete;

    void update();
    void finalise();

    int mode = DISABLED;                // diald_modes
    lum::configs::element nums;         // the phone list
    int dialing_timeout = 60;           // seconds a dial may take
    int idle_minutes = 15;              // Dial on Demand: idle time before the link drops
    int max_attempts = 4;               // retries, and short connections before backoff
    int min_good_connect_minutes = 10;  // shorter connections count as failures
    int redial_time = 60;               // seconds between redials, primary timers
    int backoff_redial_time = 2700;     // seconds between redials, backoff timers
    bool debug = false;
    lum::configs::element record;
};

}  // namespace qv::zel::diald
