/*
 * Answers page requests that read or change the firewall settings: interface pairs, packet
 * filters, service accesses, four record lists and the conntrack helpers. The two handlers at the
 * end put the arena and its firewall data into a firewall_call and hand it, with the get or set
 * table, to answer_item. A row's count covers the arguments its handler reads unchecked; handlers
 * whose need depends on a sub-item check the rest themselves. Settings are changed under the
 * settings mutex, and list records are reached under their list's own. The lists share two
 * templates, fed by a list_kind with each list's own items.
 */
#include "qv/zel/web/firewall_page.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/arena.h"
#include "qv/zel/config_vector.h"
#include "qv/zel/firewall/entries.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/firewall/record_text.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/root_services.h"
#include "qv/zel/web/firewall_match.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

namespace {

namespace fw = firewall;
using lum::web::request;

constexpr char const* access_denied = "Access denied";

// Argument positions, after "firewall" and the item.
constexpr int pair_local_arg = 2, pair_wan_arg = 3, pair_value_arg = 4;
constexpr int filter_item_arg = 2, filter_by_class_arg = 3, filter_key_arg = 4,
              filter_value_arg = 5;
constexpr int access_item_arg = 2, access_index_arg = 3, access_mode_arg = 4,
              access_key_arg = 5;
// A set names no sub-item, so each position is one lower than in a get: the index is argv[3] there
// and argv[2] here.
constexpr int access_set_index_arg = 2, access_set_mode_arg = 3, access_set_key_arg = 4,
              access_set_value_arg = 5;
// The meaning shifts with the item: "move" takes its second index from the value position, and the
// MAC defaults, which belong to no record, take their value from the index position.
constexpr int list_item_arg = 2, list_index_arg = 3, list_value_arg = 4;
constexpr int helper_arg = 2, helper_value_arg = 3;
// What follows the record's index goes to the match handlers.
constexpr int match_args_from = list_index_arg + 1;

constexpr int by_interface_mode = 0;   // a service access's flag of one interface

// strtol stops at the first character that does not fit, so "12ab" gives 12, and text with no
// leading number gives 0. A caller for whom a blank or a word must differ from 0 has to test for
// it first.
long decimal(char const* text) { return std::strtol(text, nullptr, 10); }
bool on(char const* text) { return decimal(text) != 0; }
// Saturates instead of truncating. Where long has 64 bits, a plain cast would turn "4294967296"
// into 0 and so name a list's first record; here it becomes 2147483647.
int clamped(long n) {
    constexpr long most = 0x7fffffffL;
    return static_cast<int>(n < -most ? -most : n > most ? most : n);
}
// A list index: anything outside a list's range names no record.
int list_index(char const* text) { return clamped(decimal(text)); }


struct firewall_call {
    arena& a;
    fw::data& d;
};

// ---------------------------------------------------------------- interface pairs

int pair_number(std::vector<fw::interface_pair> const& pairs, char const** argv) {
    // Both ids must match: with the pairs (1,5) and (1,6), the arguments "1" "6" give 1. The
    // result is an index into this very vector.
    long const local = decimal(argv[pair_local_arg]), wan = decimal(argv[pair_wan_arg]);
    for (std::size_t n = 0; n < pairs.size(); ++n)
        if (pairs[n].local_id == local && pairs[n].wan_id == wan)
            return static_cast<int>(n);
    return -1;
}

// "route-mode" is the pair's NAT switch, "inc-rel" (only related traffic
// comes in) its blocking switch.
bool pair_get(firewall_call& c, request& r, int, char const** argv) {
    auto const pairs = c.d.pairs();
    int const n = pair_number(pairs, argv);
    if (n < 0)
        return answer(r, firewall_no_pair);
    auto const& p = pairs[static_cast<std::size_t>(n)];
    return answer(r, (is(argv[1], "route-mode") ? p.nat : p.block) ? 1 : 0);
}

bool pair_set(firewall_call& c, request& r, int, char const** argv) {
    // Held from the search to the write, so that n still names the same pair when set_pair gets
    // it.
    lum::os::mutex_guard held(c.d.settings_mutex());
    auto const pairs = c.d.pairs();
    int const n = pair_number(pairs, argv);
    if (n < 0)
        return answer(r, firewall_no_pair);
    // set_pair takes both switches, so the edit starts from a copy of the stored pair. The
    // conditional below picks the member to assign, and the other is written back as read.
    fw::interface_pair p = pairs[static_cast<std::size_t>(n)];
    (is(argv[1], "route-mode") ? p.nat : p.block) = on(argv[pair_value_arg]);
    c.d.set_pair(n, p.nat, p.block);
    return answer(r, 0);
}

bool reload_set(firewall_call& c, request& r, int, char const**) {
    c.a.root.request_firewall_reload();
    return answer(r, 0);
}

// ---------------------------------------------------------------- packet filters

using fw::filter_settings;

// Values travel as long whatever the member's type, so that flags, ports and the policy fit one
// table; each setter converts back.
struct filter_field {
    char const* name;
    long (*get)(filter_settings const& s);
    void (*set)(filter_settings& s, long value);
};

// The member is a template argument, so each instantiation is a plain function without state, as
// the pointers in filter_field require.
template <bool filter_settings::*flag>
long flag_get(filter_settings const& s) {
    return s.*flag ? 1 : 0;
}
template <bool filter_settings::*flag>
void flag_set(filter_settings& s, long value) {
    s.*flag = value != 0;
}
template <int service>
long service_get(filter_settings const& s) {
    return s.services[service].enabled ? 1 : 0;
}
template <int service>
void service_set(filter_settings& s, long value) {
    s.services[service].enabled = value != 0;
}
template <int service>
long port_get(filter_settings const& s) {
    return s.services[service].port;
}
template <int service>
void port_set(filter_settings& s, long value) {
    s.services[service].port = clamped(value);
}
long policy_get(filter_settings const& s) { return static_cast<long>(s.default_policy); }
void policy_set(filter_settings& s, long value) { s.default_policy = static_cast<std::uint32_t>(value); }

filter_field const filter_fields[] = {
    {"def-policy", policy_get, policy_set},
    {"syn-flood", flag_get<&filter_settings::syn_flood_limit>,
     flag_set<&filter_settings::syn_flood_limit>},
    {"tcp-flags", flag_get<&filter_settings::tcp_flag_check>,
     flag_set<&filter_settings::tcp_flag_check>},
    {"icmp-limit", flag_get<&filter_settings::echo_limit>, flag_set<&filter_settings::echo_limit>},
    {"icmp-types", flag_get<&filter_settings::icmp_type_check>,
     flag_set<&filter_settings::icmp_type_check>},
    {"zel-web", service_get<fw::WEB>, service_set<fw::WEB>},
    {"web-port", port_get<fw::WEB>, port_set<fw::WEB>},
    {"zel-web-sec", service_get<fw::SECURE_WEB>, service_set<fw::SECURE_WEB>},
    {"web-sec-port", port_get<fw::SECURE_WEB>, port_set<fw::SECURE_WEB>},
    {"zel-telnet", service_get<fw::TELNET>, service_set<fw::TELNET>},
    {"telnet-port", port_get<fw::TELNET>, port_set<fw::TELNET>},
    {"zel-ssh", service_get<fw::SSH>, service_set<fw::SSH>},
    {"ssh-port", port_get<fw::SSH>, port_set<fw::SSH>},
    {"zel-snmp", service_get<fw::SNMP>, service_set<fw::SNMP>},
    {"snmp-port", port_get<fw::SNMP>, port_set<fw::SNMP>},
    {"zel-icmp", flag_get<&filter_settings::ping>, flag_set<&filter_settings::ping>},
};

filter_field const* find_filter_field(char const* name) {
    for (auto const& f : filter_fields)
        if (is(f.name, name))
            return &f;
    return nullptr;
}

// The first filter of the interface (by_class 0) or of the class that key
// names; -1 for none.  Hold the settings lock from here to the change.
int filter_number(fw::data& d, char const** argv) {
    bool const by_class = on(argv[filter_by_class_arg]);
    long const key = decimal(argv[filter_key_arg]);
    // Kind and key must both match, since interface 2 and class 2 are different filters: for "1"
    // "2", a filter with by_class false is passed over even if its interface_id is 2.
    for (int n = 0, count = d.filter_count(); n < count; ++n) {
        fw::filter_view const v = d.filter(n);
        if (v.by_class == by_class && (by_class ? v.cls : v.interface_id) == key)
            return n;
    }
    return -1;
}

bool filter_get(firewall_call& c, request& r, int, char const** argv) {
    lum::os::mutex_guard held(c.d.settings_mutex());
    int const n = filter_number(c.d, argv);
    // An interface or class without a filter reads as 0 for any item, even an unknown one, because
    // this test comes before the name is looked up. filter_set answers firewall_no_record in the
    // same case.
    if (n < 0)
        return answer(r, 0);
    filter_field const* f = find_filter_field(argv[filter_item_arg]);
    if (!f)
        return answer(r, firewall_unknown_filter_item);
    return answer(r, clamped(f->get(c.d.filter(n).settings)));
}

bool filter_set(firewall_call& c, request& r, int, char const** argv) {
    lum::os::mutex_guard held(c.d.settings_mutex());
    int const n = filter_number(c.d, argv);
    if (n < 0)
        return answer(r, firewall_no_record);
    filter_field const* f = find_filter_field(argv[filter_item_arg]);
    if (!f)
        return answer(r, firewall_unknown_filter_item);
    // set_filter takes the settings as a whole, so one field is changed in a copy of the current
    // ones. The guard above keeps the read and the write together.
    filter_settings s = c.d.filter(n).settings;
    f->set(s, decimal(argv[filter_value_arg]));
    c.d.set_filter(n, s);
    return answer(r, 0);
}

// ---------------------------------------------------------------- service accesses

// The access at the index, or none; hold the settings lock while using it
// (an access shares it, and leaves the list only under it).
fw::service_access* access_at(fw::data& d, char const* index) {
    // The vector is local, but its elements are pointers, so the access returned does not end with
    // it.
    auto const accesses = d.service_accesses();
    long const n = decimal(index);
    return n >= 0 && n < static_cast<long>(accesses.size()) ? accesses[static_cast<std::size_t>(n)]
                                                           : nullptr;
}

bool access_get(firewall_call& c, request& r, int argc, char const** argv) {
    char const* item = argv[access_item_arg];
    if (is(item, "count"))
        return answer(r, static_cast<int>(c.d.service_accesses().size()));
    bool const allowed = is(item, "allowed");
    if (!allowed && !is(item, "name"))
        return answer(r, firewall_no_record);
    // The table asks for the sub-item alone, as "count" needs nothing more. "name" needs 4
    // arguments, up to the index, and "allowed" needs 6, up to the key.
    int const needed = (allowed ? access_key_arg : access_index_arg) + 1;
    if (!check_argc_min(r, argc, argv, "firewall service-access", needed))
        return true;
    lum::os::mutex_guard held(c.d.settings_mutex());
    fw::service_access* s = access_at(c.d, argv[access_index_arg]);
    if (!s)
        return answer(r, firewall_no_access);
    if (!allowed)
        return text_answer(r, s->name());
    long const key = decimal(argv[access_key_arg]);
    // Mode 0 takes the key as an interface id, any other mode as a class number. The class range
    // is tested while the key is still a long, so an oversized number cannot wrap into it in the
    // cast.
    if (decimal(argv[access_mode_arg]) != by_interface_mode)
        return answer(r, key >= 0 && key < fw::class_count ? (s->class_flag(static_cast<int>(key)) ? 1 : 0)
                                                            : firewall_unknown_item);
    for (int n = 0; n < s->wan_count(); ++n)
        if (s->wan_id(n) == key)
            return answer(r, s->wan_flag(n) ? 1 : 0);
    return answer(r, firewall_unknown_item);
}

bool access_set(firewall_call& c, request& r, int, char const** argv) {
    lum::os::mutex_guard held(c.d.settings_mutex());
    // An index or key that matches nothing leaves the flags as they were and still gets the answer
    // 0.
    if (fw::service_access* s = access_at(c.d, argv[access_set_index_arg])) {
        long const key = decimal(argv[access_set_key_arg]);
        bool const value = on(argv[access_set_value_arg]);
        if (decimal(argv[access_set_mode_arg]) != by_interface_mode) {
            if (key >= 0 && key < fw::class_count)
                s->set_class_flag(static_cast<int>(key), value);
        } else {
            // The loop goes on after a match: should two entries carry the same interface id, both
            // get the value, whereas access_get reports the first.
            for (int n = 0; n < s->wan_count(); ++n)
                if (s->wan_id(n) == key)
                    s->set_wan_flag(n, value);
        }
    }
    return answer(r, 0);
}

// ---------------------------------------------------------------- the four lists

// An item of one list's records besides the shared ones.
template <typename T>
struct own_item {
    char const* name;
    void (*get)(firewall_call& c, T& e, request& r);   // none: set only
    int (*set)(T& e, char const* value);                // none: get only
};

// A list: where it is, its own items, and items of the list as a whole
// beyond "size", "valid-count" and "add" (false: not one of them).
template <typename T>
struct list_kind {
    // A pointer to member, so the description can be a constant that needs no data object;
    // list_get and list_set apply it to the data of the call.
    config_vector<T> fw::data::*list;
    own_item<T> const* items;
    std::size_t count;
    bool (*list_get)(firewall_call& c, request& r, int argc, char const** argv);
    bool (*list_set)(firewall_call& c, request& r, int argc, char const** argv);
};

template <typename T>
own_item<T> const* find_own(list_kind<T> const& kind, char const* name) {
    for (std::size_t i = 0; i < kind.count; ++i)
        if (is(kind.items[i].name, name))
            return &kind.items[i];
    return nullptr;
}

// A last port of -1 marks a single port: 80 and -1 give "80", 8000 and 8010 give "8000-8010".
std::string port_text(int first, int last) {
    return last == -1 ? fw::format_text("%d", first) : fw::format_text("%d-%d", first, last);
}

lum::tcpip::address page_address(std::string text) {
    std::size_t const start = text.find_first_not_of(" \t");
    std::size_t const end = text.find_last_not_of(" \t");
    text = start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
    lum::tcpip::address a;
    fw::read_address(text, a);   // dotted, as the records hold it
    return a;
}

// -- port forwards

void forward_address_get(firewall_call&, fw::port_forward& e, request& r) {
    text_answer(r, e.target.get_address_str());
}
int forward_address_set(fw::port_forward& e, char const* v) {
    e.target = page_address(v);
    return 0;
}
void forward_port_get(firewall_call&, fw::port_forward& e, request& r) {
    e.target_port == -1 ? text_answer(r, "n/a") : answer(r, e.target_port);
}
// Differs from forward_port_get in the -1 case alone. The empty string can be sent back to
// forward_port_set and becomes -1 again, while "n/a" would be read as port 0.
void forward_port_edit_get(firewall_call&, fw::port_forward& e, request& r) {
    e.target_port == -1 ? text_answer(r, "") : answer(r, e.target_port);
}
int forward_port_set(fw::port_forward& e, char const* v) {
    // Blank text is caught first, as decimal would make it port 0 instead of no port.
    e.target_port = *chew_whitespace(v) ? clamped(decimal(v)) : -1;
    // The item sets a single port, so an earlier range end must go: after 8000-8010, a new 9000
    // would otherwise be paired with 8010.
    e.target_port_end = -1;
    return 0;
}

// A null setter makes an item read-only: list_set answers firewall_unknown_item for
// "dest-port-edit".
own_item<fw::port_forward> const port_forward_items[] = {
    {"dest-addr", forward_address_get, forward_address_set},
    {"dest-port", forward_port_get, forward_port_set},
    {"dest-port-edit", forward_port_edit_get, nullptr},
};

// -- numbers of the records

template <typename T, int T::*field>
void number_get(firewall_call&, T& e, request& r) {
    answer(r, e.*field);
}
template <typename T, int T::*field>
int number_set(T& e, char const* v) {
    e.*field = clamped(decimal(v));
    return 0;
}

own_item<fw::custom_filter> const custom_filter_items[] = {
    {"chain", number_get<fw::custom_filter, &fw::custom_filter::chain>,
     number_set<fw::custom_filter, &fw::custom_filter::chain>},
    {"action", number_get<fw::custom_filter, &fw::custom_filter::action>,
     number_set<fw::custom_filter, &fw::custom_filter::action>},
};

own_item<fw::mac_filter> const mac_filter_items[] = {
    {"passthrough-action", number_get<fw::mac_filter, &fw::mac_filter::forwarded>,
     number_set<fw::mac_filter, &fw::mac_filter::forwarded>},
    {"local-action", number_get<fw::mac_filter, &fw::mac_filter::to_unit>,
     number_set<fw::mac_filter, &fw::mac_filter::to_unit>},
};

// -- custom NAT

bool usable(lum::tcpip::address const& a) { return a.is_valid_and_nonzero(); }

void nat_target_get(firewall_call& c, fw::custom_nat& e, request& r) {
    std::string text;
    if (e.target_interface == interface::NONE) {
        text = e.target.get_address_str();
        if (usable(e.target_end))
            text += "-" + e.target_end.get_address_str();
    } else {
        auto& registry = c.a.interface_registry;
        // list_get already holds the list's mutex here, so the order is list first, then registry.
        // Code that took them the other way round could deadlock with this. The guard also covers
        // the use of the pointer found below.
        lum::os::mutex_guard g(registry.mutex());
        interface::data const* target = registry.find_interface(e.target_interface);
        text = target ? "Auto (" + target->display_name + ") " : std::string("Auto ");
    }
    if (e.target_port != -1)
        text += " : " + port_text(e.target_port, e.target_port_end);
    text_answer(r, text);
}
void nat_address_get(firewall_call&, fw::custom_nat& e, request& r) {
    std::string text = e.target.get_address_str();
    if (usable(e.target_end))
        text += " - " + e.target_end.get_address_str();
    text_answer(r, text + " ");
}
int nat_address_set(fw::custom_nat& e, char const* v) {
    std::string const text(v);
    std::size_t const dash = text.find('-');
    e.target = page_address(text.substr(0, dash));
    e.target_end = page_address(dash == std::string::npos ? std::string() : text.substr(dash + 1));
    // An end that is missing or not valid is stored as zero, which usable() rejects, so the target
    // then shows as a single address.
    if (!e.target_end.is_valid())
        e.target_end.set_address(0ul);
    return 0;
}
void nat_port_get(firewall_call&, fw::custom_nat& e, request& r) {
    text_answer(r, e.target_port == -1 ? std::string() : port_text(e.target_port, e.target_port_end));
}
int nat_port_set(fw::custom_nat& e, char const* v) {
    std::string text(v);
    parse_port_range(text.data(), e.target_port, e.target_port_end);
    return 0;
}
void nat_drop_get(firewall_call&, fw::custom_nat& e, request& r) { answer(r, e.drop_direct ? 1 : 0); }
int nat_drop_set(fw::custom_nat& e, char const* v) {
    e.drop_direct = on(v);
    return 0;
}

own_item<fw::custom_nat> const custom_nat_items[] = {
    {"nat-action", number_get<fw::custom_nat, &fw::custom_nat::action>,
     number_set<fw::custom_nat, &fw::custom_nat::action>},
    {"chain", number_get<fw::custom_nat, &fw::custom_nat::chain>,
     number_set<fw::custom_nat, &fw::custom_nat::chain>},
    {"target-iface", number_get<fw::custom_nat, &fw::custom_nat::target_interface>,
     number_set<fw::custom_nat, &fw::custom_nat::target_interface>},
    {"target", nat_target_get, nullptr},
    {"target-addr", nat_address_get, nat_address_set},
    {"target-port", nat_port_get, nat_port_set},
    {"drop-original", nat_drop_get, nat_drop_set},
};

// -- the MAC filters' defaults, items of the list as a whole

bool mac_default(char const* item, int fw::mac_defaults::*& field) {
    // Maps the item to a member pointer, so that reading and writing share one set of names. On
    // false, field is untouched and the list goes on to its record items.
    if (is(item, "passthrough-default"))
        field = &fw::mac_defaults::forwarded;
    else if (is(item, "local-default"))
        field = &fw::mac_defaults::to_unit;
    else
        return false;
    return true;
}

bool mac_defaults_get(firewall_call& c, request& r, int, char const** argv) {
    int fw::mac_defaults::*field = nullptr;
    if (!mac_default(argv[list_item_arg], field))
        return false;
    answer(r, c.d.mac_policy().*field);
    return true;
}

bool mac_defaults_set(firewall_call& c, request& r, int argc, char const** argv) {
    int fw::mac_defaults::*field = nullptr;
    if (!mac_default(argv[list_item_arg], field))
        return false;
    // The table asks for only 3 arguments and the value is the fourth, so it is counted here. A
    // failed count still returns true: the item was recognised, and false would make list_set go
    // on and treat it as unknown.
    if (check_argc_min(r, argc, argv, "firewall mac-filters", list_index_arg + 1)) {
        lum::os::mutex_guard held(c.d.settings_mutex());
        fw::mac_defaults policy = c.d.mac_policy();
        policy.*field = clamped(decimal(argv[list_index_arg]));
        c.d.set_mac_policy(policy);
        answer(r, 0);
    }
    return true;
}

// The four descriptions are template arguments by reference, so they must have static storage
// duration; locals would not compile.
constexpr list_kind<fw::port_forward> port_forwards{
    &fw::data::port_forwards, port_forward_items, std::size(port_forward_items), nullptr, nullptr};
constexpr list_kind<fw::custom_filter> custom_filters{&fw::data::custom_filters,
                                                      custom_filter_items,
                                                      std::size(custom_filter_items), nullptr,
                                                      nullptr};
constexpr list_kind<fw::mac_filter> mac_filters{&fw::data::mac_filters, mac_filter_items,
                                                std::size(mac_filter_items), mac_defaults_get,
                                                mac_defaults_set};
constexpr list_kind<fw::custom_nat> custom_nats{&fw::data::custom_nats, custom_nat_items,
                                                std::size(custom_nat_items), nullptr, nullptr};

// -- the items every list's records share, then each list's own

template <typename T, list_kind<T> const& kind>
bool list_get(firewall_call& c, request& r, int argc, char const** argv) {
    // Items are tried from the widest to the narrowest: those of the whole list, then the list's
    // own hook, then those of one record, which need an index and the lock.
    config_vector<T>& list = c.d.*kind.list;
    char const* item = argv[list_item_arg];
    if (is(item, "size"))
        return answer(r, list.size());
    if (is(item, "valid-count"))
        return answer(r, list.valid());
    if (is(item, "add"))   // it changes the list: a writer's only
        return r.access_allowed(lum::acl::perm_write) ? answer(r, list.add())
                                                      : text_answer(r, access_denied);
    if (kind.list_get && kind.list_get(c, r, argc, argv))
        return true;
    own_item<T> const* own = find_own(kind, item);
    // own may be null for a shared item. It is used only after the shared items have returned, and
    // the test below has then proved that it and its getter exist. Keep that order when adding an
    // item.
    bool const shared = is(item, "valid") || is(item, "enabled") || is(item, "match");
    if (!shared && !(own && own->get))
        return answer(r, firewall_unknown_item);
    if (!check_argc_min(r, argc, argv, argv[1], list_index_arg + 1))
        return true;
    // The guard must outlast e, a pointer into the list, so it also covers the getters and the
    // match handler.
    lum::os::mutex_guard held(list.mutex());
    T* e = list[list_index(argv[list_index_arg])];
    if (!e)
        return answer(r, firewall_no_record);
    if (is(item, "valid"))
        return answer(r, e->valid ? 1 : 0);
    if (is(item, "enabled"))
        return answer(r, e->enabled ? 1 : 0);
    // The match handler sees only what follows the index: "firewall port-fwd match 2 x" has 5
    // arguments, so it gets a count of 1 and "x" as its argv[0].
    if (is(item, "match"))
        return firewall_match_get_handler(e->match, r, argc - match_args_from,
                                          argv + match_args_from);
    own->get(c, *e, r);
    return true;
}

template <typename T, list_kind<T> const& kind>
bool list_set(firewall_call& c, request& r, int argc, char const** argv) {
    config_vector<T>& list = c.d.*kind.list;
    char const* item = argv[list_item_arg];
    // The value position holds a second index here. The item is settled before the record lookup
    // below, which handles one index.
    if (is(item, "move")) {
        if (check_argc_min(r, argc, argv, argv[1], list_value_arg + 1)) {
            list.move(list_index(argv[list_index_arg]), list_index(argv[list_value_arg]));
            answer(r, 0);
        }
        return true;
    }
    if (kind.list_set && kind.list_set(c, r, argc, argv))
        return true;
    own_item<T> const* own = find_own(kind, item);
    bool const no_value = is(item, "delete") || is(item, "validate") || is(item, "rollback") ||
                          is(item, "match");   // the match handler counts its own
    bool const with_value = is(item, "enabled") || (own && own->set);
    if (!no_value && !with_value)
        return answer(r, firewall_unknown_item);
    // With a value 5 arguments are needed, without one 4, up to the index.
    int const needed = (with_value ? list_value_arg : list_index_arg) + 1;
    if (!check_argc_min(r, argc, argv, argv[1], needed))
        return true;
    lum::os::mutex_guard held(list.mutex());
    T* e = list[list_index(argv[list_index_arg])];
    if (!e)
        return answer(r, firewall_no_record);
    if (is(item, "delete")) {
        e->valid = false;   // the record stays until the list is saved
        return answer(r, 0);
    }
    if (is(item, "validate"))
        return answer(r, e->validate());
    if (is(item, "rollback")) {
        e->update();
        return answer(r, 0);
    }
    if (is(item, "match"))
        return firewall_match_set_handler(e->match, r, argc - match_args_from,
                                          argv + match_args_from);
    char const* value = argv[list_value_arg];
    if (is(item, "enabled")) {
        e->enabled = on(value);
        return answer(r, 0);
    }
    // Only a list's own item gets this far, so the with_value test has proved own and own->set
    // non-null. The setter's return value is the answer.
    return answer(r, own->set(*e, value));
}

// ---------------------------------------------------------------- helpers

int helper_number(char const* text) {
    // Gives an index within the helper count or -1, so the callers use it on the flags without
    // another range test.
    long const n = decimal(text);
    return n >= 0 && n < firewall_helper_count ? static_cast<int>(n) : -1;
}

bool helper_get(firewall_call& c, request& r, int, char const** argv) {
    // "count" has to be tested first: read as a number it would give 0 and name the first helper.
    if (is(argv[helper_arg], "count"))
        return answer(r, firewall_helper_count);
    int const n = helper_number(argv[helper_arg]);
    if (n < 0)
        return answer(r, firewall_no_helper);
    return answer(r, c.d.conntrack_flags()[static_cast<std::size_t>(n)] ? 1 : 0);
}

bool helper_set(firewall_call& c, request& r, int, char const** argv) {
    int const n = helper_number(argv[helper_arg]);
    if (n < 0)
        return answer(r, firewall_no_helper);
    lum::os::mutex_guard held(c.d.settings_mutex());
    // The flags are written as a set, so one is changed in a copy of them all. The guard keeps two
    // such calls from undoing each other's change.
    fw::module_flags flags = c.d.conntrack_flags();
    flags[static_cast<std::size_t>(n)] = on(argv[helper_value_arg]);
    c.d.set_conntrack_flags(flags);
    return answer(r, 0);
}

// ---------------------------------------------------------------- the tables

constexpr int list_arguments = list_item_arg + 1;

// The number is a count, so it is the last position read plus 1: "pkt-filter" reads up to argv[4]
// and asks for 5. Handlers that index argv without a check rely on it, so one that reads a further
// argument needs a higher count here.
item_row<firewall_call> const firewall_get_items[] = {
    {"route-mode", pair_wan_arg + 1, pair_get},
    {"inc-rel", pair_wan_arg + 1, pair_get},
    {"pkt-filter", filter_key_arg + 1, filter_get},
    {"service-access", access_item_arg + 1, access_get},
    {"port-fwd", list_arguments, list_get<fw::port_forward, port_forwards>},
    {"cust-filters", list_arguments, list_get<fw::custom_filter, custom_filters>},
    {"mac-filters", list_arguments, list_get<fw::mac_filter, mac_filters>},
    {"cust-nat", list_arguments, list_get<fw::custom_nat, custom_nats>},
    {"conntrack", helper_arg + 1, helper_get},
};

// Where a value comes on top, the count is higher than for the get: "route-mode" needs 5 here and
// 4 there. The list rows ask for 3 in both tables, and list_set counts the rest.
item_row<firewall_call> const firewall_set_items[] = {
    {"route-mode", pair_value_arg + 1, pair_set},
    {"inc-rel", pair_value_arg + 1, pair_set},
    {"queued-reload", group_and_item, reload_set},
    {"pkt-filter", filter_value_arg + 1, filter_set},
    {"service-access", access_set_value_arg + 1, access_set},
    {"port-fwd", list_arguments, list_set<fw::port_forward, port_forwards>},
    {"cust-filters", list_arguments, list_set<fw::custom_filter, custom_filters>},
    {"mac-filters", list_arguments, list_set<fw::mac_filter, mac_filters>},
    {"cust-nat", list_arguments, list_set<fw::custom_nat, custom_nats>},
    {"conntrack", helper_value_arg + 1, helper_set},
};

}  // namespace

bool firewall_get_handler(arena& a, request& r, int argc, char const** argv) {
    // get_data() is bound to a reference, so the handlers work on the live firewall data, not on a
    // copy.
    firewall_call c{a, a.firewall.get_data()};
    return answer_item(r, argc, argv, "firewall", firewall_get_items, c, firewall_unknown_item);
}

bool firewall_set_handler(arena& a, request& r, int argc, char const** argv) {
    firewall_call c{a, a.firewall.get_data()};
    return answer_item(r, argc, argv, "firewall", firewall_set_items, c, firewall_unknown_item);
}

}  // namespace qv::zel::web
