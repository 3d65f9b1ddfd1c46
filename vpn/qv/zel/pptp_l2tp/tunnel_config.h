// One PPTP or L2TP client tunnel's settings and state (tunnel n of 0 to
// 2), with its three records "pptp-conf-host-dom-%d" ("h=%s;d=%s"),
// "pptp-conf-user-pass-%d" ("u=%s;p=%s", the password last so that it may
// hold ';') and "pptp-conf-other-%d" ("v=%d;e=%d;l=%s;t=%d;m=%d;w=%d").
#pragma once

#include <atomic>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace qv::zel::pptp_l2tp {

enum tunnel_types : int { PPTP = 0, L2TP = 1 };

class tunnel_config {
public:
    // validate's answers.
    enum validation : int {
        accepted = 0,
        no_name = 1,    // the slot is free
        bad_name = 2,   // not a letter first, or not letters, digits, '_', '-', '.'
        bad_host = 3,   // empty, or holding blanks, control characters, '"' or ';'
        bad_user = 4,   // the user empty, or user or domain holding those
        no_password = 5,
    };

    tunnel_config(lum::configs::agent& agent, int n);
    tunnel_config(tunnel_config const&) = delete;
    tunnel_config& operator=(tunnel_config const&) = delete;

    // Reads the records; keys not present leave their fields.
    void update();
    void finalise();
    // Clears valid, then sets it when the answer is accepted.
    int validate();
    bool active() const { return valid && enabled; }

    bool valid = false;
    bool enabled = false;
    std::string name;           // pppd's remote name, the interface's display name
    int type = PPTP;
    int mtu = 1400;
    bool windows_server = false;   // PPTP: only MS-CHAP v2 with MPPE
    std::string host;
    std::string domain;         // put before the user as DOMAIN\\user
    std::string user;
    std::string password;
    // State, not stored.
    std::atomic<bool> restart_request{false};   // consumed by the next full check
    bool connected = false;     // the interface was seen up
    unsigned long up_since = 0; // uptime seconds when it came up

    lum::configs::element host_domain;
    lum::configs::element user_password;
    lum::configs::element other;
};

// Whether the text can go into a command line or an options line as one
// word: no blanks, control characters, '"' or ';'.
bool plain_word(std::string const& text);

}  // namespace qv::zel::pptp_l2tp
