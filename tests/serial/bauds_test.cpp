// The rate table against the kernel's own speed codes.
#include <gtest/gtest.h>
#include <termios.h>

#include "lum/serserver/bauds.h"

using lum::serserver::get_baud;
using lum::serserver::get_intbaud;

// Checks the rate table in both directions: get_baud turns a rate into its termios code and
// get_intbaud turns the code back. The second case adds numbers with no entry, which both
// functions answer with 0.
TEST(Bauds, EveryRateAndItsCode) {
    struct row {
        int rate;
        speed_t code;
    } const rows[] = {
        {0, B0},           {50, B50},         {75, B75},         {110, B110},
        {134, B134},       {150, B150},       {200, B200},       {300, B300},
        {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},
    };
    // With equal sizes required, a rate added to the table without a row here fails the test.
    ASSERT_EQ(std::size(lum::serserver::bauds), std::size(rows));
    for (row const& r : rows) {
        EXPECT_EQ(get_baud(r.rate), static_cast<int>(r.code)) << r.rate;
        EXPECT_EQ(get_intbaud(static_cast<int>(r.code)), r.rate) << r.rate;
    }
}

TEST(Bauds, NumbersOutsideTheTable) {
    // An answer of 0 has two meanings: the code B0 for rate 0, and no entry, as for 1800, which
    // termios knows but the table doesn't hold.
    struct row {
        char const* name;
        int value;
        int expected;
        bool is_rate;   // get_baud, else get_intbaud
    } const rows[] = {
        {"460800", 460800, 4100, true},   {"code 4097", 4097, 57600, false},
        {"rate 0", 0, 0, true},           {"1800", 1800, 0, true},
        {"B1800's code", static_cast<int>(B1800), 0, false},
        {"rate 14400", 14400, 0, true},   {"negative rate", -9600, 0, true},
        {"code 9999", 9999, 0, false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.is_rate ? get_baud(r.value) : get_intbaud(r.value), r.expected) << r.name;
}
