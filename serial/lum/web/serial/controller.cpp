/*
 * Serves the pages' reads and changes of the serial ports by taking words off the front of a
 * request until one item of one settings record is left. call_handler checks the rights and the
 * port number, get_port and set_port answer the port's own items, and sides hands the rest to the
 * serial, network or filter part with the loop parked. The parts look a handler's name up among
 * constant entries and call the family bound to it. Helpers return a code, or `answered` once the
 * result is set, and call_handler turns a code into the result.
 */
#include "lum/web/serial/controller.h"

#include <cstdio>
#include <cstring>

#include "lum/async/core.h"
#include "lum/serial/dnp3/outstation.h"
#include "lum/serial/filter/basic_framer.h"
#include "lum/serial/filter/modbus/framer.h"
#include "lum/serial/modbus/gateway.h"
#include "lum/serial/modem/emulator.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/network_data.h"
#include "lum/serial/raw/net_pipe.h"
#include "lum/serial/telnet/server.h"
#include "lum/web/async_port.h"
#include "lum/web/forgery.h"
#include "lum/web/item_words.h"
#include "lum/web/serial/items.h"
#include "lum/web/uptime_text.h"

namespace lum::web::serial {
namespace {

namespace ls = ::lum::serial;

// The ids the handlers and filters are registered under on a port.
enum serial_handler_ids : int { raw_serial_pipe = 1, modem_emulator = 2 };
enum network_handler_ids : int {
    raw_network_pipe = 1,
    modem_network_side = 2,
    dnp3_outstation = 3,
    modbus_gateway = 4,
    telnet_server = 5,
};
enum filter_ids : int { basic_framer_filter = 1, modbus_framer_filter = 3 };

// A helper's answer when it has set the result itself.
constexpr int answered = 1;
// A port number that names no port.
constexpr int no_port = -1;

// Words of "chan" n item: the item's words start here.
constexpr int chan_item = 2;

// Exact, case-sensitive match; neither pointer may be null, so callers check argc before they pass
// a word.
bool is(char const* word, char const* name) { return std::strcmp(word, name) == 0; }

// A family bound to the handler class whose settings it edits; false
// when the registered object is not of that class.
template <typename Base>
using family_call = bool (*)(request&, int, char const**, Base&);

template <typename Handler, typename Base, typename Data,
          bool (*Family)(request&, int, char const**, Data&)>
bool call(request& r, int argc, char const** argv, Base& handler) {
    // The id alone does not prove the class, so the cast decides whether this family may touch the
    // object's settings.
    auto* h = dynamic_cast<Handler*>(&handler);
    if (!h)
        return false;
    // The family's own return value is dropped: true from here means only that the class matched,
    // and the answer, an error code included, is already in the request.
    Family(r, argc, argv, h->settings());
    return true;
}

// One row ties the word used on the page to the id the handler is registered under and to its two
// bound functions, both working on the same base class.
template <typename Base>
struct family {
    char const* name;
    int id;
    family_call<Base> get;
    family_call<Base> set;
};

// The words accepted after "net". A new row needs the handler's registered id and a class derived
// from network_handler whose settings() yields the record type its family takes.
family<ls::network_handler> const network_families[] = {
    {"raw", raw_network_pipe,
     call<ls::raw::net_pipe, ls::network_handler, ls::raw::net_data, raw_serial_get>,
     call<ls::raw::net_pipe, ls::network_handler, ls::raw::net_data, raw_serial_set>},
    {"modem", modem_network_side,
     call<ls::modem::net_pipe, ls::network_handler, ls::modem::net_data, modem_emul_net_get>,
     call<ls::modem::net_pipe, ls::network_handler, ls::modem::net_data, modem_emul_net_set>},
    {"dnp3", dnp3_outstation,
     call<ls::dnp3::outstation, ls::network_handler, ls::dnp3::data, dnp3_gateway_get>,
     call<ls::dnp3::outstation, ls::network_handler, ls::dnp3::data, dnp3_gateway_set>},
    {"modbus", modbus_gateway,
     call<ls::modbus::gateway, ls::network_handler, ls::modbus::data, modbus_gateway_get>,
     call<ls::modbus::gateway, ls::network_handler, ls::modbus::data, modbus_gateway_set>},
    {"telnet", telnet_server,
     call<ls::telnet::server, ls::network_handler, ls::telnet::telnet_data, telnet_server_get>,
     call<ls::telnet::server, ls::network_handler, ls::telnet::telnet_data, telnet_server_set>},
};

// These ids go to get_filter and not to get_handler, so 1 here does not clash with the pipes that
// also use 1.
family<ls::filter_handler> const filter_families[] = {
    {"basic-framer", basic_framer_filter,
     call<ls::filter::basic_framer, ls::filter_handler, ls::filter::basic_framer_data,
          basic_framer_get>,
     call<ls::filter::basic_framer, ls::filter_handler, ls::filter::basic_framer_data,
          basic_framer_set>},
    {"modbus", modbus_framer_filter,
     call<ls::filter::modbus::framer, ls::filter_handler, ls::filter::modbus::data,
          modbus_framer_get>,
     call<ls::filter::modbus::framer, ls::filter_handler, ls::filter::modbus::data,
          modbus_framer_set>},
};

// A single row instead of a table, because the other serial handler, "raw", has no settings and is
// answered in serial_side itself.
family<ls::serial_handler> const modem_family = {
    "modem", modem_emulator,
    call<ls::modem::emulator, ls::serial_handler, ls::modem::data, modem_emul_serial_get>,
    call<ls::modem::emulator, ls::serial_handler, ls::modem::data, modem_emul_serial_set>};

template <typename Base, std::size_t N>
family<Base> const* find_family(family<Base> const (&table)[N], char const* name) {
    // The pointer returned leads into the table passed in, so that table must outlive its use; the
    // ones here are namespace constants.
    for (auto const& f : table)
        if (is(name, f.name))
            return &f;
    return nullptr;
}

// The family's get or set on the handler registered under its id.
template <typename Base>
int run_family(request& r, family<Base> const& f, Base* handler, bool get, int argc,
               char const** argv) {
    // A missing handler and, below, one of another class give the same code, so a page cannot tell
    // the two apart.
    if (!handler)
        return answer_not_registered;
    bool const done = (get ? f.get : f.set)(r, argc, argv, *handler);
    return done ? answered : answer_not_registered;
}

std::string listen_port_text(tcpip::address const& listen) {
    return std::to_string(listen.get_host_port());
}

// TCP in both directions with listen port 4001 gives "Accept: 4001, Connect: " and the peer. A TCP
// direction that is none of the three gives an empty text, and a net_type other than TCP takes the
// receive and send form.
std::string raw_summary(ls::raw::net_data const& d) {
    std::string s;
    if (d.net_type == ls::raw::net_tcp) {
        if (d.net_direction == ls::raw::direction_listen || d.net_direction == ls::raw::direction_both)
            s = "Accept: " + listen_port_text(d.listen);
        if (d.net_direction == ls::raw::direction_connect ||
            d.net_direction == ls::raw::direction_both) {
            // The comma is needed only when the accept part was written; a port that just connects
            // starts with "Connect: ".
            if (!s.empty())
                s += ", ";
            s += "Connect: " + d.connect.GetHostPort();
        }
        return s;
    }
    s = "Receive: " + listen_port_text(d.listen);
    s += d.reply_to_last ? ", Reply to last source, Default: " : ", Send: ";
    return s + d.connect.GetHostPort();
}

// The dial part is written even when the side does not listen. Listening on 2300 with the phone
// book gives "Accept: 2300, Dial: From phone book"; an unknown dial mode leaves "Dial: " bare.
std::string modem_summary(ls::modem::net_data const& d) {
    std::string s;
    if (d.can_listen)
        s = "Accept: " + listen_port_text(d.listen);
    if (!s.empty())
        s += ", ";
    s += "Dial: ";
    switch (d.dial_mode) {
    case ls::modem::dial_fixed: return s + d.connect.GetHostPort();
    case ls::modem::dial_address: return s + "From string";
    case ls::modem::dial_phone_book: return s + "From phone book";
    default: return s;
    }
}

// An unknown station type only loses the prefix; the accept port is still shown, and the master
// only when its host text is not empty.
std::string dnp3_summary(ls::dnp3::data const& d) {
    std::string s;
    switch (d.station_type) {
    case ls::dnp3::station_server: s = "TCP Listen: "; break;
    case ls::dnp3::station_client: s = "TCP Outstation: "; break;
    case ls::dnp3::station_udp: s = "UDP: "; break;
    default: break;
    }
    s += "Accept: " + listen_port_text(d.listen);
    if (!d.master.GetHost().empty())
        s += ", Master: " + d.master.GetHostPort();
    return s;
}

// The settings of the handler registered under `id`, when it is of the
// class H; none otherwise.
template <typename H>
auto* settings_of(ls::network_stub& stub, int id) {
    // A dynamic_cast of a null pointer yields null, so an unregistered id needs no test of its
    // own.
    auto* h = dynamic_cast<H*>(stub.get_handler(id));
    return h ? &h->settings() : nullptr;
}

}  // namespace

// Only a reference is kept, so the serial controller must outlive this object.
controller::controller(::lum::serial::controller& c) : serial_(c) {}

// The bindings are members so that they live on after this call, and they refer back to this
// object. A second call would destroy the first pair.
void controller::insert(lum::web::server& s) {
    get_binding_ = std::make_unique<asp<controller>>(s, *this, &controller::control_get_handler);
    s.insert(*get_binding_, "serCtlGet");
    set_binding_ = std::make_unique<asp<controller>>(s, *this, &controller::control_set_handler);
    s.insert(*set_binding_, "serCtlSet");
}

bool controller::control_get_handler(request& r, int argc, char const** argv) {
    return call_handler(r, argc, argv, true);
}

bool controller::control_set_handler(request& r, int argc, char const** argv) {
    return call_handler(r, argc, argv, false);
}

bool controller::call_handler(request& r, int argc, char const** argv, bool get) {
    if (argc < 1) {
        r.set_result(answer_too_few);
        return true;
    }
    // The rights come before any word is interpreted, so a refused caller does not learn whether
    // an item or port exists. trusted_change is asked only once the write right is there.
    bool const allowed = get ? r.access_allowed(lum::acl::perm_read)
                             : r.access_allowed(lum::acl::perm_write) && lum::web::trusted_change(r);
    if (!allowed) {
        r.set_result(access_denied, false);
        return true;
    }
    // "count" can only be read; in a set it falls through to the unknown-word answer.
    if (get && is(argv[0], "count")) {
        r.set_result(serial_.port_count());
        return true;
    }
    if (!is(argv[0], "chan")) {
        r.set_result(answer_unknown_word);
        return true;
    }
    // Three words are the least: "chan", the number and the item. This is what lets get_port and
    // set_port read argv[0] unchecked.
    if (argc < chan_item + 1) {
        r.set_result(answer_too_few);
        return true;
    }
    // a number past any port's names none (not the port it wraps to)
    unsigned long const number = word_number(argv[1]);
    // The comparison is made before narrowing: where unsigned long has 64 bits, 4294967297 would
    // otherwise become port 1. A word without digits reads as 0 and names the first port.
    int const port = number < static_cast<unsigned long>(serial_.port_count())
                         ? static_cast<int>(number)
                         : no_port;
    // For "chan", "0", "net", "raw", item the helper sees "net" as argv[0]; sides and network_side
    // each drop one more word, so the family sees the item first.
    int const code = get ? get_port(r, port, argc - chan_item, argv + chan_item)
                         : set_port(r, port, argc - chan_item, argv + chan_item);
    // `answered` is 1 and the helpers' codes are 0 or negative, so a result already set is not
    // overwritten.
    if (code != answered)
        r.set_result(code);
    return true;
}

// argv[0] is the item after the port number.
int controller::get_port(request& r, int port, int argc, char const** argv) {
    // This lookup is the only place where no_port is caught, so it has to come before any other
    // use of the number.
    ls::port_config* config = serial_.get_port_config(port);
    if (!config)
        return answer_no_port;
    char const* item = argv[0];
    if (is(item, "name")) {
        r.set_result(config->name, true);
        return answered;
    }
    if (is(item, "func"))
        return (r.set_result(config->configured_function.load()), answered);
    // Differs from "func" after a set until the configured function has been applied.
    if (is(item, "curr-func"))
        return (r.set_result(config->applied_function.load()), answered);
    // the name is fixed and the functions atomic, so only the loop's own
    // records below need it parked (the menu asks every port's name)
    lum::async::core::guard parked(serial_.get_loop());
    // The guard lasts until sides has returned, so the records are found and read with the loop
    // parked throughout.
    return sides(r, port, true, argc, argv);
}

int controller::set_port(request& r, int port, int argc, char const** argv) {
    ls::port_config* config = serial_.get_port_config(port);
    if (!config)
        return answer_no_port;
    char const* item = argv[0];
    // The function is atomic, so it is stored without the guard; "restart" is likewise handled
    // before the guard is taken.
    if (is(item, "func")) {
        if (argc < 2)
            return answer_too_few;
        // Stored as given: the save applies it, or resets it when the port
        // cannot run it.
        config->configured_function = static_cast<int>(word_number(argv[1]));
        return answer_done;
    }
    if (is(item, "restart")) {
        serial_.restart(port);
        return answer_done;
    }
    lum::async::core::guard parked(serial_.get_loop());
    return sides(r, port, false, argc, argv);
}

// The argc passed on may be 0, as for "serial" alone, so each part checks it before reading its
// first word.
int controller::sides(request& r, int port, bool get, int argc, char const** argv) {
    char const* item = argv[0];
    if (is(item, "serial"))
        return serial_side(r, port, get, argc - 1, argv + 1);
    if (is(item, "net"))
        return network_side(r, port, get, argc - 1, argv + 1);
    if (is(item, "filter"))
        return filters(r, port, get, argc - 1, argv + 1);
    return answer_unknown_word;
}

// argv[0] names the part of the serial side.
int controller::serial_side(request& r, int port, bool get, int argc, char const** argv) {
    ls::serial_stub* stub = serial_.get_serial_stub(port);
    // The side is checked before the words: "serial" alone on a port without that side answers
    // -15, not -122.
    if (!stub)
        return answer_no_side;
    if (argc < 1)
        return answer_too_few;
    char const* part = argv[0];
    if (is(part, "port")) {
        if (get)
            async_port_get(r, argc - 1, argv + 1, *stub);
        else
            async_port_set(r, argc - 1, argv + 1, *stub);
        // The port items put their error codes into the request as well, so there is nothing left
        // to return.
        return answered;
    }
    // Only a set refreshes; the same word in a get ends as an unknown handler.
    if (!get && is(part, "port-state")) {
        stub->update_counters_and_state();
        return answer_done;
    }
    if (is(part, modem_family.name))
        return run_family(r, modem_family, stub->get_handler(modem_family.id), get, argc - 1,
                          argv + 1);
    // Tells a raw pipe that is there but has no settings (-25) from one that is not registered
    // (-16).
    if (is(part, "raw"))
        return stub->get_handler(raw_serial_pipe) ? answer_no_settings : answer_not_registered;
    return answer_unknown_handler;
}

int controller::network_side(request& r, int port, bool get, int argc, char const** argv) {
    ls::network_stub* stub = serial_.get_network_stub(port);
    if (!stub)
        return answer_no_side;
    if (argc < 1)
        return answer_too_few;
    char const* part = argv[0];
    // "data" and "summary" are no handlers and can only be read; a set of either finds no family
    // and answers an unknown handler.
    if (get && is(part, "data")) {
        if (argc < 2)
            return answer_too_few;
        return connection_state(r, port, argv[1]);
    }
    if (get && is(part, "summary")) {
        r.set_result(summary(port), true);
        return answered;
    }
    family<ls::network_handler> const* f = find_family(network_families, part);
    if (!f)
        return answer_unknown_handler;
    return run_family(r, *f, stub->get_handler(f->id), get, argc - 1, argv + 1);
}

int controller::filters(request& r, int port, bool get, int argc, char const** argv) {
    // Filters belong to the serial stub, so a port without a serial side has none to offer.
    ls::serial_stub* stub = serial_.get_serial_stub(port);
    if (!stub)
        return answer_no_side;
    if (argc < 1)
        return answer_too_few;
    family<ls::filter_handler> const* f = find_family(filter_families, argv[0]);
    if (!f)
        return answer_unknown_handler;
    return run_family(r, *f, stub->get_filter(f->id), get, argc - 1, argv + 1);
}

int controller::connection_state(request& r, int port, char const* item) {
    // The stub is not tested here because network_side has already done so. The status is held in
    // a local, so the peer reference below stays valid until the return.
    ls::network_data const status = serial_.get_network_stub(port)->get_status();
    // A link of the handler's own wins over the stub's connection.
    int const state = status.link_active ? status.link_state : status.state;
    // State, peer and start time must all be picked by the same flag, or the answer would mix two
    // connections.
    tcpip::address const& peer = status.link_active ? status.link_peer : status.peer;
    unsigned long const since = status.link_active ? status.link_since : status.connected_since;
    if (is(item, "state"))
        return (r.set_result(state), answered);
    if (is(item, "remote-addr")) {
        // Only the idle state hides the peer; in the other states it is shown even if the
        // connection is not up.
        r.set_result(state == ls::connection_idle ? "" : peer.get_addr_port_str(), true);
        return answered;
    }
    if (is(item, "uptime")) {
        std::string text;
        if (state == ls::connection_up) {
            unsigned long const now = serial_.get_loop().clocks().uptime_s();
            // The subtraction is unsigned: with now 100 and since 101 it would wrap to a huge
            // uptime, so a start later than now counts as 0.
            text = lum::web::uptime_text(now >= since ? now - since : 0);
        }
        r.set_result(text, true);
        return answered;
    }
    return answer_unknown_state;
}

// The summary of the configured function's network settings; empty when
// the port has no such handler registered.
std::string controller::summary(int port) {
    ls::network_stub& stub = *serial_.get_network_stub(port);
    // Goes by the configured function and not the applied one, so a changed function shows its own
    // settings at once. The stub and config were already checked by the callers.
    switch (serial_.get_port_config(port)->configured_function.load()) {
    case ls::function_raw:
        if (auto* d = settings_of<ls::raw::net_pipe>(stub, raw_network_pipe))
            return raw_summary(*d);
        break;
    case ls::function_modem:
        if (auto* d = settings_of<ls::modem::net_pipe>(stub, modem_network_side))
            return modem_summary(*d);
        break;
    case ls::function_dnp3:
        if (auto* d = settings_of<ls::dnp3::outstation>(stub, dnp3_outstation))
            return dnp3_summary(*d);
        break;
    case ls::function_modbus:
        if (auto* d = settings_of<ls::modbus::gateway>(stub, modbus_gateway))
            return "Accept: " + listen_port_text(d->listen);
        break;
    case ls::function_telnet:
        if (auto* d = settings_of<ls::telnet::server>(stub, telnet_server))
            return "Accept: " + listen_port_text(d->listen);
        break;
    default: break;
    }
    // Reached for a function without a case above and for a handler that is missing or of another
    // class.
    return {};
}

}  // namespace lum::web::serial
