// A serial PPP endpoint's stored settings: "serial-ppp-ep-params-<n>"
// ("l=%s;r=%s;p=%d;a=%d;c=%d;q=%d;d=%d;e=%d;f=%d;z=%d") and
// "serial-ppp-ep-userpass-<n>" ("u=%s;p=%s", the password running to the
// end of the record).  The pages change the fields in memory.
#pragma once

#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace qv::zel::serial::ppp {

enum authentication_modes : int { auth_none = 0, auth_pap = 1, auth_chap = 2 };
// PPP mode 1 answers a modem's ring; any other value is a local line.
constexpr int ppp_mode_modem = 1;
// Direct-cable mode: 0 off, 1 answer, any other value call.
constexpr int dcc_off = 0;
constexpr int dcc_answer = 1;

class data {
public:
    // Port n counted from 0: addresses 10.100.<n+101>.1 and .2.
    data(lum::configs::agent& agent, int port);

    void update();
    void finalise();

    lum::tcpip::address local;
    bool specify_local = false;
    lum::tcpip::address remote;
    bool specify_remote = false;
    bool proxy_arp = false;
    int authentication = auth_none;
    bool authenticate_as_client = false;
    int direct_cable = dcc_off;
    int ppp_mode = 0;
    std::string user;
    std::string password;   // in clear: pppd's secrets need it
    bool debug = false;

    lum::configs::element params;
    lum::configs::element userpass;
};

}  // namespace qv::zel::serial::ppp
