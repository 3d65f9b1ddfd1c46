// The routing pages' calls zelGet/zelSet("route", ...), made directly with
// a request of the web server's own (a record, its variables and a script
// engine, as a page has them): one table of calls per list, each call's
// answer, with the state after it read back by the calls that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network/support.h"
#include "qv/zel/router/manager.h"
#include "qv/zel/router/web_handlers.h"
#include "support/page_call.h"

using namespace qv::zel::router;
using namespace lum::test::network;
using lum::tcpip::address;
namespace ifc = qv::zel::interface;

namespace {

// Handed to with_service by run and by the two tests that open a service themselves, so the
// interface ids in the tables (5, 9, 50) are read against the same board everywhere.
constexpr char const* wan_board = "/etc/sim/boards/tavic-rev1-wan";

// One page's request, calling the routing group's handlers.
class page {
public:
    // The rights go to the request once and hold for the page's life: "rwx" may add entries, while
    // "r-x" gets "Access denied" from the same call.
    explicit page(char const* rights) : request_(rights) {}

    // zelGet (get) or zelSet of the arguments after "route".
    std::string call(bool get, std::vector<char const*> args, qv::zel::arena& a) {
        // The group name goes in front because the handlers expect it as the first argument:
        // {"static", "size"} is passed on as route, static, size. args is taken by value, so the
        // row it came from keeps its own list and can still be reported.
        args.insert(args.begin(), "route");
        // Starts false and is handed over by pointer, so a call that never reports back fails the
        // expectation below.
        bool done = false;
        std::string answer = request_.call(
            [&](lum::web::request& r, int argc, char const** argv) {
                // The return value is only tested for non-zero. Error codes such as -122 don't
                // travel this way; the tables find them as text in the answer.
                return (get ? WebGetHandler(r, argc, argv, a) : WebSetHandler(r, argc, argv, a)) != 0;
            },
            args, &done);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and can't be used
        // in a function that returns a string.
        EXPECT_TRUE(done);
        return answer;
    }

private:
    // One request serves the page's calls in turn, so a table runs as one login.
    lum::test::page_call request_;
};

// Together with set, names the bool in step and page::call, so that a row reads like the zelGet or
// zelSet it makes.
constexpr bool get = true;
constexpr bool set = false;

// One row of a table. line comes from __LINE__, because a failure is raised inside run's loop and
// would otherwise not tell the rows apart. args and answer hold bare pointers, so their text must
// outlive run; the tables use string literals. answer is compared with a std::string, so by
// content and not by pointer.
struct step {
    int line;
    bool get;
    std::vector<char const*> args;
    char const* answer;
};

// Plays the rows in order on one service and one page, so each row sees what the rows before it
// left behind. A mismatch doesn't stop the loop: after one failed set, later reads may fail as a
// consequence, and the first reported line is the one to look at.
void run(std::vector<step> const& steps, char const* rights = "rwx") {
    with_service({wan_board}, [&](qv::zel::service& s) {
        // Loaded before the first call. Rows that read before anything is set, such as default 0
        // enable giving 1, check the values that hold at this point.
        s.read_config();
        page p(rights);
        for (auto const& t : steps)
            EXPECT_EQ(p.call(t.get, t.args, s.get_arena()), t.answer) << "step at line " << t.line;
    });
}

}  // namespace

TEST(RouteWeb, DefaultRoutes) {
    run({
        {__LINE__, get, {"default", "1", "nexthop"}, ""},
        {__LINE__, get, {"default", "1", "enable"}, "0"},
        {__LINE__, get, {"default", "1", "iface"}, "0"},
        {__LINE__, get, {"default", "0", "enable"}, "1"},
        {__LINE__, get, {"default", "2", "enable"}, "-100"},
        {__LINE__, get, {"default", "0", "metric"}, "-100"},
        {__LINE__, get, {"default", "0"}, "-122"},
        {__LINE__, set, {"default", "0", "1", "50", "10.0.0.1"}, "0"},
        {__LINE__, get, {"default", "0", "iface"}, "50"},
        {__LINE__, get, {"default", "0", "nexthop"}, "10.0.0.1"},
        {__LINE__, set, {"default", "1", "7", "5", "0.0.0.0"}, "0"},
        {__LINE__, get, {"default", "1", "enable"}, "1"},
        {__LINE__, get, {"default", "1", "nexthop"}, ""},
        {__LINE__, set, {"default", "3", "1", "5", "0.0.0.0"}, "-100"},
        {__LINE__, set, {"default", "0", "1", "5"}, "-122"},
        {__LINE__, get, {"nolist", "size"}, "-100"},
        {__LINE__, set, {"nolist", "size", "0"}, "-11"},
        {__LINE__, get, {"static"}, "-122"},
        {__LINE__, set, {"static", "delete"}, "-122"},
    });
}

TEST(RouteWeb, StaticRoutes) {
    // The codes here: -10 for an index outside the list, -11 for a keyword this list doesn't have
    // (match is one, being for the policy and QoS lists), -122 for missing arguments. A metric of
    // -5 is accepted with 0 but stored as 0.
    run({
        {__LINE__, get, {"static", "size"}, "0"},
        {__LINE__, get, {"static", "add"}, "0"},
        {__LINE__, get, {"static", "size"}, "1"},
        {__LINE__, get, {"static", "add"}, "0"},   // the first is not valid yet
        {__LINE__, get, {"static", "size"}, "1"},
        {__LINE__, get, {"static", "valid-count"}, "0"},
        {__LINE__, set, {"static", "target", "0", "10.1.2.3"}, "0"},
        {__LINE__, set, {"static", "netmask", "0", "255.255.0.0"}, "0"},
        {__LINE__, set, {"static", "iface", "0", "50"}, "0"},
        {__LINE__, set, {"static", "validate", "0"}, "3"},
        {__LINE__, get, {"static", "valid", "0"}, "0"},
        {__LINE__, set, {"static", "gateway", "0", "10.0.0.2"}, "0"},
        {__LINE__, set, {"static", "validate", "0"}, "0"},
        {__LINE__, get, {"static", "valid", "0"}, "1"},
        {__LINE__, get, {"static", "valid-count"}, "1"},
        {__LINE__, get, {"static", "target", "0"}, "10.1.0.0"},
        {__LINE__, get, {"static", "netmask", "0"}, "255.255.0.0"},
        {__LINE__, get, {"static", "gateway", "0"}, "10.0.0.2"},
        {__LINE__, get, {"static", "gateway-edit", "0"}, "10.0.0.2"},
        {__LINE__, set, {"static", "metric", "0", "-5"}, "0"},
        {__LINE__, get, {"static", "metric", "0"}, "0"},
        {__LINE__, set, {"static", "metric", "0", "12"}, "0"},
        {__LINE__, get, {"static", "metric", "0"}, "12"},
        {__LINE__, set, {"static", "iface", "0", "5"}, "0"},
        {__LINE__, get, {"static", "iface", "0"}, "5"},
        {__LINE__, get, {"static", "gateway", "0"}, "Auto (WAN)"},
        {__LINE__, get, {"static", "gateway-edit", "0"}, ""},
        {__LINE__, set, {"static", "iface", "0", "9"}, "0"},
        {__LINE__, get, {"static", "gateway", "0"}, "UNK"},
        {__LINE__, set, {"static", "enabled", "0", "0"}, "0"},
        {__LINE__, get, {"static", "enabled", "0"}, "0"},
        {__LINE__, set, {"static", "enabled", "0"}, "-122"},
        {__LINE__, set, {"static", "rollback", "0"}, "0"},   // never saved: nothing to go back to
        {__LINE__, get, {"static", "metric", "0"}, "12"},
        {__LINE__, set, {"static", "delete", "7"}, "-10"},
        {__LINE__, get, {"static", "valid", "7"}, "-10"},
        {__LINE__, get, {"static", "target"}, "-122"},
        {__LINE__, get, {"static", "nokeyword", "0"}, "-11"},
        {__LINE__, set, {"static", "nokeyword", "0", "1"}, "-11"},
        {__LINE__, set, {"static", "match", "0", "proto", "6", "1"}, "-11"},
        {__LINE__, set, {"static", "move"}, "-122"},
    });
}

// Three valid entries; the first moved to the end, then with the second
// deleted the same move drops it first.
TEST(RouteWeb, MovingStaticRoutes) {
    // Built in two parts: five rows for each of three entries, then the moves, which rely on those
    // entries standing at 0, 1 and 2.
    std::vector<step> steps;
    char const* const targets[] = {"10.1.0.0", "10.2.0.0", "10.3.0.0"};
    char const* const at[] = {"0", "1", "2"};
    // Each entry is validated before the next add. Without that, add would answer the index of the
    // entry that is not valid yet, as in StaticRoutes, and the expected indexes 1 and 2 would not
    // come.
    for (int i = 0; i < 3; ++i) {
        // __LINE__ is the same in the three passes, so a failure here names the row but not the
        // entry; the compared values tell which one it was.
        steps.push_back({__LINE__, get, {"static", "add"}, at[i]});
        steps.push_back({__LINE__, set, {"static", "target", at[i], targets[i]}, "0"});
        steps.push_back({__LINE__, set, {"static", "netmask", at[i], "255.255.0.0"}, "0"});
        // Interface 5 needs no gateway, so validate below answers 0 without one being set.
        steps.push_back({__LINE__, set, {"static", "iface", at[i], "5"}, "0"});
        steps.push_back({__LINE__, set, {"static", "validate", at[i]}, "0"});
    }
    // The order by target: 10.1, 10.2, 10.3 becomes 10.2, 10.3, 10.1 after the first move.
    // Deleting index 1 only marks 10.3, so the size stays 3. The second move drops it, leaving
    // 10.2, 10.1, and then puts 10.2 last: 10.1, 10.2. A move from index 5, past the end, still
    // answers 0.
    std::vector<step> const rest = {
        {__LINE__, set, {"static", "move", "0", "-1"}, "0"},
        {__LINE__, get, {"static", "target", "0"}, "10.2.0.0"},
        {__LINE__, get, {"static", "target", "2"}, "10.1.0.0"},
        {__LINE__, set, {"static", "delete", "1"}, "0"},
        {__LINE__, get, {"static", "size"}, "3"},
        {__LINE__, set, {"static", "move", "0", "-1"}, "0"},
        {__LINE__, get, {"static", "size"}, "2"},
        {__LINE__, get, {"static", "target", "0"}, "10.1.0.0"},
        {__LINE__, get, {"static", "target", "1"}, "10.2.0.0"},
        {__LINE__, set, {"static", "move", "5", "0"}, "0"},
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    run(steps);
}

TEST(RouteWeb, PolicyRoutes) {
    run({
        {__LINE__, get, {"policy", "add"}, "0"},
        {__LINE__, set, {"policy", "chain", "0", "2"}, "0"},
        {__LINE__, get, {"policy", "chain", "0"}, "2"},
        {__LINE__, set, {"policy", "validate", "0"}, "6"},   // a new entry has no next hop
        {__LINE__, set, {"policy", "iface", "0", "5"}, "0"},
        {__LINE__, set, {"policy", "validate", "0"}, "7"},
        {__LINE__, set, {"policy", "match", "0", "proto", "6", "1"}, "0"},
        {__LINE__, set, {"policy", "match", "0", "dest-port", "7000:7010", "1"}, "0"},
        {__LINE__, set, {"policy", "match", "0", "dest-port", "7000"}, "-25"},
        {__LINE__, set, {"policy", "match", "0", "nocriterion", "1", "1"}, "-10"},
        {__LINE__, set, {"policy", "match", "0", "src-mac", "00:11:22:33:44:55;x", "1"}, "-10"},
        {__LINE__, set, {"policy", "match", "0", "src-addr", "10.10.10.77/24", "0"}, "0"},
        {__LINE__, get, {"policy", "match", "0", "dest-port"}, "7000-7010"},
        {__LINE__, get, {"policy", "match", "0", "dest-port-edit"}, "7000-7010"},
        {__LINE__, get, {"policy", "match", "0", "proto"}, "6"},
        {__LINE__, get, {"policy", "match", "0", "proto-m"}, "1"},
        {__LINE__, get, {"policy", "match", "0", "src-addr"}, "Any"},   // off, value kept
        {__LINE__, get, {"policy", "match", "0", "src-addr-edit"}, ""},
        {__LINE__, get, {"policy", "match", "0", "src-addr-m"}, "0"},
        {__LINE__, set, {"policy", "match", "0", "src-addr", "10.10.10.77/24", "1"}, "0"},
        {__LINE__, get, {"policy", "match", "0", "src-addr"}, "10.10.10.0/24"},
        {__LINE__, get, {"policy", "match", "0", "inc-iface"}, "-1"},
        {__LINE__, get, {"policy", "match", "0", "nocriterion"}, "-100"},
        {__LINE__, get, {"policy", "match", "0"}, "-100"},
        {__LINE__, set, {"policy", "iface", "0", "50"}, "0"},
        {__LINE__, set, {"policy", "validate", "0"}, "6"},
        {__LINE__, set, {"policy", "gateway", "0", "192.0.2.9"}, "0"},
        {__LINE__, set, {"policy", "validate", "0"}, "0"},
        {__LINE__, get, {"policy", "gateway", "0"}, "192.0.2.9"},
        {__LINE__, set, {"policy", "iface", "0", "5"}, "0"},
        {__LINE__, get, {"policy", "gateway", "0"}, "Auto (WAN)"},
        {__LINE__, get, {"policy", "iface", "0"}, "5"},
        {__LINE__, get, {"policy", "nokeyword", "0"}, "-100"},
        {__LINE__, set, {"policy", "nokeyword", "0", "1"}, "-11"},
        {__LINE__, get, {"policy", "valid-count"}, "1"},
    });
}

// An entry matching only on out-iface is refused with 5; adding proto makes it valid. enable and
// rate are addressed by interface id and not by entry index, which is why 5 works with two entries
// in the list. Reading id 9 answers -100, while setting its rate answers 0.
TEST(RouteWeb, QosRoutesAndLinks) {
    run({
        {__LINE__, get, {"qos", "add"}, "0"},
        {__LINE__, set, {"qos", "queue", "0", "2"}, "0"},
        {__LINE__, get, {"qos", "queue", "0"}, "2"},
        {__LINE__, set, {"qos", "match", "0", "out-iface", "5", "1"}, "0"},
        {__LINE__, set, {"qos", "validate", "0"}, "5"},
        {__LINE__, set, {"qos", "match", "0", "proto", "17", "1"}, "0"},
        {__LINE__, set, {"qos", "validate", "0"}, "0"},
        {__LINE__, get, {"qos", "add"}, "1"},
        {__LINE__, set, {"qos", "match", "1", "proto", "6", "1"}, "0"},
        {__LINE__, set, {"qos", "validate", "1"}, "0"},
        {__LINE__, set, {"qos", "delete", "1"}, "0"},
        {__LINE__, get, {"qos", "valid-count"}, "2"},
        {__LINE__, get, {"qos", "size"}, "2"},
        {__LINE__, get, {"qos", "enable", "5"}, "0"},
        {__LINE__, set, {"qos", "enable", "5", "1"}, "0"},
        {__LINE__, get, {"qos", "enable", "5"}, "1"},
        {__LINE__, set, {"qos", "rate", "5", "2048"}, "0"},
        {__LINE__, get, {"qos", "rate", "5"}, "2048"},
        {__LINE__, get, {"qos", "enable", "9"}, "-100"},
        {__LINE__, set, {"qos", "rate", "9", "10"}, "0"},
        {__LINE__, get, {"qos", "rate"}, "-122"},
        {__LINE__, set, {"qos", "rate", "5"}, "-122"},
        {__LINE__, get, {"qos", "nokeyword", "0"}, "-100"},
        {__LINE__, set, {"qos", "chain", "0", "2"}, "-11"},
    });
}

// "add" changes the list: a login without the write right is refused, and
// a full list answers that there is no entry for it.
TEST(RouteWeb, AddNeedsTheWriteRightAndRoom) {
    // size is still readable with these rights, and its 0 shows that the refused add left no entry
    // behind.
    run({{__LINE__, get, {"static", "add"}, "Access denied"},
         {__LINE__, get, {"policy", "add"}, "Access denied"},
         {__LINE__, get, {"static", "size"}, "0"}},
        "r-x");
    // A second service, because run keeps its own to itself and this part needs the arena to fill
    // the list directly.
    with_service({wan_board}, [](qv::zel::service& s) {
        s.read_config();
        auto& list = s.get_arena().router.get_data().static_routes;
        // Filled through the list and not the page. The literal 150 expected at the end is this
        // limit, so the two must change together.
        for (int i = 0; i < qv::zel::config_vector<static_route>::max_records; ++i) {
            // Released at the end of each pass, so this thread holds no list lock when the page
            // calls follow.
            lum::os::mutex_guard g(list.mutex());
            static_route& r = *list[list.add()];
            r.target = address("10.9.0.0");
            r.netmask = address("255.255.0.0");
            r.interface = ifc::WAN_PORT;
            // Needed for more than the check: add gives a new slot only when the last entry is
            // valid, so the list would not fill up without it.
            ASSERT_EQ(r.validate(), 0);
        }
        page p("rwx");
        // The full list answers -10 in place of an index, and the size after it must be unchanged.
        EXPECT_EQ(p.call(get, {"static", "add"}, s.get_arena()), "-10");
        EXPECT_EQ(p.call(get, {"static", "size"}, s.get_arena()), "150");
    });
}

// The web thread changes the routes while the monitor applies them: every
// change is made under the locks the run takes, so the run sees whole
// entries and the last change holds.
TEST(RouteWeb, ChangesWhileTheRoutesAreApplied) {
    // The test's own thread plays the monitor by calling execute_routes, while a second thread
    // makes the page calls.
    with_service({wan_board}, [](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // Atomic because this thread writes it while the web thread reads it in its loop
        // condition.
        std::atomic<bool> stop{false};
        std::thread web([&] {
            // Created inside the thread, so the request is used by that thread alone and only the
            // arena is shared.
            page p("rwx");
            EXPECT_EQ(p.call(get, {"static", "add"}, a), "0");
            for (int i = 0; !stop; ++i) {
                std::string const n = std::to_string(i % 200);
                std::string const target = "10." + n + ".0.0";
                // The answers inside the loop are left unchecked; the calls are there to collide
                // with the runs. target and n are named strings so that their c_str() pointers
                // live through the calls.
                p.call(set, {"static", "target", "0", target.c_str()}, a);
                p.call(set, {"static", "netmask", "0", "255.255.0.0"}, a);
                p.call(set, {"static", "iface", "0", "50"}, a);
                p.call(set, {"static", "gateway", "0", "10.10.10.1"}, a);
                p.call(set, {"static", "metric", "0", n.c_str()}, a);
                p.call(set, {"static", "validate", "0"}, a);
                p.call(set, {"default", "0", "1", "50", (i % 2) ? "10.10.10.1" : "10.10.10.2"}, a);
            }
            // Made after the loop has seen stop, so nothing from this thread overwrites it.
            EXPECT_EQ(p.call(set, {"static", "target", "0", "10.77.0.0"}, a), "0");
            EXPECT_EQ(p.call(set, {"static", "validate", "0"}, a), "0");
        });
        for (int run = 0; run < 10; ++run)
            a.router.execute_routes();
        // The order matters: join returns only after the final target is set and validated, so the
        // run below can't miss it.
        stop = true;
        web.join();
        a.router.execute_routes();
        // Taken after the last run and held while installed() is read, since that list belongs to
        // the router.
        lum::os::mutex_guard g(a.router.mutex());
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(a.router.installed().empty());
        EXPECT_EQ(a.router.installed().back().target, address("10.77.0.0"));
    });
}
