// The command launcher against a scripted spawner, and its direct runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "daemon/spawner_support.h"
#include "qv/zel/process.h"
#include "support/checks.h"
#include "support/device.h"

using lum::test::fake_spawner;
using lum::test::launcher_counters;
using lum::test::make_record;
using lum::test::record_command;
using lum::test::record_id;
using lum::test::spawner_record;
using qv::zel::process;
using qv::zel::process_manager;
using clock_type = std::chrono::steady_clock;

using lum::test::captured_output;
using lum::test::eventually;
using lum::test::patience_ms;

namespace {

long ms_since(clock_type::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count());
}

bool exists(char const* path) { return ::access(path, F_OK) == 0; }

// A start on a thread of its own: its outcome and exit status.
std::future<std::pair<bool, int>> start_async(process& p, char const* command) {
    return std::async(std::launch::async, [&p, command] {
        bool const ok = p.start(command);
        return std::make_pair(ok, p.get_retval());
    });
}

// True when the start answered within the patience.
bool answered(std::future<std::pair<bool, int>>& start) {
    return start.wait_for(std::chrono::milliseconds(patience_ms)) == std::future_status::ready;
}

// A start on its own thread, so that the test can play the spawner.  The
// thread is the last member: it starts once the results it sets exist.
struct started {
    started(process& p, std::string command, unsigned long limit = 0)
        : thread([this, &p, command, limit] {
              ok = p.start(command.c_str(), limit);
              done = true;
          }) {}
    ~started() {
        if (thread.joinable())
            thread.join();
    }
    bool finish() {
        thread.join();
        return ok;
    }
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread thread;
};

class ProcessTest : public ::testing::Test {
protected:
    static constexpr unsigned long ack_ms = 300, tick_ms = 100;

    // before the first handle starts the launcher's reader
    static void SetUpTestSuite() {
        process_manager::set_timing({ack_ms * 1000, tick_ms * 1000, 20000});
    }

    void SetUp() override {
        // the previous test's spawner is gone once the reader saw its end
        ASSERT_TRUE(eventually([] { return !qv::zel::_process_manager.load()->connected(); }));
    }

    // A fake spawner with the launcher connected to it.
    void connect(fake_spawner& s) {
        ASSERT_TRUE(s.listening());
        ASSERT_TRUE(s.accept());
        ASSERT_TRUE(eventually([] { return qv::zel::_process_manager.load()->connected(); }));
    }

    process p;
};

}  // namespace

TEST_F(ProcessTest, WithoutSpawnerCommandsRunThroughTheShell) {
    auto before = launcher_counters();
    struct row {
        int line;
        char const* command;
        bool ok;
        int retval;
    } const rows[] = {
        {__LINE__, "echo hi > /tmp/direct", true, 0},
        {__LINE__, "exit 3", true, 3},
        {__LINE__, "kill -9 $$", false, -1},
        {__LINE__, "readlink /proc/$$/fd/0 > /tmp/stdin-of-direct", true, 0},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(p.start(r.command), r.ok) << "row at line " << r.line;
        EXPECT_EQ(p.get_retval(), r.retval) << "row at line " << r.line;
    }
    EXPECT_EQ(lum::test::read_file("/tmp/direct"), "hi\n");
    EXPECT_EQ(lum::test::read_file("/tmp/stdin-of-direct"), "/dev/null\n");

    // descriptors of the daemon are not handed on
    int fd = ::open("/tmp/direct", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string probe = "test -e /proc/$$/fd/" + std::to_string(fd) + " && exit 1; exit 0";
    EXPECT_TRUE(p.start(probe.c_str()));
    EXPECT_EQ(p.get_retval(), 0);
    ::close(fd);

    auto after = launcher_counters();
    EXPECT_EQ(after["Starts"] - before["Starts"], 5u);
    EXPECT_EQ(after["Directs"] - before["Directs"], 5u);
    // one connection attempt per reconnect period
    unsigned connects = after["Connects"];
    EXPECT_TRUE(eventually([&] { return launcher_counters()["Connects"] >= connects + 3; }));
}

TEST_F(ProcessTest, ResultsOfTheSpawner) {
    fake_spawner s;
    connect(s);
    struct row {
        int line;
        std::uint32_t status;
        std::int32_t code;
        bool ok;
        std::int32_t retval;
        char const* counter;
    } const rows[] = {
        {__LINE__, 0, 3, true, 3, "Stops"},
        {__LINE__, 0, 0, true, 0, "Stops"},
        {__LINE__, 0, -2, true, -2, "Stops"},
        {__LINE__, 5, 0, false, 5, "Errors"},
    };
    for (auto const& r : rows) {
        std::string at = "row at line " + std::to_string(r.line);
        auto before = launcher_counters();
        started run(p, "/bin/iptables -F");
        spawner_record req;
        ASSERT_TRUE(s.read(req)) << at;
        EXPECT_EQ(req[0], 's') << at;
        EXPECT_NE(record_id(req), 0u) << at;
        EXPECT_EQ(record_command(req), "/bin/iptables -F") << at;
        s.send(make_record('a', record_id(req), 4242));
        s.send(make_record('r', record_id(req), r.status, r.code));
        EXPECT_EQ(run.finish(), r.ok) << at;
        EXPECT_EQ(p.get_retval(), r.retval) << at;
        EXPECT_EQ(p.get_pid(), 4242u) << at;
        auto after = launcher_counters();
        EXPECT_EQ(after[r.counter] - before[r.counter], 1u) << at;
        EXPECT_EQ(after["Acks"] - before["Acks"], 1u) << at;
        EXPECT_EQ(after["Directs"], before["Directs"]) << at;
    }

    // a direct run afterwards answers its own outcome, not the spawner's
    s.stop();
    ASSERT_TRUE(eventually([] { return !qv::zel::_process_manager.load()->connected(); }));
    EXPECT_TRUE(p.start("exit 1"));
    EXPECT_EQ(p.get_retval(), 1);
    EXPECT_EQ(p.get_pid(), 0u);
}

// No acknowledgement in time: the request is cancelled and reported as
// failed, and the command is not run a second time by the launcher; the
// connection to the spawner that did not answer ends.
TEST_F(ProcessTest, UnacknowledgedRequestIsCancelledNotRunTwice) {
    fake_spawner s;
    connect(s);
    ::unlink("/tmp/ran-directly");
    auto before = launcher_counters();
    auto t0 = clock_type::now();
    captured_output out;
    started run(p, "echo x >> /tmp/ran-directly");
    spawner_record req, cancel;
    ASSERT_TRUE(s.read(req));
    ASSERT_TRUE(s.read(cancel));
    EXPECT_EQ(cancel[0], 'd');
    EXPECT_EQ(record_id(cancel), record_id(req));
    EXPECT_FALSE(run.finish());
    EXPECT_GE(ms_since(t0), long(ack_ms) - 20);
    EXPECT_EQ(p.get_retval(), -1);
    EXPECT_FALSE(exists("/tmp/ran-directly"));
    auto after = launcher_counters();
    EXPECT_EQ(after["Nacks"] - before["Nacks"], 1u);
    EXPECT_EQ(after["Directs"], before["Directs"]);
    EXPECT_EQ(out.text(),
              "process: the spawner did not acknowledge a command: cancelled, connection dropped\n");
    EXPECT_TRUE(s.ended());
    EXPECT_FALSE(exists("/tmp/ran-directly"));
}

// A spawner that hangs (it keeps its connection and takes no new one) does
// not swallow the commands after the one it left unanswered: they run
// directly, until a spawner is connected again.
TEST_F(ProcessTest, AHungSpawnerIsDroppedAndLaterCommandsRunDirectly) {
    ::unlink("/tmp/hung");
    ::unlink("/tmp/after-drop");
    fake_spawner s;
    connect(s);
    started run(p, "echo hung >> /tmp/hung");
    spawner_record req;
    ASSERT_TRUE(s.read(req));
    s.stop_listening();
    EXPECT_FALSE(run.finish());
    EXPECT_FALSE(qv::zel::_process_manager.load()->connected());

    // a flash commit after a save, say
    auto before = launcher_counters();
    process other;
    EXPECT_TRUE(other.start("echo later > /tmp/after-drop"));
    EXPECT_EQ(other.get_retval(), 0);
    EXPECT_EQ(lum::test::read_file("/tmp/after-drop"), "later\n");
    EXPECT_EQ(launcher_counters()["Directs"] - before["Directs"], 1u);
    EXPECT_TRUE(s.ended());
    EXPECT_FALSE(exists("/tmp/hung"));

    // a spawner that listens again gets the commands again
    fake_spawner fresh;
    connect(fresh);
    started next(p, "true");
    spawner_record req2;
    ASSERT_TRUE(fresh.read(req2));
    EXPECT_EQ(record_command(req2), "true");
    fresh.send(make_record('a', record_id(req2), 78));
    fresh.send(make_record('r', record_id(req2), 0, 4));
    EXPECT_TRUE(next.finish());
    EXPECT_EQ(p.get_retval(), 4);
    EXPECT_EQ(p.get_pid(), 78u);
}

// A limit of 2 seconds on a command that never ends: the first wait is the
// acknowledgement's, one more second, then the cancel.
TEST_F(ProcessTest, TimeLimitCancelsAndFails) {
    fake_spawner s;
    connect(s);
    auto t0 = clock_type::now();
    started run(p, "sleep 1000", 2);
    spawner_record req, cancel;
    ASSERT_TRUE(s.read(req));
    s.send(make_record('a', record_id(req), 999));
    ASSERT_TRUE(s.read(cancel));
    long waited = ms_since(t0);
    EXPECT_EQ(cancel[0], 'd');
    EXPECT_EQ(record_id(cancel), record_id(req));
    EXPECT_FALSE(run.finish());
    EXPECT_EQ(p.get_retval(), -1);
    EXPECT_GE(waited, long(ack_ms + tick_ms) - 20);
    EXPECT_LT(waited, long(patience_ms));
}

TEST_F(ProcessTest, LostConnectionReleasesTheCaller) {
    for (bool acknowledged : {true, false}) {
        ASSERT_TRUE(eventually([] { return !qv::zel::_process_manager.load()->connected(); }));
        fake_spawner s;
        connect(s);
        auto const before = launcher_counters();
        started run(p, "/bin/pppd call wan");   // no limit
        spawner_record req;
        ASSERT_TRUE(s.read(req));
        if (acknowledged) {
            s.send(make_record('a', record_id(req), 31));
            ASSERT_TRUE(eventually([&] { return launcher_counters()["Acks"] > before.at("Acks"); }));
        }
        s.drop();
        EXPECT_FALSE(run.finish()) << acknowledged;
        EXPECT_EQ(p.get_retval(), -1) << acknowledged;
    }
}

TEST_F(ProcessTest, RecordSplitOverReadsActsOnce) {
    fake_spawner s;
    connect(s);
    auto before = launcher_counters();
    started run(p, "true");
    spawner_record req;
    ASSERT_TRUE(s.read(req));
    auto ack = make_record('a', record_id(req), 55);
    s.send(ack, 0, 1);
    s.send(ack, 1, 100);
    s.send(ack, 100, 262);
    auto result = make_record('r', record_id(req), 0, 6);
    s.send(result, 0, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.send(result, 5, 261);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(run.done);
    s.send(result, 261, 262);
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(p.get_retval(), 6);
    EXPECT_EQ(p.get_pid(), 55u);
    auto after = launcher_counters();
    EXPECT_EQ(after["Acks"] - before["Acks"], 1u);
    EXPECT_EQ(after["Stops"] - before["Stops"], 1u);
}

TEST_F(ProcessTest, RequestIdsSkipZero) {
    fake_spawner s;
    connect(s);
    qv::zel::_process_manager.load()->set_next_request_id(0xFFFFFFFF);
    std::uint32_t ids[2];
    for (auto& id : ids) {
        started run(p, "true");
        spawner_record req;
        ASSERT_TRUE(s.read(req));
        id = record_id(req);
        s.send(make_record('r', id, 0, 0));
        EXPECT_TRUE(run.finish());
    }
    EXPECT_EQ(ids[0], 0xFFFFFFFFu);
    EXPECT_EQ(ids[1], 1u);
}

// Records with id 0 or an unknown opcode match nobody, not the idle handles.
TEST_F(ProcessTest, StrayRecordsAreIgnored) {
    fake_spawner s;
    connect(s);
    auto before = launcher_counters();
    s.send(make_record('a', 0, 12));
    s.send(make_record('r', 0, 0, 1));
    started run(p, "true");
    spawner_record req;
    ASSERT_TRUE(s.read(req));
    s.send(make_record('x', record_id(req), 0, 0));
    s.send(make_record('r', record_id(req), 0, 2));
    EXPECT_TRUE(run.finish());
    EXPECT_EQ(p.get_retval(), 2);
    EXPECT_EQ(p.get_pid(), 0u);
    auto after = launcher_counters();
    EXPECT_EQ(after["Acks"], before["Acks"]);
    EXPECT_EQ(after["Stops"] - before["Stops"], 1u);
}

// A long direct run holds only its own handle: other commands go on.
TEST_F(ProcessTest, DirectRunDoesNotStallOtherCommands) {
    ::unlink("/tmp/go");
    ::unlink("/tmp/slow-runs");
    process other;
    started slow(p, "touch /tmp/slow-runs; while [ ! -e /tmp/go ]; do sleep 0.01; done");
    ASSERT_TRUE(eventually([] { return exists("/tmp/slow-runs"); }));
    auto quick = start_async(other, "exit 4");
    bool const alone = answered(quick);
    EXPECT_FALSE(slow.done);
    { std::ofstream("/tmp/go") << "go"; }
    EXPECT_TRUE(slow.finish());
    EXPECT_TRUE(alone) << "the command waited for the long direct run";
    EXPECT_EQ(quick.get(), std::make_pair(true, 4));
}

TEST_F(ProcessTest, CommandsBeyondTheRecordAreRefused) {
    fake_spawner s;
    connect(s);
    auto before = launcher_counters();
    std::string longest = "echo " + std::string(250, 'x');   // 255 characters
    std::string too_long = longest + "x";
    {
        captured_output out;
        EXPECT_FALSE(p.start(too_long.c_str()));
        EXPECT_EQ(out.text(), "process: refused a command of 256 characters (at most 255)\n");
    }
    EXPECT_EQ(launcher_counters()["Starts"], before["Starts"]);

    started run(p, longest);
    spawner_record req;
    ASSERT_TRUE(s.read(req));   // the refused one never came
    EXPECT_EQ(record_command(req), longest);
    EXPECT_EQ(req[261], 0);
    s.send(make_record('r', record_id(req), 0, 0));
    EXPECT_TRUE(run.finish());
}

// A spawner that stops accepting keeps only the reader waiting: commands
// go on (directly) meanwhile.
TEST_F(ProcessTest, SpawnerThatDoesNotAcceptStallsNothing) {
    // set up under another name, so that the launcher only ever meets the
    // full backlog: the one queued connection fills it
    char const* staging = "/tmp/proc-skt.staging";
    ::unlink(staging);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, staging);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    unsigned connects = launcher_counters()["Connects"];
    ASSERT_EQ(::rename(staging, fake_spawner::path), 0);
    // the attempt after the rename waits in its connect
    ASSERT_TRUE(eventually([&] { return launcher_counters()["Connects"] >= connects + 2; }));
    auto direct = start_async(p, "exit 2");
    bool const alone = answered(direct);
    EXPECT_FALSE(qv::zel::_process_manager.load()->connected());
    ::close(filler);
    ::close(listener);
    EXPECT_TRUE(alone) << "the command waited for the spawner's accept";
    EXPECT_EQ(direct.get(), std::make_pair(true, 2));
    ::unlink(fake_spawner::path);
}

// A socket at the spawner's path bound by another user gets no commands.
TEST_F(ProcessTest, SpawnerOfAnotherUserIsNotUsed) {
    ::unlink(fake_spawner::path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // before the socket exists: the launcher may look at it at once
    captured_output out;
    pid_t intruder = ::fork();
    if (intruder == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, fake_spawner::path);
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 8) != 0)
            ::_exit(2);
        ::write(ready[1], "r", 1);
        for (;;) {
            int c = ::accept(l, nullptr, nullptr);
            if (c >= 0)
                ::close(c);
        }
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    auto before = launcher_counters();
    ASSERT_TRUE(eventually(
        [&] { return launcher_counters()["Connects"] >= before["Connects"] + 3; }));
    EXPECT_FALSE(qv::zel::_process_manager.load()->connected());
    EXPECT_TRUE(p.start("exit 0"));   // runs directly
    EXPECT_EQ(launcher_counters()["Directs"] - before["Directs"], 1u);
    ::kill(intruder, SIGKILL);
    ::waitpid(intruder, nullptr, 0);
    ::unlink(fake_spawner::path);
    EXPECT_EQ(out.text(), "process: /tmp/proc-skt belongs to uid 65534, not used\n");
}

TEST_F(ProcessTest, StatisticsLines) {
    std::ostringstream out;
    qv::zel::process_stats(out);
    std::istringstream lines(out.str());
    std::string line;
    std::vector<std::string> labels;
    while (std::getline(lines, line))
        labels.push_back(line.substr(0, 11));
    EXPECT_EQ(labels, (std::vector<std::string>{"Connects : ", "Starts   : ", "Stops    : ",
                                                "Acks     : ", "Nacks    : ", "Errors   : ",
                                                "Directs  : "}));
}
