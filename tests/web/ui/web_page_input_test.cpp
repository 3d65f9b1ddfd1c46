// The page groups' shared input functions.
#include <gtest/gtest.h>

#include <string>

#include "qv/zel/web/groups.h"
#include "qv/zel/web/page_input.h"

namespace {

using namespace qv::zel::web;

TEST(PageInput, IpAndMask) {
    struct row {
        char const* text;
        char const* address;
        int bits;
    } const rows[] = {
        {"10.1.2.3/24", "10.1.2.0", 24},
        {"10.1.2.3/255.255.255.0", "10.1.2.0", 24},
        {"10.1.2.3", "10.1.2.3", -1},
        {"  10.1.2.3", "10.1.2.3", -1},
        {"10.1.2.3/0", "10.1.2.3", -1},
        {"10.1.2.3/33", "10.1.2.3", -1},
        {"10.1.2.3/255.255.255.255", "10.1.2.3", 32},
        {"10.1.2.3/255.0.255.0", "10.1.2.3", -1},
        {"10.1.2.3/", "10.1.2.3", -1},
        {"10.1.2.3/ 16", "10.1.0.0", 16},
        {"192.168.7.200/255.255.254.0", "192.168.6.0", 23},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        lum::tcpip::address a;
        // No row expects 0, so a parser that failed to write bits would be noticed.
        int bits = 0;
        parse_ip_mask(text.data(), a, bits);
        EXPECT_EQ(a.get_address_str(), r.address);
        EXPECT_EQ(bits, r.bits);
        // The parser takes a writable pointer, but must leave the caller's text as it was.
        EXPECT_EQ(text, r.text);   // unchanged
    }
}

// Both ':' and '-' are read as the separator, while '-' is the one written. A last of -1 means a
// single port; without any number first is -1 as well, and is printed as such.
TEST(PageInput, PortRanges) {
    struct row {
        char const* text;
        int first, last;
        char const* formatted;
    } const rows[] = {
        {"80", 80, -1, "80"},
        {"1000:2000", 1000, 2000, "1000-2000"},
        {"1000-2000", 1000, 2000, "1000-2000"},
        {"1000:", 1000, -1, "1000"},
        {"1000: 2000", 1000, 2000, "1000-2000"},
        {"abc", -1, -1, "-1"},
        {"", -1, -1, "-1"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        int first = 0, last = 0;
        parse_port_range(text.data(), first, last);
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(last, r.last);
        char buffer[32];
        format_port_range(buffer, sizeof buffer, first, last);
        EXPECT_STREQ(buffer, r.formatted);
    }
}

// filter_name skips leading blanks and stops at the next one, filter_text keeps inner blanks but
// drops ';', and filter_none only cuts. With filter_none leading blanks count towards the length:
// 3 characters of "  ab c;d" are "  a".
TEST(PageInput, TrimAndFilter) {
    struct row {
        char const* text;
        int max;
        filter_types filter;
        char const* result;
    } const rows[] = {
        {"  ab c;d", 80, filter_name, "ab"},
        {"  ab c;d", 80, filter_text, "ab cd"},
        {"  ab c;d", 80, filter_none, "  ab c;d"},
        {"  ab c;d", 3, filter_none, "  a"},
        {"a<b>c", 80, filter_name, "abc"},
        {"x.y-z_w", 4, filter_name, "x.y-"},
        {" me+tag@example.org extra", 80, filter_email, "me+tag@example.org"},
        {"a;b", 80, filter_email, "ab"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        EXPECT_STREQ(trim_and_filter(text.data(), r.max, r.filter), r.result);
    }
}

// A value under an inner key would end at a ';', so only the last key may hold one. CR, LF and NUL
// are refused under either key, and an empty value is valid.
TEST(PageInput, RecordValues) {
    using namespace std::string_literals;
    struct row {
        // A std::string with the s suffix keeps what follows the NUL; as a plain C string that row
        // would be just "nul", which is valid.
        std::string value;
        bool inner, last;
    } const rows[] = {
        {"plain text", true, true},
        {"a;b", false, true},
        {"cr\rhere", false, false},
        {"lf\nhere", false, false},
        {"nul\0here"s, false, false},
        {"", true, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(valid_record_value(r.value, record_key::inner), r.inner);
        EXPECT_EQ(valid_record_value(r.value, record_key::last), r.last);
    }
}

TEST(PageInput, SmallHelpers) {
    // A nonzero first text contributes 1 and a nonzero second one 2, whatever the number: "2" and
    // "1" give 1 + 2 = 3.
    EXPECT_EQ(make_gpio_state("0", "0"), 0);
    EXPECT_EQ(make_gpio_state("1", "0"), 1);
    EXPECT_EQ(make_gpio_state("0", "7"), 2);
    EXPECT_EQ(make_gpio_state("2", "1"), 3);
    EXPECT_STREQ(chew_whitespace(" \t x "), "x ");
    EXPECT_EQ(tidy_ip(lum::tcpip::address("0.0.0.0")), "");
    EXPECT_EQ(tidy_ip(lum::tcpip::address()), "");
    EXPECT_EQ(tidy_ip(lum::tcpip::address("10.0.0.1")), "10.0.0.1");
    // The caller owns the array and must free it with delete[].
    char* env = allocate_env("A", "b=c");
    EXPECT_STREQ(env, "A=b=c");
    delete[] env;
    char text[64];
    format_time(0, text, sizeof text);
    // Only the length is compared, as the text for time 0 may vary with the time zone.
    EXPECT_EQ(std::string(text).size(), 24u);
}

TEST(PageGroups, EveryGroupInDispatchOrderAndNoneBuiltAnswersMinusOne) {
    char const* const order[] = {"internal", "backup", "sec", "iface", "wls-3g", "dsl", "alarms",
                                 "time-controller", "firewall", "route", "gre", "services", "vpn",
                                 "ipsec", "pptp", "cert", "serial", "gpio", "email", "power",
                                 "dnp3"};
    // Stops the test when the counts differ, since the loop below would index past the end of
    // order.
    ASSERT_EQ(page_group_count, sizeof order / sizeof order[0]);
    for (std::size_t i = 0; i < page_group_count; ++i) {
        EXPECT_STREQ(page_groups[i].name, order[i]);
        // The lookup must return the table's own entry, so a name occurring twice would fail here.
        EXPECT_EQ(find_page_group(order[i]), &page_groups[i]);
    }
    EXPECT_EQ(find_page_group("no-such-group"), nullptr);
    EXPECT_EQ(find_page_group(nullptr), nullptr);
    // A group may have no set handler, so callers must check set before calling through it.
    EXPECT_EQ(find_page_group("backup")->set, nullptr);
    EXPECT_EQ(find_page_group("alarms")->set, nullptr);
}

}  // namespace
