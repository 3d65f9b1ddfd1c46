// The PPP settings a serial endpoint hands the supervisor for a dial-out.
#pragma once

#include <string>

#include "lum/tcpip/address.h"
#include "qv/zel/ppp/password_entry.h"

namespace qv::zel::diald {

struct ppp_config {
    int authentication = 0;   // 0 none, 1 PAP, 2 CHAP (the endpoint's)
    ppp::password_entry* credentials = nullptr;   // client: pppd's name, server: its remotename
    int unit = 0;             // pppd's unit: the link is "ppp<unit>"
    lum::tcpip::address local;
    lum::tcpip::address remote;
    std::string connect;      // empty: the standard connect script
    std::string disconnect;   // empty: the standard disconnect script
    std::string options_file; // empty: the generated one
};

}  // namespace qv::zel::diald
