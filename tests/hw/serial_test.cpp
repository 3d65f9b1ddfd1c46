// Serial port descriptions against the simulated drivers' status files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "board_fixture.h"
#include "qvhw/boards/serial.h"
#include "qvhw/serial.h"

using namespace hwtest;
using namespace qvhw::Serial;

namespace {

// What is written here is what the tests read back through /proc/tty/driver/serial. The ks8695
// file below plays the same part for the console's own driver.
std::string const status_file = std::string(sim::driver_files) + "/serial";
std::string const ks8695_file = std::string(sim::driver_files) + "/serial_ks8695";

// Runs in the simulated device: /etc is its overlay, changes stay in the run.
class SerialTest : public board_test {
protected:
    // Both status files outlast a test, so their contents are kept here and written back in
    // TearDown. Otherwise the port table of one test would reach the next.
    void SetUp() override {
        board_test::SetUp();
        saved_ = read(status_file);
        saved_ks8695_ = read(ks8695_file);
    }
    void TearDown() override {
        write(status_file, saved_);
        write(ks8695_file, saved_ks8695_);
        board_test::TearDown();
    }
    // A file that cannot be opened reads as an empty string, with no error reported.
    static std::string read(std::string const& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(std::string const& path, std::string const& text) {
        std::ofstream(path, std::ios::trunc) << text;
    }

    std::string saved_, saved_ks8695_;
};

}  // namespace

TEST_F(SerialTest, LineStatesOfOnePortFromTheStatusFile) {
    std::string const header = "serinfo:1.0 driver revision:\n";
    std::string const port0 = "0: uart:16550A port:000003F8 irq:4 tx:10 rx:2 RTS|DTR\n";
    std::string const port1 = "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 CTS|DSR|CD|RI\n";
    // This port has every flag set, so any mix-up shows: taking index 1 for the start of "10:", or
    // reading on past port 0's own line into this one.
    std::string const port10 = "10: uart:16550A port:00000100 irq:9 tx:0 rx:0 RTS|CTS|DTR|DSR|CD|RI\n";
    // The lines end in CR LF, a lone CR, and LF CR. A reader that took the lone CR for ordinary
    // text would join ports 1 and 2 and report CTS for port 1.
    std::string const line_ends = "0: uart:16550A tx:0\r\n1: uart:16550A RTS\r2: uart:16550A CTS\n\r";
    // The rows fix the reader's rules: the index must match as a whole number, flags count just
    // from the port's own line, and a last line that is not ended is left out, so its CTS reads as
    // false.
    struct {
        char const* name;
        std::string text;
        int index;
        char const* set;   // the lines that read true, as "RTS DTR"
    } const rows[] = {
        {"port 0", header + port0 + port1, 0, "RTS DTR"},
        {"port 1", header + port0 + port1, 1, "CTS DSR CD RI"},
        {"absent port", header + port0 + port1, 2, ""},
        {"port 0 without its own flags", header + "0: uart:16550A tx:0 rx:0\n" + port10, 0, ""},
        {"port 1 is not port 10", header + port10, 1, ""},
        {"port 10", header + port0 + port10, 10, "RTS CTS DTR DSR CD RI"},
        {"last line without end", header + port0 + "1: uart:16550A CTS", 1, ""},
        {"CR and LF ends", line_ends, 1, "RTS"},
        {"LF CR pair", line_ends, 2, "CTS"},
        {"long file", header + std::string(300, ' ') + "\n" + port0, 0, "RTS DTR"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        write(status_file, row.text);
        // Goes through the whole range of line values, not just the flags a row names. TX, for
        // one, must read false although the text contains "tx:".
        for (int line = TX; line <= RI; ++line) {
            std::string name = SerialPortLineStr(line);
            // The blanks on both sides make this a search for whole words: "RTS DTR" becomes " RTS
            // DTR ", in which " DTR " is found. An empty set matches no name.
            bool expected = (" " + std::string(row.set) + " ").find(" " + name + " ") !=
                            std::string::npos;
            bool state = false;
            // Success means that the file could be read. A port it does not list still returns
            // true, with the state false.
            EXPECT_TRUE(ReadLineStateFromProc("/proc/tty/driver/serial", row.index,
                                              SerialPortLine(line), state));
            EXPECT_EQ(state, expected) << name;
        }
    }
    // Starts as true, because a state that was false already could not show whether the failed
    // call had cleared it.
    bool state = true;
    EXPECT_FALSE(ReadLineStateFromProc("/proc/tty/driver/none", 0, RTS, state));
    EXPECT_TRUE(state) << "an unreadable file changed the state";
}

TEST_F(SerialTest, SelfTestNeedsTheDeviceAndAKnownUart) {
    struct {
        char const* name;
        std::string text;
        void (*fault)();
        bool passes;
    } const rows[] = {
        {"known uart", "0: uart:16550A port:000003F8\n", [] {}, true},
        {"unknown uart", "0: uart:unknown port:000003F8\n", [] {}, false},
        {"no such port", "1: uart:16550A port:000003F8\n", [] {}, false},
        {"request fails", "0: uart:16550A\n", [] { sim::fail_request("/dev/ttyS0", 0x541E, EIO); },
         false},
        {"open fails", "0: uart:16550A\n", [] { sim::fail_open("/dev/ttyS0", EBUSY); }, false},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Also removes the fault injected by the row before.
        sim::reset();
        write(status_file, row.text);
        row.fault();
        UART8250 port("S2", "/dev/ttyS0", 0);
        EXPECT_FALSE(port.HardwareFault());
        int before = sim::open_descriptors();
        EXPECT_EQ(port.Post(), row.passes);
        // The fault flag follows the self-test: it is clear on a new port and the opposite of
        // Post's result afterwards.
        EXPECT_EQ(port.HardwareFault(), !row.passes);
        EXPECT_EQ(sim::open_descriptors(), before) << "device left open";
        EXPECT_EQ(port.PortClass(), dte);
    }
}

TEST_F(SerialTest, ConsoleDrivesRiAndDcdActiveLow) {
    qvhw::ks8695::ks8695 window;
    ASSERT_TRUE(window.Init());
    qvhw::ks8695::ks8695Gpio ri(window, 4), dcd(window, 5);
    // Both pins have to be outputs here, since an input reads the level from outside and not the
    // one the console wrote.
    ri.Mode(true);
    dcd.Mode(true);
    ks8695Uart console("S0", ri, dcd);
    EXPECT_EQ(console.DeviceName(), "/dev/ttyAM0");
    EXPECT_EQ(console.PortClass(), dce);
    EXPECT_TRUE(console.Post());

    // The levels are inverted twice: RI(true) pulls pin 4 low, and ControlLineState turns the low
    // level back into true, so a caller reads the state it set.
    console.RI(true);
    console.DCD(false);
    EXPECT_FALSE(ri.State());
    EXPECT_TRUE(dcd.State());
    EXPECT_TRUE(console.ControlLineState(RI));
    EXPECT_FALSE(console.ControlLineState(CD));
    console.RI(false);
    console.DCD(true);
    EXPECT_FALSE(console.ControlLineState(RI));
    EXPECT_TRUE(console.ControlLineState(CD));

    // the other lines come from its driver's file, line 0
    write(ks8695_file, "serinfo:1.0\n0: uart:KS8695 tx:0 rx:0 CTS|CD|RI\n");
    EXPECT_TRUE(console.ControlLineState(CTS));
    EXPECT_FALSE(console.ControlLineState(RTS));
    // RI was last set to false while the file lists it, so the two sources disagree and the result
    // shows that the pin decides. CD is true in both and would prove nothing.
    EXPECT_FALSE(console.ControlLineState(RI)) << "RI came from the file";
}

TEST(SerialNamesTest, ClassesAndLines) {
    EXPECT_STREQ(SerialPortClassStr(0), "dte");
    EXPECT_STREQ(SerialPortClassStr(1), "dce");
    // A number outside the known classes gives a text and not a null pointer.
    EXPECT_STREQ(SerialPortClassStr(7), "Unknown");
    EXPECT_STREQ(SerialPortLineStr(CD), "CD");
}

TEST(SerialBoardTest, TwoPortsByIndexAndName) {
    // The names are given in index order: port 0 is "S2" on /dev/ttyS0 and port 1 is "S1" on
    // /dev/ttyS1. The digit in a display name is therefore not the port's index.
    qvhw::Boards::Serial::Rev3 board("S2", "S1");
    // Has to stop the test on null, because the checks below dereference this port.
    ASSERT_NE(board.SerialPort(0), nullptr);
    EXPECT_EQ(board.SerialPort(0)->DeviceName(), "/dev/ttyS0");
    EXPECT_EQ(board.SerialPort(0)->DisplayName(), "S2");
    EXPECT_EQ(board.SerialPort(1)->DeviceName(), "/dev/ttyS1");
    EXPECT_EQ(board.SerialPort(2), nullptr);
    // Looking up by name gives the very object the index gives, so state such as the fault flag is
    // shared between both ways.
    EXPECT_EQ(board.SerialPortByDisplayName("S1"), board.SerialPort(1));
    EXPECT_EQ(board.SerialPortByDeviceName("/dev/ttyS0"), board.SerialPort(0));
    // Names match exactly. Another case, or "/dev/ttyS", which both device names start with, gives
    // null just as an index beyond the last port does.
    EXPECT_EQ(board.SerialPortByDisplayName("s1"), nullptr);
    EXPECT_EQ(board.SerialPortByDeviceName("/dev/ttyS"), nullptr);
}
