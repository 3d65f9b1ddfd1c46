// The simulated device itself: what a test may rely on inside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/device.h"

namespace {

// Checks the simulated device from within, by reading /proc, asking the kernel directly and
// looking at the records the simulation keeps. Two small parsers, for capability masks and for
// mount types, turn /proc text into values the tests compare. Several tests change the device and
// leave the change in place: the host name, probe files under /etc and /usr/bin, and a file in
// /etc/config. The host name test therefore needs a device on which it has not run yet.
unsigned long long capability_set(std::string const& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    // With all bits set, a field that was not found also fails the capability checks, where 0
    // would pass as a process without capabilities.
    return ~0ull;
}

// Answers the file system type mounted exactly at path, or an empty string when nothing is mounted
// there, which then fails the comparison.
std::string mount_type(std::string const& path) {
    std::ifstream info("/proc/self/mountinfo");
    std::string line, type;
    while (std::getline(info, line)) {
        std::istringstream f(line);
        std::string id, parent, devs, root, point;
        f >> id >> parent >> devs >> root >> point;
        if (point != path)
            continue;
        std::string word;
        // The number of optional fields before the "-" differs from mount to mount, so the type is
        // found by the separator and not by counting words.
        while (f >> word && word != "-") {
        }
        f >> type;   // the last mount on the point wins
    }
    return type;
}

}  // namespace

TEST(Sandbox, IsInsideTheDevice) {
    EXPECT_TRUE(lum::test::inside_device());
    // PID 1 is the device's own init, not the host's.
    std::string init = lum::test::read_file("/proc/1/cmdline");
    EXPECT_NE(init.find("sim/device"), std::string::npos) << init;
}

TEST(Sandbox, BoundingSetLacksMachineWideCapabilities) {
    // These are bit positions in the masks: 16 is tested as 1ull << 16, which is 0x10000.
    constexpr int cap_sys_module = 16, cap_sys_rawio = 17, cap_sys_boot = 22, cap_sys_time = 25;
    for (char const* set : {"CapBnd", "CapEff", "CapPrm"}) {
        unsigned long long caps = capability_set(set);
        for (int cap : {cap_sys_module, cap_sys_rawio, cap_sys_boot, cap_sys_time})
            EXPECT_EQ(caps & (1ull << cap), 0u) << set << " has capability " << cap;
    }
}

TEST(Sandbox, HostNameIsTheDevicesOwn) {
    // The zeroed buffer and the size less one keep the name terminated even if it is cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_STREQ(name, "router");
    ASSERT_EQ(sethostname("device-test", 11), 0);
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_STREQ(name, "device-test");
}

TEST(Sandbox, EtcAndBinAreOverlays) {
    for (char const* dir : {"/etc", "/usr/bin", "/usr/sbin"})
        EXPECT_EQ(mount_type(dir), "overlay") << dir;
    for (char const* dir : {"/tmp", "/var", "/run", "/home", "/dev"})
        EXPECT_EQ(mount_type(dir), "tmpfs") << dir;

    std::string probe = "/etc/lum-sandbox-probe";
    { std::ofstream(probe) << "x"; }
    EXPECT_EQ(lum::test::read_file(probe), "x");
    { std::ofstream("/usr/bin/lum-sandbox-probe") << "y"; }
    EXPECT_EQ(lum::test::read_file("/bin/lum-sandbox-probe"), "y");
}

TEST(Sandbox, DeviceToolsComeFromTheRootFileSystem) {
    ASSERT_EQ(access("/bin/flatfsd", X_OK), 0);
    ASSERT_EQ(std::system("/bin/flatfsd -s"), 0);
    std::string log = lum::test::read_file(lum::test::sim_log_dir() + "/commands.log");
    EXPECT_NE(log.find("flatfsd -s"), std::string::npos) << log;
}

TEST(Sandbox, NoHostHardwareDevices) {
    struct stat st;
    for (char const* dev : {"/dev/watchdog", "/dev/mem", "/dev/rtc", "/dev/rtc0", "/dev/mtd0",
                            "/dev/mtd1", "/dev/sda", "/dev/vda", "/dev/kmsg"})
        EXPECT_NE(stat(dev, &st), 0) << dev << " is visible";
    for (char const* dev : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/ptmx", "/dev/tty"})
        EXPECT_EQ(stat(dev, &st), 0) << dev << " is missing";
}

// The device's console: the terminal it was started on, or (as under
// CTest) a file of its records that every writer adds to.
TEST(Sandbox, ConsoleIsTheDevicesOwn) {
    int fd = ::open("/dev/console", O_WRONLY | O_NOCTTY | O_APPEND);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (!::isatty(fd)) {
        std::string file = lum::test::sim_log_dir() + "/console";
        // Other writers may have added lines already, so what is compared is the text after the
        // old end of the file.
        std::size_t before = lum::test::read_file(file).size();
        EXPECT_EQ(::write(fd, "console line\n", 13), 13);
        EXPECT_EQ(lum::test::read_file(file).substr(before), "console line\n");
    }
    ::close(fd);
}

TEST(Sandbox, FlashIsFreshAndWritable) {
    struct stat st;
    ASSERT_EQ(stat("/etc/config", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::ofstream("/etc/config/zel.0") << "generation";
    EXPECT_EQ(lum::test::read_file("/etc/config/zel.0"), "generation");
}

TEST(Sandbox, OnlyLoopbackIsUp) {
    std::string dev = lum::test::read_file("/proc/net/dev");
    EXPECT_NE(dev.find("lo:"), std::string::npos);
    std::istringstream lines(dev);
    std::string line;
    int interfaces = 0;
    // The headings of /proc/net/dev hold no colon, so this counts interfaces, whether up or down.
    while (std::getline(lines, line))
        if (line.find(':') != std::string::npos)
            ++interfaces;
    EXPECT_EQ(interfaces, 1) << dev;
}
