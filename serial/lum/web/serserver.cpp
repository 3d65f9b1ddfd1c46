/*
 * Answers the page functions "serialGet" and "serialSet" for the configured serial servers. The
 * handlers deal with the request and the rights, while get() and set() turn words into an answer
 * text and hold the configuration's lock while they look at a server. A change is made in memory
 * and marks its server changed; a separate "finalise" request then passes the whole set to the
 * configuration. A value out of range is dropped without a refusal, so "0" says that the request
 * was understood, not that something changed.
 */
#include "lum/web/serserver.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "lum/serserver/bauds.h"
#include "lum/web/baud_selector.h"
#include "lum/web/forgery.h"
#include "lum/web/uptime_text.h"

namespace lum::web {

namespace {

using port_server = lum::serserver::server;

constexpr unsigned long largest_port = 65535;
// A shorter time sent by a page is dropped and the old one stays.
constexpr unsigned long least_web_retry_time = 10;  // seconds

// The refusals, as the pages read them.
char const* const no_arguments = "-1";
// A missing server number is reported as -2 when reading but as -4 when changing, since set()
// passes no_value to indexed().
char const* const no_index = "-2";
char const* const bad_index = "-3";
char const* const no_value = "-4";
char const* const unknown_item = "-5";
// The one refusal that is words and not a negative number.
char const* const denied = "access denied";
char const* const done = "0";

// The server of argv[1]; null with the refusal when there is none.
port_server* indexed(lum::serserver::config& c, int argc, char const** argv, char const* missing,
                std::string& refusal) {
    if (argc < 2) {
        refusal = missing;
        return nullptr;
    }
    // The whole word must be a number: "3x" fails on the character left over, and an empty word
    // fails because nothing was read. The upper bound is tested before the cast to int, so a large
    // number cannot turn into another server's.
    char* end = nullptr;
    long const index = std::strtol(argv[1], &end, 10);
    port_server* s = end != argv[1] && *end == '\0' && index <= INT32_MAX
                    ? c.get_params(static_cast<int>(index))
                    : nullptr;
    if (!s)
        refusal = bad_index;
    return s;
}

std::string decimal(unsigned long n) { return std::to_string(n); }

// Sets `field` to `value` and marks the server changed when it differs.
template <typename Field, typename Value>
void change(port_server& s, Field& field, Value value) {
    // A form that sends back values it did not alter must not mark the server changed. Field and
    // Value are separate types because some fields are atomics while the new value is a plain int.
    if (field == value)
        return;
    field = value;
    s.changed = true;
}

}  // namespace

// The bindings call back into this object, so it must live as long as the web server may serve
// these two names.
void serserver::insert(server& s) {
    get_binding_ = std::make_unique<asp<serserver>>(s, *this, &serserver::config_get_handler);
    set_binding_ = std::make_unique<asp<serserver>>(s, *this, &serserver::config_set_handler);
    s.insert(*get_binding_, "serialGet");
    s.insert(*set_binding_, "serialSet");
}

bool serserver::config_get_handler(request& r, int argc, char const** argv) {
    // The selector is written straight into the request, so it cannot go through get(), which only
    // returns text. This branch takes the lock itself for the same reason.
    if (argc >= 1 && std::string(argv[0]) == "baud-selector") {
        lum::os::mutex_guard g(config_.lock());
        std::string refusal;
        port_server* s = indexed(config_, argc, argv, no_index, refusal);
        if (!s)
            r.set_result(refusal, true);
        else
            make_baud_selector(r, argc - 2, argv + 2, s->baud);
        return true;
    }
    r.set_result(get(argc, argv), true);
    return true;
}

bool serserver::config_set_handler(request& r, int argc, char const** argv) {
    // Both conditions are needed: the user's write right, and a request that passes
    // trusted_change(). Without the right the second is not even asked.
    bool const may_change = r.access_allowed(lum::acl::perm_write) && trusted_change(r);
    r.set_result(set(may_change, argc, argv), true);
    return true;
}

std::string serserver::get(int argc, char const** argv) {
    if (argc < 1)
        return no_arguments;
    // Held until the return, because s below points at a server of the configuration.
    lum::os::mutex_guard g(config_.lock());
    std::string const item = argv[0];
    // "count" and "errored" concern all servers, so they are answered before a server number is
    // demanded.
    if (item == "count")
        return decimal(static_cast<unsigned long>(config_.server_count()));
    if (item == "errored")
        return config_.servers_in_error() ? "1" : "0";
    std::string refusal;
    port_server* s = indexed(config_, argc, argv, no_index, refusal);
    if (!s)
        return refusal;
    // Gates the live values: without a connection the peer and uptime are empty and the byte
    // counts 0.
    bool const up = s->network_state == lum::serserver::net_connected;
    lum::tcpip::address const& a = s->address;
    if (item == "name")
        return s->name;
    if (item == "enabled")
        return s->enabled ? "1" : "0";
    if (item == "is-listen")
        return s->listen ? "1" : "0";
    if (item == "cfg-addr")
        return a.is_valid() ? a.get_address_str() : "0.0.0.0";
    if (item == "cfg-port")
        return decimal(a.is_valid() ? a.get_host_port() : 0);
    if (item == "connect-addr") {
        if (!up)
            return "";
        // A listening server's own address is where it waits, so the caller's comes from the
        // service, if there is one. A connecting server's configured address already is its peer.
        lum::tcpip::address const peer =
            s->listen && s->get_service() ? s->get_service()->peer() : a;
        return peer.get_address_str() + ":" + std::to_string(peer.get_host_port());
    }
    if (item == "uptime") {
        if (!up)
            return "";
        // Both times are unsigned, so a start later than now would wrap to a huge age; it is shown
        // as 0.
        unsigned long const now = config_.waits().now();
        unsigned long const since = s->connect_time;
        return uptime_text(now > since ? now - since : 0);
    }
    // The plain numbers share one table, filled afresh on each call, so all are read even though
    // one is returned.
    struct number_item {
        char const* name;
        unsigned long value;
    } const numbers[] = {
        {"retry-time", static_cast<unsigned long>(s->retry_time.load())},
        {"accept-new", s->accept_new ? 1ul : 0ul},
        {"baud", static_cast<unsigned long>(s->baud.load())},
        {"bits", static_cast<unsigned long>(s->bits.load())},
        {"stop", static_cast<unsigned long>(s->stop.load())},
        {"parity", static_cast<unsigned long>(s->parity.load())},
        {"flow", static_cast<unsigned long>(s->flow.load())},
        {"run", static_cast<unsigned long>(s->run_state.load())},
        {"state", static_cast<unsigned long>(s->network_state.load())},
        {"retries", s->attempts},
        {"restarts", s->restarts},
        {"tcp-bytes", up ? s->network_bytes.load() : 0u},
        {"term-bytes", up ? s->serial_bytes.load() : 0u},
    };
    for (number_item const& n : numbers)
        if (item == n.name)
            return decimal(n.value);
    return unknown_item;
}

std::string serserver::set(bool may_change, int argc, char const** argv) {
    if (argc < 1)
        return no_arguments;
    // Tested after the empty request but before anything else, so finalising needs the right too.
    if (!may_change)
        return denied;
    lum::os::mutex_guard g(config_.lock());
    std::string const item = argv[0];
    // Works on the whole configuration, so it takes no server number and must come before the
    // lookup.
    if (item == "finalise") {
        config_.finalise();
        return done;
    }
    std::string refusal;
    port_server* s = indexed(config_, argc, argv, no_value, refusal);
    if (!s)
        return refusal;
    if (argc < 3)
        return no_value;
    char const* const text = argv[2];
    if (item == "cfg-addr") {
        // Handled before the number conversion below, as dotted text is no number. Text that does
        // not parse leaves the address alone and still answers "0".
        in_addr parsed{};
        if (::inet_pton(AF_INET, text, &parsed) == 1) {
            unsigned long const host = ntohl(parsed.s_addr);
            if (!s->address.is_valid() || s->address.get_host_address() != host) {
                s->address.set_address(host);
                s->changed = true;
            }
        }
        return done;
    }
    // Text without digits gives 0, and "-1" wraps to the largest value, which the upper limits
    // below reject.
    unsigned long const n = std::strtoul(text, nullptr, 10);
    if (item == "enabled") {
        if (n <= 1)
            change(*s, s->enabled, n == 1);
    } else if (item == "is-listen") {
        if (n <= 1)
            change(*s, s->listen, n == 1);
    } else if (item == "cfg-port") {
        if (n >= 1 && n <= largest_port) {
            if (!s->address.is_valid()) {
                s->address = lum::tcpip::address(0ul, 0);
                s->changed = true;
            }
            if (s->address.get_host_port() != n) {
                s->address.set_port(static_cast<int>(n));
                s->changed = true;
            }
        }
    } else if (item == "retry-time") {
        if (n >= least_web_retry_time && n <= INT32_MAX)
            change(*s, s->retry_time, static_cast<int>(n));
    } else if (item == "accept-new") {
        change(*s, s->accept_new, n != 0);
    } else if (item == "baud") {
        // get_baud() serves as the list of accepted rates, 0 meaning none. The rate and its
        // speed_code are set together and must stay a pair.
        int const code = n <= INT32_MAX ? lum::serserver::get_baud(static_cast<int>(n)) : 0;
        if (code != 0) {
            change(*s, s->baud, static_cast<int>(n));
            s->speed_code = code;
        }
    } else if (item == "bits") {
        if (n >= 5 && n <= 8)
            change(*s, s->bits, static_cast<int>(n));
    } else if (item == "stop") {
        if (n >= 1 && n <= 2)
            change(*s, s->stop, static_cast<int>(n));
    } else if (item == "parity") {
        // The value is unsigned, so the enumeration's last member is the only limit needed; the
        // same holds for flow.
        if (n <= lum::serserver::parity_even)
            change(*s, s->parity, static_cast<int>(n));
    } else if (item == "flow") {
        if (n <= lum::serserver::flow_both)
            change(*s, s->flow, static_cast<int>(n));
    } else {
        // Reached only with a valid server and a value, so an unknown item without a value answers
        // -4 instead.
        return unknown_item;
    }
    return done;
}

}  // namespace lum::web
