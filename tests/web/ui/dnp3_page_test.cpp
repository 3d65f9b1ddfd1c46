// The "dnp3" page group called as a page calls it: the outstation's
// settings and its four master records as tables of calls with their
// answers; "restart" puts the page's settings into force, and not before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "daemon/own_service.h"
#include "qv/zel/arena.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/web/dnp3_page.h"
#include "web/ui/page_steps.h"

namespace {

using lum::test::page_get;
using lum::test::page_set;
using lum::test::with_own_service;
namespace web = qv::zel::web;

// Ties the shared step runner to the dnp3 get and set handlers, so a table lists just the
// arguments that follow the group name. The steps of one table act on the same arena in order, and
// later rows read back what earlier rows have set; moving a row can change the answers below it.
void run(qv::zel::arena& a, std::vector<lum::test::page_step> const& steps) {
    lum::test::run_steps(a, "dnp3", web::dnp3_get_handler, web::dnp3_set_handler, steps);
}

// A TCP port of the loopback that nothing listens on now.
int free_port() {
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves sin_port at 0, and binding to port 0 makes the kernel pick an
    // unused port by itself.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname needs the buffer's size on entry and overwrites it with the size used. The call
    // replaces the port 0 in the structure with the one the kernel picked.
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    // The socket was bound but did not listen or connect, so closing it gives the port up at once
    // and a later listener can bind it. The structure holds the number in network byte order,
    // hence the conversion.
    return ntohs(a.sin_port);
}

// Tells whether a listener is up by making a real connection to the loopback port. The kernel
// completes the handshake for a listening socket before the server accepts it, so true proves the
// listener and nothing about how the outstation treats the connection.
bool accepts(int port) {
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    // A loopback port without a listener refuses at once, so the blocking connect needs no
    // timeout. The result is kept in a variable because the socket has to be closed before
    // returning.
    bool const connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return connected;
}

}  // namespace

// Reads the defaults, sets each writable item to another value, reads all of them back, and then
// checks the stored record, so a setter that writes to the wrong field shows up in one of the two.
TEST(Dnp3Page, TheOutstationsSettings) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // Address 70000 is accepted and kept as 70000 - 65536 = 4464, and limit-master 9 reads
        // back as 1 because it is a flag. An unknown item answers -15 to a get and -20 to a set, a
        // read-only item answers -20 to a set like an unknown one, and a missing argument answers
        // -122.
        run(a, {
            {__LINE__, page_get, {"has"}, "1"},
            {__LINE__, page_get, {"mode"}, "0"},
            {__LINE__, page_get, {"address"}, "10"},
            {__LINE__, page_get, {"def-master"}, "1"},
            {__LINE__, page_get, {"keepalive"}, "30"},
            {__LINE__, page_get, {"confirm-timeout"}, "30"},
            {__LINE__, page_get, {"confirm-resends"}, "3"},
            {__LINE__, page_get, {"use-loopback"}, "0"},
            {__LINE__, page_get, {"limit-master"}, "0"},
            {__LINE__, page_get, {"unsol-default"}, "0"},
            {__LINE__, page_get, {"use-local-time"}, "1"},
            {__LINE__, page_get, {"listen-port"}, "20000"},
            {__LINE__, page_set, {"mode", "2"}, "0"},
            {__LINE__, page_set, {"address", "70000"}, "0"},   // its low 16 bits
            {__LINE__, page_set, {"def-master", "3"}, "0"},
            {__LINE__, page_set, {"keepalive", "60"}, "0"},
            {__LINE__, page_set, {"confirm-timeout", "5"}, "0"},
            {__LINE__, page_set, {"confirm-resends", "2"}, "0"},
            {__LINE__, page_set, {"use-loopback", "1"}, "0"},
            {__LINE__, page_set, {"limit-master", "9"}, "0"},
            {__LINE__, page_set, {"unsol-default", "1"}, "0"},
            {__LINE__, page_set, {"use-local-time", "0"}, "0"},
            {__LINE__, page_set, {"listen-port", "20001"}, "0"},
            {__LINE__, page_get, {"mode"}, "2"},
            {__LINE__, page_get, {"address"}, "4464"},
            {__LINE__, page_get, {"def-master"}, "3"},
            {__LINE__, page_get, {"keepalive"}, "60"},
            {__LINE__, page_get, {"confirm-timeout"}, "5"},
            {__LINE__, page_get, {"confirm-resends"}, "2"},
            {__LINE__, page_get, {"use-loopback"}, "1"},
            {__LINE__, page_get, {"limit-master"}, "1"},
            {__LINE__, page_get, {"unsol-default"}, "1"},
            {__LINE__, page_get, {"use-local-time"}, "0"},
            {__LINE__, page_get, {"listen-port"}, "20001"},
            {__LINE__, page_get, {"colour"}, "-15"},
            {__LINE__, page_set, {"colour", "1"}, "-20"},
            {__LINE__, page_set, {"has", "1"}, "-20"},   // read only
            {__LINE__, page_set, {"mode"}, "-122"},
            {__LINE__, page_get, {}, "-122"},
        });
        s.write_config();
        // The record holds what the getters answered, under one-letter keys: 4464 and not 70000,
        // and flags as 0 or 1. The order of the keys is part of the comparison, so a reordered
        // record fails here too.
        EXPECT_STREQ(a.config.get("dnp3-os-config")->peek(),
                     "m=2;d=4464;e=3;o=1;p=20001;l=1;t=60;c=5;r=2;n=1;u=0");
    });
}

// Walks the four records through filling, a full table, deletion and refused input. A record
// counts as valid once it has an IP address; port, address and unsol play no part in that, as
// records 1 to 3 become valid with the IP address alone.
TEST(Dnp3Page, TheMasterRecords) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        // next-free answers the lowest unused record, so it goes 0, 1, -1 when full, and 2 after
        // record 2 is deleted. The unknown-item codes are swapped against the plain settings: here
        // a get answers -20 and a set -15. A refused address answers -16 and leaves the old one,
        // and an index outside 0 to 3 answers -111.
        run(a, {
            {__LINE__, page_get, {"master", "count"}, "4"},
            {__LINE__, page_get, {"master", "valid-count"}, "0"},
            {__LINE__, page_get, {"master", "space"}, "4"},
            {__LINE__, page_get, {"master", "next-free"}, "0"},
            {__LINE__, page_get, {"master", "valid", "0"}, "0"},
            {__LINE__, page_get, {"master", "ip-addr", "0"}, ""},
            {__LINE__, page_get, {"master", "ip-port", "0"}, ""},
            {__LINE__, page_get, {"master", "dnp-addr", "0"}, "1"},
            {__LINE__, page_get, {"master", "unsol", "0"}, "0"},
            {__LINE__, page_set, {"master", "ip-addr", "0", "192.0.2.7"}, "0"},
            {__LINE__, page_set, {"master", "ip-port", "0", "20005"}, "0"},
            {__LINE__, page_set, {"master", "dnp-addr", "0", "70001"}, "0"},
            {__LINE__, page_set, {"master", "unsol", "0", "1"}, "0"},
            {__LINE__, page_get, {"master", "valid", "0"}, "1"},
            {__LINE__, page_get, {"master", "ip-addr", "0"}, "192.0.2.7"},
            {__LINE__, page_get, {"master", "ip-port", "0"}, "20005"},
            {__LINE__, page_get, {"master", "dnp-addr", "0"}, "4465"},
            {__LINE__, page_get, {"master", "unsol", "0"}, "1"},
            {__LINE__, page_get, {"master", "next-free"}, "1"},
            {__LINE__, page_set, {"master", "ip-addr", "1", "192.0.2.8"}, "0"},
            {__LINE__, page_set, {"master", "ip-addr", "2", "192.0.2.9"}, "0"},
            {__LINE__, page_set, {"master", "ip-addr", "3", "192.0.2.10"}, "0"},
            {__LINE__, page_get, {"master", "next-free"}, "-1"},   // every record in use
            {__LINE__, page_get, {"master", "space"}, "0"},
            {__LINE__, page_get, {"master", "valid-count"}, "4"},
            {__LINE__, page_set, {"master", "delete", "2"}, "0"},
            {__LINE__, page_get, {"master", "valid", "2"}, "0"},
            {__LINE__, page_get, {"master", "ip-addr", "2"}, ""},
            {__LINE__, page_get, {"master", "next-free"}, "2"},
            {__LINE__, page_set, {"master", "ip-addr", "3", ""}, "0"},   // none
            {__LINE__, page_get, {"master", "valid", "3"}, "0"},
            {__LINE__, page_set, {"master", "ip-addr", "1", "master.example.net"}, "-16"},
            {__LINE__, page_set, {"master", "ip-addr", "1", "192.0.2"}, "-16"},
            {__LINE__, page_get, {"master", "ip-addr", "1"}, "192.0.2.8"},
            {__LINE__, page_get, {"master", "ip-addr", "4"}, "-111"},
            {__LINE__, page_get, {"master", "ip-addr", "-1"}, "-111"},
            {__LINE__, page_set, {"master", "unsol", "4", "1"}, "-111"},
            {__LINE__, page_set, {"master", "delete", "9"}, "-111"},
            {__LINE__, page_get, {"master", "colour", "0"}, "-20"},
            {__LINE__, page_get, {"master", "colour"}, "-20"},
            {__LINE__, page_set, {"master", "colour", "0", "1"}, "-15"},
            {__LINE__, page_set, {"master", "valid", "0", "1"}, "-15"},   // read only
            {__LINE__, page_get, {"master", "delete", "0"}, "-20"},      // a set field
            {__LINE__, page_get, {"master", "valid"}, "-122"},
            {__LINE__, page_set, {"master", "ip-addr", "0"}, "-122"},
            {__LINE__, page_set, {"master", "delete"}, "-122"},
            {__LINE__, page_get, {"master"}, "-122"},
        });
        s.write_config();
        EXPECT_STREQ(a.config.get("dnp3-os-mast-0")->peek(), "e=0;i=192.0.2.7;p=20005;d=4465;u=1");
        // A deleted record is still written, with an empty address, port 0 and the dnp address and
        // unsol value that an untouched record answers, 1 and 0.
        EXPECT_STREQ(a.config.get("dnp3-os-mast-2")->peek(), "e=0;i=;p=0;d=1;u=0");
    });
}

// The outstation serves with the settings of its last start until the
// page restarts it.
TEST(Dnp3Page, RestartPutsTheSettingsIntoForce) {
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        a.dnp3.start();   // mode 0: nothing listens
        // The port is chosen at run time so the test does not depend on the default 20000 being
        // unused on the machine.
        int const port = free_port();
        // The step takes a pointer into this string, so it is a named local that lives until the
        // steps have run.
        std::string const port_text = std::to_string(port);
        run(a, {
            {__LINE__, page_set, {"mode", "1"}, "0"},
            {__LINE__, page_set, {"listen-port", port_text.c_str()}, "0"},
        });
        // Both sets have answered 0 by now, so a connection here would mean that a set had reached
        // the running outstation without a restart.
        EXPECT_FALSE(accepts(port)) << "before the restart";
        run(a, {{__LINE__, page_set, {"restart"}, "0"}});
        // There is no wait or retry, so the listener has to be up by the time the restart call
        // returns.
        EXPECT_TRUE(accepts(port)) << "after the restart";
        // Going back to mode 0 needs a restart as well. It also closes the listener before the
        // test ends.
        run(a, {
            {__LINE__, page_set, {"mode", "0"}, "0"},
            {__LINE__, page_set, {"restart"}, "0"},
        });
        EXPECT_FALSE(accepts(port)) << "after the restart with mode 0";
    });
}
