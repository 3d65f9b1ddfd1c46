// What a serial PPP endpoint gives pppd: the options file, the
// direct-cable chat script and the credential entry, made from the
// endpoint's settings; no files are touched here.
#pragma once

#include <string>

#include "qv/zel/ppp/password_entry.h"
#include "qv/zel/serial/ppp/data.h"

namespace qv::zel::serial::ppp {

// pppd's unit, and so "ppp<unit>", of port n.
constexpr int unit_base = 30;
constexpr int emulated_baud_rate = 19200;

struct line {
    bool emulated = false;    // the pty's slave; else the port's own device
    std::string device;
    int baud_rate = 0;        // direct only
    int flow_control = 0;     // direct only: flow_type
};

// A user name pppd reads as one word of its "name" option: not empty is
// not asked, but no white space, control character, quote, backslash or
// '#' (which would add options, such as a connect program run by root).
bool valid_user_name(std::string const& name);

std::string options_path(int port);   // "/tmp/options.serial<n>"
std::string chat_path(int port);      // "/tmp/chat.serial<n>"
// "/bin/pppd file /tmp/options.serial<n>": how pppd is found and stopped.
std::string command_line(int port);

// The options, one a line.  The caller has checked the user name.
std::string options_text(int port, line const& l, data const& d);
// True when the options name the chat script.
bool uses_chat_script(data const& d);
std::string chat_script_text(int direct_cable);

// The entry for mode d.authentication, as server (the pppd that asks) or
// as client (the pppd that answers; also the dial-out's).
void fill_credentials(zel::ppp::password_entry& entry, data const& d, int port, bool as_client);

}  // namespace qv::zel::serial::ppp
