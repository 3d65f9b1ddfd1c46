// Which local address a service binds to, on what the interface registry
// tells of the loopback interface (a stand-in for the registry here).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qv/zel/interface/loopback.h"
#include "support/checks.h"

namespace {

using qv::zel::interface::address_modes;
using qv::zel::interface::loopback_interface;
using lum::tcpip::address;

}  // namespace

// The check takes the service's address by reference, rewrites it to follow the interface and
// returns whether it changed. A row compares the result, the address and the printed text
// together, so a silent change fails as well as a message without one.
TEST(LoopbackIpCheck, Table) {
    std::optional<loopback_interface> const none;
    loopback_interface const fixed{address_modes::fixed, address("10.10.10.1")};
    loopback_interface const unconfigured{address_modes::unconfigured, address()};
    loopback_interface const other{address_modes::other, address("10.10.10.1")};
    struct row {
        int line;
        std::optional<loopback_interface> loopback;
        bool use_loopback;
        char const* current;   // "" for invalid
        bool changed;
        char const* after;
        char const* printed;
    } const rows[] = {
        {__LINE__, fixed, true, "", true, "10.10.10.1", "L: Loopback interface has changed address\n"},
        {__LINE__, fixed, true, "10.10.10.1", false, "10.10.10.1", ""},
        {__LINE__, fixed, true, "10.10.10.7", true, "10.10.10.1", "L: Loopback interface has changed address\n"},
        {__LINE__, unconfigured, true, "10.10.10.1", true, "", "L: Loopback interface has been unconfigured\n"},
        {__LINE__, unconfigured, true, "", false, "", ""},
        {__LINE__, fixed, false, "10.10.10.1", true, "", "L: no longer using Loopback\n"},
        {__LINE__, none, true, "10.10.10.1", true, "", "L: no longer using Loopback\n"},
        {__LINE__, none, true, "", false, "", ""},
    };
    for (auto const& r : rows) {
        std::string const at = "row at line " + std::to_string(r.line);
        address current(r.current);
        // Made anew for each row, so that text() holds this row's output alone; rows that change
        // nothing expect it empty.
        lum::test::captured_output out;
        EXPECT_EQ(qv::zel::interface::loopback_ip_check(r.loopback, "L: ", true, r.use_loopback,
                                                        current),
                  r.changed)
            << at;
        EXPECT_EQ(current, address(r.after)) << at;
        EXPECT_EQ(out.text(), r.printed) << at;
    }
    // the mode no service can follow: an assertion, nothing changes
    address current("10.10.10.3");
    lum::test::captured_output out;
    EXPECT_FALSE(qv::zel::interface::loopback_ip_check(other, "", false, true, current));
    EXPECT_EQ(current, address("10.10.10.3"));
    EXPECT_NE(out.text().find("ASSERT FAILED"), std::string::npos);
}
