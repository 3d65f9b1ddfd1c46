// The device's serial lines as its boot makes them (/etc/rc.serial-lines:
// socat pairs /dev/ttyAM0 ... with far ends /dev/sim/...), with real
// peers: stty reads back what the port set, and a python3-serial
// terminal on the far end talks to a test handler through a serial stub
// on a running loop.  Started by the booted-device driver too
// (lines_boot_test.py), where the boot's own lines must be there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "lum/async/core.h"
#include "lum/platform/hardware.h"
#include "lum/serial/serial_stub.h"
#include "serial_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

char const* const lines[] = {"ttyAM0", "ttyS0", "ttyS1"};

class PeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::access("/dev/sim/ttyAM0", F_OK) == 0)
            return;
        ASSERT_EQ(std::getenv("LUM_EXPECT_BOOTED_LINES"), nullptr) << "the boot made no serial lines";
        ASSERT_EQ(std::system("/etc/rc.serial-lines"), 0);
    }

    // The far end's terminal: what came back per round.
    static std::string far_end(std::string const& text, int rounds = 1, int baud = 9600) {
        return lum::test::command_output("/usr/bin/python3 " + lum::test::source_dir() +
                                         "/tests/serial/far_end.py /dev/sim/ttyAM0 " +
                                         std::to_string(baud) + " " + text + " " +
                                         std::to_string(rounds));
    }
};

// Echoes in upper case what the line brings.
class echo_handler : public recording_handler {
public:
    echo_handler() {
        on_start = [this] { send(msg_port_open); };
        on_serial = [this](handle& h) {
            if (h.get_data_fill() == 0)
                return;
            for (int i = 0; i < h.get_data_fill(); ++i)
                *h[i] = static_cast<unsigned char>(std::toupper(*h[i]));
            serial_data_out(h);
        };
    }
};

TEST_F(PeerTest, EveryLineHasItsPairAndModel) {
    for (char const* name : lines) {
        SCOPED_TRACE(name);
        char target[64] = {};
        ASSERT_GT(::readlink((std::string("/dev/") + name).c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
        EXPECT_EQ(::access((std::string("/dev/sim/") + name).c_str(), R_OK | W_OK), 0);
        EXPECT_NE(lum::test::command_output(std::string("stty -F /dev/") + name), "");
    }
    // the model starts with the lines the status files show (the stub
    // below changes only ttyAM0's outputs)
    EXPECT_EQ(lum::test::read_file("/run/sim/tty/ttyAM0"),
              "cts=1 dsr=1 dcd=0 ri=0 frame=0 overrun=0 parity=0 brk=0\n");
    EXPECT_EQ(lum::test::read_file("/run/sim/tty/ttyS1"),
              "cts=0 dsr=0 dcd=0 ri=0 frame=0 overrun=0 parity=0 brk=0\n");
    EXPECT_EQ(lum::test::read_file("/run/sim/tty/ttyS1.out"),
              "rts=1 dtr=1 closing_wait=3000 csize=8 parenb=0 parodd=0\n");
    // and the status file shows the model's lines: the far end's DSR
    tty_sim::set_inputs("/dev/ttyS1", {false, true, false, false});
    int fd = lum::platform::hardware::open("/proc/tty/driver/serial", O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[512] = {};
    lum::platform::hardware::read(fd, text, sizeof text - 1);
    lum::platform::hardware::close(fd);
    EXPECT_NE(std::string(text).find("\n1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 RTS|DTR|DSR\n"),
              std::string::npos)
        << text;
    tty_sim::set_inputs("/dev/ttyS1", {});
}

TEST_F(PeerTest, AStubTalksToAFarEndTerminal) {
    echo_handler handler;
    running_stub line(handler, "e=1;b=9600;s=2;f=1");
    lum::serial::serial_stub& stub = *line.stub;
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        stub.start();
        ASSERT_TRUE(eventually([&] { return stub.settings().running.load(); }));
        std::string const shown = stty("/dev/ttyAM0");
        for (char const* s : {"speed 9600 baud", "cstopb", "crtscts", "-ixon", "clocal", "-icanon"})
            EXPECT_TRUE(has_setting(shown, s)) << s << " missing in" << shown;
        EXPECT_EQ(far_end("hello-" + std::to_string(session), 3),
                  "HELLO-" + std::to_string(session) + "\n" + "HELLO-" + std::to_string(session) +
                      "\nHELLO-" + std::to_string(session) + "\n");
        // the stub's own line ends, and socat carries on for the next
        stub.stop();
        EXPECT_FALSE(stub.is_open());
    }
    EXPECT_EQ(handler.starts, 3);
    EXPECT_EQ(handler.stops, 3);
}

}  // namespace
