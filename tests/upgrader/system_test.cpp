// Stopping and resuming the system around the programming: the order of
// the signals, the sync and the waits; what the exit handler does when the
// restart returns; and that nothing is signalled where the program cannot
// show it runs inside a booted simulated device.
#include <sys/wait.h>

#include "upgrader_fixture.h"

using namespace upgradertest;

namespace {

constexpr char const* image_path = "/tmp/upgrader-test/fw.img";

class SystemTest : public upgrader_test {};

// build/tests/<this program> -> build/upgrader/upgrader
std::string upgrader_program() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/upgrader/upgrader";
}

}  // namespace

TEST_F(SystemTest, KillProcessesStopsInitThenEveryProcessInOrder) {
    auto o = settings();
    std::size_t opened_at_console = ~std::size_t{0};
    o.console_output = [&] {
        catch_up();
        events_.push_back("console");
        opened_at_console = watchdog::opens();
    };
    up::program p(console_, o);
    p.kill_processes();
    catch_up();
    std::vector<std::string> const expected = {
        "wait 1000000",        "signal_init SIGTSTP", "sync",
        "wait 1000000",        "signal_all SIGTERM",  "wait 5000000",
        "signal_all SIGKILL",  "wait 2000000",        "console",
    };
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(console_.str(), "upgrader: killing tasks...\n");
    // then the watchdog, which the program itself feeds from now on
    EXPECT_EQ(opened_at_console, 0u);
    EXPECT_EQ(watchdog::opens(), 1u);
    EXPECT_EQ(watchdog::open_now(), 1u);
    EXPECT_TRUE(watchdog::armed());
    p.watchdog_tickle();
    EXPECT_EQ(watchdog::feeds(), 1u);
    // the program outlives both: it ignores SIGTERM and SIGHUP now
    struct sigaction term {}, hup {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGHUP, nullptr, &hup);
    EXPECT_EQ(term.sa_handler, SIG_IGN);
    EXPECT_EQ(hup.sa_handler, SIG_IGN);
    EXPECT_EQ(::getpgrp(), ::getpid()) << "not its own process group's leader";
}

TEST_F(SystemTest, TheWholeRunWaitsAsLongAsTheUnitNeeds) {
    make_image(pattern(block, 1), image_path);
    run({image_path});
    std::vector<std::string> waits;
    for (auto const& e : events_)
        if (e.rfind("wait ", 0) == 0)
            waits.push_back(e);
    EXPECT_EQ(waits, (std::vector<std::string>{"wait 10000000", "wait 1000000", "wait 1000000",
                                               "wait 5000000", "wait 2000000", "wait 5000000",
                                               "wait 5000000"}));
    // the module is off before the partition is touched
    EXPECT_EQ(events_.back(), "restart");
}

// When the restart returns, the exit handler gives the unit back: init
// resumes and the watchdog daemon starts again.
TEST_F(SystemTest, TheExitHandlerResumesInitWhenTheRestartReturns) {
    make_image(pattern(block + 3, 4), image_path);
    EXPECT_EQ(run({image_path}), up::exit_restart_returned);
    EXPECT_EQ(watchdog::open_now(), 1u);
    std::string const commands = lum::test::sim_log_dir() + "/commands.log";
    ::unlink(commands.c_str());
    console_.str("");
    events_.clear();
    program_->on_exit();
    catch_up();
    EXPECT_EQ(console_.str(), "upgrader: restarting init process...\n");
    EXPECT_EQ(events_, (std::vector<std::string>{"signal_init SIGCONT"}));
    EXPECT_EQ(bytes_of(commands), "watchdog /dev/watchdog\n");
    // the watchdog is closed (and left armed for the daemon): feeding now
    // reaches nothing
    EXPECT_EQ(watchdog::open_now(), 0u);
    EXPECT_TRUE(watchdog::armed());
    auto const feeds = watchdog::feeds();
    program_->watchdog_tickle();
    EXPECT_EQ(watchdog::feeds(), feeds);
    // and it runs once
    program_->on_exit();
    EXPECT_EQ(console_.str(), "upgrader: restarting init process...\n");
}

TEST_F(SystemTest, NoExitHandlerBeforeTheSystemIsStopped) {
    EXPECT_EQ(run({}), up::exit_refused);
    console_.str("");
    program_->on_exit();
    EXPECT_EQ(console_.str(), "");
    EXPECT_FALSE(recorded("signal_init"));
}

// The program itself, where it cannot show that it runs inside a booted
// device: the marker missing, or the host's PID namespace named as its
// own.  It programs the model and records its signals, and carries none
// out: this test program (which kill -1 would reach) and a bystander live
// on.
TEST_F(SystemTest, OutsideTheDeviceNothingIsSignalled) {
    std::string payload = pattern(2 * block + 9, 8);
    make_image(payload, image_path);
    std::string const own_ns = lum::test::command_output("readlink /proc/self/ns/pid");
    struct variant {
        char const* what;
        std::string environment;
    } const variants[] = {
        {"no marker", "env -u LUM_SIM_DEVICE"},
        {"the host's namespace", "env LUM_SIM_HOST_PIDNS=" + own_ns.substr(0, own_ns.find('\n'))},
    };
    for (auto const& v : variants) {
        use_partition(64 * block);
        std::string log = folder + "/log";
        std::system(("rm -rf " + log + " && mkdir -p " + log).c_str());
        pid_t bystander = ::fork();
        if (bystander == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string out = lum::test::command_output(
            v.environment + " LUM_SIM_BOOTED=1 LUM_SIM_LOG=" + log + " LUM_SIM_MTD1=" + flash_file +
            " LUM_SIM_MTD1_SIZE=" + std::to_string(64 * block) +
            " LUM_SIM_UPGRADER_PAUSE_MS=0 " + upgrader_program() + " " + image_path +
            "; echo status $?");
        EXPECT_NE(out.find("upgrader: killing tasks..."), std::string::npos) << v.what << ": " << out;
        EXPECT_NE(out.find("status 99"), std::string::npos) << v.what << ": " << out;
        std::string platform = bytes_of(log + "/platform.log");
        for (char const* line : {"signal_init SIGTSTP (", "sync  (", "signal_all SIGTERM (",
                                 "signal_all SIGKILL (", "open_console refused", "restart  ("})
            EXPECT_NE(platform.find(line), std::string::npos) << v.what << ": " << line << "\n"
                                                               << platform;
        EXPECT_EQ(platform.find("in the device"), std::string::npos) << v.what << ": " << platform;
        int status = 0;
        EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << v.what << ": the bystander ended";
        ::kill(bystander, SIGKILL);
        ::waitpid(bystander, nullptr, 0);
        EXPECT_TRUE(bytes_of(flash_file).substr(0, payload.size()) == payload) << v.what;
    }
}
