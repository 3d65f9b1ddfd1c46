// Serial-line set-up on a socat pseudo-terminal pair, read back with
// stty.  A pseudo-terminal keeps speed, stop bits and flow control but
// always reports 8 data bits without parity, so those two are not checked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv/zel/serial_line.h"
#include "support/checks.h"

// One end of a pseudo-terminal pair is opened through the serial functions, and its settings are
// read back as the text that stty prints. The fixture starts socat for each test, waits until both
// device links exist, and stops it afterwards. Expected settings are searched for as whole words
// in that text. The raw-mode test also sends bytes in from the other end, and the failure test
// compares return values and the captured messages.
extern char** environ;

namespace {

using namespace lum::serial::async;

// Collects the whole output of stty; a read of 0 bytes ends the loop.
std::string stty(char const* device) {
    std::string const command = std::string("stty -a -F ") + device;
    std::FILE* f = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        out.append(buf, n);
    ::pclose(f);
    return " " + out;   // every setting then follows a blank or line end
}

// Requires a separator on both sides, so "ixon" is not found in "-ixon", and "speed 9600 baud"
// still matches when a ';' follows it.
bool has(std::string const& settings, std::string const& word) {
    for (char before : {' ', '\n'})
        for (char after : {' ', '\n', ';'})
            if (settings.find(before + word + after) != std::string::npos)
                return true;
    return false;
}

class UtilitiesSerial : public testing::Test {
protected:
    void SetUp() override {
        // raw and echo=0 only set the starting state of the pair; the links give the two ends
        // fixed names to open.
        char const* argv[] = {"socat", "pty,raw,echo=0,link=/tmp/ttyA", "pty,raw,echo=0,link=/tmp/ttyB",
                              nullptr};
        ASSERT_EQ(posix_spawnp(&socat_, "socat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // The links appear some time after the spawn returns, and opening the device before then
        // would fail.
        ASSERT_TRUE(lum::test::eventually([] {
            return ::access("/tmp/ttyA", F_OK) == 0 && ::access("/tmp/ttyB", F_OK) == 0;
        })) << "socat made no pty pair";
    }
    void TearDown() override {
        // After a failed spawn socat_ is still 0, and kill(0, ...) would signal the test's own
        // process group.
        if (socat_ > 0) {
            ::kill(socat_, SIGTERM);
            int status;
            ::waitpid(socat_, &status, 0);
        }
    }
    pid_t socat_ = 0;
};

TEST_F(UtilitiesSerial, OpenSerialConfiguresTheLine) {
    // speed takes the termios constants, not plain numbers. All rows use the same device, so the
    // second one also checks that the stop bit and flow control turned on by the first are off
    // again.
    struct row {
        unsigned speed;
        int data_bits, stop_bits;
        parity_type parity;
        flow_type flow;
        std::vector<std::string> settings;
    } const rows[] = {
        {B19200, 8, 2, parity_none, flow_both,
         {"speed 19200 baud", "cstopb", "crtscts", "ixon", "ixoff", "clocal", "cread", "ignbrk",
          "-opost", "onocr", "-isig", "-icanon", "-echo", "-iexten", "min = 1", "time = 0"}},
        {B9600, 8, 1, parity_none, flow_none,
         {"speed 9600 baud", "-cstopb", "-crtscts", "-ixon", "-ixoff", "-icrnl"}},
        {B115200, 7, 1, parity_even, flow_rtscts, {"speed 115200 baud", "crtscts", "-ixon"}},
        {B2400, 8, 1, parity_odd, flow_xonxoff, {"speed 2400 baud", "-crtscts", "ixon", "ixoff"}},
    };
    for (row const& r : rows) {
        // With true as the last argument the line is left with "min = 1", so a read waits for at
        // least one byte; the next test passes false and expects "min = 0".
        int const fd = qv::zel::open_serial("/tmp/ttyA", r.speed, r.data_bits, r.stop_bits, r.parity,
                                            r.flow, true);
        ASSERT_GE(fd, 0);
        std::string const s = stty("/tmp/ttyA");
        for (std::string const& setting : r.settings)
            EXPECT_TRUE(has(s, setting)) << setting << " missing in" << s;
        ::close(fd);
    }
}

TEST_F(UtilitiesSerial, RawModeKeepsTheLineSettings) {
    int const fd = qv::zel::open_serial("/tmp/ttyA", B38400, 8, 2, parity_none, flow_rtscts, false);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Turns on line buffering, echo and the change of CR to NL, so that raw mode has something to
    // undo. Speed, stop bits and flow control are left alone and must survive.
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_TRUE(qv::zel::serial_raw_mode(fd));
    std::string const s = stty("/tmp/ttyA");
    for (char const* setting : {"speed 38400 baud", "cstopb", "crtscts", "-icanon", "-echo",
                                "-icrnl", "ignbrk", "min = 0", "time = 0"})
        EXPECT_TRUE(has(s, setting)) << setting << " missing in" << s;
    // Bytes pass raw from one end to the other.
    int const other = ::open("/tmp/ttyB", O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // CR and NL are the bytes that line processing would touch: with ICRNL still on, "a\rb\n"
    // would arrive as "a\nb\n".
    ASSERT_EQ(::write(other, "a\rb\n", 4), 4);
    char got[8] = {};
    ssize_t n = 0;
    lum::test::eventually([&] {
        // The bytes may come in pieces, so each read appends at offset n. With "min = 0" a read
        // returns at once even when nothing has arrived, and the wait then tries again. One byte
        // of the buffer is never offered to read.
        ssize_t const r = ::read(fd, got + n, sizeof got - 1 - static_cast<std::size_t>(n));
        if (r > 0)
            n += r;
        return n >= 4;
    });
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), "a\rb\n");
    ::close(other);
    ::close(fd);
}

TEST_F(UtilitiesSerial, FailuresAreReportedNotThrown) {
    testing::internal::CaptureStdout();
    // The two calls differ only in the last flag. Both return -1, but the expected output holds a
    // single line for them, so one of the two stays quiet.
    EXPECT_EQ(qv::zel::open_serial("/dev/no-such-tty", B9600, 8, 1, parity_none, flow_none, true), -1);
    EXPECT_EQ(qv::zel::open_serial("/dev/no-such-tty", B9600, 8, 1, parity_none, flow_none, false), -1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe is a valid descriptor but no terminal, so reading its attributes fails with
    // "Inappropriate ioctl for device".
    EXPECT_FALSE(qv::zel::serial_raw_mode(fds[0]));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Util: failed to open port /dev/no-such-tty, No such file or directory\n"
                   "Util: failed to get attributes on fd " + std::to_string(fds[0]) +
                   ", Inappropriate ioctl for device\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
