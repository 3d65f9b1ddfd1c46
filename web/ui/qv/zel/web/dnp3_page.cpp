/*
 * Serves the outstation's settings and its table of masters to the page. An item is looked up in
 * the table for reading or for changing; simple settings are handled by templates over a member,
 * and "master" leads to a second table of record fields. Settings are read and written through
 * with_settings, which holds their lock while a small function runs. Page text for a simple
 * setting is parsed before that lock, while a master's value is parsed under it. A restart is the
 * exception and runs without the lock.
 */
#include "qv/zel/web/dnp3_page.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_answer.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using dnp3::endpoint;
using dnp3::endpoint_data;
using dnp3::master_settings;
using lum::web::request;

constexpr int value_arg = 2;
constexpr int with_value = value_arg + 1;
// A full "master" set has 5 arguments: the group, "master", the field, the index and the value.
constexpr int field_arg = 2;    // "master" field index [value]
constexpr int index_arg = 3;
constexpr int master_value_arg = 4;
constexpr int with_field = field_arg + 1;
constexpr int with_index = index_arg + 1;
constexpr int with_master_value = master_value_arg + 1;
constexpr std::uint32_t low_16_bits = 0xFFFF;

// The settings are the saving thread's too: each item holds their lock.
template <typename F>
bool with_settings(endpoint& e, F f) {
    endpoint_data& d = e.settings();
    // Held until f returns. Since f runs inside it, f must not call with_settings again, and a
    // reference into the settings must not outlive f.
    lum::os::mutex_guard g(d.lock());
    f(d);
    // Returned so that a reading item can pass this call's value on as its own.
    return true;
}

unsigned short page_word(char const* text) {
    // Larger numbers are not refused but lose their upper bits: 65537 becomes 1.
    return static_cast<unsigned short>(page_number(text) & low_16_bits);
}

// ---------------------------------------------------------------- settings

template <int dnp3::outstation_settings::*Field>
bool number_get(endpoint& e, request& r, int, char const**) {
    return with_settings(e, [&](endpoint_data& d) { r.set_result(d.*Field); });
}

template <int dnp3::outstation_settings::*Field>
bool number_set(endpoint& e, request& r, int, char const** argv) {
    // Parsed first, so that the lock covers the assignment and nothing more.
    int const n = page_int(argv[value_arg]);
    with_settings(e, [n](endpoint_data& d) { d.*Field = n; });
    return answer(r, 0);
}

template <unsigned short dnp3::outstation_settings::*Field>
bool word_get(endpoint& e, request& r, int, char const**) {
    return with_settings(e, [&](endpoint_data& d) { r.set_result(static_cast<int>(d.*Field)); });
}

template <unsigned short dnp3::outstation_settings::*Field>
bool word_set(endpoint& e, request& r, int, char const** argv) {
    unsigned short const n = page_word(argv[value_arg]);
    with_settings(e, [n](endpoint_data& d) { d.*Field = n; });
    return answer(r, 0);
}

template <bool dnp3::outstation_settings::*Field>
bool flag_get(endpoint& e, request& r, int, char const**) {
    return with_settings(e, [&](endpoint_data& d) { r.set_result(d.*Field ? 1 : 0); });
}

template <bool dnp3::outstation_settings::*Field>
bool flag_set(endpoint& e, request& r, int, char const** argv) {
    // A number other than 0 turns the flag on.
    bool const on = page_number(argv[value_arg]) != 0;
    with_settings(e, [on](endpoint_data& d) { d.*Field = on; });
    return answer(r, 0);
}

bool listen_port_get(endpoint& e, request& r, int, char const**) {
    return with_settings(e, [&](endpoint_data& d) {
        // The port is part of the listening address, not a member of its own, so the templates
        // above cannot reach it.
        r.set_result(static_cast<int>(d.listen.get_host_port()));
    });
}

bool listen_port_set(endpoint& e, request& r, int, char const** argv) {
    int const port = static_cast<int>(page_number(argv[value_arg]) & low_16_bits);
    with_settings(e, [port](endpoint_data& d) { d.listen.set_port(port); });
    return answer(r, 0);
}

// Answers 1 without looking at the endpoint.
bool has_get(endpoint&, request& r, int, char const**) { return answer(r, 1); }

// Not under the lock: the outstation's thread takes it while it restarts.
bool restart_set(endpoint& e, request& r, int, char const**) {
    e.restart();
    return answer(r, 0);
}

// ---------------------------------------------------------------- masters

bool in_use(master_settings const& m) { return m.address.is_valid_and_nonzero(); }

// The master the index names; none for an index outside the records.
master_settings* master_of(endpoint_data& d, char const* index) {
    // The range is checked as a long before the cast to an unsigned index, so -1 gives null, and
    // so does a number too large for strtol, which comes back as the largest long.
    long const n = std::strtol(index, nullptr, 10);
    return n < 0 || n >= dnp3::master_count ? nullptr : &d.masters[static_cast<std::size_t>(n)];
}

// Bundles what a field function needs, so that the functions share one signature and fit into a
// table. The record lies inside the settings, so a call is good only while their lock is held.
struct master_call {
    request& r;
    master_settings& m;
    char const* value;   // null for the fields that take none
};

// What the fields answer of one record.
struct master_field {
    char const* name;
    // null: set only, as "delete" is
    void (*get)(master_call& c);
    // null: read only; else answers the set's code
    int (*set)(master_call& c);
    // When true, master_item insists on the fifth argument. The set functions use the value
    // without a null check, so a field that reads it must have true here.
    bool takes_value;
};

void valid_get(master_call& c) { c.r.set_result(in_use(c.m) ? 1 : 0); }

void ip_addr_get(master_call& c) {
    // A free record shows an empty text, which is also what ip_addr_set takes to free one.
    c.r.set_result(in_use(c.m) ? c.m.address.get_address_str() : std::string(), true);
}

// Dotted IPv4 only: a host name would be looked up on the web thread.
// Empty: no master.
int ip_addr_set(master_call& c) {
    // Must come before the parsing, which would refuse an empty text as a bad address.
    if (!*c.value) {
        c.m.address.invalidate();
        return 0;
    }
    in_addr a{};
    // inet_pton gives 1 just for a complete dotted address, so "10.0.0" is refused and the record
    // keeps its old one.
    if (inet_pton(AF_INET, c.value, &a) != 1)
        return dnp3_refused_address;
    c.m.address.set_address(static_cast<unsigned long>(ntohl(a.s_addr)));
    return 0;
}

void ip_port_get(master_call& c) {
    unsigned short const port = c.m.address.get_host_port();
    // Port 0 is shown as an empty text.
    c.r.set_result(port == 0 ? std::string() : std::to_string(port), false);
}

int ip_port_set(master_call& c) {
    c.m.address.set_port(static_cast<int>(page_number(c.value) & low_16_bits));
    return 0;
}

void dnp_addr_get(master_call& c) { c.r.set_result(static_cast<int>(c.m.dnp3_address)); }

int dnp_addr_set(master_call& c) {
    c.m.dnp3_address = page_word(c.value);
    return 0;
}

void unsol_get(master_call& c) { c.r.set_result(c.m.unsolicited ? 1 : 0); }

int unsol_set(master_call& c) {
    c.m.unsolicited = page_number(c.value) != 0;
    return 0;
}

int delete_set(master_call& c) {
    // The record stays where it is, so the indexes of the other masters do not move. Its DNP3
    // address and unsolicited flag are left as they were.
    c.m.address.invalidate();
    return 0;
}

// The null entries decide what can be done with a field: "valid" can only be read and "delete" can
// only be set.
master_field const master_fields[] = {
    {"valid", valid_get, nullptr, false},
    {"ip-addr", ip_addr_get, ip_addr_set, true},
    {"ip-port", ip_port_get, ip_port_set, true},
    {"dnp-addr", dnp_addr_get, dnp_addr_set, true},
    {"unsol", unsol_get, unsol_set, true},
    {"delete", nullptr, delete_set, false},
};

master_field const* field_of(char const* name, bool get) {
    // A field that lacks the wanted direction counts as unknown, so setting "valid" finds nothing
    // even though the name is in the table.
    for (auto const& f : master_fields)
        if (is(f.name, name) && (get ? f.get != nullptr : f.set != nullptr))
            return &f;
    return nullptr;
}

// The counts over the records, in index order.
bool master_counts(endpoint_data const& d, request& r, char const* field) {
    // With 4 records of which 0 and 2 are in use, the valid count is 2, the space is 2 and the
    // next free index is 1. When no record is free, the next free index stays -1.
    int valid = 0;
    int next_free = -1;
    for (int i = 0; i < dnp3::master_count; ++i) {
        if (in_use(d.masters[static_cast<std::size_t>(i)]))
            ++valid;
        else if (next_free < 0)
            next_free = i;
    }
    if (is(field, "count"))
        r.set_result(dnp3::master_count);
    else if (is(field, "valid-count"))
        r.set_result(valid);
    else if (is(field, "space"))
        r.set_result(dnp3::master_count - valid);
    else if (is(field, "next-free"))
        r.set_result(next_free);
    else
        return false;
    // False means that the name is none of the counts and no result was set, so the caller may go
    // on to treat it as a record's field.
    return true;
}

// A field of one record: the index is checked before the field's name,
// and nothing is read that the call lacks.
bool master_item(endpoint& e, request& r, int argc, char const** argv, bool get) {
    char const* field = argv[field_arg];
    master_field const* f = field_of(field, get);
    int const unknown = get ? dnp3_get_unknown_field : dnp3_set_unknown_field;
    // Without an index there is no record to check, so the unknown name is reported at once. With
    // an index the name's error waits until the record has been found.
    if (!f && argc < with_index)
        return answer(r, unknown);
    // Setting "ip-addr" needs 5 arguments and "delete" 4. A read needs 4, as does a name that is
    // not known, so that its index can be checked first.
    int const needed = f && !get && f->takes_value ? with_master_value : with_index;
    // A short call ends here, before the lock is taken and before argv[index_arg] is read.
    if (!check_argc_min(r, argc, argv, "dnp3 master", needed))
        return true;
    return with_settings(e, [&](endpoint_data& d) {
        // Looked up inside the lock, because the pointer leads into the settings themselves.
        master_settings* m = master_of(d, argv[index_arg]);
        if (!m) {
            r.set_result(dnp3_no_master);
            return;
        }
        if (!f) {
            r.set_result(unknown);
            return;
        }
        master_call c{r, *m, argc > master_value_arg ? argv[master_value_arg] : nullptr};
        // The two directions answer differently: a get function sets the result itself, while a
        // set function returns a code that becomes the result here.
        if (get)
            f->get(c);
        else
            r.set_result(f->set(c));
    });
}

bool master_get(endpoint& e, request& r, int argc, char const** argv) {
    bool counted = false;
    // The lock is let go before master_item takes it again; calling that from inside this function
    // would lock twice on one thread.
    with_settings(e, [&](endpoint_data& d) { counted = master_counts(d, r, argv[field_arg]); });
    return counted || master_item(e, r, argc, argv, true);
}

bool master_set(endpoint& e, request& r, int argc, char const** argv) {
    // The counts are not tried here, so setting "count" is answered as an unknown field.
    return master_item(e, r, argc, argv, false);
}

using dnp3::outstation_settings;

// The "master" row asks for the field but not for an index, because the counts need none;
// master_item checks the rest for a record's field. The template in a row must match the member's
// type: number for int, word for unsigned short, flag for bool.
item_row<endpoint> const get_items[] = {
    {"has", group_and_item, has_get},
    {"mode", group_and_item, number_get<&outstation_settings::mode>},
    {"address", group_and_item, word_get<&outstation_settings::address>},
    {"def-master", group_and_item, word_get<&outstation_settings::default_master>},
    {"keepalive", group_and_item, number_get<&outstation_settings::link_status_period>},
    {"confirm-timeout", group_and_item, number_get<&outstation_settings::confirm_timeout>},
    {"confirm-resends", group_and_item, number_get<&outstation_settings::confirm_resends>},
    {"use-loopback", group_and_item, flag_get<&outstation_settings::use_loopback>},
    {"limit-master", group_and_item, flag_get<&outstation_settings::masters_only>},
    {"unsol-default", group_and_item, flag_get<&outstation_settings::unsolicited_default>},
    {"use-local-time", group_and_item, flag_get<&outstation_settings::use_local_time>},
    {"listen-port", group_and_item, listen_port_get},
    {"master", with_field, master_get},
};

// The setters read argv[value_arg] unchecked, so their rows ask for with_value. "restart" reads no
// value, and "master" checks its own longer list.
item_row<endpoint> const set_items[] = {
    {"restart", group_and_item, restart_set},
    {"mode", with_value, number_set<&outstation_settings::mode>},
    {"keepalive", with_value, number_set<&outstation_settings::link_status_period>},
    {"confirm-timeout", with_value, number_set<&outstation_settings::confirm_timeout>},
    {"confirm-resends", with_value, number_set<&outstation_settings::confirm_resends>},
    {"address", with_value, word_set<&outstation_settings::address>},
    {"def-master", with_value, word_set<&outstation_settings::default_master>},
    {"use-loopback", with_value, flag_set<&outstation_settings::use_loopback>},
    {"limit-master", with_value, flag_set<&outstation_settings::masters_only>},
    {"unsol-default", with_value, flag_set<&outstation_settings::unsolicited_default>},
    {"use-local-time", with_value, flag_set<&outstation_settings::use_local_time>},
    {"listen-port", with_value, listen_port_set},
    {"master", with_field, master_set},
};

}  // namespace

bool dnp3_get_handler(arena& a, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "dnp3", get_items, a.dnp3, dnp3_get_unknown_item);
}

bool dnp3_set_handler(arena& a, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "dnp3", set_items, a.dnp3, dnp3_set_unknown_item);
}

}  // namespace qv::zel::web
