// One PPP credential: a line of pppd's secrets files, owned by the
// component that runs the link (a tunnel, a serial endpoint).  The owner
// fills it and asks the password handler to rewrite the files.
#pragma once

#include <string>

namespace qv::zel::ppp {

struct password_entry {
    // Bits of `flags`.
    static constexpr int chap = 1;      // a line in the CHAP file
    static constexpr int pap = 2;       // a line in the PAP file
    static constexpr int reverse = 16;  // and after it the line with server and client swapped

    bool enabled = false;   // only enabled entries are written
    std::string client;     // who authenticates: the user (or domain\\user)
    std::string server;     // the authenticating side: the tunnel's name, "serial<n>"
    std::string secret;     // the password
    int flags = 0;
};

}  // namespace qv::zel::ppp
