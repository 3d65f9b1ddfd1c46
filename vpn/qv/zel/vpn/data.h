// The SSL VPN's settings and their five records, and the state kept with
// them (not stored).
#pragma once

#include <string>
#include <string_view>

#include "lum/configs/element.h"
#include "lum/tcpip/address.h"

namespace qv::zel::Certificates {
class Manager;
}

namespace qv::zel::vpn {

// What validation found wrong (the last one stays until the next).
enum error_codes : int {
    no_error = 0,
    no_remote = 1,             // mode 1 without a remote address and port
    no_certificate_store = 4,
    no_credentials = 5,        // user authentication without a name or password
};

// The connection's state: 0 to 11, the index of the two text tables.
enum states : int {
    disabled = 0,
    initialising = 1,
    config_error = 2,
    connecting = 3,
    waiting = 4,
    authenticating = 5,
    getting_config = 6,
    assigning_ip = 7,
    adding_routes = 8,
    connected = 9,
    reconnecting = 10,
    exiting = 11,
};
constexpr int state_count = 12;

extern char const* const cli_state_text[state_count];
extern char const* const srv_state_text[state_count];

// The mask of `bits` leading ones; -1 leaves `mask` as it is.
void make_mask_from_int(int bits, lum::tcpip::address& mask);

constexpr int client_mode = 1;
constexpr int routed_layer = 1;
constexpr int bridged_layer = 0;
constexpr int udp_protocol = 0;
constexpr int remotes = 2;

struct data {
    explicit data(lum::configs::agent& agent);

    void update();     // the records into the settings
    void finalise();   // the settings into the records
    // True when the settings can run; sets valid and the error code.
    // Names the default store in "vpn-conf-comm-name" when the named one
    // is missing.
    bool validate_config(Certificates::Manager& certificates);

    // A remote that may be written: an address without blanks or control
    // characters (a line break would add directives) and a port.
    bool remote_usable(int n) const;
    std::string remote_address(int n) const;
    std::string store_name() const { return store_name_record.peek(); }
    // Why a user name and password cannot be kept in "vpn-conf-user-auth"
    // and read back as they are; null when they can.  The record ends the
    // name at a ';', the credentials travel as lines, and the record holds
    // 196 characters.
    static char const* credentials_refusal(std::string_view user, std::string_view password);

    // Records.
    lum::configs::element conf;            // "vpn-conf"
    lum::configs::element remote_address_record[remotes];   // "vpn-rem-addr-conf-%d"
    lum::configs::element remote_port_record;  // "vpn-rem-port-conf"
    lum::configs::element store_name_record;   // "vpn-conf-comm-name"
    lum::configs::element user_auth_record;    // "vpn-conf-user-auth"

    // Settings of "vpn-conf".
    bool enabled = false;            // e
    bool use_loopback = false;       // n
    int mode = client_mode;          // m
    int protocol = udp_protocol;     // x
    int layer = routed_layer;        // l
    bool bridge_to_lan = false;      // v
    int keepalive_interval = 30;     // i, seconds
    int keepalive_timeout = 120;     // o, seconds
    int compression = 0;             // c: 0 none, 1 comp-lzo, 2 also comp-noadapt
    int cipher = 2;                  // a: index of the cipher table
    int tunnel_mtu = 1500;           // b; 0 leaves the line out
    int fragment = 0;                // g; 0 leaves the line out
    int reneg_seconds = 3600;        // h; 0 leaves the line out
    bool server_cert_check = true;   // y: "ns-cert-type server"

    int remote_port[remotes] = {1194, 1194};
    bool user_auth = false;
    std::string user;
    std::string password;   // runs to the end of its record

    // Not stored.
    bool valid = false;
    int error_code = no_error;
    bool restart_request = false;
    int state = disabled;
};

// The cipher's name for OpenVPN; values outside the table "BF-CBC".
char const* cipher_name(int cipher);
// The table's number of the first name found in the text, or -1.
int cipher_in(std::string const& text);

}  // namespace qv::zel::vpn
