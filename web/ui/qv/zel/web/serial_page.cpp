/*
 * Answers gets and sets of the serial ports and of the PPP endpoints. Both handlers end in
 * answer_serial, which takes the shared loop's guard and picks a function by the item's name.
 * Items about a port check it through port_of, which sets the answer itself when the port is
 * missing or wrong. "ppp" items go on to a second table with an argument list that begins at the
 * endpoint's number, so positions there differ from those of the group. The endpoint's set
 * functions change its settings directly, and a value they refuse leaves the stored one alone.
 */
#include "qv/zel/web/serial_page.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/async/core.h"
#include "lum/serial/controller.h"
#include "qv/zel/arena.h"
#include "qv/zel/ppp/password_handler.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/ppp/options.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/web/diald_page.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"
#include "qvhw/modems.h"
#include "qvhw/serial.h"

namespace qv::zel::web {

namespace {

using lum::web::request;
using serial::ppp::endpoint;

constexpr int port_arg = 2;
constexpr int with_port = port_arg + 1;
constexpr int line_arg = 3;
constexpr int enum_flag_arg = 3;
constexpr int direction_arg = 3;
// "ppp" n item value: the endpoint's items see n as their group.
constexpr int endpoint_arg = 2;
// Four words of the whole list: "serial", "ppp", the endpoint's number and the item.
constexpr int with_endpoint_item = endpoint_arg + 2;
// The endpoint's list is number, item, value, so its argument 2 is argument 4 of the whole list.
constexpr int value_arg = 2;   // of the endpoint's own list
constexpr int with_value = value_arg + 1;
constexpr int no_port = -1;

// What the group's items work on.
struct serial_call {
    // References only: the struct owns nothing and lives for one call.
    arena& a;
    serial::service& serial;
    qvhw::Modems::ZEL& unit;
};

// A port number as the page sends it; no_port for what names none.
int page_port(serial_call const& c, char const* text) {
    char* end = nullptr;
    long const n = std::strtol(text, &end, 10);
    // The end == text test catches text with no digits, which strtol would otherwise turn into
    // port 0. On a unit with 4 ports "3" gives 3, while "4", "-1" and an empty text give no_port.
    if (end == text || n < 0 || n >= static_cast<long>(c.unit.SerialCount()))
        return no_port;
    return static_cast<int>(n);
}

// The port of a per-port item, or no_port with the answer set: too few
// arguments "-10", a port the unit lacks "-100".
int port_of(serial_call const& c, request& r, int argc, char const** argv) {
    // The count comes first, because argv[2] can be read only when there are three arguments. On
    // no_port the caller has just to return true, as the answer is already set.
    if (argc < with_port) {
        r.set_result(serial_too_few);
        return no_port;
    }
    int const port = page_port(c, argv[port_arg]);
    if (port == no_port)
        r.set_result(serial_no_port);
    return port;
}

// ---------------------------------------------------------------- the PPP endpoint

// Line masks of the snapshot, as the page names them.
struct line_mask {
    char const* name;
    // One bit for each line, so several can be set in one reading.
    std::uint32_t mask;
};
constexpr line_mask line_masks[] = {
    {"rts", 1}, {"cts", 2}, {"dtr", 4}, {"dsr", 8},
    {"dcd-in", 16}, {"dcd-out", 32}, {"ri-in", 64}, {"ri-out", 128},
};

std::uint32_t mask_of(char const* line) {
    for (auto const& l : line_masks)
        if (is(line, l.name))
            return l.mask;
    // No bit set: a name not in the table matches no line, and line-state then answers 0.
    return 0;
}

// Dotted IPv4 only: a host name would be looked up on the web thread.
bool dotted(char const* text, unsigned long& host) {
    in_addr a{};
    // inet_pton gives 1 only for a complete address, and host is left untouched otherwise.
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    host = ntohl(a.s_addr);
    return true;
}

template <lum::tcpip::address serial::ppp::data::*Field>
bool address_get(endpoint& e, request& r, int, char const**) {
    return text_answer(r, (e.settings.*Field).get_address_str());
}

template <lum::tcpip::address serial::ppp::data::*Field>
bool address_set(endpoint& e, request& r, int, char const** argv) {
    unsigned long host = 0;
    // Refused before the field is touched, so a mistyped address does not clear the old one.
    if (!dotted(argv[value_arg], host))
        return answer(r, serial_refused_value);
    (e.settings.*Field).set_address(host);
    return answer(r, 0);
}

template <bool serial::ppp::data::*Field>
bool flag_get(endpoint& e, request& r, int, char const**) {
    return answer(r, e.settings.*Field ? 1 : 0);
}

template <bool serial::ppp::data::*Field>
bool flag_set(endpoint& e, request& r, int, char const** argv) {
    e.settings.*Field = page_number(argv[value_arg]) != 0;
    return answer(r, 0);
}

template <int serial::ppp::data::*Field>
bool number_get(endpoint& e, request& r, int, char const**) {
    return answer(r, e.settings.*Field);
}

template <int serial::ppp::data::*Field>
bool number_set(endpoint& e, request& r, int, char const** argv) {
    std::uint32_t const n = page_number(argv[value_arg]);
    // Cut to the largest int, since a plain cast of 4294967295 would store -1.
    e.settings.*Field = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    return answer(r, 0);
}

bool user_get(endpoint& e, request& r, int, char const**) {
    return text_answer(r, e.settings.user);
}

// The name goes into pppd's options and secrets as it is, before the
// password in its record.
bool user_set(endpoint& e, request& r, int, char const** argv) {
    std::string const user = argv[value_arg];
    // A scratch entry with just the name filled in, made to ask writable() whether pppd's files
    // can take it.
    zel::ppp::password_entry words;
    words.client = user;
    // Too long a name is refused, not cut, since a shortened one would be another user. It is
    // checked as an inner value because the password follows it in the record. All the tests must
    // pass before the setting changes.
    if (user.size() > serial_user_limit || !valid_record_value(user, record_key::inner) ||
        !serial::ppp::valid_user_name(user) || !zel::ppp::writable(words))
        return answer(r, serial_refused_value);
    e.settings.user = user;
    return answer(r, 0);
}

// Never answered.
bool password_get(endpoint&, request& r, int, char const**) { return text_answer(r, ""); }

// The last setting of its record: it may hold ';'.  Empty keeps the
// stored one.
bool password_set(endpoint& e, request& r, int, char const** argv) {
    std::string const password = argv[value_arg];
    // Filled with just the secret, so that writable() judges the password by itself.
    zel::ppp::password_entry words;
    words.secret = password;
    // Checked as the last value of the record, which is allowed more than the user name's inner
    // place. Too long a password is refused, not cut.
    if (password.size() > serial_password_limit ||
        !valid_record_value(password, record_key::last) || !zel::ppp::writable(words))
        return answer(r, serial_refused_value);
    // password_get answers an empty text, so a page sent back unchanged arrives here empty. It
    // answers 0 and changes nothing.
    if (!password.empty())
        e.settings.password = password;
    return answer(r, 0);
}

bool summary_get(endpoint& e, request& r, int, char const**) {
    std::string const auth = e.settings.authentication == serial::ppp::auth_none ? "off" : "on";
    return text_answer(r, "Local IP: " + e.settings.local.get_address_str() +
                              ", authentication: " + auth);
}

// The words after "diald".
bool diald_get(endpoint& e, request& r, int argc, char const** argv) {
    // Drops the endpoint's number and "diald" itself: from "0 diald x" the other handler gets "x"
    // as its argument 0, with a count of 1. The row's count of 3 makes sure that at least one word
    // is left.
    return diald_get_handler(e.dial_manager(), r, argc - group_and_item, argv + group_and_item);
}

bool diald_set(endpoint& e, request& r, int argc, char const** argv) {
    return diald_set_handler(e.dial_manager(), r, argc - group_and_item, argv + group_and_item);
}

using serial::ppp::data;

// Counts of the endpoint's list: n, item, values.
item_row<endpoint> const ppp_get_items[] = {
    {"diald", group_and_item + 1, diald_get},
    {"local-addr", group_and_item, address_get<&data::local>},
    {"remote-addr", group_and_item, address_get<&data::remote>},
    {"specify-local-addr", group_and_item, flag_get<&data::specify_local>},
    {"specify-remote-addr", group_and_item, flag_get<&data::specify_remote>},
    {"proxyarp", group_and_item, flag_get<&data::proxy_arp>},
    {"auth-client", group_and_item, flag_get<&data::authenticate_as_client>},
    {"debug", group_and_item, flag_get<&data::debug>},
    {"auth-mode", group_and_item, number_get<&data::authentication>},
    {"ppp-mode", group_and_item, number_get<&data::ppp_mode>},
    {"dcc-mode", group_and_item, number_get<&data::direct_cable>},
    {"username", group_and_item, user_get},
    {"password", group_and_item, password_get},
    {"summary", group_and_item, summary_get},
};

// Three words for an item with one value. "diald" also asks for three, the third being the first
// word of its own list.
item_row<endpoint> const ppp_set_items[] = {
    {"diald", group_and_item + 1, diald_set},
    {"local-addr", with_value, address_set<&data::local>},
    {"remote-addr", with_value, address_set<&data::remote>},
    {"specify-local-addr", with_value, flag_set<&data::specify_local>},
    {"specify-remote-addr", with_value, flag_set<&data::specify_remote>},
    {"proxyarp", with_value, flag_set<&data::proxy_arp>},
    {"auth-client", with_value, flag_set<&data::authenticate_as_client>},
    {"debug", with_value, flag_set<&data::debug>},
    {"auth-mode", with_value, number_set<&data::authentication>},
    {"ppp-mode", with_value, number_set<&data::ppp_mode>},
    {"dcc-mode", with_value, number_set<&data::direct_cable>},
    {"username", with_value, user_set},
    {"password", with_value, password_set},
};

// "ppp" n item...: the endpoint's table over the list from n on.
template <std::size_t N>
bool endpoint_item(serial_call& c, request& r, int argc, char const** argv,
                   item_row<endpoint> const (&table)[N]) {
    // Must pass before the number is read and the list is shortened below.
    if (!check_argc_min(r, argc, argv, "serial ppp", with_endpoint_item))
        return true;
    endpoint* e = c.serial.get_ppp_endpoint(page_number(argv[endpoint_arg]));
    // The rows' functions take a reference, so a missing endpoint has to be answered here.
    if (!e)
        return answer(r, serial_no_endpoint);
    // Moves the list on by two words: "serial ppp 1 username bob" becomes "1 username bob", and
    // the count goes from 5 to 3. The endpoint's number then stands where the tables expect a
    // group.
    return answer_item(r, argc - endpoint_arg, argv + endpoint_arg, "serial ppp", table, *e,
                       serial_unknown_ppp_item);
}

// ---------------------------------------------------------------- the group's items

bool has_serserver_get(serial_call& c, request& r, int, char const**) {
    return answer(r, c.unit.SerialCount() != 0 ? 1 : 0);
}

// 2 at the first port with a hardware fault; else 1 when a port has a
// function configured.
bool status_get(serial_call& c, request& r, int, char const**) {
    bool configured = false;
    for (unsigned n = 0; n < c.unit.SerialCount(); ++n) {
        qvhw::Serial::HWSerialPort const* hw = c.unit.SerialPort(n);
        // A fault returns at once and outweighs any configured port seen before it. A port without
        // a hardware object is passed over for the fault but still asked for its configuration.
        if (hw && hw->HardwareFault())
            return answer(r, 2);
        lum::serial::port_config const* config =
            c.serial.get_controller().get_port_config(static_cast<int>(n));
        // Once true it stays true, while the loop runs on because a later port may have a fault.
        configured = configured || (config && config->configured_function != 0);
    }
    return answer(r, configured ? 1 : 0);
}

bool enum_get(serial_call& c, request& r, int, char const** argv) {
    std::string text;
    c.serial.make_enum_string(page_number(argv[port_arg]), text,
                              page_number(argv[enum_flag_arg]) != 0);
    return text_answer(r, text);
}

bool bytes_get(serial_call& c, request& r, int, char const** argv) {
    // Any direction word other than "tx" passes false.
    r.set_result(static_cast<unsigned long long>(c.serial.get_byte_count(
        page_number(argv[port_arg]), is(argv[direction_arg], "tx"))));
    return true;
}

bool ppp_get(serial_call& c, request& r, int argc, char const** argv) {
    // "has" stands where the endpoint's number would be, and must be caught first: endpoint_item
    // would ask for a fourth argument. Endpoint 0 decides the answer.
    if (is(argv[endpoint_arg], "has"))
        return answer(r, c.serial.get_ppp_endpoint(0) ? 1 : 0);
    return endpoint_item(c, r, argc, argv, ppp_get_items);
}

bool ppp_set(serial_call& c, request& r, int argc, char const** argv) {
    return endpoint_item(c, r, argc, argv, ppp_set_items);
}

bool type_get(serial_call& c, request& r, int argc, char const** argv) {
    int const port = port_of(c, r, argc, argv);
    // port_of has already set the answer, so the call is done.
    if (port == no_port)
        return true;
    qvhw::Serial::HWSerialPort const* hw = c.unit.SerialPort(static_cast<unsigned>(port));
    // A port without a hardware object is named by the text for class -1.
    return text_answer(r, qvhw::Serial::SerialPortClassStr(hw ? hw->PortClass() : -1));
}

bool hw_fault_get(serial_call& c, request& r, int argc, char const** argv) {
    int const port = port_of(c, r, argc, argv);
    if (port == no_port)
        return true;
    qvhw::Serial::HWSerialPort const* hw = c.unit.SerialPort(static_cast<unsigned>(port));
    // A port without a hardware object answers 0, the same as one with no fault.
    return answer(r, hw && hw->HardwareFault() ? 1 : 0);
}

bool line_state_get(serial_call& c, request& r, int argc, char const** argv) {
    int const port = port_of(c, r, argc, argv);
    // The port is judged before the count, so a call with no port gets port_of's answer, and one
    // that lacks just the line's name gets the count's.
    if (port == no_port ||
        !check_argc_min(r, argc, argv, "serial line-state", line_arg + 1))
        return true;
    std::uint32_t const lines = c.serial.get_modem_signals(static_cast<unsigned>(port));
    // With bits 9 read, which are rts and dsr, "dsr" has mask 8 and answers 1, while "cts" has
    // mask 2 and answers 0.
    return answer(r, (lines & mask_of(argv[line_arg])) != 0 ? 1 : 0);
}

bool line_state_snap_set(serial_call& c, request& r, int argc, char const** argv) {
    int const port = port_of(c, r, argc, argv);
    if (port == no_port)
        return true;
    // the unit's ports beyond those the service serves have no lines to read
    if (static_cast<unsigned>(port) < c.serial.port_count())
        c.serial.snapshot_modem_signals(static_cast<unsigned>(port));
    // Also the answer for a port the service does not serve, where no snapshot was taken.
    return answer(r, 0);
}

// Per-port rows check their own count: a missing port answers "-10".
item_row<serial_call> const get_items[] = {
    {"has-serserver", group_and_item, has_serserver_get},
    {"status", group_and_item, status_get},
    {"enum", enum_flag_arg + 1, enum_get},
    {"bytes", direction_arg + 1, bytes_get},
    {"ppp", endpoint_arg + 1, ppp_get},
    {"type", group_and_item, type_get},
    {"hw-fault", group_and_item, hw_fault_get},
    {"line-state", group_and_item, line_state_get},
};

// These rows ask for the least count, since endpoint_item and port_of each check what they need
// and give answers of their own.
item_row<serial_call> const set_items[] = {
    {"ppp", group_and_item, ppp_set},
    {"line-state-snap", group_and_item, line_state_snap_set},
};

template <std::size_t N>
bool in_table(item_row<serial_call> const (&table)[N], char const* item) {
    // Looks the name up without answering, so that answer_serial can send unknown names another
    // way.
    for (auto const& row : table)
        if (is(row.name, item))
            return true;
    return false;
}

// An item of neither table is a port's: its port is checked first.
bool unknown_port_item(serial_call& c, request& r, int argc, char const** argv) {
    // A missing or wrong port keeps the answer port_of gave it; the unknown item is reported just
    // for a port that exists.
    if (port_of(c, r, argc, argv) != no_port)
        r.set_result(serial_unknown_item);
    return true;
}

template <std::size_t N>
bool answer_serial(arena& a, request& r, int argc, char const** argv,
                   item_row<serial_call> const (&table)[N]) {
    // The unit is dereferenced without a test, so the arena must have one by the time these
    // handlers are called.
    serial_call c{a, a.serial, *a.unit};
    // Taken before the table's function runs and held until the return, so everything the function
    // reads or changes is done under it.
    lum::async::core::guard parked(a.shared_loop());
    // The count guards argv[1]; a call without an item goes on to answer_item.
    if (argc > 1 && !in_table(table, argv[1]))
        return unknown_port_item(c, r, argc, argv);
    // Names outside the table have left above, so serial_too_few here is not what an unknown item
    // of the group answers.
    return answer_item(r, argc, argv, "serial", table, c, serial_too_few);
}

}  // namespace

bool serial_get_handler(arena& a, request& r, int argc, char const** argv) {
    // No count check here, since items such as "status" name no port and need two arguments.
    return answer_serial(a, r, argc, argv, get_items);
}

// Every set names at least a port or "ppp" and an endpoint.
bool serial_set_handler(arena& a, request& r, int argc, char const** argv) {
    // Refused before the guard is taken. A "ppp" without an endpoint is caught here too and gets
    // the same answer as a missing port.
    if (argc < with_port) {
        r.set_result(serial_too_few);
        return true;
    }
    return answer_serial(a, r, argc, argv, set_items);
}

}  // namespace qv::zel::web
