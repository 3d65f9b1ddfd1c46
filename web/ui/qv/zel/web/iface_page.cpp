/*
 * Answers the page calls on network interfaces. Each call is looked up by its item name in one of
 * two tables, one for reading and one for changing, whose rows pair a least argument count with a
 * handler. List items copy what they need out of the registry and format the copies afterwards;
 * items on a single entry go through a template that takes the registry's lock, finds the entry
 * and runs a small function on it. Changes touch only the configured fields of an entry, never the
 * live ones, so the two can differ.
 */
#include "qv/zel/web/iface_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

namespace {

using interface::data;
using lum::web::request;

// The same positions serve two layouts: "list" has its kind at 2 and its filter at 3, while the
// other items have the interface at 2 and, when setting, the value at 3.
constexpr int kind_arg = 2;
constexpr int filter_arg = 3;
constexpr int interface_arg = 2;
constexpr int value_arg = 3;
// "no-agg" after the filter; "rt-dest", which has no filter, also takes
// it in the filter's place.
constexpr int no_aggregates_arg = 4;
constexpr char const* no_aggregates = "no-agg";
constexpr std::uint32_t unset = 0xFFFFFFFFu;   // -1 as the entries hold it
constexpr int counter_text = 32;
// Classes run from 0 to 4; this is the exclusive upper bound for route destinations.
constexpr int class_count = 5;


int cls(data const& e) { return static_cast<int>(e.cls); }

// ---------------------------------------------------------------- lists

struct interface_filter {
    char const* name;
    bool (*passes)(data const& e);
};

// Inactive entries never reach these tests, since the walk drops them first. "cfg-up" looks at the
// configured mode, not the applied one, so it follows a change at once.
interface_filter const filters[] = {
    {"all", [](data const&) { return true; }},
    {"ext", [](data const& e) { return e.cls == interface::interface_class::wan; }},
    {"int", [](data const& e) { return e.cls == interface::interface_class::local; }},
    {"int-physical",
     [](data const& e) {
         return e.cls == interface::interface_class::local && e.id != interface::LOOPBACK;
     }},
    {"vpn", [](data const& e) { return e.cls == interface::interface_class::vpn; }},
    {"cfg", [](data const& e) { return e.configurable; }},
    {"cfg-up", [](data const& e) { return e.configurable && e.mode != interface::MODE_OFF; }},
};

// A filter that matches no row passes nothing, so the caller sees an empty list or a count of 0
// and not an error code.
bool passes(char const* filter, data const& e) {
    for (auto const& f : filters)
        if (is(f.name, filter))
            return f.passes(e);
    return false;   // any other text
}

// One line of a list: an entry, or the aggregate it stands for.
struct listed {
    // Holds copies, not pointers into the registry, because the list is formatted after the lock
    // is released.
    int id;
    std::string name;
    int cls;
};

enum class grouping { by_number, by_class };

// The active entries that pass, in ascending number (each aggregate once,
// where its first member is met, or none of them with skip_aggregates);
// by_class then orders them by class, numbers within a class.
std::vector<listed> walk(interface::manager& registry, bool (*pass)(char const*, data const&),
                         char const* filter, bool skip_aggregates, grouping order) {
    std::vector<listed> out;
    std::vector<interface::aggregate_interface const*> seen;
    // Held until the function returns: entries, aggregates and their names are all read under it.
    lum::os::mutex_guard g(registry.mutex());
    for (auto const& [id, entry] : registry.get_data()) {
        data const& e = *entry;
        // The filter is applied to members, not to the aggregate, so an aggregate is listed as
        // soon as one active member passes.
        if (!e.active || !pass(filter, e))
            continue;
        if (!e.aggregate) {
            out.push_back({e.id, e.display_name, cls(e)});
            continue;
        }
        // Aggregates are told apart by address. With members 4 and 6 in one aggregate, entry 4
        // adds the line and entry 6 is skipped.
        if (skip_aggregates || std::count(seen.begin(), seen.end(), e.aggregate) > 0)
            continue;
        seen.push_back(e.aggregate);
        // The line carries the aggregate's own number and name but the class of the member that
        // brought it in, and it keeps that member's place in the order.
        out.push_back({e.aggregate->id, e.aggregate->name, cls(e)});
    }
    // The sort must be stable to keep the walk's order within a class: entries 1 (class 1), 2
    // (class 0) and 3 (class 1) come out as 2, 1, 3.
    if (order == grouping::by_class)
        std::stable_sort(out.begin(), out.end(),
                         [](listed const& a, listed const& b) { return a.cls < b.cls; });
    return out;
}

// Takes a filter it ignores so that it fits the walk's signature; this is why the caller may pass
// null. Local interfaces, class 0, are left out.
bool route_destination(char const*, data const& e) {
    int const c = cls(e);
    return c >= static_cast<int>(interface::interface_class::wan) && c < class_count;
}

// Entries 3 "a" and 7 "b" give "0:3,1:7" with positions and "3:a,7:b" without. No entries give an
// empty text.
std::string joined(std::vector<listed> const& entries, bool positions) {
    std::string out;
    int position = 0;
    for (auto const& e : entries) {
        if (!out.empty())
            out += ',';
        out += positions ? std::to_string(position++) + ":" + std::to_string(e.id)
                         : std::to_string(e.id) + ":" + e.name;
    }
    return out;
}

bool list_get(arena& a, request& r, int argc, char const** argv) {
    auto& registry = a.interface_registry;
    char const* kind = argv[kind_arg];
    // Must come before the argument check below, as this kind is valid without a filter and the
    // table only guarantees the kind itself.
    if (is(kind, "rt-dest")) {
        bool const skip = (argc > filter_arg && is(argv[filter_arg], no_aggregates)) ||
                          (argc > no_aggregates_arg && is(argv[no_aggregates_arg], no_aggregates));
        r.set_result(joined(walk(registry, route_destination, nullptr, skip, grouping::by_class),
                            false),
                     true);
        return true;
    }
    // Tested before the argument count, so that an unknown kind gets its own code even when the
    // filter is missing too.
    bool const known = is(kind, "count") || is(kind, "enum") || is(kind, "map");
    if (!known) {
        r.set_result(iface_unknown_item);
        return true;
    }
    if (!check_argc_min(r, argc, argv, "iface list", filter_arg + 1))
        return true;
    char const* filter = argv[filter_arg];
    bool const skip = argc > no_aggregates_arg && is(argv[no_aggregates_arg], no_aggregates);
    grouping const order = is(filter, "all") ? grouping::by_class : grouping::by_number;
    // All three kinds share this walk, so "count" agrees with the number of lines "enum" and "map"
    // would give for the same registry.
    auto const entries = walk(registry, passes, filter, skip, order);
    if (is(kind, "count"))
        r.set_result(static_cast<int>(entries.size()));
    else
        r.set_result(joined(entries, is(kind, "map")), true);
    return true;
}

// ---------------------------------------------------------------- one interface

bool has_get(arena& a, request& r, int, char const** argv) {
    // A missing interface is an ordinary 0 here, not the "no interface" code the other items
    // answer.
    r.set_result(a.interface_registry.find_and_update_interface(argv[interface_arg], false) ? 1 : 0);
    return true;
}

// answer(entry, r) on the entry that argv names, the registry's lock held
// (the monitor thread evaluates and applies the entries under it).
template <void (*answer)(data& e, request& r)>
bool on_entry(arena& a, request& r, int, char const** argv) {
    // The answer function is a template argument, so each item becomes a plain function that fits
    // the table. The row's count of 3 guarantees the interface argument.
    auto& registry = a.interface_registry;
    lum::os::mutex_guard g(registry.mutex());
    data* e = registry.find_and_update_interface(argv[interface_arg], false);
    if (!e)
        r.set_result(iface_no_interface);
    else
        answer(*e, r);
    return true;
}

// Without the test an unset field would be cast to -1; it answers -10 instead. Zero is an ordinary
// value, and 1500 answers 1500.
void number(request& r, std::uint32_t value) {
    if (value == unset)
        r.set_result(iface_unknown_item);
    else
        r.set_result(static_cast<int>(value));
}

void dotted(request& r, lum::tcpip::address const& address) {
    r.set_result(address.get_address_str(), true);
}

void bytes(request& r, std::uint64_t count) {
    char text[counter_text];
    format_byte_count(count, text, sizeof text);
    r.set_result(text, true);
}

void packets(request& r, std::uint64_t count) {
    char text[counter_text];
    format_packet_count(count, text, sizeof text);
    r.set_result(text, true);
}

// Only mode and address are compared; a difference in netmask, gateway or MTU alone still answers
// 0.
void will_change(data& e, request& r) {
    r.set_result(e.mode != e.applied_mode || e.address != e.live_address ? 1 : 0);
}
void interface_class(data& e, request& r) { r.set_result(cls(e)); }
// The "cfg-" functions read the configured fields, the "curr-" ones the applied mode, the state
// and the live addresses.
void cfg_mode(data& e, request& r) { number(r, e.mode); }
void cfg_mtu(data& e, request& r) { number(r, e.mtu); }
void use_dns(data& e, request& r) { r.set_result(e.use_dns ? 1 : 0); }
void curr_mode(data& e, request& r) { number(r, e.applied_mode); }
void curr_state(data& e, request& r) { number(r, e.state); }
void errored(data& e, request& r) { r.set_result(e.in_error ? 1 : 0); }
void status(data& e, request& r) { number(r, static_cast<std::uint32_t>(e.service_state())); }
void tx_bytes(data& e, request& r) { bytes(r, e.tx_bytes.total); }
void rx_bytes(data& e, request& r) { bytes(r, e.rx_bytes.total); }
void tx_packets(data& e, request& r) { packets(r, e.tx_packets.total); }
void rx_packets(data& e, request& r) { packets(r, e.rx_packets.total); }
void hw_addr(data& e, request& r) {
    char text[counter_text];
    auto const& m = e.live_mac;
    // Six padded octets take 17 characters and the terminator, well within the buffer. Hex digits
    // and colons need no escaping, hence the false below.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    r.set_result(text, false);
}
void cfg_ip(data& e, request& r) { dotted(r, e.address); }
void cfg_nm(data& e, request& r) { dotted(r, e.netmask); }
void cfg_gw(data& e, request& r) { dotted(r, e.gateway); }
void curr_ip(data& e, request& r) { dotted(r, e.live_address); }
void curr_nm(data& e, request& r) { dotted(r, e.live_netmask); }

// Every row names the group, the item and the interface.
constexpr int entry_arguments = interface_arg + 1;

// "list" asks only for its kind here and checks for the filter itself, because not every kind
// needs one.
item_row<arena> const iface_get_items[] = {
    {"list", kind_arg + 1, list_get},
    {"has", entry_arguments, has_get},
    {"will-change", entry_arguments, on_entry<will_change>},
    {"class", entry_arguments, on_entry<interface_class>},
    {"cfg-mode", entry_arguments, on_entry<cfg_mode>},
    {"cfg-mtu", entry_arguments, on_entry<cfg_mtu>},
    {"use-dns", entry_arguments, on_entry<use_dns>},
    {"curr-mode", entry_arguments, on_entry<curr_mode>},
    {"curr-state", entry_arguments, on_entry<curr_state>},
    {"errored", entry_arguments, on_entry<errored>},
    {"status", entry_arguments, on_entry<status>},
    {"tx-bytes", entry_arguments, on_entry<tx_bytes>},
    {"rx-bytes", entry_arguments, on_entry<rx_bytes>},
    {"tx-packets", entry_arguments, on_entry<tx_packets>},
    {"rx-packets", entry_arguments, on_entry<rx_packets>},
    {"hw-addr", entry_arguments, on_entry<hw_addr>},
    {"cfg-ip", entry_arguments, on_entry<cfg_ip>},
    {"cfg-nm", entry_arguments, on_entry<cfg_nm>},
    {"cfg-gw", entry_arguments, on_entry<cfg_gw>},
    {"curr-ip", entry_arguments, on_entry<curr_ip>},
    {"curr-nm", entry_arguments, on_entry<curr_nm>},
};

// ---------------------------------------------------------------- the settings

std::uint32_t decimal(char const* text) {
    // Text that does not start with a number gives 0, and anything after the digits is ignored.
    // "-1" wraps to 0xFFFFFFFF, the unset mark, so a setting can be unset this way and then reads
    // as -10.
    return static_cast<std::uint32_t>(std::strtol(text, nullptr, 10));
}

// An address setting: empty clears it; a text that is no IPv4 address is
// refused, so that a slip of the keyboard cannot leave the interface
// unaddressed at the next start.
int address_setting(lum::tcpip::address& field, char const* text) {
    // Parsed into a local first, so a refused text leaves the stored address as it was.
    lum::tcpip::address value;
    value.set_address(text);
    // Both tests are needed: an invalid result alone may just mean a blank text, which clears the
    // setting, whereas "abc" is refused with -11.
    if (!value.is_valid() && *chew_whitespace(text) != '\0')
        return iface_refused_address;
    field = value;
    return 0;
}

// The comma assigns first and then yields 0, the success result that the caller passes on to the
// page.
int mode_set(data& e, char const* v) { return e.mode = decimal(v), 0; }
// Any number other than 0 switches it on; text that is no number counts as 0 and switches it off.
int use_dns_set(data& e, char const* v) { return e.use_dns = std::strtol(v, nullptr, 10) != 0, 0; }
int ip_set(data& e, char const* v) { return address_setting(e.address, v); }
int nm_set(data& e, char const* v) { return address_setting(e.netmask, v); }
int gw_set(data& e, char const* v) { return address_setting(e.gateway, v); }
int mtu_set(data& e, char const* v) { return e.mtu = decimal(v), 0; }

template <int (*change)(data& e, char const* value)>
bool on_entry_set(arena& a, request& r, int, char const** argv) {
    // Same pattern as for reading, but the function's return value becomes the call's result: 0
    // when changed, a negative code when refused. The write happens under the lock, so the entry
    // is not changed while the monitor thread works on it.
    auto& registry = a.interface_registry;
    lum::os::mutex_guard g(registry.mutex());
    data* e = registry.find_and_update_interface(argv[interface_arg], false);
    r.set_result(e ? change(*e, argv[value_arg]) : iface_no_interface);
    return true;
}

constexpr int set_arguments = value_arg + 1;

// Only configured settings have a row; counters and live values can be read but not set.
item_row<arena> const iface_set_items[] = {
    {"mode", set_arguments, on_entry_set<mode_set>},
    {"use-dns", set_arguments, on_entry_set<use_dns_set>},
    {"ip", set_arguments, on_entry_set<ip_set>},
    {"nm", set_arguments, on_entry_set<nm_set>},
    {"gw", set_arguments, on_entry_set<gw_set>},
    {"mtu", set_arguments, on_entry_set<mtu_set>},
};

}  // namespace

// The arena is handed through to the chosen row's handler, which finds the registry in it.
bool iface_get_handler(arena& a, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "iface", iface_get_items, a, iface_unknown_item);
}

bool iface_set_handler(arena& a, request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "iface", iface_set_items, a, iface_unknown_item);
}

}  // namespace qv::zel::web
