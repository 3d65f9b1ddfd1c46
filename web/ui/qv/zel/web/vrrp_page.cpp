/*
 * Reads and changes the VRRP service and its connection tester for the web pages. The two entry
 * points at the end pass the argument list to a table, whose rows give an item's name, the
 * argument count it needs and its handler. Handlers reach the same Vrrpd through the arena, and
 * the tester through that Vrrpd. "configure" makes its refusing checks before it changes anything,
 * then sets the service and after it the tester's first poller. A one-off test spans several
 * requests: one starts it, later ones name it by number to read its status or cancel it.
 */
#include "qv/zel/web/vrrp_page.h"

#include <cstring>
#include <iostream>
#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/services/manager.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/services_page.h"

namespace qv::zel::web {

namespace {

namespace ct = ConnectionTester;
using services::Vrrpd;

// Positions in the service's list: argv[0] "vrrpd", argv[1] the item.
constexpr int sub_item_arg = group_and_item;
// The count of the two leading words is also the index of the first word after them. In "vrrpd
// keepalives poller stats tx-data", sub_item_arg is 2 ("poller"), detail_arg 3 ("stats") and
// statistic_arg 4 ("tx-data").
constexpr int detail_arg = group_and_item + 1;
constexpr int statistic_arg = group_and_item + 2;
constexpr int value_arg = group_and_item;

// "poll-test": its two forms.
constexpr int poll_test_status_args = group_and_item + 2;   // test number and "status"
constexpr int poll_test_set_args = group_and_item + 1;      // at least "new" or a number
constexpr int poll_test_new_args = group_and_item + 4;      // "new", protocol, address, count
constexpr int poll_test_cancel_args = group_and_item + 2;   // number and "cancel"
// Consecutive positions after "new". The last is poll_test_new_args - 1, so the exact count check
// covers all three.
enum new_test_arg : int { new_protocol_arg = group_and_item + 1, new_target_arg, new_timeout_arg };

// The watched interface's ids that mean none.
constexpr int no_interface_id = 0;
// "configure" takes this id and 0 alike as no interface; reading the key back answers 0 for both.
constexpr int none_interface_id = 50;
constexpr int first_poller = 0;

Vrrpd& vrrp(arena& a) { return a.lan_services.vrrpd; }

// ---------------------------------------------------------------- get

bool enabled_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, vrrp(a).enabled());
}

bool debug_get(arena& a, lum::web::request& r, int, char const**) {
    return flag_answer(r, vrrp(a).debug());
}

bool service_state_get(arena& a, lum::web::request& r, int, char const**) {
    return answer(r, vrrp(a).Status());
}

// Serves three rows of the table and tells them apart by the item name. The interval is the
// fallback, so a further row routed here needs its own test.
bool number_get(arena& a, lum::web::request& r, int, char const** argv) {
    Vrrpd const& v = vrrp(a);
    if (is(argv[1], "id"))
        return answer(r, v.id());
    return answer(r, is(argv[1], "prio") ? v.priority() : v.interval());
}

bool virtual_ip_get(arena& a, lum::web::request& r, int, char const**) {
    return text_answer(r, vrrp(a).address().get_address_str());
}

// An unknown sub-item and a watched name that no longer resolves give the same answer,
// vrrpd_no_interface.
bool monitored_get(arena& a, lum::web::request& r, int, char const** argv) {
    Vrrpd& v = vrrp(a);
    char const* what = argv[sub_item_arg];
    if (is(what, "name"))
        return text_answer(r, v.watched());
    if (is(what, "status"))
        return answer(r, v.MonitoredInterfaceServiceStatus());
    if (!is(what, "key"))
        return answer(r, vrrpd_no_interface);
    // Nothing watched is a normal state and answers 0, which keeps it apart from a failed lookup
    // below.
    if (v.watched().empty())
        return answer(r, no_interface_id);
    // The service keeps the interface's name, not its id, so the id is looked up anew at each
    // request.
    interface::data* e = a.interface_registry.find_and_update_interface(v.watched().c_str(), false);
    return answer(r, e ? e->id : vrrpd_no_interface);
}

// The table guarantees only the word "poller", so each deeper word is counted before it is read. A
// missing poller is answered first, whatever follows in the list.
bool poller_get(ct::ConnectionTester& t, lum::web::request& r, int argc, char const** argv) {
    ct::PollerIf* p = t.GetPoller(first_poller);
    if (!p)
        return answer(r, keepalives_no_poller);
    if (!check_argc_min(r, argc, argv, "services vrrpd keepalives poller", detail_arg + 1))
        return true;
    char const* what = argv[detail_arg];
    if (is(what, "protocol"))
        return answer(r, p->GetProtocol());
    if (is(what, "address"))
        return text_answer(r, p->RemoteAddress());
    if (is(what, "identity"))
        return text_answer(r, p->Identity());
    if (!is(what, "stats"))
        return answer(r, keepalives_unknown_item);
    if (!check_argc_min(r, argc, argv, "services vrrpd keepalives poller stats", statistic_arg + 1))
        return true;
    char const* statistic = argv[statistic_arg];
    ct::PollerStatisticType type;
    if (is(statistic, "tx-data"))
        type = ct::probes_sent;
    else if (is(statistic, "rx-data"))
        type = ct::replies_received;
    else if (is(statistic, "error"))
        type = ct::poll_errors;
    else
        return answer(r, keepalives_unknown_item);
    // Each path that gets here has set the type; an unknown statistic has already returned.
    return text_answer(r, p->Stats().ReportStr(type, true));
}

bool keepalives_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    ct::ConnectionTester& t = vrrp(a).tester();
    char const* what = argv[sub_item_arg];
    if (is(what, "operating-mode"))
        return answer(r, t.operation());
    if (is(what, "poll-period"))
        return answer(r, static_cast<unsigned long>(t.poll_period()));
    if (is(what, "retry"))
        return answer(r, static_cast<unsigned long>(t.retry_period()));
    if (is(what, "max-fail-count"))
        return answer(r, static_cast<unsigned long>(t.failure_count()));
    if (is(what, "status"))
        return answer(r, t.ConnectionStatus());
    // A probe out and not answered yet: a regular poll's, or the
    // establishment phase's.
    if (is(what, "data-outstanding"))
        return flag_answer(r, t.retrying() || t.establishing());
    if (is(what, "poller"))
        return poller_get(t, r, argc, argv);
    if (!is(what, "stats"))
        return answer(r, keepalives_unknown_item);
    if (!check_argc_min(r, argc, argv, "services vrrpd keepalives stats", detail_arg + 1))
        return true;
    if (!is(argv[detail_arg], "poll-timeout"))
        return answer(r, keepalives_unknown_item);
    return text_answer(r, t.Stats().ReportStr(ct::timeouts, true));
}

// Both forms have the same length, but the number changes place: second in "status-enum-str 3",
// which only turns a status number into text, and first in "7 status", which asks the tester about
// test 7.
bool poll_test_get(arena& a, lum::web::request& r, int argc, char const** argv) {
    char const* first = argv[sub_item_arg];
    char const* second = argv[detail_arg];
    if (is(first, "status-enum-str"))
        return text_answer(r, ct::TestStatusStr(static_cast<ct::TestStatus>(page_int(second))));
    if (!is(second, "status"))
        return print_unknown_argv_argc(r, argc, argv, "services vrrpd poll-test");
    return answer(r, vrrp(a).tester().StatusTest(page_int(first)));
}

// A count is a minimum unless the row says exactly. Rows with sub_item_arg + 1 let their handler
// read argv[sub_item_arg] unchecked.
item_row<arena> const vrrpd_get_items[] = {
    {"enabled", group_and_item, enabled_get},
    {"debug", group_and_item, debug_get},
    {"service-state", group_and_item, service_state_get},
    {"id", group_and_item, number_get},
    {"prio", group_and_item, number_get},
    {"interval", group_and_item, number_get},
    {"virtual-ip", group_and_item, virtual_ip_get},
    {"monitored-interface", sub_item_arg + 1, monitored_get},
    {"keepalives", sub_item_arg + 1, keepalives_get},
    {"poll-test", poll_test_status_args, poll_test_get, item_count::exactly},
};

// ---------------------------------------------------------------- set

bool debug_set(arena& a, lum::web::request& r, int, char const** argv) {
    vrrp(a).set_debug(page_flag(argv[value_arg]));
    return answer(r, 0);
}

// The values of "configure", in order.
enum configure_arg : int {
    enabled_arg = value_arg,
    id_arg,
    priority_arg,
    interval_arg,
    address_arg,
    watched_arg,
    operation_arg,
    poll_arg,
    retry_arg,
    failures_arg,
    protocol_arg,
    target_arg,
};
// Ties the positions to the count in the header. With value_arg 2 the row demands 14 arguments, so
// target_arg, 13, is the last valid index. A value added to only one of the two stops the build.
static_assert(target_arg - enabled_arg + 1 == configure_values);

// The target and the watched interface can refuse the request, so both are checked before the
// first change; a refusal leaves the service and the tester as they were.
bool configure_set(arena& a, lum::web::request& r, int, char const** argv) {
    char const* target = argv[target_arg];
    // It goes into the poller's record as it is.
    if (!valid_record_value(target, record_key::inner) ||
        std::strlen(target) > poller_target_limit)
        return answer(r, services_refused_value);
    int const watched_id = page_int(argv[watched_arg]);
    std::string watched;
    if (watched_id != no_interface_id && watched_id != none_interface_id) {
        interface::data* e = a.interface_registry.find_interface(watched_id);
        if (!e)
            return answer(r, vrrpd_no_interface);
        watched = e->display_name;
    }
    ct::Operation operation = ct::Disabled;
    ct::Protocol protocol = ct::disabled;
    // Both conversions run before either result is tested; joined in one condition, a bad
    // operation would skip converting the protocol. An unknown number is logged and does not end
    // the request.
    bool const operation_known = ct::ConvertOperation(page_int(argv[operation_arg]), operation);
    bool const protocol_known = ct::ConvertProtocol(page_int(argv[protocol_arg]), protocol);
    if (!operation_known || !protocol_known)
        std::cout << "WEB: invalid VRRP parameter(s) specified" << std::endl;
    Vrrpd& v = vrrp(a);
    ct::ConnectionTester& t = v.tester();
    // Without polling the stored periods stay.
    bool const polled = operation != ct::Disabled;
    // Configure takes all settings at once, so with the operation disabled the tester's current
    // periods and failure count are passed back in, and the page's three values are ignored.
    unsigned const poll = polled ? page_number(argv[poll_arg]) : t.poll_period();
    unsigned const retry = polled ? page_number(argv[retry_arg]) : t.retry_period();
    int const failures =
        polled ? page_int(argv[failures_arg]) : static_cast<int>(t.failure_count());
    v.Configure(page_flag(argv[enabled_arg]), page_int(argv[id_arg]), page_int(argv[priority_arg]),
                page_int(argv[interval_arg]), lum::tcpip::address(argv[address_arg]), watched,
                operation, poll, retry, failures);
    // Runs for a disabled operation too, so the protocol and target are handed over even while
    // polling is off.
    t.SetPoller(first_poller, protocol, target);
    return answer(r, 0);
}

// The table guarantees just one word after the item, so each form checks its own exact length
// before reading on: 6 arguments for "new", 4 for "cancel".
bool poll_test_set(arena& a, lum::web::request& r, int argc, char const** argv) {
    ct::ConnectionTester& t = vrrp(a).tester();
    char const* first = argv[sub_item_arg];
    if (is(first, "new")) {
        if (!check_argc_equal(r, argc, argv, "services vrrpd poll-test new", poll_test_new_args))
            return true;
        // The protocol as given: a poller of another number is a disabled
        // one, whose test reads as failed.
        auto const protocol = static_cast<ct::Protocol>(page_int(argv[new_protocol_arg]));
        return answer(r, t.StartTest(protocol, argv[new_target_arg],
                                     page_number(argv[new_timeout_arg])));
    }
    if (!check_argc_equal(r, argc, argv, "services vrrpd poll-test", poll_test_cancel_args))
        return true;
    if (!is(argv[detail_arg], "cancel"))
        return print_unknown_argv_argc(r, argc, argv, "services vrrpd poll-test");
    // The answer is 0 whatever number was given; the page is not told whether such a test was
    // running.
    t.CancelTest(page_int(first));
    return answer(r, 0);
}

item_row<arena> const vrrpd_set_items[] = {
    {"debug", value_arg + 1, debug_set},
    {"configure", value_arg + configure_values, configure_set, item_count::exactly},
    {"poll-test", poll_test_set_args, poll_test_set},
};

}  // namespace

// Reading and setting differ only in their table, so an item may exist for one alone: "configure"
// can be set but not read, while "debug" and "poll-test" are in both.
bool vrrpd_get_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services vrrpd", vrrpd_get_items, a, vrrpd_unknown_item);
}

bool vrrpd_set_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "services vrrpd", vrrpd_set_items, a, vrrpd_unknown_item);
}

}  // namespace qv::zel::web
