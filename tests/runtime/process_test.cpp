// Child processes run through /bin/sh inside the simulated device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lum/os/process.h"
#include "lum/os/shell_quote.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/threads.h"

namespace {

using lum::os::process;
using lum::test::eventually;
using lum::test::read_file;

// Restores a signal's disposition when the test ends.
class saved_action {
public:
    explicit saved_action(int sig) : sig_(sig) { sigaction(sig, nullptr, &old_); }
    ~saved_action() { sigaction(sig_, &old_, nullptr); }

private:
    int sig_;
    struct sigaction old_;
};

void set_action(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

TEST(Process, UnmanagedStartReportsTheExitStatus) {
    struct row {
        char const* command;
        int retval;
    } const rows[] = {
        {"exit 3", 3},
        {"true", 0},
        {"kill -9 $$", -1},
        {"kill -TERM $$; sleep 1", -1},
        {"/no/such/program", 127},
        {"seq 100000", 0},
        {"test \"$(seq 100000 | wc -l)\" = 100000", 0},
    };
    for (row const& r : rows) {
        process p(false);
        EXPECT_TRUE(p.start(r.command, false)) << r.command;
        EXPECT_EQ(p.get_retval(), r.retval) << r.command;
        EXPECT_EQ(p.get_state(), process::not_running) << r.command;
        EXPECT_EQ(p.get_pid(), 0) << r.command;
    }
}

TEST(Process, ChildSeesDevNullAndNoInheritedDescriptors) {
    int const leaked = ::open("/etc/hostname", O_RDONLY);   // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    process p(false);
    // Ask for the leaked number itself: listing the whole fd folder would
    // also show the shell's own pipes and saved descriptors.
    std::string const fd = "/proc/$$/fd/" + std::to_string(leaked);
    std::string const command = "if [ -e " + fd + " ]; then echo leaked; else echo closed; fi"
                                " > /tmp/fds; std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1"
                                " /proc/$$/fd/2); echo \"$std\" > /tmp/std";
    ASSERT_TRUE(p.start(command.c_str(), false));
    ::close(leaked);
    EXPECT_EQ(read_file("/tmp/fds"), "closed\n");
    EXPECT_EQ(read_file("/tmp/std"), "/dev/null\n/dev/null\n/dev/null\n");
}

// The daemon lets the kernel reap children it does not wait for (SIGCHLD
// ignored, or the no-zombie flag); our waits must still see the status.
TEST(Process, StatusSurvivesEveryChildPolicy) {
    saved_action keep(SIGCHLD);
    struct row {
        char const* policy;
        void (*handler)(int);
        int flags;
    } const rows[] = {
        {"default", SIG_DFL, 0},
        {"ignored", SIG_IGN, 0},
        {"no-zombie flag", SIG_DFL, SA_NOCLDWAIT},
    };
    for (row const& r : rows) {
        set_action(SIGCHLD, r.handler, r.flags);
        process p(false);
        EXPECT_TRUE(p.start("sleep 0.05; exit 7", false)) << r.policy;
        EXPECT_EQ(p.get_retval(), 7) << r.policy;
    }
}

TEST(Process, OtherWaitsCannotTakeTheStatus) {
    // A careless reaper elsewhere in the process waits for any child of
    // any kind.
    std::atomic<bool> done{false};
    std::thread reaper([&] {
        while (!done) {
            int status;
            ::waitpid(-1, &status, WNOHANG | __WALL);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> runners;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t)
        runners.emplace_back([t, &wrong] {
            for (int i = 0; i < 5; ++i) {
                process p(false);
                std::string const command = "exit " + std::to_string(10 + t);
                if (!p.start(command.c_str(), false) || p.get_retval() != 10 + t)
                    ++wrong;
            }
        });
    for (auto& r : runners)
        r.join();
    done = true;
    reaper.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Process, LostStatusIsAFailure) {
    // The shell's parent waits for it on our behalf; killed, it takes
    // the status with it (and the shell's pid, killed before it told it).
    process p(false);
    EXPECT_FALSE(p.start("kill -9 $PPID; sleep 0.1; exit 0", false));
    EXPECT_EQ(p.get_retval(), -1);
    EXPECT_EQ(p.get_state(), process::not_running);

    // Managed, the keeper is killed once start has answered: it has told
    // the shell's pid by then.
    char const* const started = "/tmp/lost-status-started";
    std::filesystem::remove(started);
    process m(true);
    ASSERT_TRUE(m.start("until [ -e /tmp/lost-status-started ]; do sleep 0.01; done; "
                        "kill -9 $PPID; exec sleep 0.1",
                        false));
    std::ofstream{started};
    ASSERT_TRUE(eventually([&] { return m.get_state() == process::not_running; }));
    EXPECT_EQ(m.get_retval(), -1);
}

// Every descriptor taken while it lives (the soft limit lowered first).
class descriptors_exhausted {
public:
    descriptors_exhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit low = saved_;
        low.rlim_cur = few_descriptors;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
    }
    ~descriptors_exhausted() {
        for (int fd : held_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    descriptors_exhausted(descriptors_exhausted const&) = delete;
    descriptors_exhausted& operator=(descriptors_exhausted const&) = delete;

private:
    static constexpr rlim_t few_descriptors = 256;
    struct rlimit saved_;
    std::vector<int> held_;
};

TEST(Process, AStartWithoutAShellIsAFailure) {
    process p(false);
    ASSERT_TRUE(p.start("exit 3", false));
    ASSERT_EQ(p.get_retval(), 3);
    {
        descriptors_exhausted full;   // no pipe for the keeper
        EXPECT_FALSE(p.start("exit 0", false));
    }
    EXPECT_EQ(p.get_retval(), -1) << "the last run's status stood for this one";
    EXPECT_EQ(p.get_state(), process::not_running);
}

std::atomic<int> interrupts{0};
void count_interrupt(int) { ++interrupts; }

TEST(Process, DispositionsStayAsTheyAre) {
    saved_action keep_int(SIGINT), keep_quit(SIGQUIT);
    set_action(SIGINT, &count_interrupt);
    set_action(SIGQUIT, SIG_IGN);
    std::atomic<bool> running{true};
    std::atomic<bool> changed{false};
    std::thread watcher([&] {
        while (running) {
            struct sigaction sa;
            sigaction(SIGINT, nullptr, &sa);
            if (sa.sa_handler != &count_interrupt)
                changed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    process p(false);
    // The command still gets SIGINT and SIGQUIT at their defaults.
    EXPECT_TRUE(p.start("sleep 0.1; kill -QUIT $$; exit 4", false));
    running = false;
    watcher.join();
    EXPECT_FALSE(changed) << "SIGINT's handler was swapped during start";
    EXPECT_EQ(p.get_retval(), -1) << "the command inherited an ignored SIGQUIT";
    EXPECT_EQ(interrupts, 0);
}

TEST(Process, NewGroupMakesTheShellItsLeader) {
    for (bool group : {false, true}) {
        process p(false);
        ASSERT_TRUE(p.start("echo $$ $(cut -d' ' -f5 /proc/$$/stat) > /tmp/group", group));
        std::string const text = read_file("/tmp/group");
        std::string const pid = text.substr(0, text.find(' '));
        std::string const pgid = text.substr(text.find(' ') + 1, text.size() - text.find(' ') - 2);
        if (group)
            EXPECT_EQ(pgid, pid);
        else
            EXPECT_EQ(pgid, std::to_string(getpgrp()));
    }
}

TEST(Process, ManagedProcessIsReapedByTheManager) {
    process p(true);
    ASSERT_NE(lum::os::p, nullptr);
    p.stop(true);   // not running: nothing happens
    ASSERT_TRUE(p.start("exec sleep 30", false));
    EXPECT_EQ(p.get_state(), process::running);
    int const pid = p.get_pid();
    EXPECT_GT(pid, 0);
    EXPECT_FALSE(p.start("exit 0", false)) << "a running process started again";
    EXPECT_EQ(p.get_pid(), pid);
    p.stop(true);
    ASSERT_TRUE(eventually([&] { return p.get_state() == process::not_running; }));
    EXPECT_EQ(p.get_retval(), -1);
    EXPECT_EQ(::kill(pid, 0), -1) << "the child was left a zombie";

    ASSERT_TRUE(p.start("exit 3", false));
    ASSERT_TRUE(eventually([&] { return p.get_state() == process::not_running; }));
    EXPECT_EQ(p.get_retval(), 3);
}

TEST(Process, ManagedChildOfADestroyedProcessIsStillReaped) {
    int pid;
    {
        process p(true);
        ASSERT_TRUE(p.start("exec sleep 0.1", false));
        pid = p.get_pid();
    }
    // The manager wakes on the child's SIGCHLD and forgets it.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) == -1; }));
}

// Another thread watches while "pmon" records each end: once it reads
// the end, pid and exit status are already that end's.
TEST(Process, WatcherSeesTheExitStatusWithTheEnd) {
    process p(true);
    for (int round = 0; round < 40; ++round) {
        int const code = round % 2 ? 5 : 6;
        std::string const command = "exit " + std::to_string(code);
        ASSERT_TRUE(p.start(command.c_str(), false)) << round;
        std::atomic<int> seen{-2}, pid{-2};
        std::thread watcher([&] {
            while (p.get_state() == process::running)
                std::this_thread::yield();
            seen = p.get_retval();
            pid = p.get_pid();
        });
        watcher.join();
        ASSERT_EQ(seen, code) << "round " << round;
        ASSERT_EQ(pid, 0) << "round " << round;
    }
}

// "pmon" is never stopped: while the program exits, after every static
// object is gone, it must still find its lock usable.
bool exiting_child = false;
__attribute__((destructor)) void after_static_destructors() {
    if (!exiting_child)
        return;
    bool const usable = lum::os::process_lock().lock();
    if (usable)
        lum::os::process_lock().unlock();
    std::_Exit(usable ? 0 : 3);
}

// The one thread besides the calling one.
pid_t other_thread() {
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        pid_t const tid = std::stoi(task.path().filename().string());
        if (tid != static_cast<pid_t>(syscall(SYS_gettid)))
            return tid;
    }
    return 0;
}

TEST(ProcessDeathTest, ManagerLockOutlivesStaticDestruction) {
    // a fresh program, so that its "pmon" is the only other thread
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            exiting_child = true;
            process p(true);
            p.start("exit 0", false);
            while (p.get_state() == process::running)
                std::this_thread::yield();
            // "pmon" back in its poll: the lock is free when the program ends
            lum::test::wait_until_asleep(other_thread());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ShellQuote, OutsideTextReachesTheCommandLiterally) {
    char const* const texts[] = {
        "", "plain", "it's", "''", "$(touch /tmp/pwned)", "`touch /tmp/pwned`", "a b\tc\nd",
        "\\", "\\'", "'; touch /tmp/pwned; '", "-n", "*", "~", "$HOME", "\"", "a\"'\"b",
    };
    for (char const* text : texts) {
        std::string const command = "printf %s " + lum::os::shell_quote(text) + " > /tmp/quoted";
        process p(false);
        ASSERT_TRUE(p.start(command.c_str(), false)) << text;
        EXPECT_EQ(p.get_retval(), 0) << text;
        EXPECT_EQ(read_file("/tmp/quoted"), text) << command;
    }
    EXPECT_NE(::access("/tmp/pwned", F_OK), 0);
    EXPECT_EQ(lum::os::shell_quote("it's"), "'it'\\''s'");
}

}  // namespace
