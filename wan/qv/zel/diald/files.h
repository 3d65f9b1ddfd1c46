// What the supervisor writes for diald: its configuration, pppd's options
// and the variables file that the connect and disconnect scripts source.
#pragma once

#include <string>

#include "qv/zel/diald/data.h"
#include "qv/zel/diald/ppp_config.h"
#include "qv/zel/diald/serial_lines.h"

namespace qv::zel::diald {

std::string config_path(std::string const& dev);        // "/tmp/diald.<dev>"
std::string options_path(std::string const& dev);       // "/tmp/pppd.dialout.<dev>"
std::string vars_path(std::string const& dev);          // "/var/run/diald.vars.<dev>"
std::string control_fifo_path(std::string const& dev);  // "/var/run/diald.fifo.<dev>"
std::string monitor_fifo_path(std::string const& dev);  // "/var/run/diald.monitor.<dev>"
std::string pid_file_path(std::string const& dev);      // "/var/run/diald.pid.<dev>"

// The port's speed line as the controller knows it.
struct port_speed {
    enum kinds { unbound, known, missing } kind = unbound;   // no port, a port, none such
    line_settings line;
};

std::string diald_config_text(std::string const& device, data const& settings,
                              ppp_config const& ppp, port_speed const& speed, bool backoff);
std::string pppd_options_text(data const& settings, ppp_config const& ppp);
// PHONELIST is quoted for the sourcing shell, which reads back the text.
std::string vars_text(std::string const& dev, data const& settings);
// Whether a credential name can stand as pppd's one-word "name" or
// "remotename": no white space, control characters or '"'.
bool plain_name(std::string const& name);

}  // namespace qv::zel::diald
