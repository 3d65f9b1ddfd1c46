/*
 * Answers the page's gets and sets for the LAN services by looking words up in tables. The two
 * handlers at the end pick a service by argv[1] and pass on the list from that word, so in a
 * service's functions argv[0] is the service and argv[1] the item. The item then picks a row of
 * the service's get or set table, and the row's function answers. Setters of plain settings turn
 * their text into a value first and store it through changed(), under the supervisor's mutex.
 * Static leases add one more level, a field and an entry index, and the routing files are read and
 * written directly.
 */
#include "qv/zel/web/services_page.h"

#include <cstring>
#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/interface/file_text.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/list_entry.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"
#include "qv/zel/web/vrrp_page.h"

namespace qv::zel::web {

namespace {

using services::manager;
using services::dhcpd_static_lease;
using lease_list = config_vector<dhcpd_static_lease>;

// Positions in a service's list: argv[0] the service, argv[1] the item.
constexpr int value_arg = group_and_item;
// A count, not a position: the value at index 2 needs three arguments. The tables' second column
// uses such counts, while the functions index argv with the _arg constants.
constexpr int with_value = group_and_item + 1;
// "static": the field, the entry's index, the value.
constexpr int lease_field_arg = 2;
// A full call is dhcpd, static, mac, 0 and the address text: the field at 2, the index at 3 and
// the value at 4.
constexpr int lease_index_arg = 3;
constexpr int lease_value_arg = 4;
// "enab-class" and "conf-file": the class or daemon, then the value.
constexpr int zebra_value_arg = 3;

// Passed to write_text for each routing file the page saves.
constexpr mode_t routing_file_mode = 0700;
// The width of the class mask. Shifting a 32-bit value by 32 or more is undefined, so class_get
// and class_set both compare with this before they shift.
constexpr int class_bits = 32;

// Runs change() on the supervisor's settings under its mutex, which its
// check holds while it reads them; answers "0".
template <typename Change>
bool changed(manager& lan, lum::web::request& r, Change change) {
    // The guard lives until the function returns, so the answer is also made under the mutex.
    // Callers parse and filter their text before calling, which leaves little more than an
    // assignment to run while it is held.
    lum::os::mutex_guard g(lan.mutex());
    change();
    return answer(r, 0);
}

// ---------------------------------------------------------------- dhcpd

bool lease_field_known(char const* field) {
    // The fields that static_get reads from one entry. Its last branch takes whatever is left to
    // be "ip", so a field added here needs a branch there too.
    return is(field, "valid") || is(field, "enabled") || is(field, "label") || is(field, "mac") ||
           is(field, "ip");
}

// Fields of the whole list come first, as they need no index; the rest are read from one entry. An
// unknown field is refused before the arguments are counted, so it gets dhcpd_unknown_field even
// when the index is absent too.
bool static_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    lease_list& list = a.lan_services.dhcpd.leases;
    char const* field = argv[lease_field_arg];
    if (is(field, "size"))
        return answer(r, list.size());
    if (is(field, "valid-count"))
        return answer(r, list.valid());
    // Reached by a get, though it calls add() on the list; the answer is what add() returns.
    if (is(field, "add"))
        return answer(r, list.add());
    if (!lease_field_known(field))
        return answer(r, dhcpd_unknown_field);
    // The table asks for only three arguments, enough for "size". An entry's field reads argv[3],
    // so the fourth is checked here, before the index is used.
    if (!check_argc_min(r, argc, argv, "services dhcpd static", lease_index_arg + 1))
        return true;
    // The lambda answers the request itself when the entry is found, so the code after it must
    // answer only when it is not; otherwise there would be two answers.
    bool const found = with_entry(list, argv[lease_index_arg], [&](dhcpd_static_lease& e) {
        if (is(field, "valid"))
            flag_answer(r, e.valid);
        else if (is(field, "enabled"))
            flag_answer(r, e.enabled);
        else if (is(field, "label"))
            text_answer(r, e.label);
        else if (is(field, "mac"))
            text_answer(r, e.mac);
        else
            text_answer(r, e.address.get_address_str());
    });
    return found ? true : answer(r, dhcpd_no_entry);
}

// Sorts the field into one of two groups, with or without a value, checks the argument count for
// that group, and only then works on the entry. The order matters: argv[4] may be absent for
// "validate", "rollback" and "delete".
bool static_set(arena& a, lum::web::request& r, int argc, char const** argv) {
    lease_list& list = a.lan_services.dhcpd.leases;
    char const* field = argv[lease_field_arg];
    bool const no_value = is(field, "validate") || is(field, "rollback") || is(field, "delete");
    bool const valued =
        is(field, "enabled") || is(field, "label") || is(field, "mac") || is(field, "ip");
    if (!no_value && !valued)
        return answer(r, dhcpd_unknown_field);
    // Five arguments for a field with a value (4 + 1), four for one without (3 + 1).
    int const needed = (valued ? lease_value_arg : lease_index_arg) + 1;
    if (!check_argc_min(r, argc, argv, "services dhcpd static", needed))
        return true;
    // The empty text only stands in for the fields that take no value; no branch of theirs reads
    // it. The MAC is checked before the entry is looked up, so a refused MAC answers
    // services_refused_value whatever the index is.
    char const* value = valued ? argv[lease_value_arg] : "";
    // The MAC is kept as typed until "validate": it must stay its field.
    if (is(field, "mac") && !valid_record_value(value, record_key::inner))
        return answer(r, services_refused_value);
    // Only "validate" replaces this 0, with validate()'s own result; the other fields answer 0
    // once the entry is found. "delete" just clears the entry's valid flag and removes nothing
    // from the list here.
    int result = 0;
    bool const found = with_entry(list, argv[lease_index_arg], [&](dhcpd_static_lease& e) {
        if (is(field, "validate"))
            result = e.validate();
        else if (is(field, "rollback"))
            e.update();
        else if (is(field, "delete"))
            e.valid = false;
        else if (is(field, "enabled"))
            e.enabled = page_flag(value);
        else if (is(field, "label"))
            e.label = filtered(value, lease_label_limit, filter_text);
        else if (is(field, "mac"))
            e.mac = value;
        else
            e.address.set_address(value);
    });
    return answer(r, found ? result : dhcpd_no_entry);
}

bool dhcpd_enabled_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.dhcpd.enabled);
}

// Serves both "start" and "end": any item but "start" means the end of the range, which holds
// because the table sends only these two words here.
bool pool_get(arena& a, lum::web::request& r, int, char const** argv) {
    auto const& d = a.lan_services.dhcpd;
    return text_answer(r, (is(argv[1], "start") ? d.range_start : d.range_end).get_address_str());
}

// The rows are HTML already, their cells' texts escaped; the attribute
// text is the page's own.
bool leases_get(arena&, lum::web::request& r, int, char const** argv) {
    std::string rows;
    services::parse_dhcp_leases_file(rows, argv[value_arg]);
    r.set_result(rows, false);
    return true;
}

// Shared by "def-lease" and "max-lease" in the way pool_get is; a third row pointing here would
// read the maximum.
bool lease_time_get(arena& a, lum::web::request& r, int, char const** argv) {
    auto const& d = a.lan_services.dhcpd;
    return answer(r, is(argv[1], "def-lease") ? d.default_lease : d.max_lease);
}

bool config_valid_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.dhcpd.config_valid);
}

bool running_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.dhcpd.server_running);
}

// These numbers are sent to the page as they are, so changing one changes what the page receives.
enum dhcpd_state : int { dhcpd_off = 0, dhcpd_invalid = 1, dhcpd_stopped = 2, dhcpd_serving = 3 };

// The first test that applies decides: off hides an invalid configuration, and an invalid one
// hides whether the server runs. Enabled, valid and not running gives 2; not enabled gives 0 even
// while server_running is still true.
bool state_get(arena& a, lum::web::request& r, int, char const**) {
    auto const& d = a.lan_services.dhcpd;
    if (!d.enabled)
        return answer(r, dhcpd_off);
    if (!d.config_valid)
        return answer(r, dhcpd_invalid);
    return answer(r, d.server_running ? dhcpd_serving : dhcpd_stopped);
}

// Each row holds the item's word, the least number of arguments and the function. Most functions
// index argv with no check of their own, so the count must be at least one more than the highest
// index they read. "static" is the exception: it asks for the field only, and static_get counts
// the rest.
item_row<arena> const dhcpd_get_items[] = {
    {"enabled", group_and_item, dhcpd_enabled_get},
    {"start", group_and_item, pool_get},
    {"end", group_and_item, pool_get},
    {"leases", with_value, leases_get},
    {"static", lease_field_arg + 1, static_get},
    {"def-lease", group_and_item, lease_time_get},
    {"max-lease", group_and_item, lease_time_get},
    {"config-valid", group_and_item, config_valid_get},
    {"running", group_and_item, running_get},
    {"state", group_and_item, state_get},
};

bool dhcpd_enabled_set(arena& a, lum::web::request& r, int, char const** argv) {
    bool const on = page_flag(argv[value_arg]);
    return changed(a.lan_services, r, [&] { a.lan_services.dhcpd.enabled = on; });
}

bool pool_set(arena& a, lum::web::request& r, int, char const** argv) {
    lum::tcpip::address const address(argv[value_arg]);
    // A reference, so that the assignment below reaches the settings and not a copy. The
    // conditional there yields the chosen field itself, which is what lets it stand on the left of
    // the assignment.
    auto& d = a.lan_services.dhcpd;
    return changed(a.lan_services, r,
                   [&] { (is(argv[1], "start") ? d.range_start : d.range_end) = address; });
}

bool lease_time_set(arena& a, lum::web::request& r, int, char const** argv) {
    int const minutes = page_int(argv[value_arg]);
    auto& d = a.lan_services.dhcpd;
    return changed(a.lan_services, r,
                   [&] { (is(argv[1], "def-lease") ? d.default_lease : d.max_lease) = minutes; });
}

bool dhcpd_restart_set(arena& a, lum::web::request& r, int, char const**) {
    return changed(a.lan_services, r, [&] { a.lan_services.dhcpd.restart_request = true; });
}

// "leases", "config-valid", "running" and "state" can only be read; they have no row here.
// "static" again asks for the field alone, since static_set works out the count from the field.
item_row<arena> const dhcpd_set_items[] = {
    {"enabled", with_value, dhcpd_enabled_set},
    {"start", with_value, pool_set},
    {"end", with_value, pool_set},
    {"def-lease", with_value, lease_time_set},
    {"max-lease", with_value, lease_time_set},
    {"restart", group_and_item, dhcpd_restart_set},
    {"static", lease_field_arg + 1, static_set},
};

// ---------------------------------------------------------------- zebra

// The daemons whose files the page edits, in the table's order.
constexpr char const* routing_daemons[] = {"zebra", "ripd", "bgpd", "ospfd"};

// Decides which files the page can reach. Both conf-file functions must ask it before they call
// routing_file, which puts the name into a path without looking at it.
bool routing_daemon(char const* name) {
    for (char const* d : routing_daemons)
        if (is(d, name))
            return true;
    return false;
}

// "ripd" gives /etc/config/ripd.conf. The name must already have passed routing_daemon.
std::string routing_file(char const* name) { return std::string("/etc/config/") + name + ".conf"; }

// Has no counterpart among the sets: the page can read full_suite but not change it.
bool adv_routing_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.zebra.full_suite);
}

using zebra_switch = bool services::zebra_data::*;

// The field is a template argument, so each switch in the table gets a plain function of the same
// type, with no extra data in the row.
template <zebra_switch field>
bool switch_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.zebra.*field);
}

bool rip_version_get(arena& a, lum::web::request& r, int, char const**) {
    return answer(r, a.lan_services.zebra.rip_version);
}

// Tests one bit of the mask. With classes 5 (binary 101), class 2 answers 1 and class 1 answers 0;
// class 40 answers 0 without a shift being made.
bool class_get(arena& a, lum::web::request& r, int, char const** argv) {
    std::uint32_t const n = page_number(argv[value_arg]);
    auto const classes = static_cast<std::uint32_t>(a.lan_services.zebra.classes);
    return flag_answer(r, n < class_bits && (classes & (1u << n)) != 0);
}

// The whole file, the empty text for another name or a file that cannot
// be read.  It goes into a text area whole: '&' is escaped too, so that
// the text posted back is the text read.
bool conf_file_get(arena&, lum::web::request& r, int, char const** argv) {
    // Stays empty unless the name is one of the daemons, so another name gives an empty text and
    // not an error number.
    std::string text;
    if (routing_daemon(argv[value_arg]))
        interface::read_text(routing_file(argv[value_arg]).c_str(), text);
    std::string shown;
    for (char c : text)
        shown += c == '&' ? std::string("&amp;") : std::string(1, c);
    return text_answer(r, shown);
}

// The words do not match the field names: "enabled" is rip_enabled and "rip-adv" is user_files.
// The set table repeats these pairs, and both must agree for a value to be read back where it was
// written.
item_row<arena> const zebra_get_items[] = {
    {"adv-routing", group_and_item, adv_routing_get},
    {"enabled", group_and_item, switch_get<&services::zebra_data::rip_enabled>},
    {"rip-adv", group_and_item, switch_get<&services::zebra_data::user_files>},
    {"passive", group_and_item, switch_get<&services::zebra_data::passive>},
    {"bgp-enabled", group_and_item, switch_get<&services::zebra_data::bgp_enabled>},
    {"ospf-enabled", group_and_item, switch_get<&services::zebra_data::ospf_enabled>},
    {"rip-version", group_and_item, rip_version_get},
    {"enab-class", with_value, class_get},
    {"conf-file", with_value, conf_file_get},
};

template <zebra_switch field>
bool switch_set(arena& a, lum::web::request& r, int, char const** argv) {
    bool const on = page_flag(argv[value_arg]);
    return changed(a.lan_services, r, [&] { a.lan_services.zebra.*field = on; });
}

bool rip_version_set(arena& a, lum::web::request& r, int, char const** argv) {
    int const version = page_int(argv[value_arg]);
    return changed(a.lan_services, r, [&] { a.lan_services.zebra.rip_version = version; });
}

// Sets or clears one bit: argv[2] is the class, argv[3] the flag. With classes 5, switching class
// 1 on gives 7, and switching class 0 off gives 4. A class of 32 or more answers 0 and changes
// nothing.
bool class_set(arena& a, lum::web::request& r, int, char const** argv) {
    std::uint32_t const n = page_number(argv[value_arg]);
    bool const on = page_flag(argv[zebra_value_arg]);
    if (n >= class_bits)
        return answer(r, 0);
    auto& z = a.lan_services.zebra;
    // The mask is read, altered and stored in one hold of the mutex; reading it before would let a
    // change made in between be overwritten.
    return changed(a.lan_services, r, [&] {
        auto classes = static_cast<std::uint32_t>(z.classes);
        classes = on ? classes | (1u << n) : classes & ~(1u << n);
        // The field is an int, so with class 31 on it holds a negative number. Code that tests
        // bits should convert it to unsigned first, as class_get does.
        z.classes = static_cast<int>(classes);
    });
}

// Written as given, with a line feed at its end; the supervisor takes
// it at its next regeneration.
bool conf_file_set(arena&, lum::web::request& r, int, char const** argv) {
    // Another name is answered with an empty text, and nothing is written. No setting is touched,
    // so this does not go through changed(); the "restart" item is what requests the regeneration.
    char const* name = argv[value_arg];
    if (!routing_daemon(name))
        return text_answer(r, "");
    std::string text = argv[zebra_value_arg];
    // empty() must come first, since back() on an empty string is undefined. An empty value
    // therefore writes a file holding a single line feed.
    if (text.empty() || text.back() != '\n')
        text += '\n';
    interface::write_text(routing_file(name).c_str(), text, routing_file_mode);
    return answer(r, 0);
}

bool routing_restart_set(arena& a, lum::web::request& r, int, char const**) {
    return changed(a.lan_services, r, [&] { a.lan_services.zebra.regenerate_request = true; });
}

// "enab-class" and "conf-file" take four arguments here, one more than in the get table, for the
// value after the class or daemon.
item_row<arena> const zebra_set_items[] = {
    {"enabled", with_value, switch_set<&services::zebra_data::rip_enabled>},
    {"rip-adv", with_value, switch_set<&services::zebra_data::user_files>},
    {"passive", with_value, switch_set<&services::zebra_data::passive>},
    {"bgp-enabled", with_value, switch_set<&services::zebra_data::bgp_enabled>},
    {"ospf-enabled", with_value, switch_set<&services::zebra_data::ospf_enabled>},
    {"rip-version", with_value, rip_version_set},
    {"enab-class", zebra_value_arg + 1, class_set},
    {"conf-file", zebra_value_arg + 1, conf_file_set},
    {"restart", group_and_item, routing_restart_set},
};

// ---------------------------------------------------------------- dyndns

bool dyndns_enabled_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.dyndns.enabled);
}

bool provider_get(arena& a, lum::web::request& r, int, char const**) {
    return answer(r, a.lan_services.dyndns.provider);
}

bool domain_get(arena& a, lum::web::request& r, int, char const**) {
    return text_answer(r, a.lan_services.dyndns.host);
}

bool user_get(arena& a, lum::web::request& r, int, char const**) {
    return text_answer(r, a.lan_services.dyndns.user);
}

// Never the stored password.
bool password_get(arena&, lum::web::request& r, int, char const**) { return text_answer(r, ""); }

bool dyndns_running_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, a.lan_services.dyndns.running);
}

// "passwd" keeps a row although it answers an empty text. Since password_set takes an empty text
// as no change, a form filled from these gets and posted back leaves the password as it was.
item_row<arena> const dyndns_get_items[] = {
    {"enabled", group_and_item, dyndns_enabled_get},
    {"service", group_and_item, provider_get},
    {"domain", group_and_item, domain_get},
    {"user", group_and_item, user_get},
    {"passwd", group_and_item, password_get},
    {"running", group_and_item, dyndns_running_get},
};

bool dyndns_enabled_set(arena& a, lum::web::request& r, int, char const** argv) {
    bool const on = page_flag(argv[value_arg]);
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.enabled = on; });
}

bool provider_set(arena& a, lum::web::request& r, int, char const** argv) {
    int const provider = page_int(argv[value_arg]);
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.provider = provider; });
}

bool domain_set(arena& a, lum::web::request& r, int, char const** argv) {
    // Filtered into a local before the mutex is taken; the lambda then only assigns it.
    std::string const host = filtered(argv[value_arg], dyndns_domain_limit, filter_name);
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.host = host; });
}

bool user_set(arena& a, lum::web::request& r, int, char const** argv) {
    std::string const user = filtered(argv[value_arg], dyndns_user_limit, filter_text);
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.user = user; });
}

// The record's last value, so ';' may stay; an empty text keeps the
// stored password.
bool password_set(arena& a, lum::web::request& r, int, char const** argv) {
    // The check is made on the text as it came, the test for empty on the filtered text. An empty
    // one answers 0, just as a stored one does, so the page cannot tell the two apart.
    if (!valid_record_value(argv[value_arg], record_key::last))
        return answer(r, services_refused_value);
    std::string const password = filtered(argv[value_arg], dyndns_password_limit, filter_none);
    if (password.empty())
        return answer(r, 0);
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.password = password; });
}

bool dyndns_restart_set(arena& a, lum::web::request& r, int, char const**) {
    return changed(a.lan_services, r, [&] { a.lan_services.dyndns.restart_request = true; });
}

item_row<arena> const dyndns_set_items[] = {
    {"enabled", with_value, dyndns_enabled_set},
    {"service", with_value, provider_set},
    {"domain", with_value, domain_set},
    {"user", with_value, user_set},
    {"passwd", with_value, password_set},
    {"restart", group_and_item, dyndns_restart_set},
};

// ---------------------------------------------------------------- the services

using service_items = bool (*)(arena& a, lum::web::request& r, int argc, char const** argv);

// One row of the services' table. Both functions get the list with the service's name at argv[0].
struct lan_service {
    char const* name;
    service_items get;
    service_items set;
};

// This wrapper and the five after it bind a service to its table, the name given with it and its
// number for an unknown item, so that all fit the one function type that lan_service holds.
bool dhcpd_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services dhcpd", dhcpd_get_items, a, dhcpd_unknown_item);
}
bool dhcpd_set(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services dhcpd", dhcpd_set_items, a, dhcpd_unknown_item);
}
// Zebra is the one service here whose unknown item has different numbers for get and set.
bool zebra_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services zebra", zebra_get_items, a, zebra_unknown_get_item);
}
bool zebra_set(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services zebra", zebra_set_items, a, zebra_unknown_set_item);
}
bool dyndns_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services dyndns", dyndns_get_items, a, dyndns_unknown_item);
}
bool dyndns_set(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services dyndns", dyndns_set_items, a, dyndns_unknown_item);
}

// "vrrpd" has its handlers in vrrp_page.h; they are called with the same shortened list as the
// others.
lan_service const lan_services[] = {
    {"dhcpd", dhcpd_get, dhcpd_set},
    {"zebra", zebra_get, zebra_set},
    {"dyndns", dyndns_get, dyndns_set},
    {"vrrpd", vrrpd_get_handler, vrrpd_set_handler},
};

// Null when no name matches; both handlers turn that into services_unknown_service.
lan_service const* find_service(char const* name) {
    for (auto const& s : lan_services)
        if (is(s.name, name))
            return &s;
    return nullptr;
}

}  // namespace

// The service's items get the list from the service name on.
bool services_get_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "services", group_and_item))
        return true;
    lan_service const* s = find_service(argv[1]);
    // Drops the leading word: services, dhcpd, enabled with argc 3 becomes dhcpd, enabled with
    // argc 2, which is what the item's row asks for. A list with the service alone passes the
    // check above and arrives with argc 1.
    return s ? s->get(a, r, argc - 1, argv + 1) : answer(r, services_unknown_service);
}

bool services_set_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    if (!check_argc_min(r, argc, argv, "services", group_and_item))
        return true;
    lan_service const* s = find_service(argv[1]);
    // The same step as in the get: services, dhcpd, enabled, 1 arrives with argc 3 and the value
    // at argv[2].
    return s ? s->set(a, r, argc - 1, argv + 1) : answer(r, services_unknown_service);
}

}  // namespace qv::zel::web
