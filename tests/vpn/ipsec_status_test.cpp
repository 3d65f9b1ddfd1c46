// The readers of what the IPsec tools leave: status lines and the up/down
// script's per-connection files.
#include <gtest/gtest.h>

#include <string>

#include "qv/zel/ipsec/status_lines.h"

namespace {

namespace ip = qv::zel::ipsec;

// The name is the text between two quotes and sa the number after "#"; without a "#" it is 0, and
// a lone quote gives an empty name. "SA established" is not enough for a flag, the line must also
// say "newest". A number too large for an int ends at its maximum: 99999999999999 gives
// 2147483647.
TEST(IpsecStatus, StatusLines) {
    struct row {
        int line;
        char const* text;
        char const* name;
        int sa;
        bool ipsec, isakmp;
    } const rows[] = {
        {__LINE__, "000 #7: \"a_b_TM0\":500 STATE_QUICK_I2 (sent QI2, IPsec SA established); newest IPSEC;",
         "a_b_TM0", 7, true, false},
        {__LINE__, "000 #12: \"a_b\":500 STATE_MAIN_I4 (ISAKMP SA established); newest ISAKMP", "a_b", 12,
         false, true},
        {__LINE__, "000 \"a_b\": IPsec SA established newest IPSEC", "a_b", 0, true, false},   // no "#"
        {__LINE__, "000 #3: \"a_b\" IPsec SA established", "a_b", 3, false, false},        // not the newest
        {__LINE__, "000 #3: \"a_b IPsec SA established newest IPSEC", "", 3, true, false},  // one quote
        {__LINE__, "000 #99999999999999: \"x\"", "x", 2147483647, false, false},
        {__LINE__, "", "", 0, false, false},
    };
    for (auto const& r : rows) {
        ip::StatusLine const s = ip::ParseStatusLine(r.text);
        EXPECT_EQ(s.name, r.name) << "line " << r.line;
        EXPECT_EQ(s.sa, r.sa) << "line " << r.line;
        EXPECT_EQ(s.ipsec_sa, r.ipsec) << "line " << r.line;
        EXPECT_EQ(s.isakmp_sa, r.isakmp) << "line " << r.line;
    }
}

// The interface is kept only as a flag that its line was there, the two addresses as text. The
// second file lacks the final newline and two of the lines: its address is still read whole, and
// the absent source stays empty.
TEST(IpsecStatus, UpdownFiles) {
    ip::UpdownFile f = ip::ParseUpdownFile(
        "PLUTO_INTERFACE: ipsec0\nPLUTO_ME: 192.0.2.10\nPLUTO_MY_SOURCEIP: 10.1.1.1\n");
    EXPECT_TRUE(f.interface);
    EXPECT_EQ(f.me, "192.0.2.10");
    EXPECT_EQ(f.source, "10.1.1.1");
    f = ip::ParseUpdownFile("PLUTO_ME: 192.0.2.10");
    EXPECT_FALSE(f.interface);
    EXPECT_EQ(f.me, "192.0.2.10");
    EXPECT_EQ(f.source, "");
}

}  // namespace
