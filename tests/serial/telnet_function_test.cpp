// The telnet function with RFC 2217 port control end to end on the
// device's line /dev/ttyAM0, as the serial service builds it (the
// controller, function 4 initialised, the records read, the loop
// started), driven by pyserial's RFC 2217 client, the Debian telnet
// client and socat; the loop's clock moves when the test moves it (the
// one-second look at the lines).
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "far_end.h"
#include "field_rig.h"
#include "lum/serial/controller.h"
#include "lum/serial/telnet/server.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

char const* const device = "/dev/ttyAM0";
char const* const far_path = "/dev/sim/ttyAM0";
constexpr int telnet_port = 7001;   // 7001 plus the index of S0

tty_sim::inputs lines(bool cts, bool dsr, bool dcd, bool ri) {
    tty_sim::inputs in;
    in.cts = cts;
    in.dsr = dsr;
    in.dcd = dcd;
    in.ri = ri;
    return in;
}

// pyserial in a python of its own, one statement at a time.
class python {
public:
    python() : p_({"/usr/bin/python3", "-u", LUM_SOURCE_DIR "/tests/serial/py_shell.py"}) {}
    // Runs the statement; what it printed, or "<error> ..." when it raised.
    std::string run(std::string const& statement) {
        p_.send(statement + "\n");
        std::string got;
        for (;;) {
            std::string const c = p_.receive(1);
            if (c.empty())
                return got + "<no answer>";
            got += c;
            std::size_t const ok = got.find("<ok>\n");
            if (ok != std::string::npos)
                return got.substr(0, ok);
            std::size_t const error = got.find("<error>");
            if (error != std::string::npos && got.back() == '\n')
                return got.substr(error);
        }
    }

    // Looks every 50 ms until the python condition holds, for at most half
    // the patience (so that its answer comes within it); its errors.
    std::string until(std::string const& condition) {
        std::string const set = run("import time; until_end = time.time() + " +
                                    std::to_string(lum::test::patience_ms / 2000));
        return set + run("while not (" + condition + ") and time.time() < until_end: time.sleep(0.05)");
    }

private:
    peer_process p_;
};

class TelnetFunctionTest : public testing::Test, public controller_rig {
protected:
    static void SetUpTestSuite() {
        if (::access(far_path, F_OK) != 0) {
            ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
        }
    }
    void SetUp() override {
        c = std::make_unique<controller>(store.agent(), clock);
        c->add_port("S0", device);
        c->initialise_function("S0", function_telnet);
        end = std::make_unique<far_end>(far_path);
        tty_sim::set_inputs(device, {});
    }
    void TearDown() override { tear_down(); }
    void start(std::string const& telnet_record = "") {
        store.set("ss-port-config-S0", "f=4");
        store.set("async-port-S0", "e=1");
        if (!telnet_record.empty())
            store.set("serser-telnet-serv-S0", telnet_record);
        start_controller();
        ASSERT_TRUE(ss_lists("-ltn", telnet_port));
    }
    // One look at the lines (the server's one-second tick).
    void second() {
        clock.advance(1000);
        hand.settle();
    }
    std::string stty() { return lum::test::command_output(std::string("stty -a -F ") + device); }
    bool port_open() { return c->get_serial_stub(0)->settings().running; }

    std::unique_ptr<far_end> end;
};

TEST_F(TelnetFunctionTest, PyserialSetsTheLine) {
    start();
    python py;
    ASSERT_EQ(py.run("import serial"), "");
    ASSERT_EQ(py.run("s = serial.serial_for_url('rfc2217://127.0.0.1:7001', baudrate=9600, timeout=5)"), "");
    EXPECT_TRUE(port_open());
    EXPECT_NE(stty().find("speed 9600 baud"), std::string::npos) << stty();
    EXPECT_NE(stty().find(" -cstopb"), std::string::npos);

    ASSERT_EQ(py.run("s.apply_settings(dict(baudrate=115200, bytesize=7, parity='E', stopbits=2, rtscts=True))"), "");
    std::string const now = stty();
    EXPECT_NE(now.find("speed 115200 baud"), std::string::npos) << now;
    EXPECT_NE(now.find(" cstopb"), std::string::npos) << now;
    EXPECT_NE(now.find(" crtscts"), std::string::npos) << now;
    // the port reads back what it set, as a UART does
    EXPECT_EQ(py.run("print(s.bytesize, s.parity)"), "7 E\n");
    termios t{};
    ASSERT_TRUE(tty_sim::attributes(device, t));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE((t.c_cflag & PARENB) && !(t.c_cflag & PARODD));

    // DTR and RTS
    ASSERT_EQ(py.run("s.rtscts = False"), "");
    ASSERT_EQ(py.run("s.dtr = False"), "");
    EXPECT_FALSE(tty_sim::get_outputs(device).dtr);
    ASSERT_EQ(py.run("s.rts = False"), "");
    EXPECT_FALSE(tty_sim::get_outputs(device).rts);
    ASSERT_EQ(py.run("s.dtr = True; s.rts = True"), "");
    EXPECT_TRUE(tty_sim::get_outputs(device).dtr && tty_sim::get_outputs(device).rts);

    // the purges are acknowledged
    EXPECT_EQ(py.run("s.reset_input_buffer(); s.reset_output_buffer()"), "");
}

TEST_F(TelnetFunctionTest, DataWithFFBothWays) {
    start();
    python py;
    ASSERT_EQ(py.run("import serial; s = serial.serial_for_url('rfc2217://127.0.0.1:7001', timeout=5)"), "");
    ASSERT_EQ(py.run("s.write(bytes([0xff, 0x41, 0xff, 0xff]))"), "");
    EXPECT_EQ(to_hex(end->receive(4)), "FF 41 FF FF");
    end->send(hex("FF 42 FF"));
    EXPECT_EQ(py.run("print(s.read(3).hex())"), "ff42ff\n");
}

TEST_F(TelnetFunctionTest, TheClientIsToldOfTheLines) {
    start();
    python py;
    tty_sim::set_inputs(device, lines(true, false, true, false));
    ASSERT_EQ(py.run("import serial, time; s = serial.serial_for_url('rfc2217://127.0.0.1:7001', timeout=5)"), "");
    // the lines' news reaches pyserial
    second();
    ASSERT_EQ(py.until("(s.cts, s.dsr, s.ri, s.cd) == (True, False, False, True)"), "");
    EXPECT_EQ(py.run("print(s.cts, s.dsr, s.ri, s.cd)"), "True False False True\n");
    tty_sim::set_inputs(device, lines(false, true, false, false));
    second();
    ASSERT_EQ(py.until("(s.cts, s.dsr, s.ri, s.cd) == (False, True, False, False)"), "");
    EXPECT_EQ(py.run("print(s.cts, s.dsr, s.ri, s.cd)"), "False True False False\n");
    ASSERT_EQ(py.run("s.close()"), "");

    // polled, with every line low
    tty_sim::set_inputs(device, {});
    ASSERT_EQ(py.run("p = serial.serial_for_url('rfc2217://127.0.0.1:7001?poll_modem', timeout=5)"), "");
    EXPECT_EQ(py.run("print(p.cts, p.dsr, p.ri, p.cd)"), "False False False False\n");
    tty_sim::set_inputs(device, lines(false, false, false, true));
    ASSERT_EQ(py.until("p.ri"), "");   // pyserial polls at most once a second
    EXPECT_EQ(py.run("print(p.ri)"), "True\n");
}

TEST_F(TelnetFunctionTest, ASecondClient) {
    for (int accept_new : {1, 0}) {
        SCOPED_TRACE(accept_new);
        start("n=" + std::to_string(accept_new));
        int const first = keep(tcp_client(telnet_port));
        ASSERT_GE(first, 0);
        EXPECT_EQ(read_until(first, 24).size(), 24u);
        int const second_client = keep(tcp_client(telnet_port));
        ASSERT_GE(second_client, 0);
        if (accept_new) {
            EXPECT_TRUE(closed_by_peer(first));
            EXPECT_EQ(read_until(second_client, 24).size(), 24u);
            send_all(second_client, "x");
            EXPECT_EQ(end->receive(1), "x");
        } else {
            EXPECT_TRUE(closed_by_peer(second_client));
            send_all(first, "y");
            EXPECT_EQ(end->receive(1), "y");
        }
        tear_down();
        SetUp();
    }
}

TEST_F(TelnetFunctionTest, DebianTelnetNegotiates) {
    start();
    // commands first, then the connection; the options it receives are
    // printed
    peer_process telnet({"telnet"});
    telnet.send("toggle options\nopen 127.0.0.1 7001\n");
    std::string seen;
    lum::test::eventually([&] {
        seen += telnet.receive(1 << 16, 200);
        return seen.find("RCVD DO COM-PORT-OPTION") != std::string::npos ||
               seen.find("RCVD DO 44") != std::string::npos;
    });
    for (char const* line : {"RCVD DO SUPPRESS GO AHEAD", "RCVD WILL SUPPRESS GO AHEAD", "RCVD WILL ECHO",
                             "RCVD DONT ECHO", "RCVD DO BINARY", "RCVD WILL BINARY"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << " in:\n" << seen;
}

}  // namespace
