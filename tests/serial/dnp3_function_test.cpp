// The DNP3 over IP function end to end on the device's line /dev/ttyAM0,
// as the serial service builds it (the controller, function 3
// initialised, the records read, the loop started): frames from the
// python builder cross between the far end of the line and socat peers
// and sockets on TCP or UDP; the loop's clock moves when the test moves
// it (connection retries, the idle time-out).
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "far_end.h"
#include "field_rig.h"
#include "lum/serial/controller.h"
#include "lum/serial/dnp3/outstation.h"
#include "support/ports.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

char const* const device = "/dev/ttyAM0";
char const* const far_path = "/dev/sim/ttyAM0";
constexpr int dnp3_port = 20000;

// Unconfirmed user data from the outstation (1024) to the master (1),
// told apart by its filler byte.
std::string frame(int n) {
    return dnp3_frame(0x44, 1, 1024, hex("C0") + std::string(10, static_cast<char>(n)));
}

class Dnp3FunctionTest : public testing::Test, public controller_rig {
protected:
    static void SetUpTestSuite() {
        if (::access(far_path, F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        c->add_port("S0", device);
        c->initialise_function("S0", function_dnp3);
        end = std::make_unique<far_end>(far_path);
    }
    void TearDown() override { tear_down(); }
    void start(std::string const& net) {
        store.set("ss-port-config-S0", "f=3");
        store.set("async-port-S0", "e=1");
        store.set("serser-dnp3-net-S0", net);
        start_controller();
    }
    void advance(std::uint64_t ms) {
        for (; ms > 0; ms -= std::min<std::uint64_t>(ms, 1000)) {
            clock.advance(std::min<std::uint64_t>(ms, 1000));
            hand.settle();
        }
    }
    bool port_open() { return c->get_serial_stub(0)->settings().running; }
    std::size_t held() {
        return hand.run([&] {
            return static_cast<dnp3::outstation*>(c->get_network_handler(0, 3))->held();
        });
    }

    std::unique_ptr<far_end> end;
};

TEST_F(Dnp3FunctionTest, AServerOpensThePortWhileAMasterIsConnected) {
    start("o=0");
    ASSERT_TRUE(ss_lists("-ltn", dnp3_port));
    EXPECT_FALSE(port_open());
    {
        peer_process master({"socat", "-", "TCP:127.0.0.1:20000"});
        ASSERT_TRUE(lum::test::eventually([&] { return port_open(); }));
        // junk around the frames is dropped both ways
        master.send(hex("01 02") + frame(1) + hex("05 64 03") + frame(2));
        EXPECT_EQ(to_hex(end->receive(2 * frame(1).size())), to_hex(frame(1) + frame(2)));
        end->send(frame(3) + hex("AA BB") + frame(4));
        EXPECT_EQ(to_hex(master.receive(2 * frame(3).size())), to_hex(frame(3) + frame(4)));
        master.close_input();
        EXPECT_TRUE(master.ended());
    }
    EXPECT_TRUE(lum::test::eventually([&] { return !port_open(); }));
}

TEST_F(Dnp3FunctionTest, AClientHoldsFramesUntilItsConnectionIsUp) {
    shared_output out;
    unsigned short const port = lum::test::free_port();
    start("o=1;c=127.0.0.1;f=" + std::to_string(port) + ";t=10;g=5");
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(); }));   // open from the start
    for (int i = 1; i <= 21; ++i)
        end->send(frame(i));
    ASSERT_TRUE(out.wait_for("DNP3: dropping frame due to no connection and queue overflow\n"));
    EXPECT_EQ(held(), 20u);
    // the first frame's attempt failed; four more, 10 s apart, and then none
    advance(40000);
    int const listener = keep(tcp_listener(port));
    advance(30000);
    EXPECT_EQ(accept_within(listener, 200), -1) << "tried after its five failures";
    // the next frame from the port tries again; the held ones go first
    end->send(frame(22));
    int const master = keep(accept_within(listener));
    ASSERT_GE(master, 0);
    std::string expected;
    for (int i = 1; i <= 20; ++i)
        expected += frame(i);
    EXPECT_EQ(to_hex(read_until(master, expected.size())), to_hex(expected));
    end->send(frame(23));
    EXPECT_EQ(to_hex(read_until(master, frame(23).size())), to_hex(frame(23)));
}

TEST_F(Dnp3FunctionTest, UdpToTheMasterOrToTheLastSender) {
    for (int destination : {0, 1}) {
        SCOPED_TRACE(destination);
        unsigned short const master_port = lum::test::free_port();
        peer_process master({"socat", "-u",
                             "UDP-RECV:" + std::to_string(master_port) + ",bind=127.0.0.1", "-"});
        start("o=2;c=127.0.0.1;f=" + std::to_string(master_port) + ";d=" + std::to_string(destination));
        ASSERT_TRUE(lum::test::eventually([&] { return ss_lists("-lun", dnp3_port); }));
        ASSERT_TRUE(lum::test::eventually([&] { return port_open(); }));
        peer_process other({"socat", "-", "UDP:127.0.0.1:20000"});
        other.send(frame(5));
        EXPECT_EQ(to_hex(end->receive(frame(5).size())), to_hex(frame(5)));
        end->send(frame(6));
        if (destination == 0)
            EXPECT_EQ(to_hex(master.receive(frame(6).size())), to_hex(frame(6)));
        else
            EXPECT_EQ(to_hex(other.receive(frame(6).size())), to_hex(frame(6)));
        tear_down();
        SetUp();
    }
}

TEST_F(Dnp3FunctionTest, MasterOnlyRefusesAnotherAddress) {
    start("o=0;b=1;c=127.0.0.2");
    int const stranger = keep(tcp_client(dnp3_port));
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(closed_by_peer(stranger));
    peer_process master({"socat", "-", "TCP:127.0.0.1:20000,bind=127.0.0.2"});
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(); }));
    master.send(frame(7));
    EXPECT_EQ(to_hex(end->receive(frame(7).size())), to_hex(frame(7)));
}

TEST_F(Dnp3FunctionTest, AnIdleMasterIsClosed) {
    start("o=0;k=2");
    int const master = keep(tcp_client(dnp3_port));
    ASSERT_TRUE(lum::test::eventually([&] { return port_open(); }));
    advance(1000);
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "closed too early";
    advance(2000);
    EXPECT_TRUE(closed_by_peer(master));
}

}  // namespace
