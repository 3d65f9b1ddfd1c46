// Finding and stopping programs by command line and by pid file, against
// real processes started here, inside the simulated device only.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "lum/os/process.h"
#include "lum/os/shell_quote.h"
#include "qv/zel/processes.h"
#include "support/checks.h"
#include "support/device.h"

// Real sleep processes are started under chosen names, then looked up and stopped by command line
// or by pid file. start_named launches one through bash, learns its pid from a file under /tmp and
// returns once the program runs under its name. Whether a process has gone is judged by polling,
// with a zombie counted as ended. Process names and pid files are visible to the whole device, so
// each test uses names of its own.
extern char** environ;

namespace {

bool alive(int pid);

// Signalled processes end a moment later.
bool ends(int pid) {
    return lum::test::eventually([pid] { return !alive(pid); });
}

bool alive(int pid) {
    // A process stopped by a signal may linger a moment until init reaps it.
    for (int i = 0; i < 200; ++i) {
        // Signal 0 delivers nothing; it only asks whether the pid exists.
        if (::kill(pid, 0) != 0)
            return false;
        std::string const stat = lum::test::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The stat line reads "pid (name) state ...", and the name may itself hold blanks or
        // parentheses. The state letter is therefore found two places after the last ')'.
        std::string::size_type const paren = stat.rfind(')');
        if (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z')
            return true;
        // 200 rounds of 5 ms give a zombie about a second to be reaped; after that it counts as
        // dead anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A process named `name` (its first argument) that init adopts, so that
// nothing of ours is left to reap.  With stubborn it ignores SIGTERM.
int start_named(std::string const& name, bool stubborn = false, bool own_group = false) {
    std::string const pid_file = "/tmp/" + name + ".pid";
    // exec keeps the shell's pid and makes the name the first argument, so the command line
    // becomes the name followed by 30. An ignored signal stays ignored across exec, which is how
    // sleep inherits the trap. The 30 seconds bound the life of a process that a failed test
    // leaves behind.
    std::string const body = std::string(stubborn ? "trap '' TERM; " : "") + "exec -a " + name + " sleep 30";
    using lum::os::shell_quote;
    // With setsid the program leads its own process group, so its pid is also the group's id, and
    // $$ still names it after the exec. Otherwise $! gives the pid of the background subshell,
    // whose parent bash then exits. The quoting keeps $$ and $! from being expanded by an outer
    // shell.
    std::string const command = own_group
        ? "setsid -f bash -c " + shell_quote("echo $$ > " + pid_file + "; " + body)
        : "bash -c " + shell_quote("(" + body + ") & echo $! > " + pid_file);
    lum::os::process p(false);
    EXPECT_TRUE(p.start(command.c_str(), false)) << command;
    int pid = 0;
    EXPECT_TRUE(lum::test::eventually([&] {
        // A missing or still empty file leaves pid at 0, so the wait goes on.
        std::ifstream(pid_file) >> pid;
        return pid != 0;
    })) << "no pid in " << pid_file;
    // Wait until the program runs under its name.
    EXPECT_TRUE(lum::test::eventually([&] {
        // Until the exec has happened the command line is still bash's, and a search by name would
        // miss the process.
        return lum::test::read_file("/proc/" + std::to_string(pid) + "/cmdline").rfind(name, 0) == 0;
    })) << name << " does not run under its name";
    return pid;
}

// A child of ours that has ended and is not reaped: its command line reads
// as nothing, like a kernel thread's.
struct zombie {
    int pid = 0;
    zombie() {
        char const* argv[] = {"true", nullptr};
        EXPECT_EQ(posix_spawn(&pid, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        EXPECT_TRUE(lum::test::eventually([&] {
            // Waiting for state Z makes sure that the command line already reads as empty when the
            // constructor returns.
            return lum::test::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
                   std::string::npos;
        }));
    }
    // Until it is reaped here the pid stays taken, so no other process can get it during the test.
    ~zombie() {
        int status;
        ::waitpid(pid, &status, 0);
    }
};

class UtilitiesProcesses : public testing::Test {
protected:
    // Set again before each test, so that none depends on a value left by another.
    void SetUp() override { qv::zel::set_kill_poll_interval(10000); }
};

TEST_F(UtilitiesProcesses, EmptyCommandLinesMatchNothing) {
    zombie z;   // listed before the program below
    int const pid = start_named("qvtest-alpha");
    ASSERT_TRUE(alive(pid));
    EXPECT_EQ(lum::test::read_file("/proc/" + std::to_string(z.pid) + "/cmdline"), "");
    // Pids normally grow, so the zombie gets the lower one; after a wrap-around the order this
    // test relies on would not hold.
    ASSERT_LT(z.pid, pid);
    // A name matches as a prefix of the whole command line, arguments included: "qvtest-al" and
    // "qvtest-alpha 30" both find the process. The empty name, a prefix of everything, must still
    // find nothing.
    struct row {
        char const* name;
        bool found;
    } const rows[] = {
        {"qvtest-alpha", true},   {"qvtest-al", true},  {"qvtest-alpha 30", true},
        {"qvtest-alpha-longer", false}, {"qvtest-nothing", false}, {"", false},
    };
    for (row const& r : rows)
        EXPECT_EQ(qv::zel::check_process(r.name), r.found ? pid : 0) << '"' << r.name << '"';
    qv::zel::kill_process("qvtest-nothing", true, nullptr, false);
    EXPECT_EQ(::kill(z.pid, 0), 0) << "the zombie was taken for the program";
    ::kill(pid, SIGKILL);
}

TEST_F(UtilitiesProcesses, KillProcessTermsThenKills) {
    // A process that ends on SIGTERM yields one line; one that ignores it gets SIGKILL and a
    // second line. A null caller name is printed as "Util".
    struct row {
        char const* name;
        bool stubborn;
        char const* who;
        std::string lines;
    } const rows[] = {
        {"qvtest-polite", false, "Test", "Test: sending SIGTERM to qvtest-polite\n"},
        {"qvtest-stubborn", true, nullptr,
         "Util: sending SIGTERM to qvtest-stubborn\nUtil: sending SIGKILL to qvtest-stubborn\n"},
    };
    for (row const& r : rows) {
        int const pid = start_named(r.name, r.stubborn);
        ASSERT_TRUE(alive(pid)) << r.name;
        ASSERT_EQ(qv::zel::check_process(r.name), pid) << r.name;
        testing::internal::CaptureStdout();
        qv::zel::kill_process(r.name, true, r.who, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.lines);
        EXPECT_TRUE(ends(pid)) << r.name;
    }
    int const pid = start_named("qvtest-quiet");
    testing::internal::CaptureStdout();
    // With both flags false nothing is printed, even though a caller name is given, but the
    // process still has to end.
    qv::zel::kill_process("qvtest-quiet", false, "Test", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(ends(pid));
}

TEST_F(UtilitiesProcesses, PidFilesNameOnlyPositivePids) {
    int const victim = start_named("qvtest-victim");
    // The leader has its own group because kill() takes a negative pid as a group: a "-<pid>" read
    // from the file and passed on would take it down.
    int const leader = start_named("qvtest-leader", false, true);
    ASSERT_TRUE(alive(victim));
    ASSERT_TRUE(alive(leader));
    // A leading blank and a trailing newline are accepted around a pid. 9999999 is above the
    // largest pid Linux hands out, so it is well formed but names no process.
    struct row {
        std::string text;
        int pid;
    } const rows[] = {
        {"", 0},
        {"0", 0},
        {"-1", 0},
        {"-" + std::to_string(leader), 0},
        {"abc", 0},
        {" " + std::to_string(victim) + "\n", victim},
        {"9999999", 0},
    };
    for (row const& r : rows) {
        std::ofstream("/tmp/test.pid") << r.text;
        EXPECT_EQ(qv::zel::check_process_by_pid_file("/tmp/test.pid"), r.pid) << '"' << r.text << '"';
        // Only the rows without a process try to kill; the victim has to survive for the real kill
        // after the loop.
        if (r.pid == 0) {
            EXPECT_FALSE(qv::zel::kill_process_by_pid_file("/tmp/test.pid", false)) << '"' << r.text << '"';
        }
        EXPECT_TRUE(alive(leader)) << "after \"" << r.text << '"';
    }
    EXPECT_EQ(qv::zel::check_process_by_pid_file("/tmp/no-such.pid"), 0);
    std::ofstream("/tmp/test.pid") << victim;
    EXPECT_TRUE(qv::zel::kill_process_by_pid_file("/tmp/test.pid", true));
    EXPECT_TRUE(ends(victim));
    ::kill(leader, SIGKILL);
}

TEST_F(UtilitiesProcesses, FileExists) {
    EXPECT_TRUE(qv::zel::FileExists("/etc/hostname"));
    EXPECT_FALSE(qv::zel::FileExists("/tmp/no-such-file"));
}

}  // namespace
