// The "ipsec" items of zelGet and zelSet on a page of the test's own:
// the answer codes of every item, field and index (and that a refused
// call changes nothing), what the set items store as read back, and the
// checks of the page steps.  Over HTTP with curl: ipsec_boot_test.py.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ipsec_support.h"
#include "qv/zel/ipsec/web_handlers.h"
#include "qv/zel/service.h"
#include "support/page_call.h"

namespace {

using namespace lum::test;
using namespace lum::test::ipsec;
namespace ip = qv::zel::ipsec;
using args = std::vector<char const*>;
using web_page = lum::test::page_call;

// The handler's answer to "ipsec" and the arguments; it always returns true.
std::string answer(decltype(&ip::WebGetHandler) handler, web_page& p, args a, qv::zel::arena& ar) {
    // The list arrives by value, so putting "ipsec" in front changes this copy and not the
    // caller's row: {"group", "0", "label"} reaches the handler as ipsec, group, 0, label, and the
    // items start at argv[1].
    a.insert(a.begin(), "ipsec");
    bool done = false;
    // The lambda binds the arena as the handler's fourth argument, since page_call hands over just
    // the request and the argument list. The handler's return value comes back through done, its
    // written text as the result.
    std::string const text = p.call(
        [&](lum::web::request& r, int argc, char const** argv) { return handler(r, argc, argv, ar); },
        std::move(a), &done);
    // EXPECT and not ASSERT: a fatal gtest check returns without a value, so it does not compile
    // in a function that returns a string.
    EXPECT_TRUE(done);
    return text;
}
// Reads and writes share answer(), which works as long as both handlers keep the same signature:
// its parameter type is taken from WebGetHandler.
std::string get(web_page& p, args a, qv::zel::arena& ar) {
    return answer(ip::WebGetHandler, p, std::move(a), ar);
}
std::string set(web_page& p, args a, qv::zel::arena& ar) {
    return answer(ip::WebSetHandler, p, std::move(a), ar);
}

// Every value the get items show, for telling whether a call changed any.
std::string snapshot(web_page& p, qv::zel::arena& ar) {
    // The names in these tables must be items the get handler knows. A misspelt one would answer
    // its error code before and after a call alike, and the comparison would pass without looking
    // at the setting. psk and xauth-pass are left out because their get items answer with nothing
    // even after a set, as the store rows below show.
    static char const* const top[] = {"enabled", "nat-t", "nat-ka", "mtu", "number-valid", "enabled-count",
                                      "next-free"};
    static char const* const group[] = {"label", "valid-count", "redundancy-model",
                                        "primary-exclusive-timeout-seconds",
                                        "secondary-hold-timeout-minutes", "reconnect-timeout-seconds",
                                        "enabled"};
    static char const* const tunnel[] = {
        "label", "local-id", "remote-id", "xauth-user", "cert", "ike-encrypt", "ike-hash", "ike-group",
        "esp-encrypt", "esp-hash", "pfs-group", "valid", "enabled", "mode", "local-protocol",
        "local-port", "remote-protocol", "remote-port", "startup", "p1-auth-mode", "p2-auth-mode",
        "rekey-margin", "rekey-fuzz", "ike-lt", "key-lt", "dpd-delay", "dpd-timeout", "aggr-mode",
        "init-rekey", "dpd-enabled", "clear-route", "pfs", "common-cert"};
    // Asked one level deeper than the tunnel fields, behind "physical-layer".
    static char const* const physical[] = {"nexthop-addr", "remote-host", "local-iface"};
    // For maps the field comes before the index: tunnel, group, tunnel number, "map", field, map
    // index.
    static char const* const map[] = {"enabled", "local-type", "remote-type", "local-addr", "remote-addr"};
    // Index texts for both groups and maps. GROUPS and MAPS may not grow past the four entries
    // here without more digits, or the loops below read beyond the array.
    static char const* const digits[] = {"0", "1", "2", "3"};
    std::string out;
    // The "|" after each value keeps neighbours apart. Without it a "1" followed by nothing and
    // nothing followed by a "1" would give the same text, and a value that moved from one field to
    // the next would go unseen.
    auto add = [&](args a) { out += get(p, std::move(a), ar) + "|"; };
    for (char const* item : top)
        add({item});
    for (int g = 0; g < ip::GROUPS; ++g) {
        for (char const* f : group)
            add({"group", digits[g], f});
        // Numbers rather than "active", so that both tunnels of the group are covered whichever of
        // them is in use.
        for (char const* t : {"0", "1"}) {
            for (char const* f : tunnel)
                add({"tunnel", digits[g], t, f});
            for (char const* f : physical)
                add({"tunnel", digits[g], t, "physical-layer", f});
            for (int i = 0; i < ip::MAPS; ++i)
                for (char const* f : map)
                    add({"tunnel", digits[g], t, "map", f, digits[i]});
        }
    }
    return out;
}

// One call and the complete text it must answer. The arguments are bare pointers, so they have to
// point at text that outlives the row, as string literals do.
struct code_row {
    bool is_set;
    args a;
    char const* answer;
};

// Get rows are held to the same rule as set rows: after each call the snapshot must equal the one
// taken at the start.
TEST(IpsecWeb, ItemsFieldsAndIndexesAnswerTheirCodesAndRefusalsChangeNothing) {
    // Rows with a number just past 32 bits show that the range check comes before any narrowing:
    // 4294967297 cut to 32 bits would be 1, and the configure row would then overwrite group 1
    // instead of answering -4. A text without digits is not refused but read as 0, which is why
    // group "x" answers with group 0's label.
    code_row const rows[] = {
        // top level
        {false, {"no-such"}, "-111"},
        {false, {}, "-111"},
        {true, {"no-such", "1"}, "-111"},
        {true, {}, "-111"},
        // groups: index, then field
        {false, {"group", "4", "label"}, "-4"},
        {false, {"group", "-1", "label"}, "-4"},
        {false, {"group", "4294967296", "label"}, "-4"},   // would wrap to group 0
        {false, {"group", "x", "label"}, "IPsec-1"},   // no number reads as 0
        {false, {"tunnel", "", "0", "valid"}, "1"},
        {false, {"group", "0", "no-such"}, "-100"},
        {false, {"group", "3", ""}, "-100"},
        {true, {"group", "4", "restart"}, "-4"},
        {true, {"group", "4294967297", "configure", "x", "0", "1", "2", "3"}, "-4"},
        {true, {"group", "0", "no-such"}, "-100"},
        {true, {"group", "1"}, "-100"},
        // tunnels: group, selector, then field
        {false, {"tunnel", "4", "0", "label"}, "-4"},
        {false, {"tunnel", "4294967296", "0", "label"}, "-4"},
        {false, {"tunnel", "0", "2", "label"}, "-4"},
        {false, {"tunnel", "0", "primary", "label"}, "-4"},
        {false, {"tunnel", "0", "", "label"}, "-4"},
        {false, {"tunnel", "0", "active", "no-such"}, "-100"},
        {false, {"tunnel", "1", "1"}, "-100"},
        {false, {"tunnel", "0", "0", "physical-layer", "no-such"}, "-100"},
        {false, {"tunnel", "0", "0", "physical-layer"}, "-100"},
        {true, {"tunnel", "4", "0", "valid", "1"}, "-4"},
        {true, {"tunnel", "0", "2", "valid", "1"}, "-4"},
        {true, {"tunnel", "0", "active", "no-such", "1"}, "-100"},
        {true, {"tunnel", "2", "1"}, "-100"},
        // texts that would end their value inside the record
        {true, {"tunnel", "0", "0", "xauth-user", "bob;p=evil"}, "-11"},
        {true, {"tunnel", "0", "0", "cert", "store;c=x"}, "-11"},
        {true, {"tunnel", "0", "1", "esp-hash", "sha1;v=1"}, "-11"},
        // maps: index above 2 first, then the field
        {false, {"tunnel", "0", "active", "map", "enabled", "3"}, "-10"},
        {false, {"tunnel", "0", "0", "map", "no-such", "3"}, "-10"},
        {false, {"tunnel", "0", "0", "map", "local-addr", "4294967296"}, "-10"},
        {false, {"tunnel", "0", "0", "map", "no-such", "0"}, "-20"},
        {false, {"tunnel", "0", "1", "map", "", "2"}, "-20"},
        {true, {"tunnel", "0", "0", "map", "enabled", "3", "1"}, "-10"},
        {true, {"tunnel", "0", "0", "map", "local-addr", "4294967296", "10.0.0.0/8"}, "-10"},
        {true, {"tunnel", "0", "0", "map", "no-such", "0", "1"}, "-20"},
        {true, {"tunnel", "3", "1", "map", "", "1", "1"}, "-20"},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        // Gives the snapshot a tunnel with a host, a map and its flags set, so that a refused call
        // has something other than defaults to disturb. The row that reads "valid" as 1 depends on
        // it too.
        psk_tunnel(*m.GetTunnelGroup(0)->GetIPSecTunnel(0), 5, "203.0.113.5");
        qv::zel::arena& a = s.get_arena();
        web_page p;
        // Taken once and not renewed per row. If a call does change a setting, the rows after it
        // fail as well, so the first failure reported names the culprit.
        std::string const before = snapshot(p, a);
        for (code_row const& row : rows) {
            // The label quotes each argument so that an empty one still shows in the failure
            // message.
            std::string text = row.is_set ? "set" : "get";
            for (char const* arg : row.a)
                text += std::string(" '") + arg + "'";
            EXPECT_EQ(row.is_set ? set(p, row.a, a) : get(p, row.a, a), row.answer) << text;
            EXPECT_EQ(snapshot(p, a), before) << text << " changed a setting";
        }
    });
}

TEST(IpsecWeb, WithoutAManagerEveryItemAnswersMinusOne) {
    with_manager([](qv::zel::service& s, Manager&, fake_uptime&) {
        qv::zel::arena& a = s.get_arena();
        // Moving the pointer out leaves the arena without a manager, which is the state under
        // test, while held keeps the object itself alive for the rest of the service.
        auto held = std::move(a.ipsec);
        web_page p;
        // An unknown item and a call without arguments answer -1 here but -111 when there is a
        // manager: the handler looks for the manager before it looks at the item. The empty row is
        // also why the message tests row.empty() before row[0].
        for (args const& row : {args{"max"}, args{"group", "0", "label"}, args{"tunnel", "0", "0", "label"},
                                args{"no-such"}, args{}})
            EXPECT_EQ(get(p, row, a), "-1") << (row.empty() ? "" : row[0]);
        for (args const& row : {args{"enabled", "1"}, args{"restart"}, args{"group", "0", "restart"},
                                args{"tunnel", "0", "0", "valid", "1"}, args{"no-such"}})
            EXPECT_EQ(set(p, row, a), "-1") << (row.empty() ? "" : row[0]);
        // Put back before the scenario ends, so that the service shuts down with its manager in
        // the place where it made it.
        a.ipsec = std::move(held);
    });
}

// A set call, the get call that follows it, and the text expected from the latter. read_back is a
// std::string because some rows compute it with substr; a plain pointer to that temporary would
// dangle. The argument lists still hold pointers only.
struct store_row {
    args set_args;    // "0" expected
    args get_args;
    std::string read_back;
};

// The rows run in order on one manager and nothing is reset between them, so a later row sees what
// earlier ones stored. Repeated configure calls are deliberate: each row reads back one field.
TEST(IpsecWeb, SetItemsStoreWhatTheGetItemsReadBack) {
    // Each text that is compared after cutting must stay longer than its limit, or substr returns
    // it whole and the row no longer proves the cut. They are declared before the rows, which keep
    // c_str() pointers into them.
    std::string const long_id(150, 'i'), long_psk(100, 'k'), long_user(90, 'u'), long_algo(20, 'a'),
        long_cert(70, 'c');
    store_row const rows[] = {
        {{"enabled", "7"}, {"enabled"}, "1"},
        {{"enabled", "x"}, {"enabled"}, "0"},
        {{"nat-t", "1"}, {"nat-t"}, "1"},
        {{"nat-ka", "25"}, {"nat-ka"}, "25"},
        {{"mtu", "1400"}, {"mtu"}, "1400"},
        {{"mtu", "0"}, {"mtu"}, ""},
        {{"group", "1", "configure", "Branch", "7", "30", "600", "5"}, {"group", "1", "redundancy-model"}, "2"},
        {{"group", "1", "configure", "Branch", "1", "30", "600", "5"}, {"group", "1", "label"}, "Branch"},
        {{"group", "1", "configure", "Branch", "1", "30", "600", "5"},
         {"group", "1", "primary-exclusive-timeout-seconds"}, "600"},
        {{"group", "1", "configure", "Branch", "1", "30", "600", "5"},
         {"group", "1", "secondary-hold-timeout-minutes"}, "5"},
        {{"group", "1", "configure", "Branch", "1", "30", "600", "5"}, {"group", "1", "reconnect-timeout-seconds"},
         "30"},
        {{"tunnel", "0", "0", "label", "  ab;c d!efghijk"}, {"tunnel", "0", "0", "label"}, "abc d!efgh"},
        {{"tunnel", "0", "0", "local-id", long_id.c_str()}, {"tunnel", "0", "0", "local-id"},
         long_id.substr(0, ip::ID_MAX)},
        {{"tunnel", "0", "0", "remote-id", "@peer\r\n.example"}, {"tunnel", "0", "0", "remote-id"}, "@peer.example"},
        {{"tunnel", "0", "0", "psk", long_psk.c_str()}, {"tunnel", "0", "0", "psk"}, ""},
        {{"tunnel", "0", "0", "xauth-pass", "pass"}, {"tunnel", "0", "0", "xauth-pass"}, ""},
        {{"tunnel", "0", "0", "xauth-user", long_user.c_str()}, {"tunnel", "0", "0", "xauth-user"},
         long_user.substr(0, ip::XAUTH_MAX)},
        {{"tunnel", "0", "0", "cert", long_cert.c_str()}, {"tunnel", "0", "0", "cert"},
         long_cert.substr(0, ip::CERT_NAME_MAX)},
        {{"tunnel", "0", "0", "pfs-group", long_algo.c_str()}, {"tunnel", "0", "0", "pfs-group"},
         long_algo.substr(0, ip::ALGORITHM_MAX)},
        {{"tunnel", "0", "0", "ike-encrypt", "aes\n128"}, {"tunnel", "0", "0", "ike-encrypt"}, "aes128"},
        {{"tunnel", "0", "1", "dpd-delay", "45"}, {"tunnel", "0", "1", "dpd-delay"}, "45"},
        {{"tunnel", "0", "1", "pfs", "3"}, {"tunnel", "0", "1", "pfs"}, "1"},
        {{"tunnel", "0", "1", "valid", "1"}, {"tunnel", "0", "1", "valid"}, "1"},
        {{"tunnel", "2", "1", "physical-layer", "5", "", "203.0.113.5"},
         {"tunnel", "2", "1", "physical-layer", "remote-host"}, "203.0.113.5"},
        {{"tunnel", "2", "1", "physical-layer", "5", "", "203.0.113.5"},
         {"tunnel", "2", "1", "physical-layer", "local-iface"}, "5"},
        {{"tunnel", "2", "0", "physical-layer", "6", "192.0.2.254", "h\r\n"},
         {"tunnel", "2", "0", "physical-layer", "nexthop-addr"}, "192.0.2.254"},
        {{"tunnel", "2", "0", "physical-layer", "6", "192.0.2.254", "h\r\n"},
         {"tunnel", "2", "0", "physical-layer", "remote-host"}, "h"},
        {{"tunnel", "0", "active", "map", "local-addr", "1", "192.168.1.0/24"},
         {"tunnel", "0", "active", "map", "local-addr", "1"}, "192.168.1.0/24"},
        {{"tunnel", "0", "active", "map", "local-addr", "1", "10.1.0.0/255.255.0.0"},
         {"tunnel", "0", "active", "map", "local-addr", "1"}, "10.1.0.0/16"},
        {{"tunnel", "0", "active", "map", "local-addr", "1", "192.168.1.7"},
         {"tunnel", "0", "active", "map", "local-addr", "1"}, "192.168.1.7"},
        {{"tunnel", "0", "active", "map", "local-addr", "1", ""}, {"tunnel", "0", "active", "map", "local-addr", "1"},
         ""},
        {{"tunnel", "1", "0", "map", "remote-type", "2", "3"}, {"tunnel", "1", "0", "map", "remote-type", "2"}, "3"},
        {{"tunnel", "1", "0", "map", "enabled", "2", "9"}, {"tunnel", "1", "0", "map", "enabled", "2"}, "1"},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        qv::zel::arena& a = s.get_arena();
        web_page p;
        for (store_row const& row : rows) {
            std::string text;
            for (char const* arg : row.set_args)
                text += std::string(" '") + arg + "'";
            // Checked apart from the value, so a refused set is told from one that was accepted
            // but stored something else.
            EXPECT_EQ(set(p, row.set_args, a), "0") << text;
            EXPECT_EQ(get(p, row.get_args, a), row.read_back) << text;
        }
        // The next-hop type is not an argument of the set item but follows from the address given
        // with it, so it is read from the manager itself. These checks rely on the two
        // physical-layer calls for group 2 in the rows above.
        ip::IPSecTunnel const& secondary = *m.GetTunnelGroup(2)->GetIPSecTunnel(1);
        EXPECT_EQ(secondary.physical.nexthop_type, ip::NEXTHOP_GATEWAY);
        EXPECT_EQ(m.GetTunnelGroup(2)->GetIPSecTunnel(0)->physical.nexthop_type, ip::NEXTHOP_ADDRESS);
    });
}

// The page variables to set, the step to validate and its answer. A variable left out differs from
// a blank one: step 3 answers 3 without tnklt and 1 when tnklt is a blank.
struct step_row {
    std::vector<std::pair<char const*, char const*>> fields;
    // The step number comes first and must be there, as the failure message reads a[0]. Step 3
    // takes a further word: "maps", or the number of one map.
    args a;   // after "validate"
    char const* answer;
};

TEST(IpsecWeb, PageStepChecksAnswerTheFirstFailingCheck) {
    step_row const rows[] = {
        {{}, {"1"}, "1"},
        {{{"tnlbl", "   "}}, {"1"}, "1"},
        {{{"tnlbl", "1abc"}}, {"1"}, "2"},
        {{{"tnlbl", "a b"}}, {"1"}, "2"},
        {{{"tnlbl", "a;b"}}, {"1"}, "2"},
        {{{"tnlbl", " Ab_c-1.2"}}, {"1"}, "0"},
        {{{"tnlbl", "A"}, {"tnlclnh", "2"}}, {"1"}, "3"},
        {{{"tnlbl", "A"}, {"tnlclnh", "2"}, {"tnlclnha", "0.0.0.0"}}, {"1"}, "3"},
        {{{"tnlbl", "A"}, {"tnlclnh", "2"}, {"tnlclnha", "192.0.2.1"}, {"tnsu", "1"}}, {"1"}, "4"},
        {{{"tnlbl", "A"}, {"tnlclnh", "1"}, {"tnsu", "1"}, {"tnremhs", " "}}, {"1"}, "4"},
        {{{"tnlbl", "A"}, {"tnsu", "1"}, {"tnremhs", "peer"}}, {"1"}, "0"},
        {{{"tnam", "0"}, {"tnilt", "8h"}}, {"2"}, "1"},
        {{{"tnam", "0"}, {"tnpskn", "1"}, {"tnpsk", "  "}, {"tnilt", "8h"}}, {"2"}, "1"},
        {{{"tnam", "0"}, {"tnpskn", "1"}, {"tnilt", "8h"}}, {"2"}, "0"},
        {{{"tnam", "0"}, {"tnpsko", "1"}}, {"2"}, "3"},
        {{{"tnam", "0"}, {"tnpsko", "1"}, {"tnilt", " "}}, {"2"}, "3"},
        {{{"tnam", "2"}, {"tnilt", "8h"}}, {"2"}, "2"},   // no certificate store
        {{}, {"3", "maps"}, "1"},
        {{{"tnmapen3", "1"}}, {"3", "maps"}, "0"},
        {{{"tnmapen1", "0"}, {"tnmaplt1", "2"}}, {"3", "1"}, "0"},
        {{{"tnmapen1", "1"}, {"tnmaplt1", "2"}, {"tnmapla1", "0.0.0.0"}}, {"3", "1"}, "1"},
        {{{"tnmapen1", "1"}, {"tnmaplt1", "3"}, {"tnmapla1", "10.0.0.1"}}, {"3", "1"}, "2"},
        {{{"tnmapen1", "1"}, {"tnmaplt1", "3"}, {"tnmapla1", "10.0.0.0/8"}, {"tnmaprt1", "2"}}, {"3", "1"}, "3"},
        {{{"tnmapen1", "1"}, {"tnmaprt1", "2"}, {"tnmapra1", "10.1.0.0/255.255.0.0"}}, {"3", "1"}, "0"},
        {{}, {"3"}, "3"},
        {{{"tnklt", " "}}, {"3"}, "1"},
        {{{"tnklt", "1h"}}, {"3"}, "0"},
        {{}, {"9"}, "0"},
    };
    with_manager([&](qv::zel::service& s, Manager& m, fake_uptime&) {
        m.Update();
        qv::zel::arena& a = s.get_arena();
        for (step_row const& row : rows) {
            // A new page for each row, because variables set for one row would otherwise still be
            // there for the next and could satisfy a check that should fail.
            web_page p;
            std::string text;
            for (auto const& [name, value] : row.fields) {
                p.set_var(name, value);
                text += std::string(" ") + name + "='" + value + "'";
            }
            args call = {"validate"};
            call.insert(call.end(), row.a.begin(), row.a.end());
            EXPECT_EQ(set(p, call, a), row.answer) << "step " << row.a[0] << text;
        }
    });
}

}  // namespace
