// The drivers' files as the host build answers them: the watchdog that
// counts feeds and fires when told, the power chip that answers its
// read-back as scripted, the temperature sensors; nothing else opens.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "lum/platform/driver_files.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/platform.h"
#include "lum/platform/power_chip_model.h"
#include "lum/platform/sensor_model.h"
#include "lum/platform/watchdog_model.h"
#include "support/device.h"

namespace {

namespace files = lum::platform::driver_files;
namespace watchdog = lum::platform::watchdog_model;
namespace chip = lum::platform::power_chip_model;
namespace sensors = lum::platform::sensor_model;

// The whole answer of one read of a file, or "(open failed)".
std::string read_back(char const* path) {
    int fd = files::open(path, O_RDONLY);
    if (fd < 0)
        return "(open failed)";
    char buffer[64];
    ssize_t n = files::read(fd, buffer, sizeof buffer);
    files::close(fd);
    // An empty file gives "", which stays distinct from both failure texts. One read fills at most
    // 64 bytes, so a longer answer would arrive cut.
    return n < 0 ? "(read failed)" : std::string(buffer, static_cast<std::size_t>(n));
}

// True only if the file opens for writing and a single write takes the whole text; a short count
// is a failure too.
bool write_to(char const* path, std::string const& text) {
    int fd = files::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = files::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    files::close(fd);
    return ok;
}

// Counts over everything recorded so far, so a test that expects exact numbers has to call
// clear_recorded() first.
int restarts_by_watchdog() {
    int n = 0;
    for (auto const& c : lum::platform::recorded())
        n += c.name == "restart" && c.detail == "watchdog";
    return n;
}

TEST(DriverFiles, OnlyTheModelledFilesExist) {
    // Some of these are near misses of a sensor's path: temp2 instead of temp1, and 0-49 without
    // the padding zeros.
    for (char const* path : {"/dev/mem", "/dev/rtc", "/sys/class/net/lo/address", "/etc/passwd",
                             "/sys/bus/i2c/devices/0-0049/temp2_input",
                             "/sys/bus/i2c/devices/0-49/temp1_input", ""}) {
        EXPECT_FALSE(files::exists(path)) << path;
        // Cleared on each pass so that ENOENT must come from this open and not from the path
        // before it.
        errno = 0;
        EXPECT_EQ(files::open(path, O_RDONLY), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    char byte = 0;
    // No open in this test returned 12345, so it stands for a descriptor the driver files do not
    // know.
    EXPECT_EQ(files::write(12345, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(files::close(12345), -1);
}

TEST(DriverFiles, WatchdogCountsFeedsAndFiresOnlyWhenArmed) {
    // The model's state and the recorded events outlive a single test, so both are cleared before
    // anything is counted.
    watchdog::reset();
    lum::platform::clear_recorded();
    EXPECT_FALSE(watchdog::fire()) << "a watchdog nobody opened is not armed";
    // Opening for reading is refused, while the same path opens for writing just below.
    EXPECT_EQ(files::open(watchdog::device, O_RDONLY), -1);

    int fd = files::open(watchdog::device, O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(watchdog::armed());
    char const zero = 0;
    // Each one-byte write counts as one feed, which makes three; the empty write after the loop
    // must leave the count there.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(files::write(fd, &zero, 1), 1);
    EXPECT_EQ(files::write(fd, &zero, 0), 0) << "an empty write feeds nothing";
    EXPECT_EQ(watchdog::feeds(), 3u);
    EXPECT_EQ(watchdog::opens(), 1u);

    // Closed without the magic character: still armed.
    files::close(fd);
    EXPECT_TRUE(watchdog::armed());
    // Arming and closing alone cause no restart. It is fire() that records one, and it returns
    // true only while the watchdog is armed.
    EXPECT_EQ(restarts_by_watchdog(), 0);
    EXPECT_TRUE(watchdog::fire());
    EXPECT_EQ(restarts_by_watchdog(), 1);
    // The number in "watchdog fed (3)" matches the feed count reached above.
    std::string log = lum::test::read_file(lum::test::sim_log_dir() + "/devices.log");
    EXPECT_NE(log.find("watchdog fed (3)"), std::string::npos) << log;
    EXPECT_NE(log.find("watchdog fired"), std::string::npos) << log;

    // The magic close disarms it.
    fd = files::open(watchdog::device, O_WRONLY);
    // The "V" is the last thing written before the close, and the armed state is checked only
    // after both steps.
    EXPECT_EQ(files::write(fd, "V", 1), 1);
    files::close(fd);
    EXPECT_FALSE(watchdog::armed());
    EXPECT_FALSE(watchdog::fire());

    // The device is still absent when this test ends. The next test opens it after
    // watchdog::reset(), so that reset has to bring it back.
    watchdog::set_present(false);
    EXPECT_EQ(files::open(watchdog::device, O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(files::exists(watchdog::device));
}

// Each feed keeps the board clock and its place among the simulated
// hardware's records; the model knows which descriptors are open.
TEST(DriverFiles, WatchdogFeedsAreKeptOnTheBoardClock) {
    // The first feed is expected at time 0, so the board clock must be reset before it.
    lum::platform::hardware::sim::reset();
    watchdog::reset();
    int fd = files::open(watchdog::device, O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(watchdog::open_now(), 1u);
    char const zero = 0;
    files::write(fd, &zero, 1);
    // Moves the simulated clock without waiting, so the second feed must carry exactly 1500.
    lum::platform::hardware::sim::advance(1500);
    files::write(fd, &zero, 1);
    files::close(fd);
    EXPECT_EQ(watchdog::open_now(), 0u);
    // The records are read after the descriptor is closed, so they must survive the close; only
    // the reset below empties them.
    auto feeds = watchdog::feed_records();
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].time, 0u);
    EXPECT_EQ(feeds[1].time, 1500u);
    EXPECT_LT(feeds[0].sequence, feeds[1].sequence);
    watchdog::reset();
    EXPECT_TRUE(watchdog::feed_records().empty());
}

TEST(DriverFiles, PowerChipRecordsCommandsAndAnswersAsScripted) {
    // Each row keeps its own __LINE__ so that a failure inside the shared loop names the row. A
    // short read returns the first five of ten characters. The "different" answer is zeros, except
    // when the command itself is all zeros: then it is all f, because zeros would match.
    struct row {
        int line;
        chip::readback how;
        char const* command;
        char const* answer;
    } const rows[] = {
        {__LINE__, chip::readback::equal, "020000003c", "020000003c"},
        {__LINE__, chip::readback::short_read, "020000003c", "02000"},
        {__LINE__, chip::readback::different, "020000003c", "0000000000"},
        {__LINE__, chip::readback::different, "0000000000", "ffffffffff"},
        {__LINE__, chip::readback::unopenable, "0100000000", "(open failed)"},
    };
    for (auto const& r : rows) {
        // The reset comes first so that commands() holds this row's command alone and the scripted
        // answer set next stays in force. In the unopenable row the write still succeeds and only
        // the read-back fails.
        chip::reset();
        chip::set_readback(r.how);
        EXPECT_TRUE(write_to(chip::control_file, r.command)) << "row at line " << r.line;
        EXPECT_EQ(read_back(chip::control_file), r.answer) << "row at line " << r.line;
        EXPECT_EQ(chip::commands(), std::vector<std::string>{r.command}) << "row at line " << r.line;
    }

    // Clears the last row's command, which the check for an empty command list at the end relies
    // on.
    chip::reset();
    EXPECT_TRUE(write_to(chip::square_wave_file, "1\n"));
    EXPECT_EQ(chip::square_wave_writes(), std::vector<std::string>{"1\n"});
    chip::set_square_wave_present(false);
    EXPECT_FALSE(write_to(chip::square_wave_file, "1\n"));
    chip::set_control_present(false);
    EXPECT_FALSE(write_to(chip::control_file, "0100000000"));
    // A command refused because the control file is absent must not be recorded either.
    EXPECT_TRUE(chip::commands().empty());
}

TEST(DriverFiles, SensorsAnswerTheirTextAtTheirAddress) {
    sensors::reset();
    // The address appears in the path as four hexadecimal digits, so 0x49 becomes 0049.
    EXPECT_EQ(sensors::input_file(0x49), "/sys/bus/i2c/devices/0-0049/temp1_input");
    EXPECT_TRUE(files::exists("/sys/bus/i2c/devices/0-0049/temp1_input"));
    EXPECT_FALSE(files::exists("/sys/bus/i2c/devices/0-004d/temp1_input"));
    // After a reset the sensor at 0x49 exists with this text, while the one at 0x4d appears only
    // once set() gives it an answer.
    EXPECT_EQ(read_back("/sys/bus/i2c/devices/0-0049/temp1_input"), "25000\n");

    sensors::set(0x4d, "-1500\n");
    EXPECT_EQ(read_back("/sys/bus/i2c/devices/0-004d/temp1_input"), "-1500\n");
    // An empty text leaves the file in place: it opens and reads as nothing, unlike the removed
    // sensor below, which no longer opens.
    sensors::set(0x49, "");
    EXPECT_EQ(read_back("/sys/bus/i2c/devices/0-0049/temp1_input"), "");
    EXPECT_FALSE(write_to("/sys/bus/i2c/devices/0-0049/temp1_input", "1"));
    sensors::remove(0x49);
    EXPECT_FALSE(files::exists("/sys/bus/i2c/devices/0-0049/temp1_input"));
    EXPECT_EQ(read_back("/sys/bus/i2c/devices/0-0049/temp1_input"), "(open failed)");
}

}  // namespace
