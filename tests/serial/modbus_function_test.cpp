// The Modbus TCP gateway end to end on the device's line /dev/ttyAM0, as
// the serial service builds it (the controller, function 5 initialised,
// the records read, the loop started): mbpoll and a libmodbus master on
// TCP 502, a libmodbus RTU slave and pymodbus's ASCII server on the far
// end of the line, and fakes of ours there for what real devices do not
// do on demand.  The framer's time-outs run on the loop's clock, which
// the test moves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "far_end.h"
#include "field_rig.h"
#include "lum/serial/controller.h"
#include "modbus_peers.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

char const* const device = "/dev/ttyAM0";
char const* const far_path = "/dev/sim/ttyAM0";
constexpr int modbus_port = 502;

class ModbusFunctionTest : public testing::Test, public controller_rig {
protected:
    static void SetUpTestSuite() {
        if (::access(far_path, F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        c->add_port("S0", device);
        c->initialise_function("S0", function_modbus);
    }
    void TearDown() override { tear_down(); }
    void start(std::string const& framer = "", std::string const& net = "") {
        store.set("ss-port-config-S0", "f=5");
        store.set("async-port-S0", "e=1;b=9600");
        if (!framer.empty())
            store.set("ss-modbus-framer-S0", framer);
        if (!net.empty())
            store.set("serser-modbus-net-S0", net);
        start_controller();
        ASSERT_TRUE(ss_lists("-ltn", modbus_port));
    }
    // Moves the loop's clock while `done` is not yet true.
    template <typename Done>
    bool run_clock_until(Done done, int steps = 2000, int step_ms = 50) {
        for (int i = 0; i < steps; ++i) {
            if (done())
                return true;
            clock.advance(static_cast<std::uint64_t>(step_ms));
            hand.settle(1);
        }
        return done();
    }
    // mbpoll once, its time-out long: what it printed.
    std::string mbpoll(std::string const& arguments, std::string const& writes = "") {
        std::string const command =
            "mbpoll -m tcp -p 502 -o 10 -1 " + arguments + " 127.0.0.1 " + writes;
        auto out = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([command, out, done] {
            *out = lum::test::command_output(command + " 2>&1");
            *done = true;
        });
        run_clock_until([&] { return done->load(); });
        t.join();
        return *out;
    }
};

// The values mbpoll prints, "[ref]: value" each.
std::vector<std::string> values(std::string const& out) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while ((at = out.find("]: ", at)) != std::string::npos) {
        at = out.find_first_not_of(" \t", at + 3);
        std::size_t end = out.find_first_of(" \n", at);
        v.push_back(out.substr(at, end - at));
    }
    return v;
}

TEST_F(ModbusFunctionTest, MbpollReachesALibmodbusSlave) {
    // what a libmodbus RTU master straight on the line reads
    std::vector<std::string> direct;
    {
        rtu_slave slave(far_path);
        modbus_t* master = modbus_new_rtu(device, 9600, 'N', 8, 1);
        ASSERT_EQ(modbus_connect(master), 0);
        modbus_set_slave(master, 1);
        std::uint16_t regs[10];
        ASSERT_EQ(modbus_read_registers(master, 0, 10, regs), 10);
        for (auto r : regs)
            direct.push_back(std::to_string(r));
        modbus_close(master);
        modbus_free(master);
    }
    start();
    rtu_slave slave(far_path);
    std::string out = mbpoll("-a 1 -t 4 -r 1 -c 10");   // FC 3
    EXPECT_EQ(values(out), direct) << out;
    out = mbpoll("-a 1 -t 0 -r 1 -c 6");                // FC 1
    EXPECT_EQ(values(out), (std::vector<std::string>{"0", "1", "0", "1", "0", "1"})) << out;
    out = mbpoll("-a 1 -t 4 -r 5", "7777");                // FC 6
    EXPECT_EQ(slave.holding(4), 7777) << out;
    out = mbpoll("-a 1 -t 4 -r 11", "11 22 33");           // FC 16
    EXPECT_EQ(slave.holding(10), 11);
    EXPECT_EQ(slave.holding(12), 33) << out;
    out = mbpoll("-a 1 -t 0 -r 1", "1");                   // FC 5
    EXPECT_TRUE(slave.coil(0)) << out;
    out = mbpoll("-a 1 -t 0 -r 3", "1 1 0");               // FC 15
    EXPECT_TRUE(slave.coil(2) && slave.coil(3) && !slave.coil(4)) << out;
    out = mbpoll("-a 1 -t 4 -r 5 -c 1");
    EXPECT_EQ(values(out), std::vector<std::string>{"7777"}) << out;
    // the slave's own exception passes through
    out = mbpoll("-a 1 -t 4 -r 200 -c 2");
    EXPECT_NE(out.find("Illegal data address"), std::string::npos) << out;
}

TEST_F(ModbusFunctionTest, ASilentUnitGivesException11AfterThreeTries) {
    start("r=100;f=10;a=2");
    far_end end(far_path);
    std::string const out = mbpoll("-a 7 -t 4 -r 1 -c 2");
    EXPECT_NE(out.find("Target device failed to respond"), std::string::npos) << out;
    std::string const frame = hex("07 03 00 00 00 02 C4 6D");
    EXPECT_EQ(to_hex(end.drain()), to_hex(frame + frame + frame));
}

TEST_F(ModbusFunctionTest, PymodbusAsciiServerAnswersFC3) {
    start("m=1;r=1000");
    peer_process server({"/usr/bin/python3", "-c",
                         "from pymodbus.server import StartSerialServer\n"
                         "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext\n"
                         "from pymodbus.transaction import ModbusAsciiFramer\n"
                         "block = ModbusSequentialDataBlock(0, list(range(500, 600)))\n"
                         "store = ModbusSlaveContext(hr=block, ir=block, co=block, di=block, zero_mode=True)\n"
                         "print('ready', flush=True)\n"
                         "StartSerialServer(context=ModbusServerContext(slaves={3: store}, single=False),"
                         " framer=ModbusAsciiFramer, port='/dev/sim/ttyAM0', baudrate=9600)\n"});
    ASSERT_EQ(server.receive(6), "ready\n");
    std::string out;
    // the server opens its line a little after it says so
    for (int i = 0; i < 5 && values(out).empty(); ++i)
        out = mbpoll("-a 3 -t 4 -r 1 -c 4");
    EXPECT_EQ(values(out), (std::vector<std::string>{"500", "501", "502", "503"})) << out;
}

TEST_F(ModbusFunctionTest, TakeOverWhileARequestIsOutstanding) {
    start("r=1000;a=2", "n=1");
    far_end end(far_path);
    int const a = keep(tcp_client(modbus_port));
    ASSERT_GE(a, 0);
    send_all(a, hex("00 01 00 00 00 06 01 03 00 00 00 01"));
    ASSERT_EQ(end.receive(8).size(), 8u);   // on the line, and the line stays silent
    int const b = keep(tcp_client(modbus_port));
    ASSERT_GE(b, 0);
    EXPECT_TRUE(closed_by_peer(a));
    hand.settle();
    send_all(b, hex("00 02 00 00 00 06 01 03 00 00 00 01"));
    std::string const request = end.receive(8);
    EXPECT_EQ(to_hex(request), "01 03 00 00 00 01 84 0A");
    end.send(hex("01 03 02 12 34 B5 33"));
    EXPECT_EQ(to_hex(read_until(b, 11)), "00 02 00 00 00 05 01 03 02 12 34");
}

TEST_F(ModbusFunctionTest, TwelvePipelinedRequests) {
    start("r=1000;a=0");
    far_end end(far_path);
    int const client = keep(tcp_client(modbus_port));
    std::string all;
    for (int t = 1; t <= 12; ++t)
        all += hex("00") + static_cast<char>(t) + hex("00 00 00 06 01 03 00 00 00 01");
    send_all(client, all);
    EXPECT_EQ(to_hex(read_until(client, 9)), "00 0C 00 00 00 03 01 83 06");
    // the line sees one request at a time, eleven in all
    for (int t = 1; t <= 11; ++t) {
        ASSERT_EQ(end.receive(8).size(), 8u) << t;
        end.send(hex("01 03 02 00 2A 39 9B"));
        EXPECT_EQ(read_until(client, 11).substr(0, 2), hex("00") + static_cast<char>(t));
    }
    EXPECT_EQ(end.drain(), "");
}

TEST_F(ModbusFunctionTest, AnIdleClientIsClosed) {
    start("", "k=3");
    int const client = keep(tcp_client(modbus_port));
    ASSERT_GE(client, 0);
    hand.settle();
    for (int i = 0; i < 2; ++i) {
        clock.advance(1000);
        hand.settle();
    }
    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "closed too early";
    clock.advance(1000);
    hand.settle();
    EXPECT_TRUE(closed_by_peer(client));
}

}  // namespace
