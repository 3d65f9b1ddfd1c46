// The serial pages' items on the records themselves: a termios port's
// parameters, counters and lines, the baud selector, and every handler
// and filter family, each as a table of calls (words -> answer, and the
// record after).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lum/serial/message.h"
#include "lum/web/async_port.h"
#include "lum/web/baud_selector.h"
#include "lum/web/serial/items.h"
#include "serial_fixture.h"
#include "web_page.h"

namespace {

using namespace serialtest;
using lum::serial::async::port_data;
namespace ws = lum::web::serial;

// Puts items to the getters and setters as a page would, as a list of words, and compares the text
// that comes out. The port tests use two small adapters, which tie a record by reference to the
// handler signature that the page object calls, so the record must outlive the call. The family
// tests go through run(), which applies a list of get and set steps to one record, so each step
// sees what the earlier ones left. Refusals come back as negative numbers in the same text as
// normal answers, and a refused write must leave the record as it was.
auto const port_get = [](port_data& d) {
    return [&d](lum::web::request& r, int argc, char const** argv) {
        return lum::web::async_port_get(r, argc, argv, d);
    };
};
// Has the same shape as the reading adapter, so both can be handed to the page's call in the same
// way.
auto const port_set = [](port_data& d) {
    return [&d](lum::web::request& r, int argc, char const** argv) {
        return lum::web::async_port_set(r, argc, argv, d);
    };
};

TEST(PortItems, Reads) {
    port_data d;
    d.name = "S0";
    d.baud_rate = 9600;
    d.data_bits = 7;
    d.parity = 2;
    d.stop_bits = 2;
    // Two bits: 1 is hardware and 2 is software flow control. With both set the summary ends in HW
    // SW.
    d.flow_control = 3;
    d.enabled = 1;
    d.rts_idle = 1;
    // Bit 0 stands for RTS and bit 1 for DTR, so 2 reads as 0 for rts and 1 for dtr. A word other
    // than rts is answered with the DTR bit.
    d.backoff_lines = 2;
    d.running = true;
    // Above the largest signed 32-bit value (2147483647), so a counter printed as a plain int
    // would come out negative.
    d.bytes_received = 4000000000ul;
    d.bytes_sent = 7;
    d.frame_errors = 1;
    d.overruns = 2;
    d.parity_errors = 3;
    d.breaks = 4;
    // Three of the signals are up, an output, an input and the outgoing RI; the table asks for
    // each line by name so that a mixed-up bit shows.
    d.signals = lum::serial::sig_rts | lum::serial::sig_dsr | lum::serial::sig_ri_out;
    // Refusals differ by kind: a missing word gives -122, an unknown counter -100 and an unknown
    // item -1, while an unknown line simply reads 0. The baud-selector row shows that the item's
    // own word becomes the name of the select element.
    struct row {
        int line;
        words w;
        char const* answer;
    } const rows[] = {
        {__LINE__, {"name"}, "S0"},
        {__LINE__, {"summary"}, "9600 7E2 HW SW"},
        {__LINE__, {"enabled"}, "1"},
        {__LINE__, {"running"}, "1"},
        {__LINE__, {"baud"}, "9600"},
        {__LINE__, {"bits"}, "7"},
        {__LINE__, {"stop"}, "2"},
        {__LINE__, {"parity"}, "2"},
        {__LINE__, {"flow"}, "3"},
        {__LINE__, {"rts-default"}, "1"},
        {__LINE__, {"dtr-default"}, "0"},
        {__LINE__, {"backoff", "rts"}, "0"},
        {__LINE__, {"backoff", "dtr"}, "1"},
        {__LINE__, {"backoff", "anything"}, "1"},
        {__LINE__, {"counter", "rx-bytes"}, "4000000000"},
        {__LINE__, {"counter", "tx-bytes"}, "7"},
        {__LINE__, {"counter", "framing"}, "1"},
        {__LINE__, {"counter", "overrun"}, "2"},
        {__LINE__, {"counter", "parity"}, "3"},
        {__LINE__, {"counter", "breaks"}, "4"},
        {__LINE__, {"counter", "lost"}, "-100"},
        {__LINE__, {"line-state", "rts"}, "1"},
        {__LINE__, {"line-state", "cts"}, "0"},
        {__LINE__, {"line-state", "dtr"}, "0"},
        {__LINE__, {"line-state", "dsr"}, "1"},
        {__LINE__, {"line-state", "dcd-in"}, "0"},
        {__LINE__, {"line-state", "dcd-out"}, "0"},
        {__LINE__, {"line-state", "ri-in"}, "0"},
        {__LINE__, {"line-state", "ri-out"}, "1"},
        {__LINE__, {"line-state", "carrier"}, "0"},
        {__LINE__, {"baud-selector", "4800", "9600"},
         "<select name=baud-selector size=1><option value=\"4800\">4800"
         "<option value=\"9600\" selected>9600</select>"},
        {__LINE__, {"tx-queue"}, "-1"},
        // words missing
        {__LINE__, {}, "-122"},
        {__LINE__, {"backoff"}, "-122"},
        {__LINE__, {"counter"}, "-122"},
        {__LINE__, {"line-state"}, "-122"},
    };
    // One page serves all the rows; each call returns the text of that call alone.
    web_page p;
    for (auto const& row : rows)
        EXPECT_EQ(p.call(port_get(d), row.w), row.answer) << "row at line " << row.line;
}

TEST(PortItems, SummaryOfTheDefaults) {
    port_data d;
    web_page p;
    // No flow control adds nothing after the frame format, not even a space.
    EXPECT_EQ(p.call(port_get(d), {"summary"}), "19200 8N1");
    d.flow_control = 1;
    d.parity = 1;
    // Parity 1 is shown as O; 2 appears as E in the table of reads.
    EXPECT_EQ(p.call(port_get(d), {"summary"}), "19200 8O1 HW");
    d.flow_control = 2;
    // A parity outside 0 to 2 is shown as N, so a damaged value does not break the page.
    d.parity = 7;
    EXPECT_EQ(p.call(port_get(d), {"summary"}), "19200 8N1 SW");
}

// Each row on a fresh record (19200 8N1, no flow, idle levels 0, enabled
// 0): the answer, the field's value after and whether it marked the
// record changed.  Out of range: "-1" and nothing changed.
TEST(PortItems, Writes) {
    // The baud value 4294986496 is 2^32 + 19200: cut to 32 bits it would pass as 19200, so it has
    // to be refused before it is narrowed. Baud, bits, stop, parity and flow refuse what they do
    // not know, while the idle levels and backoff take any nonzero number as 1, so rts-default 7
    // stores 1. Name and running can be read but not written and give -10.
    struct row {
        int line;
        words w;
        char const* answer;
        // A pointer to a member, so that one loop can check a different field in each row. Refused
        // rows name a field too, to show that it kept its default.
        int port_data::*field;
        int after;
        // Writing the value already held leaves this false. The backoff rows are false as well
        // although their field changes: 1 and 1 store 3, 0 and 9 store 2, 4 and 0 store 1.
        bool changed;
    } const rows[] = {
        {__LINE__, {"enabled", "1"}, "0", &port_data::enabled, 1, true},
        {__LINE__, {"enabled", "0"}, "0", &port_data::enabled, 0, false},
        {__LINE__, {"enabled", "2"}, "-1", &port_data::enabled, 0, false},
        {__LINE__, {"baud", "38400"}, "0", &port_data::baud_rate, 38400, true},
        {__LINE__, {"baud", "300"}, "0", &port_data::baud_rate, 300, true},
        {__LINE__, {"baud", "460800"}, "0", &port_data::baud_rate, 460800, true},
        {__LINE__, {"baud", "19200"}, "0", &port_data::baud_rate, 19200, false},
        {__LINE__, {"baud", "1800"}, "-1", &port_data::baud_rate, 19200, false},
        {__LINE__, {"baud", "12345"}, "-1", &port_data::baud_rate, 19200, false},
        {__LINE__, {"baud", "0"}, "-1", &port_data::baud_rate, 19200, false},
        {__LINE__, {"baud", "4294986496"}, "-1", &port_data::baud_rate, 19200, false},
        {__LINE__, {"bits", "5"}, "0", &port_data::data_bits, 5, true},
        {__LINE__, {"bits", "8"}, "0", &port_data::data_bits, 8, false},
        {__LINE__, {"bits", "4"}, "-1", &port_data::data_bits, 8, false},
        {__LINE__, {"bits", "9"}, "-1", &port_data::data_bits, 8, false},
        {__LINE__, {"stop", "2"}, "0", &port_data::stop_bits, 2, true},
        {__LINE__, {"stop", "1"}, "0", &port_data::stop_bits, 1, false},
        {__LINE__, {"stop", "0"}, "-1", &port_data::stop_bits, 1, false},
        {__LINE__, {"stop", "3"}, "-1", &port_data::stop_bits, 1, false},
        {__LINE__, {"parity", "2"}, "0", &port_data::parity, 2, true},
        {__LINE__, {"parity", "0"}, "0", &port_data::parity, 0, false},
        {__LINE__, {"parity", "3"}, "-1", &port_data::parity, 0, false},
        {__LINE__, {"flow", "3"}, "0", &port_data::flow_control, 3, true},
        {__LINE__, {"flow", "4"}, "-1", &port_data::flow_control, 0, false},
        {__LINE__, {"rts-default", "1"}, "0", &port_data::rts_idle, 1, true},
        {__LINE__, {"rts-default", "7"}, "0", &port_data::rts_idle, 1, true},
        {__LINE__, {"rts-default", "0"}, "0", &port_data::rts_idle, 0, false},
        {__LINE__, {"dtr-default", "5"}, "0", &port_data::dtr_idle, 1, true},
        {__LINE__, {"backoff", "1", "1"}, "0", &port_data::backoff_lines, 3, false},
        {__LINE__, {"backoff", "0", "9"}, "0", &port_data::backoff_lines, 2, false},
        {__LINE__, {"backoff", "4", "0"}, "0", &port_data::backoff_lines, 1, false},
        {__LINE__, {"name", "S9"}, "-10", &port_data::enabled, 0, false},
        {__LINE__, {"running", "1"}, "-10", &port_data::enabled, 0, false},
        // words missing
        {__LINE__, {}, "-122", &port_data::enabled, 0, false},
        {__LINE__, {"baud"}, "-122", &port_data::baud_rate, 19200, false},
        {__LINE__, {"enabled"}, "-122", &port_data::enabled, 0, false},
        {__LINE__, {"backoff", "1"}, "-122", &port_data::backoff_lines, 0, false},
    };
    web_page p;
    for (auto const& row : rows) {
        // Built anew for each row, since the changed flag would otherwise stay set from an earlier
        // one.
        port_data d;
        EXPECT_EQ(p.call(port_set(d), row.w), row.answer) << "row at line " << row.line;
        // row.field is taken first and then applied to d, as the member access binds tighter than
        // the pointer-to-member operator.
        EXPECT_EQ(d.*row.field, row.after) << "row at line " << row.line;
        EXPECT_EQ(d.changed.load(), row.changed) << "row at line " << row.line;
    }
}

TEST(PortItems, ARateIsStoredWithItsSpeedCode) {
    port_data d;
    web_page p;
    EXPECT_EQ(p.call(port_set(d), {"baud", "57600"}), "0");
    // The termios constant is kept beside the number and must be set in the same write, or the two
    // would name different speeds.
    EXPECT_EQ(d.speed_code, static_cast<int>(B57600));
    // The first word is for RTS and the second for DTR; both are read back singly below.
    EXPECT_EQ(p.call(port_set(d), {"backoff", "1", "1"}), "0");
    EXPECT_EQ(p.call(port_get(d), {"backoff", "rts"}), "1");
    EXPECT_EQ(p.call(port_get(d), {"backoff", "dtr"}), "1");
}

TEST(BaudSelector, Markup) {
    // The rate is captured by value because the inner function is used after this one has
    // returned.
    auto selector = [](int current) {
        return [current](lum::web::request& r, int argc, char const** argv) {
            return lum::web::make_baud_selector(r, argc, argv, current);
        };
    };
    // The words are the element's name, the lowest and the highest rate, and optionally a flag,
    // where 0 disables the element. The standard rates within the bounds are listed: 1200 to 9600
    // gives 1200, 2400, 4800 and 9600. A current rate that is not in the list, such as 0 or 12345,
    // selects nothing. Bounds in the wrong order give an empty select rather than an error, and
    // fewer than three words give -3.
    struct row {
        int line;
        words w;
        int current;
        char const* markup;
    } const rows[] = {
        {__LINE__, {"baud", "1200", "9600"}, 2400,
         "<select name=baud size=1><option value=\"1200\">1200<option value=\"2400\" "
         "selected>2400<option value=\"4800\">4800<option value=\"9600\">9600</select>"},
        {__LINE__, {"baud", "1200", "2400", "0"}, 1200,
         "<select name=baud size=1 disabled><option value=\"1200\" selected>1200"
         "<option value=\"2400\">2400</select>"},
        {__LINE__, {"baud", "1200", "2400", "1"}, 0,
         "<select name=baud size=1><option value=\"1200\">1200"
         "<option value=\"2400\">2400</select>"},
        {__LINE__, {"b", "9600", "1200"}, 2400, "<select name=b size=1></select>"},
        {__LINE__, {"b", "115200", "999999"}, 12345,
         "<select name=b size=1><option value=\"115200\">115200"
         "<option value=\"230400\">230400</select>"},
        {__LINE__, {"b", "0", "300"}, 300,
         "<select name=b size=1><option value=\"300\" selected>300</select>"},
        {__LINE__, {"b", "1200"}, 2400, "-3"},
        {__LINE__, {}, 2400, "-3"},
    };
    web_page p;
    for (auto const& row : rows)
        EXPECT_EQ(p.call(selector(row.current), row.w), row.markup) << "row at line " << row.line;
}

// ---------------------------------------------------------------- families

// A family's calls in order: each answer, the state read back by the
// calls after it.
struct step {
    // Filled with __LINE__ so that a failure names the step in the table, not the shared loop in
    // run().
    int line;
    bool get;
    words w;
    char const* answer;
};
// Named so that the step tables read as get and set instead of true and false.
constexpr bool get = true;
constexpr bool set = false;

// R is deduced from the record and from both handlers, so a getter or setter that belongs to
// another record type does not compile.
template <typename R>
void run(R& record, bool (*getter)(lum::web::request&, int, char const**, R&),
         bool (*setter)(lum::web::request&, int, char const**, R&), std::vector<step> const& steps) {
    web_page p;
    for (auto const& s : steps) {
        // Captures by reference, which holds because the page calls it before the loop moves on.
        auto f = [&](lum::web::request& r, int argc, char const** argv) {
            return (s.get ? getter : setter)(r, argc, argv, record);
        };
        // A failed step does not stop the run. Later steps depend on the state before them, so the
        // first failure reported is the one to look at.
        EXPECT_EQ(p.call(f, s.w), s.answer) << "step at line " << s.line;
    }
}

TEST(Families, RawNetworkPipe) {
    record_store store;
    // The last argument is the default listen port, which the first step reads back.
    lum::serial::raw::net_data d(store.agent(), "S0", 5001);
    // Address and port are set apart, and changing one must keep the other. Port 70001 keeps its
    // low 16 bits: 70001 - 65536 = 4465. A host loses its surrounding blanks, and one with a
    // semicolon or a line break is refused with -7, because the record is a list of settings
    // parted by semicolons. A listen address that cannot be read falls back to any address with
    // answer 0, and the port 4001 stays.
    run(d, ws::raw_serial_get, ws::raw_serial_set,
        {
            {__LINE__, get, {"listen-port"}, "5001"},
            {__LINE__, get, {"listen-addr"}, "0.0.0.0"},
            {__LINE__, get, {"net-type"}, "1"},
            {__LINE__, get, {"net-dir"}, "1"},
            {__LINE__, get, {"accept-new"}, "1"},
            {__LINE__, set, {"listen-addr", "127.0.0.5"}, "0"},
            {__LINE__, get, {"listen-addr"}, "127.0.0.5"},
            {__LINE__, get, {"listen-port"}, "5001"},
            {__LINE__, set, {"listen-port", "4001"}, "0"},
            {__LINE__, get, {"listen-addr"}, "127.0.0.5"},
            {__LINE__, get, {"listen-port"}, "4001"},
            {__LINE__, set, {"connect-addr", "  host.example  "}, "0"},
            {__LINE__, get, {"connect-addr"}, "host.example"},
            // the record's next setting, or a line break: refused, the host stays
            {__LINE__, set, {"connect-addr", "host.example;m=23"}, "-7"},
            {__LINE__, set, {"connect-addr", "host.example\nm=23"}, "-7"},
            {__LINE__, get, {"connect-addr"}, "host.example"},
            {__LINE__, set, {"connect-port", "70001"}, "0"},   // low 16 bits
            {__LINE__, get, {"connect-port"}, "4465"},
            {__LINE__, set, {"use-loopback", "5"}, "0"},
            {__LINE__, get, {"use-loopback"}, "1"},
            {__LINE__, set, {"reply-to-last-source", "1"}, "0"},
            {__LINE__, get, {"reply-to-last-source"}, "1"},
            {__LINE__, set, {"net-type", "2"}, "0"},
            {__LINE__, set, {"net-dir", "2"}, "0"},
            {__LINE__, set, {"conn-retry", "45"}, "0"},
            {__LINE__, set, {"conn-fails", "3"}, "0"},
            {__LINE__, set, {"accept-new", "0"}, "0"},
            {__LINE__, set, {"keepalive", "4"}, "0"},
            {__LINE__, set, {"tcp-nodelay", "1"}, "0"},
            {__LINE__, get, {"net-type"}, "2"},
            {__LINE__, get, {"net-dir"}, "2"},
            {__LINE__, get, {"conn-retry"}, "45"},
            {__LINE__, get, {"conn-fails"}, "3"},
            {__LINE__, get, {"accept-new"}, "0"},
            {__LINE__, get, {"keepalive"}, "4"},
            {__LINE__, get, {"tcp-nodelay"}, "1"},
            {__LINE__, set, {"listen-addr", "not-an-address"}, "0"},   // any address
            {__LINE__, get, {"listen-addr"}, "0.0.0.0"},
            {__LINE__, get, {"listen-port"}, "4001"},
            {__LINE__, get, {"colour"}, "-10"},
            {__LINE__, set, {"colour", "1"}, "-10"},
            {__LINE__, set, {"keepalive"}, "-122"},
            {__LINE__, get, {}, "-122"},
            {__LINE__, set, {}, "-122"},
        });
    // For this record an unreadable address leaves the listen address not valid, although the page
    // still shows it as 0.0.0.0. The telnet record in the next test differs here.
    EXPECT_FALSE(d.listen.is_valid());
    // The item is called conn-retry on the page but lands in this field.
    EXPECT_EQ(d.connect_retry_s, 45);
}

TEST(Families, TelnetModbusAndDnp3) {
    record_store store;
    lum::serial::telnet::telnet_data t(store.agent(), "S0", 7001);
    // An empty listen address is accepted and means any address, again without touching the port.
    // The items belong to one family each: net-type, known to the raw pipe, is unknown here and
    // gives -10.
    run(t, ws::telnet_server_get, ws::telnet_server_set,
        {
            {__LINE__, get, {"listen-port"}, "7001"},
            {__LINE__, get, {"listen-addr"}, "0.0.0.0"},
            {__LINE__, set, {"keepalive", "3"}, "0"},
            {__LINE__, set, {"accept-new", "0"}, "0"},
            {__LINE__, set, {"tcp-nodelay", "1"}, "0"},
            {__LINE__, set, {"listen-addr", "127.0.0.1"}, "0"},
            {__LINE__, get, {"keepalive"}, "3"},
            {__LINE__, get, {"accept-new"}, "0"},
            {__LINE__, get, {"tcp-nodelay"}, "1"},
            {__LINE__, get, {"listen-addr"}, "127.0.0.1"},
            {__LINE__, set, {"listen-addr", ""}, "0"},
            {__LINE__, get, {"listen-addr"}, "0.0.0.0"},
            {__LINE__, get, {"listen-port"}, "7001"},
            {__LINE__, get, {"net-type"}, "-10"},
        });
    EXPECT_TRUE(t.listen.is_valid());   // 0.0.0.0 stands for any address here

    lum::serial::modbus::data m(store.agent(), "S0");
    // Its defaults differ from the other records: port 502 and a keepalive of 300. The
    // use-loopback item that the raw pipe and DNP3 know is refused.
    run(m, ws::modbus_gateway_get, ws::modbus_gateway_set,
        {
            {__LINE__, get, {"listen-port"}, "502"},
            {__LINE__, get, {"keepalive"}, "300"},
            {__LINE__, set, {"keepalive", "60"}, "0"},
            {__LINE__, set, {"listen-port", "1502"}, "0"},
            {__LINE__, get, {"keepalive"}, "60"},
            {__LINE__, get, {"listen-port"}, "1502"},
            {__LINE__, get, {"use-loopback"}, "-10"},
        });

    lum::serial::dnp3::data d(store.agent(), "S0");
    // All the writes come before the reads, so a setter that stores into a neighbour's field shows
    // up when the values are read back. The unset master address reads as empty text, not as
    // 0.0.0.0.
    run(d, ws::dnp3_gateway_get, ws::dnp3_gateway_set,
        {
            {__LINE__, get, {"listen-port"}, "20000"},
            {__LINE__, get, {"station-type"}, "0"},
            {__LINE__, get, {"master-addr"}, ""},
            {__LINE__, set, {"master-addr", "10.0.0.9"}, "0"},
            {__LINE__, set, {"master-port", "20001"}, "0"},
            {__LINE__, set, {"station-type", "2"}, "0"},
            {__LINE__, set, {"use-loopback", "1"}, "0"},
            {__LINE__, set, {"keepalive", "30"}, "0"},
            {__LINE__, set, {"tcp-nodelay", "1"}, "0"},
            {__LINE__, set, {"tcp-accept-new", "1"}, "0"},
            {__LINE__, set, {"tcp-conn-timeout", "15"}, "0"},
            {__LINE__, set, {"tcp-conn-fails", "2"}, "0"},
            {__LINE__, set, {"address", "1024"}, "0"},
            {__LINE__, set, {"udp-dest", "1"}, "0"},
            {__LINE__, set, {"master-only", "1"}, "0"},
            {__LINE__, get, {"master-addr"}, "10.0.0.9"},
            {__LINE__, get, {"master-port"}, "20001"},
            {__LINE__, get, {"station-type"}, "2"},
            {__LINE__, get, {"use-loopback"}, "1"},
            {__LINE__, get, {"keepalive"}, "30"},
            {__LINE__, get, {"tcp-nodelay"}, "1"},
            {__LINE__, get, {"tcp-accept-new"}, "1"},
            {__LINE__, get, {"tcp-conn-timeout"}, "15"},
            {__LINE__, get, {"tcp-conn-fails"}, "2"},
            {__LINE__, get, {"address"}, "1024"},
            {__LINE__, get, {"udp-dest"}, "1"},
            {__LINE__, get, {"master-only"}, "1"},
            {__LINE__, get, {"retries"}, "-10"},
        });
}

TEST(Families, ModemNetworkSideAndPhoneBook) {
    record_store store;
    lum::serial::modem::net_data d(store.agent(), "S0", 6001);
    // The book pointer is not set yet, so a phone book item has to answer -5 instead of following
    // it. The separator is a single character: of *x the * is kept. An empty word clears it, while
    // a missing word is an error and gives -122.
    run(d, ws::modem_emul_net_get, ws::modem_emul_net_set,
        {
            {__LINE__, get, {"pb", "count"}, "-5"},   // no book yet
            {__LINE__, get, {"listen-port"}, "6001"},
            {__LINE__, get, {"can-listen"}, "1"},
            {__LINE__, get, {"alternate-dial-string-port-separator"}, ""},
            {__LINE__, set, {"alternate-dial-string-port-separator", "*x"}, "0"},
            {__LINE__, get, {"alternate-dial-string-port-separator"}, "*"},
            {__LINE__, set, {"alternate-dial-string-port-separator", ""}, "0"},
            {__LINE__, get, {"alternate-dial-string-port-separator"}, ""},
            {__LINE__, set, {"alternate-dial-string-port-separator"}, "-122"},
            {__LINE__, set, {"dial-mode", "2"}, "0"},
            {__LINE__, set, {"sig-on-ans", "1"}, "0"},
            {__LINE__, set, {"connect-addr", "127.0.0.5"}, "0"},
            {__LINE__, set, {"connect-port", "4001"}, "0"},
            {__LINE__, get, {"dial-mode"}, "2"},
            {__LINE__, get, {"sig-on-ans"}, "1"},
            {__LINE__, get, {"connect-addr"}, "127.0.0.5"},
            {__LINE__, get, {"connect-port"}, "4001"},
            {__LINE__, get, {"ring"}, "-10"},
        });

    // Four entries, numbered 0 to 3, so index 4 in the steps below is the first one out of range.
    lum::serial::modem::phone_book book(store.agent(), "S0", 4);
    // The record keeps just the address of this local book, so the book must live as long as the
    // record is asked about it.
    d.book = &book;
    // Filling in an entry does not make it valid; that takes the separate validate step. Delete
    // takes the validity away again and leaves number and address in place. The entries item
    // counts from 0 up to the first invalid entry, so it stays 0 while only entry 3 is valid. An
    // unknown field is refused with -6 before its index is looked at: number with index 9, or with
    // none, gives -6, while a known field gives -10 for a bad index and -122 for a missing one.
    run(d, ws::modem_emul_net_get, ws::modem_emul_net_set,
        {
            {__LINE__, get, {"pb", "count"}, "4"},
            {__LINE__, get, {"pb", "entries"}, "0"},
            {__LINE__, get, {"pb", "next-free"}, "0"},
            {__LINE__, set, {"pb", "str", "3", "777"}, "0"},
            {__LINE__, set, {"pb", "str", "3", "778;c=10.0.0.1"}, "-7"},
            {__LINE__, set, {"pb", "connect-addr", "3", "127.0.0.5"}, "0"},
            {__LINE__, set, {"pb", "connect-addr", "3", "127.0.0.6;p=1"}, "-7"},
            {__LINE__, set, {"pb", "connect-port", "3", "4001"}, "0"},
            {__LINE__, get, {"pb", "valid", "3"}, "0"},
            {__LINE__, set, {"pb", "validate", "3"}, "0"},
            {__LINE__, get, {"pb", "valid", "3"}, "1"},
            {__LINE__, get, {"pb", "str", "3"}, "777"},
            {__LINE__, get, {"pb", "connect-addr", "3"}, "127.0.0.5"},
            {__LINE__, get, {"pb", "connect-port", "3"}, "4001"},
            {__LINE__, get, {"pb", "next-free"}, "0"},
            {__LINE__, get, {"pb", "entries"}, "0"},   // valid ones before the first invalid
            {__LINE__, set, {"pb", "delete", "3"}, "0"},
            {__LINE__, get, {"pb", "valid", "3"}, "0"},
            {__LINE__, get, {"pb", "str", "3"}, "777"},   // the other fields stay
            {__LINE__, get, {"pb", "str", "4"}, "-10"},
            {__LINE__, set, {"pb", "str", "4", "1"}, "-10"},
            {__LINE__, get, {"pb", "number", "0"}, "-6"},
            {__LINE__, set, {"pb", "number", "0", "1"}, "-6"},
            {__LINE__, get, {"pb"}, "-122"},
            {__LINE__, get, {"pb", "str"}, "-122"},
            {__LINE__, set, {"pb", "str", "0"}, "-122"},
            {__LINE__, set, {"pb", "delete"}, "-122"},
            {__LINE__, set, {"pb"}, "-122"},
            {__LINE__, get, {"pb", "number"}, "-6"},
            {__LINE__, set, {"pb", "number"}, "-6"},
            {__LINE__, get, {"pb", "number", "9"}, "-6"},
        });
    // every entry valid: no free one
    for (int i = 0; i < 4; ++i) {
        // Points into the book itself, so the assignments below change what the page reads.
        auto* e = book.get_entry(i);
        // Gives 100 to 103, each different, so the 102 read from entry 2 also proves that the
        // index is used.
        e->number = std::to_string(100 + i);
        e->destination = lum::tcpip::FQDNAddress("127.0.0.5", 4001);
        e->validate();
    }
    // With no invalid entry to stop at, the count reaches the full 4, and next-free has no index
    // to give and answers -10.
    run(d, ws::modem_emul_net_get, ws::modem_emul_net_set,
        {
            {__LINE__, get, {"pb", "next-free"}, "-10"},
            {__LINE__, get, {"pb", "entries"}, "4"},
            {__LINE__, get, {"pb", "str", "2"}, "102"},
        });
}

TEST(Families, ModemEmulatorSerialSide) {
    record_store store;
    lum::serial::modem::data d(store.agent(), "S0");
    // Taken before any step, to compare with at the end, since the init strings written below
    // contain S0=1.
    int const auto_answer = d.s[lum::serial::modem::s_auto_answer];
    // The init string is a record of its own, so a semicolon is allowed in it and just the line
    // breaks are refused with -7. Reading it escapes the angle brackets for the page. An unknown
    // item gives -100 here, where the network side of the modem gives -10.
    run(d, ws::modem_emul_serial_get, ws::modem_emul_serial_set,
        {
            {__LINE__, get, {"rings"}, "2"},
            {__LINE__, get, {"carrier-mode"}, "1"},
            {__LINE__, get, {"carrier-val"}, "1"},
            {__LINE__, get, {"dtr"}, "2"},
            {__LINE__, get, {"init-string"}, ""},
            {__LINE__, set, {"rings", "4"}, "0"},
            {__LINE__, set, {"carrier-mode", "0"}, "0"},
            {__LINE__, set, {"carrier-val", "0"}, "0"},
            {__LINE__, set, {"dtr", "1"}, "0"},
            {__LINE__, set, {"init-string", "ATS0=1<E0>"}, "0"},
            {__LINE__, set, {"init-string", "AT\r\nATZ"}, "-7"},   // the whole record: ';' may stay
            {__LINE__, get, {"rings"}, "4"},
            {__LINE__, get, {"carrier-mode"}, "0"},
            {__LINE__, get, {"carrier-val"}, "0"},
            {__LINE__, get, {"dtr"}, "1"},
            {__LINE__, get, {"init-string"}, "ATS0=1&lt;E0&gt;"},
            {__LINE__, get, {"echo"}, "-100"},
            {__LINE__, set, {"echo", "1"}, "-100"},
            {__LINE__, set, {"init-string"}, "-122"},
        });
    // The stored text keeps the plain brackets; the escaping belongs to the answer. It also shows
    // that the refused string with line breaks did not replace it.
    EXPECT_EQ(d.init_string, "ATS0=1<E0>");
    // A second run on the same record, this time with a semicolon in the string, to see it written
    // out whole.
    run(d, ws::modem_emul_serial_get, ws::modem_emul_serial_set,
        {{__LINE__, set, {"init-string", "ATE0;S0=1"}, "0"}});
    // Setting the item changes the value in memory; this call puts it into the record that is
    // looked at next.
    d.finalise();
    EXPECT_STREQ(d.init_record.peek(), "ATE0;S0=1");
    EXPECT_EQ(d.s[lum::serial::modem::s_auto_answer], auto_answer) << "working values follow at init only";
}

TEST(Families, Framers) {
    record_store store;
    lum::serial::filter::basic_framer_data b(store.agent(), "S0");
    // An end character is given as hexadecimal text. Leading blanks are skipped and it reads back
    // in lower case, so "   0A" becomes 0a. An empty word or one of blanks removes it, and it then
    // reads as empty text. There are two of them, 0 and 1, and index 2 gives -1 for both reading
    // and writing. Their number can be read but not set. Debug is a flag: 9 is stored as 1.
    run(b, ws::basic_framer_get, ws::basic_framer_set,
        {
            {__LINE__, get, {"match-char", "0"}, ""},
            {__LINE__, set, {"match-char", "0", "0d"}, "0"},
            {__LINE__, get, {"match-char", "0"}, "0d"},
            {__LINE__, set, {"match-char", "1", "   0A"}, "0"},
            {__LINE__, get, {"match-char", "1"}, "0a"},
            {__LINE__, set, {"match-char", "0", ""}, "0"},
            {__LINE__, get, {"match-char", "0"}, ""},
            {__LINE__, set, {"match-char", "1", " \t "}, "0"},
            {__LINE__, get, {"match-char", "1"}, ""},
            {__LINE__, get, {"match-char", "2"}, "-1"},
            {__LINE__, set, {"match-char", "2", "0d"}, "-1"},
            {__LINE__, get, {"match-char"}, "-122"},
            {__LINE__, set, {"match-char", "0"}, "-122"},
            {__LINE__, get, {"max-match-chars"}, "2"},
            {__LINE__, set, {"max-match-chars", "3"}, "-10"},
            {__LINE__, set, {"max-pkt-size", "256"}, "0"},
            {__LINE__, set, {"threshold-size", "128"}, "0"},
            {__LINE__, set, {"timeout", "50"}, "0"},
            {__LINE__, set, {"match-type", "2"}, "0"},
            {__LINE__, set, {"match-wait", "1"}, "0"},
            {__LINE__, set, {"debug", "9"}, "0"},
            {__LINE__, get, {"max-pkt-size"}, "256"},
            {__LINE__, get, {"threshold-size"}, "128"},
            {__LINE__, get, {"timeout"}, "50"},
            {__LINE__, get, {"match-type"}, "2"},
            {__LINE__, get, {"match-wait"}, "1"},
            {__LINE__, get, {"debug"}, "1"},
            {__LINE__, get, {"framing"}, "-10"},
        });
    // Clearing the character stores this special value, which the page shows as empty text.
    EXPECT_EQ(b.first_end, lum::serial::filter::basic_framer_data::no_character);
    EXPECT_EQ(b.debug, 1);

    lum::serial::filter::modbus::data m(store.agent(), "S0");
    // Zero retries is a value of its own and must not fall back to the default of 2. The basic
    // framer's timeout item is unknown here, where two timeouts with longer names take its place.
    run(m, ws::modbus_framer_get, ws::modbus_framer_set,
        {
            {__LINE__, get, {"framing"}, "0"},
            {__LINE__, get, {"resp-timeout"}, "1000"},
            {__LINE__, get, {"framing-timeout"}, "50"},
            {__LINE__, get, {"retries"}, "2"},
            {__LINE__, set, {"framing", "1"}, "0"},
            {__LINE__, set, {"resp-timeout", "500"}, "0"},
            {__LINE__, set, {"framing-timeout", "20"}, "0"},
            {__LINE__, set, {"retries", "0"}, "0"},
            {__LINE__, get, {"framing"}, "1"},
            {__LINE__, get, {"resp-timeout"}, "500"},
            {__LINE__, get, {"framing-timeout"}, "20"},
            {__LINE__, get, {"retries"}, "0"},
            {__LINE__, get, {"timeout"}, "-10"},
        });
}

}  // namespace
