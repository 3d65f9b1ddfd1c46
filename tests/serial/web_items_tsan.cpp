// The serial pages' sets and gets from a web thread while the serial loop
// relays a TCP client's bytes to the line and back, built with
// ThreadSanitizer: every call on the loop's records runs with the loop
// parked, so the loop never reads a record the page is writing; a port's
// name and functions are read without parking it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "controller_fixture.h"
#include "far_end.h"
#include "lum/serial/controller.h"
#include "lum/web/serial/controller.h"
#include "web_page.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

constexpr int round_trips = 200;

TEST(SerialPagesThreads, SetsFromTheWebThreadWhileTheLoopRelays) {
    if (::access("/dev/sim/ttyAM0", F_OK) != 0) {
        ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
    }
    controller_rig rig;
    rig.c = std::make_unique<controller>(rig.store.agent(), rig.clock);
    rig.c->add_port("S0", "/dev/ttyAM0");
    rig.c->initialise_function("S0", function_raw);
    rig.store.set("ss-port-config-S0", "f=1");
    rig.store.set("serser-raw-net-S0", "s=1;d=1;m=4001");
    rig.store.set("async-port-S0", "e=1;b=115200");
    lum::web::serial::controller page(*rig.c);
    rig.start_controller();

    int const client = rig.keep(tcp_client(4001));
    ASSERT_GE(client, 0);
    far_end line("/dev/sim/ttyAM0");
    ASSERT_TRUE(lum::test::eventually([&] { return rig.c->get_serial_stub(0)->settings().running.load(); }));

    std::atomic<bool> relaying{true};
    std::atomic<int> calls{0};
    std::thread web([&] {
        web_page p;
        auto set = [&](words w) {
            return p.call([&](lum::web::request& r, int argc, char const** argv) {
                return page.control_set_handler(r, argc, argv);
            }, w);
        };
        auto get = [&](words w) {
            return p.call([&](lum::web::request& r, int argc, char const** argv) {
                return page.control_get_handler(r, argc, argv);
            }, w);
        };
        while (relaying) {
            EXPECT_EQ(set({"chan", "0", "filter", "basic-framer", "max-pkt-size", "0"}), "0");
            EXPECT_EQ(set({"chan", "0", "filter", "basic-framer", "timeout", "0"}), "0");
            EXPECT_EQ(set({"chan", "0", "net", "raw", "accept-new", "1"}), "0");
            EXPECT_EQ(set({"chan", "0", "serial", "port", "backoff", "1", "1"}), "0");
            EXPECT_EQ(set({"chan", "0", "serial", "port-state"}), "0");
            EXPECT_EQ(get({"chan", "0", "net", "data", "state"}), "2");
            get({"chan", "0", "serial", "port", "counter", "rx-bytes"});
            get({"chan", "0", "net", "summary"});
            EXPECT_EQ(get({"chan", "0", "name"}), "S0");
            EXPECT_EQ(get({"chan", "0", "func"}), "1");
            EXPECT_EQ(get({"chan", "0", "curr-func"}), "1");
            ++calls;
        }
    });
    for (int i = 0; i < round_trips; ++i) {
        std::string const out = "to-line-" + std::to_string(i);
        send_all(client, out);
        EXPECT_EQ(line.receive(out.size()), out);
        std::string const back = "to-client-" + std::to_string(i);
        line.send(back);
        EXPECT_EQ(read_until(client, back.size()), back);
    }
    relaying = false;
    web.join();
    EXPECT_GT(calls.load(), 0);
    rig.tear_down();
}

}  // namespace
