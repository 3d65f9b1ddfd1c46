// The simulated device's own outside programs, driven by the daemon's
// code: the spawner (/bin/spawner) through the command launcher, the log
// keeper (/bin/nvlogger) through the log streams, and their boot script.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "daemon/spawner_support.h"
#include "qv/zel/log.h"
#include "qv/zel/process.h"
#include "qv/zel/syslogger.h"
#include "support/checks.h"
#include "support/device.h"

using lum::test::launcher_counters;
using qv::zel::process;
using qv::zel::process_manager;
using clock_type = std::chrono::steady_clock;

using lum::test::eventually;

namespace {

// False as well when nothing is at the path, so it can be polled while a program is still
// starting.
bool is_socket(char const* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Process ids whose command line holds `text`.
std::vector<pid_t> pids_running(std::string const& text) {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    // If /proc cannot be opened, the loop is skipped and the list stays empty.
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        // atoi gives 0 for entries that are not processes, such as "self", and the test below
        // drops them along with this process itself.
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == ::getpid())
            continue;
        std::string cmd = lum::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        // The kernel separates the arguments with null characters. As spaces they let a search
        // text span several arguments: "sleep", "31" is found as "sleep 31".
        for (char& c : cmd)
            if (c == '\0')
                c = ' ';
        if (cmd.find(text) != std::string::npos)
            pids.push_back(pid);
    }
    if (d)
        ::closedir(d);
    return pids;
}

// A program of the device, running while the object lives.
class program {
public:
    // The socket is unlinked before the fork, so that ready_ can't be set by one left from an
    // earlier program. A failed exec ends the child with 127, and ready_ then stays false once the
    // patience is over. The tests assert ready() themselves, since a constructor can't hold a
    // fatal assertion.
    program(std::vector<std::string> argv, char const* socket_path) {
        ::unlink(socket_path);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ready_ = eventually([&] { return is_socket(socket_path); });
    }
    ~program() {
        lum::test::stop_child(pid_);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Whether it ends (and is reaped) within the patience.
    bool ends() {
        // With WNOHANG waitpid gives 0 while the program runs and its pid once it has been reaped.
        // From then on the system may reuse the number, so pid_ gives it up.
        bool const ended = eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; });
        if (ended)
            pid_ = -1;
        return ended;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

bool launcher_connected() { return qv::zel::_process_manager.load()->connected(); }

class DeviceServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { process_manager::set_timing({300000, 100000, 20000}); }
    // The spawner of the test before may have just ended. Without this wait its old connection
    // could pass for one to the new spawner.
    void SetUp() override { ASSERT_TRUE(eventually([] { return !launcher_connected(); })); }

    process p;
};

// nv.conf as the service writes it, packed by python3.
void write_nv_conf(int enabled, unsigned size) {
    // Three little-endian 32-bit numbers, 12 bytes: enabled 1 and size 2048 give 01 00 00 00, 00
    // 08 00 00 and four zero bytes.
    std::string cmd = "python3 -c \"import struct; open('/etc/config/nv.conf', 'wb').write("
                      "struct.pack('<III', " +
                      std::to_string(enabled) + ", " + std::to_string(size) + ", 0))\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// SIGUSR1 to the log keeper, and the record that it has read these
// settings again.
void reread(program& keeper, std::string const& settings) {
    std::string const record = lum::test::sim_log_dir() + "/nvlogger.log";
    auto readings = [&] {
        std::string const text = lum::test::read_file(record);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // Counted before the signal goes out; taken later, the count could already include the new
    // line and the wait would not end in time.
    std::size_t const before = readings();
    ::kill(keeper.pid(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return readings() > before; }));
    std::string const text = lum::test::read_file(record);
    // The search starts before the final newline, so it finds the end of the line before: in
    // "a\nb\n" it starts at 2, finds 1 and leaves "b\n". With a single line it finds nothing, and
    // npos + 1 is 0, the whole text.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), settings);
}

}  // namespace

TEST_F(DeviceServicesTest, SpawnerRunsTheLaunchersCommands) {
    program spawner({"/bin/spawner"}, "/tmp/proc-skt");
    ASSERT_TRUE(spawner.ready());
    // The socket is there before the launcher has connected to it, so commands have to wait for
    // both.
    ASSERT_TRUE(eventually(launcher_connected));
    // The counters also hold what earlier tests did, so the checks at the end compare differences.
    auto before = launcher_counters();

    // A nonzero exit status still makes start return true; the status itself comes from
    // get_retval.
    EXPECT_TRUE(p.start("echo $$ > /tmp/spawned-pid; exit 7"));
    EXPECT_EQ(p.get_retval(), 7);
    // $$ is the shell's own process id, so get_pid must name the shell that runs the command.
    EXPECT_EQ(lum::test::read_file("/tmp/spawned-pid"), std::to_string(p.get_pid()) + "\n");

    // ended by a signal: the spawner's error status
    EXPECT_FALSE(p.start("kill -TERM $$"));
    // For a command ended by a signal the value is the signal's number.
    EXPECT_EQ(p.get_retval(), SIGTERM);

    // a background command returns without waiting for it
    auto background = std::async(std::launch::async, [&] { return p.start("sleep 3600 &"); });
    ASSERT_EQ(background.wait_for(std::chrono::milliseconds(lum::test::patience_ms)),
              std::future_status::ready);
    EXPECT_TRUE(background.get());

    auto after = launcher_counters();
    // Three starts, all acknowledged: the exit with 7 and the background command count as stops,
    // the one ended by SIGTERM as the error.
    EXPECT_EQ(after["Starts"] - before["Starts"], 3u);
    EXPECT_EQ(after["Acks"] - before["Acks"], 3u);
    EXPECT_EQ(after["Stops"] - before["Stops"], 2u);
    EXPECT_EQ(after["Errors"] - before["Errors"], 1u);
    EXPECT_EQ(after["Directs"], before["Directs"]);
}

TEST_F(DeviceServicesTest, CommandsOfSeveralThreadsRunSideBySide) {
    program spawner({"/bin/spawner"}, "/tmp/proc-skt");
    ASSERT_TRUE(spawner.ready());
    ASSERT_TRUE(eventually(launcher_connected));
    // The files of an earlier run are removed first: the commands count them, and four left over
    // would let each command end at once.
    constexpr int n = 4;
    ::system("rm -f /tmp/side-by-side.*");
    // Each thread uses just its own index of the three arrays, and they are read after the joins,
    // so no lock is needed.
    process handles[n];
    int codes[n] = {};
    bool oks[n] = {};
    std::vector<std::thread> threads;
    // each command ends only once all of them run: one after the other,
    // the first would give up (status 124) when the patience is over
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Command 2, for example, creates side-by-side.2, loops until ls lists four files and
            // then exits with 12. After a timeout the && skips the exit, and 124 remains.
            std::string c = "touch /tmp/side-by-side." + std::to_string(i) + "; timeout " +
                            std::to_string(lum::test::patience_ms / 1000) +
                            " sh -c 'until [ $(ls /tmp/side-by-side.* | wc -l) -ge " +
                            std::to_string(n) + " ]; do sleep 0.01; done' && exit " +
                            std::to_string(10 + i);
            oks[i] = handles[i].start(c.c_str());
            codes[i] = handles[i].get_retval();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(oks[i]) << i;
        // The codes differ from command to command, so a status handed to the wrong handle is
        // noticed.
        EXPECT_EQ(codes[i], 10 + i) << i;
    }
}

// At the time limit the spawner gets the cancel and ends the command.
TEST_F(DeviceServicesTest, CancelledCommandIsEnded) {
    program spawner({"/bin/spawner", "--log", "/tmp/spawner.log"}, "/tmp/proc-skt");
    ASSERT_TRUE(spawner.ready());
    ASSERT_TRUE(eventually(launcher_connected));
    // exec puts sleep in the shell's place, so the process to be ended is the sleep itself.
    EXPECT_FALSE(p.start("exec sleep 31", 1));
    EXPECT_EQ(p.get_retval(), -1);
    // The command did start: its process id is known although it has no exit status.
    ASSERT_NE(p.get_pid(), 0u);
    // The number 31 keeps this search apart from the "sleep 3600" another test leaves in the
    // background.
    EXPECT_TRUE(eventually([] { return pids_running("sleep 31").empty(); }));
    std::string log = lum::test::read_file("/tmp/spawner.log");
    unsigned id = 0;
    // The id isn't known beforehand, so it is taken from the first line. sscanf returns 1 even if
    // the text after the number differs; the comparison of the whole log below covers that, and
    // that the cancel names the same id.
    ASSERT_EQ(std::sscanf(log.c_str(), "start %u exec sleep 31\n", &id), 1) << log;
    EXPECT_EQ(log, "start " + std::to_string(id) + " exec sleep 31\ncancel " +
                       std::to_string(id) + "\n");
}

// Only root may reach the spawner.
TEST_F(DeviceServicesTest, SpawnerSocketIsRootsOnly) {
    program spawner({"/bin/spawner"}, "/tmp/proc-skt");
    ASSERT_TRUE(spawner.ready());
    struct stat st;
    ASSERT_EQ(::stat("/tmp/proc-skt", &st), 0);
    // The mask drops the file type bits, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change it.
        // The child answers by its exit status: 2 if it could not change user, 1 if it connected,
        // 0 if it was refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/tmp/proc-skt");
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user connected";
}

// The signal may reach any of its threads; the one sent to a connection's
// thread must end it too.
TEST_F(DeviceServicesTest, SpawnerEndsOnASigtermToAnyOfItsThreads) {
    program spawner({"/bin/spawner"}, "/tmp/proc-skt");
    ASSERT_TRUE(spawner.ready());
    // Waits for the connection, so that its thread is there to be picked.
    ASSERT_TRUE(eventually(launcher_connected));
    // One entry for each thread; the main thread's id equals the process id, so a different number
    // is another thread.
    std::string const tasks = "/proc/" + std::to_string(spawner.pid()) + "/task";
    pid_t other = 0;
    ASSERT_TRUE(eventually([&] {
        DIR* d = ::opendir(tasks.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            pid_t const tid = std::atoi(e->d_name);
            if (tid > 0 && tid != spawner.pid())
                other = tid;
        }
        if (d)
            ::closedir(d);
        return other != 0;
    }));
    // kill would leave the choice of thread to the kernel; tgkill names it.
    ASSERT_EQ(::syscall(SYS_tgkill, spawner.pid(), other, SIGTERM), 0);
    EXPECT_TRUE(spawner.ends());
}

TEST_F(DeviceServicesTest, LogKeeperKeepsLinesWithinItsSize) {
    ::unlink("/etc/config/nv.conf");
    ::system("rm -rf /home/logs");
    program keeper({"/bin/nvlogger"}, "/tmp/monitor-log");
    ASSERT_TRUE(keeper.ready());

    // standard output's copy and a writer's own line
    qv::zel::log::set_mask(23);
    qv::zel::syslogger logger;
    // The stream writes through logger, which is declared first so that it outlives the stream.
    std::ostream out(&logger);
    out << "INIT: booted" << std::endl;
    qv::zel::log::writer << "SYS: writing config" << std::endl;
    // The lines reach the file through another process, so the test waits for the later one before
    // it looks for the first.
    ASSERT_TRUE(eventually([] {
        return lum::test::read_file("/home/logs/nvlog").find("SYS: writing config") !=
               std::string::npos;
    }));
    std::string log = lum::test::read_file("/home/logs/nvlog");
    EXPECT_NE(log.find(" MSG: INIT: booted\n"), std::string::npos) << log;
    // each line after its time stamp "YYYY-MM-DD hh:mm:ss "
    EXPECT_EQ(log.find("MSG: INIT: booted"), 20u) << log;

    // disabled: lines are dropped
    write_nv_conf(0, 2048);
    // Returns once the keeper has recorded the new settings, so the next line surely meets them.
    reread(keeper, "settings enabled 0 size 2048\n");
    qv::zel::log::writer << "SYS: while disabled" << std::endl;

    // enabled with 2 kB: the log stays within it
    write_nv_conf(1, 2048);
    reread(keeper, "settings enabled 1 size 2048\n");
    // Stamp and "uptime 0\n" alone are 29 characters, so a hundred lines make at least 2900, more
    // than 2048, and the log has to rotate.
    for (int i = 0; i < 100; ++i)
        qv::zel::log::writer << "STATUS: SYS: uptime " << i << std::endl;
    // Text in nvlog.0 shows that a rotation took place, and the last line in nvlog that all the
    // writing is over.
    ASSERT_TRUE(eventually([] {
        return lum::test::read_file("/home/logs/nvlog.0").find("uptime") != std::string::npos &&
               lum::test::read_file("/home/logs/nvlog").find("uptime 99\n") != std::string::npos;
    }));
    std::string current = lum::test::read_file("/home/logs/nvlog");
    std::string previous = lum::test::read_file("/home/logs/nvlog.0");
    // The limit holds for both files together, not for each.
    EXPECT_LE(current.size() + previous.size(), 2048u);
    EXPECT_EQ((current + previous).find("while disabled"), std::string::npos);

    // rotate now
    ::kill(keeper.pid(), SIGUSR2);
    // Rotating moves the current log away and makes no new one until there is a line to write; the
    // last line is then found in nvlog.0.
    ASSERT_TRUE(eventually([] { return ::access("/home/logs/nvlog", F_OK) != 0; }));
    EXPECT_NE(lum::test::read_file("/home/logs/nvlog.0").find("uptime 99\n"), std::string::npos);
    qv::zel::log::set_mask(1);
}

TEST_F(DeviceServicesTest, BootScriptStartsBoth) {
    ASSERT_EQ(std::system("/etc/rc.device"), 0);
    // Checked without waiting: both sockets must exist by the time the script returns.
    EXPECT_TRUE(is_socket("/tmp/proc-skt"));
    EXPECT_TRUE(is_socket("/tmp/monitor-log"));
    ASSERT_TRUE(eventually(launcher_connected));
    auto before = launcher_counters();
    EXPECT_TRUE(p.start("exit 5"));
    EXPECT_EQ(p.get_retval(), 5);
    EXPECT_EQ(launcher_counters()["Acks"] - before["Acks"], 1u);
    auto keepers = pids_running("/bin/nvlogger"), spawners = pids_running("/bin/spawner");
    // Exactly one of each, so the script has not started a second copy.
    EXPECT_EQ(keepers.size(), 1u);
    EXPECT_EQ(spawners.size(), 1u);
    // No program object owns these processes, so the test ends them itself. A spawner left running
    // would keep the launcher connected, and the next SetUp would fail.
    for (pid_t pid : keepers)
        ::kill(pid, SIGTERM);
    for (pid_t pid : spawners)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([] { return !launcher_connected(); }));
}
