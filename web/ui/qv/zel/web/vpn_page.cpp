/*
 * Answers the VPN page's items from two tables, one for get and one for set. Both handlers first
 * refuse a null manager, then hold the manager's mutex while the item is looked up and answered,
 * so the functions in the tables take no lock themselves. Gets receive the manager as well as its
 * settings, because the uptime and the brief state come from the manager's methods. Sets receive
 * the settings alone, which lets vpn_settings_set run on a data object without a manager.
 */
#include "qv/zel/web/vpn_page.h"

#include <cstring>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/texts.h"
#include "qv/zel/vpn/data.h"
#include "qv/zel/vpn/manager.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using lum::web::request;
using vpn::data;

constexpr int value_arg = 2;
// The same position as value_arg: these two items put the remote where others have their value,
// and the value moves to 3, as in vpn, remote-port, 1, 1194.
constexpr int remote_arg = 2;         // "remote-addr", "remote-port": the remote first
constexpr int remote_value_arg = 3;
constexpr int duration_size = 32;

// The remote that the argument names; -1 for another.
int remote(char const* text) {
    // Compares the text and parses no number, so "01" or an empty text gives -1. The result is
    // used as an index, and each caller must rule out -1 first.
    if (std::strcmp(text, "0") == 0)
        return 0;
    if (std::strcmp(text, "1") == 0)
        return 1;
    return -1;
}

// ---------------------------------------------------------------- get

struct vpn_reading {
    // Both members are references, set up by vpn_get_handler under the mutex; the object must not
    // be kept beyond that call.
    vpn::manager& m;
    data& d;
};

// One function per field, made from the member pointer; the flag is sent as the number 1 or 0.
template <bool data::*field>
bool flag_get(vpn_reading& v, request& r, int, char const**) {
    return answer(r, v.d.*field ? 1 : 0);
}

template <int data::*field>
bool number_get(vpn_reading& v, request& r, int, char const**) {
    return answer(r, v.d.*field);
}

bool remote_addr_get(vpn_reading& v, request& r, int, char const** argv) {
    int const n = remote(argv[remote_arg]);
    return n < 0 ? answer(r, vpn_unknown_item) : text_answer(r, v.d.remote_address(n));
}

bool remote_port_get(vpn_reading& v, request& r, int, char const** argv) {
    int const n = remote(argv[remote_arg]);
    // The test stands before the index, so remote_port is not read at -1.
    return answer(r, n < 0 ? vpn_unknown_item : v.d.remote_port[n]);
}

bool cert_get(vpn_reading& v, request& r, int, char const**) {
    return text_answer(r, v.d.store_name());
}

bool user_get(vpn_reading& v, request& r, int, char const**) { return text_answer(r, v.d.user); }

// The stored password is never sent.
bool pass_get(vpn_reading&, request& r, int, char const**) { return text_answer(r, ""); }

bool uptime_get(vpn_reading& v, request& r, int, char const**) {
    // The time is asked for only while connected; in any other state the answer is an empty text,
    // not a zero duration.
    if (v.d.state != vpn::connected)
        return text_answer(r, "");
    char text[duration_size];
    convert_time_to_str(v.m.connected_seconds(), text, sizeof text);
    return text_answer(r, text);
}

bool brief_state_get(vpn_reading& v, request& r, int, char const**) {
    // Not the same as "state", which sends the state field itself: this sends what the manager's
    // errored() returns.
    return answer(r, v.m.errored());
}

// The second column is the least argument count: 2 for the group and the item, 3 where a remote is
// named. "state", "error", "uptime" and "brief-state" have no row among the sets.
item_row<vpn_reading> const vpn_get_items[] = {
    {"remote-addr", remote_arg + 1, remote_addr_get},
    {"remote-port", remote_arg + 1, remote_port_get},
    {"loopback", 2, flag_get<&data::use_loopback>},
    {"cert", 2, cert_get},
    {"remoteCertIsNSCertTypeServer", 2, flag_get<&data::server_cert_check>},
    {"user", 2, user_get},
    {"pass", 2, pass_get},
    {"enabled", 2, flag_get<&data::enabled>},
    {"bridge-to-lan", 2, flag_get<&data::bridge_to_lan>},
    {"user-auth", 2, flag_get<&data::user_auth>},
    {"mode", 2, number_get<&data::mode>},
    {"protocol", 2, number_get<&data::protocol>},
    {"layer", 2, number_get<&data::layer>},
    {"ping-int", 2, number_get<&data::keepalive_interval>},
    {"ping-timeout", 2, number_get<&data::keepalive_timeout>},
    {"comp", 2, number_get<&data::compression>},
    {"crypto", 2, number_get<&data::cipher>},
    {"tun-mtu", 2, number_get<&data::tunnel_mtu>},
    {"fragment", 2, number_get<&data::fragment>},
    {"reneg-secs", 2, number_get<&data::reneg_seconds>},
    {"state", 2, number_get<&data::state>},
    {"error", 2, number_get<&data::error_code>},
    {"uptime", 2, uptime_get},
    {"brief-state", 2, brief_state_get},
};

// ---------------------------------------------------------------- set

template <bool data::*field>
bool flag_set(data& d, request& r, int, char const** argv) {
    // Written straight into the settings: vpn_set_handler already holds the mutex. Nothing here
    // raises restart_request; that is left to the "restart" item.
    d.*field = page_flag(argv[value_arg]);
    return answer(r, 0);
}

template <int data::*field>
bool number_set(data& d, request& r, int, char const** argv) {
    d.*field = page_int(argv[value_arg]);
    return answer(r, 0);
}

bool remote_addr_set(data& d, request& r, int, char const** argv) {
    int const n = remote(argv[remote_arg]);
    if (n < 0)
        return answer(r, vpn_unknown_item);
    // The filtered string is a temporary that lives until the end of this statement, so the
    // pointer from c_str() is good only during the set() call.
    d.remote_address_record[n].set(
        filtered(argv[remote_value_arg], vpn_remote_limit, filter_name).c_str());
    return answer(r, 0);
}

bool remote_port_set(data& d, request& r, int, char const** argv) {
    int const n = remote(argv[remote_arg]);
    if (n < 0)
        return answer(r, vpn_unknown_item);
    d.remote_port[n] = page_int(argv[remote_value_arg]);
    return answer(r, 0);
}

// The common name of a certificate store: the record's whole value.
bool cert_set(data& d, request& r, int, char const** argv) {
    char const* name = argv[value_arg];
    // Checked before the record is touched, so a refused name leaves the old one in place.
    if (!valid_record_value(name, record_key::last))
        return answer(r, vpn_refused_value);
    d.store_name_record.set(name);
    return answer(r, 0);
}

// The user stands inside "e=..;u=..;p=..", the password last: it may
// hold ';'.  Neither may hold a line break (they are lines of
// OpenVPN's credentials file).
bool user_set(data& d, request& r, int, char const** argv) {
    // A user such as ab;c is refused, because inside the record its ';' would end the value after
    // ab. Unlike an empty password, an empty user is stored.
    if (!valid_record_value(argv[value_arg], record_key::inner))
        return answer(r, vpn_refused_value);
    d.user = filtered(argv[value_arg], vpn_login_limit, filter_none);
    return answer(r, 0);
}

bool pass_set(data& d, request& r, int, char const** argv) {
    if (!valid_record_value(argv[value_arg], record_key::last))
        return answer(r, vpn_refused_value);
    // pass_get always sends an empty text, so an empty one coming back means no change. It still
    // answers 0.
    std::string const password = filtered(argv[value_arg], vpn_login_limit, filter_none);
    if (!password.empty())
        d.password = password;
    return answer(r, 0);
}

// Client-to-client is a server setting, and this client writes none.
bool client_client_set(data&, request& r, int, char const**) { return answer(r, 0); }

bool restart_set(data& d, request& r, int, char const**) {
    // Only raises the flag; no connection is touched in this call.
    d.restart_request = true;
    return answer(r, 0);
}

// "client-client" is accepted with its value and answers 0, but stores nothing. "restart" takes no
// value, hence its count of 2.
item_row<data> const vpn_set_items[] = {
    {"remote-addr", remote_value_arg + 1, remote_addr_set},
    {"remote-port", remote_value_arg + 1, remote_port_set},
    {"loopback", value_arg + 1, flag_set<&data::use_loopback>},
    {"cert", value_arg + 1, cert_set},
    {"remoteCertIsNSCertTypeServer", value_arg + 1, flag_set<&data::server_cert_check>},
    {"user", value_arg + 1, user_set},
    {"pass", value_arg + 1, pass_set},
    {"enabled", value_arg + 1, flag_set<&data::enabled>},
    {"bridge-to-lan", value_arg + 1, flag_set<&data::bridge_to_lan>},
    {"user-auth", value_arg + 1, flag_set<&data::user_auth>},
    {"client-client", value_arg + 1, client_client_set},
    {"mode", value_arg + 1, number_set<&data::mode>},
    {"protocol", value_arg + 1, number_set<&data::protocol>},
    {"layer", value_arg + 1, number_set<&data::layer>},
    {"ping-int", value_arg + 1, number_set<&data::keepalive_interval>},
    {"ping-timeout", value_arg + 1, number_set<&data::keepalive_timeout>},
    {"comp", value_arg + 1, number_set<&data::compression>},
    {"crypto", value_arg + 1, number_set<&data::cipher>},
    {"tun-mtu", value_arg + 1, number_set<&data::tunnel_mtu>},
    {"fragment", value_arg + 1, number_set<&data::fragment>},
    {"reneg-secs", value_arg + 1, number_set<&data::reneg_seconds>},
    {"restart", 2, restart_set},
};

}  // namespace

// Takes no lock. When the data belongs to a manager, the caller must hold that manager's mutex, as
// vpn_set_handler does.
bool vpn_settings_set(vpn::data& d, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "vpn", vpn_set_items, d, vpn_unknown_item);
}

bool vpn_get_handler(vpn::manager* m, request& r, int argc, char const** argv) {
    if (!m)
        return answer(r, vpn_no_manager);
    // Taken before settings() is called and held until the answer is made, so the settings are
    // read under it throughout.
    lum::os::mutex_guard g(m->mutex());
    vpn_reading v{*m, m->settings()};
    return answer_item(r, argc, argv, "vpn", vpn_get_items, v, vpn_unknown_item);
}

bool vpn_set_handler(vpn::manager* m, request& r, int argc, char const** argv) {
    if (!m)
        return answer(r, vpn_no_manager);
    lum::os::mutex_guard g(m->mutex());
    return vpn_settings_set(m->settings(), r, argc, argv);
}

}  // namespace qv::zel::web
