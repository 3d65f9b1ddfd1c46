// The reboot function: flash write-back, pause, restart (recorded).
#include <chrono>
#include <fstream>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lum/platform/platform.h"
#include "qv/zel/reboot_handler.h"
#include "support/device.h"

namespace {

std::string commands_log() { return lum::test::read_file(lum::test::sim_log_dir() + "/commands.log"); }

struct outcome {
    std::string output;
    std::string commands;
    std::vector<lum::platform::call> calls;
    double seconds;
};

outcome reboot(unsigned long pause_us) {
    lum::platform::clear_recorded();
    std::size_t before = commands_log().size();
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    qv::zel::restart_device(pause_us);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {testing::internal::GetCapturedStdout(), commands_log().substr(before),
            lum::platform::recorded(), seconds};
}

TEST(RebootHandler, WritesTheFlashBackPausesAndRestarts) {
    outcome o = reboot(200000);
    EXPECT_EQ(o.commands, "flatfsd -b\n");
    ASSERT_EQ(o.calls.size(), 1u);
    EXPECT_EQ(o.calls[0].name, "restart");
    EXPECT_GE(o.seconds, 0.2);
    EXPECT_EQ(o.output, "");
}

// The daemon lets the kernel reap its children; the write-back's status
// must survive that.
TEST(RebootHandler, WriteBackStatusSurvivesTheDaemonsChildPolicy) {
    struct sigaction no_zombies {}, old {};
    no_zombies.sa_handler = SIG_DFL;
    no_zombies.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &no_zombies, &old);
    outcome o = reboot(0);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(o.commands, "flatfsd -b\n");
    EXPECT_EQ(o.output, "") << "a successful write-back reported as failed";
}

// The device's own file replaced for the length of a scope, then put back
// as it was, so that the tests after it meet the device's program.
class replaced_file {
public:
    replaced_file(char const* path, std::string const& text, mode_t mode)
        : path_(path), saved_(lum::test::read_file(path)) {
        struct stat st {};
        if (::stat(path, &st) == 0)
            mode_ = st.st_mode & 07777;
        write(text, mode);
    }
    ~replaced_file() { write(saved_, mode_); }
    replaced_file(replaced_file const&) = delete;
    replaced_file& operator=(replaced_file const&) = delete;

private:
    void write(std::string const& text, mode_t mode) {
        {
            std::ofstream f(path_, std::ios::trunc | std::ios::binary);
            f << text;
        }
        ::chmod(path_.c_str(), mode);
    }

    std::string path_;
    std::string saved_;
    mode_t mode_ = 0755;
};

TEST(RebootHandler, AFailedWriteBackIsReportedBeforeTheRestart) {
    // A flash daemon that fails, in the device's /bin only.
    replaced_file failing("/usr/bin/flatfsd",
                          "#!/bin/sh\necho \"flatfsd $*\" >> \"$LUM_SIM_LOG/commands.log\"\nexit 3\n",
                          0755);
    outcome o = reboot(0);
    EXPECT_EQ(o.commands, "flatfsd -b\n");
    EXPECT_NE(o.output.find("SYS: writing the flash file system back failed (status 3)"),
              std::string::npos)
        << o.output;
    ASSERT_EQ(o.calls.size(), 1u);
    EXPECT_EQ(o.calls[0].name, "restart");
}

// Whatever ran before, the device's own flash program is the one found.
TEST(RebootHandler, TheDevicesFlashProgramIsInPlace) {
    EXPECT_EQ(lum::test::read_file("/usr/bin/flatfsd"),
              lum::test::read_file(LUM_SOURCE_DIR "/sim/rootfs/bin/flatfsd"));
}

}  // namespace
