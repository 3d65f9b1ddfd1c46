// The dial-on-demand supervisor on the shared event loop, against the
// device's diald stand-in on a socat pty pair, with an injected loop
// clock.  The test plays the serial PPP endpoint: it makes the manager,
// registers the link's entry and puts the manager into the loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "daemon/own_service.h"
#include "lum/async/core.h"
#include "qv/zel/arena.h"
#include "qv/zel/diald/manager.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/process.h"
#include "qv/zel/processes.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using namespace qv::zel::diald;
using lum::test::eventually;
using lum::test::read_file;

// Each reading of the loop moves the time by one step: time passes with
// the loop's cycles, whatever the machine's load.  Tests move the uptime
// further by hand.
class stepping_clock : public lum::async::clock_source {
public:
    // This is the only reading that moves time: it adds one step and returns the new value,
    // without the seconds added by hand. The members are atomic because the test changes and reads
    // them while the loop's thread steps the clock.
    std::uint32_t wall_ms() override { return static_cast<std::uint32_t>(ms_ += step_ms); }
    unsigned long uptime_s() override { return static_cast<unsigned long>(now_ms() / 1000); }
    // Looking at the time here doesn't move it, so a test can poll or stamp lines without making
    // time pass. With ms_ at 500 and an offset of 1000 s the result is 1000500.
    long long now_ms() const { return ms_ + offset_s * 1000; }
    void advance(unsigned long seconds) { offset_s += seconds; }
    // Loop time per reading. A larger step makes long waits pass in fewer cycles, a smaller one
    // makes measured times finer.
    std::atomic<int> step_ms{20};

private:
    std::atomic<long long> ms_{0};
    // The uptime starts at 1000 seconds rather than at zero, and advance() adds to it.
    std::atomic<long long> offset_s{1000};
};

// One clock serves the arena's loop, the manager and the stamps on the output, so their times can
// be compared directly. It is never deleted, so threads still running at exit can go on using it.
stepping_clock& the_clock() {
    static stepping_clock* c = new stepping_clock;
    return *c;
}

// std::cout with each line stamped by the loop's clock as it is written.
class stamped_lines : public std::streambuf {
public:
    struct line {
        long long ms;
        std::string text;
    };
    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // printing.
    std::vector<line> lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    // The clock when the first line holding `part` came, or -1.
    long long when(std::string const& part) {
        for (auto const& l : lines())
            if (l.text.find(part) != std::string::npos)
                return l.ms;
        return -1;
    }
    int count(std::string const& part) {
        int n = 0;
        for (auto const& l : lines())
            n += l.text.find(part) != std::string::npos;
        return n;
    }

protected:
    // No buffer is ever set for this stream, so each character arrives here singly. A line becomes
    // visible to when() and count() only with its newline, and its stamp is the time of that
    // newline, not of its first character.
    int_type overflow(int_type c) override {
        std::lock_guard<std::mutex> g(m_);
        if (c == '\n') {
            lines_.push_back({the_clock().now_ms(), current_});
            current_.clear();
        } else if (c != traits_type::eof()) {
            current_ += static_cast<char>(c);
        }
        return c;
    }

private:
    std::mutex m_;
    std::string current_;
    std::vector<line> lines_;
};

std::string commands_log() { return lum::test::sim_log_dir() + "/commands.log"; }

// The whole line must match. A longer line that merely contains the text doesn't count, so the
// numbers of starts and script calls are exact.
int recorded(std::string const& line) {
    std::istringstream in(read_file(commands_log()));
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// The recorded lines that begin with the prefix, in order.
std::vector<std::string> recorded_starting(std::string const& prefix) {
    // The prefix is cut off what is returned: with "diald command " the recorded line "diald
    // command block" gives "block".
    std::istringstream in(read_file(commands_log()));
    std::vector<std::string> found;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0)
            found.push_back(l.substr(prefix.size()));
    return found;
}

// The last part of this path, ttyS7, returns in the names of the configuration file and the
// monitor FIFO below. The link itself is made by pty_pair.
constexpr char const* tty = "/tmp/ttyS7";
constexpr char const* diald_start = "diald -f /tmp/diald.ttyS7";
constexpr char const* monitor_fifo = "/var/run/diald.monitor.ttyS7";

// What a scenario works with: references to the service, the manager and the captured output, and
// the endpoint's PPP data. with_dialer points ppp.credentials at the credential in this same
// object, so scenarios take it by reference; a copy would still point into the original.
struct dialer {
    qv::zel::service& s;
    manager& m;
    stamped_lines& out;
    qv::zel::diald::ppp_config ppp;
    qv::zel::ppp::password_entry credential;

    void start(int mode) {
        // The mode goes into the settings first, because start() decides by it. In manual mode
        // this call starts no diald.
        m.settings.mode = mode;
        m.start(-1, tty, ppp);
    }
    // As diald reports on its monitor FIFO.
    void report(std::string const& text) {
        // Opening a FIFO for writing without blocking fails when nobody has it open for reading.
        // The check below thus also proves that the reading end is open, where a blocking open
        // would hang the test instead.
        int fd = ::open(monitor_fifo, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    void state(char const* name, diald_state expected) {
        // A state report is three lines: the keyword, the state's name and a number. The manager
        // reads it on the loop's thread, so the new state has to be waited for. A failed assertion
        // ends only this helper, not the calling test.
        report(std::string("STATE\n") + name + "\n0\n");
        ASSERT_TRUE(eventually([&] { return m.state() == expected; })) << name;
    }
    // Both helpers poll the phase and give false when the wait runs out. Across a restart, ended()
    // must come first, because running() alone would be satisfied by the old process.
    bool running() { return eventually([&] { return m.phase() == manager::running; }); }
    bool ended() { return eventually([&] { return m.phase() == manager::idle; }); }
    // One connection of that many seconds, from its dial to its close.
    void connection(unsigned long seconds) {
        // Each state is seen by the manager before the next step is taken. That order matters for
        // the time: if the clock jumped before UP had been handled, the seconds would not count
        // for this connection.
        state("CONNECT", CONNECT);
        state("UP", UP);
        the_clock().advance(seconds);
        state("CLOSE", CLOSE);
    }
};

// A serial line of the device: a socat pty pair.
class pty_pair {
public:
    pty_pair() {
        // A link left by an earlier run would satisfy the wait below before socat had made the new
        // one.
        std::remove(tty);
        pid_ = ::fork();
        // If socat can't be executed, the child leaves at once through _exit, so it never runs the
        // rest of the test or its exit handlers. The parent then sees no link and the expectation
        // fails.
        if (pid_ == 0) {
            ::execl("/usr/bin/socat", "socat", "pty,link=/tmp/ttyS7,raw,echo=0",
                    "pty,link=/tmp/ttyS7.far,raw,echo=0", nullptr);
            ::_exit(127);
        }
        EXPECT_TRUE(eventually([] { return ::access(tty, F_OK) == 0; }));
    }
    ~pty_pair() { lum::test::stop_child(pid_); }

private:
    pid_t pid_;
};

template <typename Scenario>
void with_dialer(std::string const& script, Scenario scenario) {
    std::remove(commands_log().c_str());
    std::ofstream("/etc/sim/diald.conf", std::ios::trunc) << script;
    lum::test::own_service_options options;
    // The short timings and the stepping clock are set in the hook, ahead of the code below that
    // starts the shared loop. The clock must be in place by then, or the loop's cycles wouldn't
    // move it.
    options.before = [] {
        qv::zel::set_kill_poll_interval(20000);
        qv::zel::process_manager::set_timing({300000, 100000, 20000});
        qv::zel::arena::set_shared_loop_clock(&the_clock());
    };
    lum::test::with_own_service(options, [&](qv::zel::service& s) {
        // std::cout keeps this pointer after the function has returned, so the buffer must not be
        // a local object.
        auto* out = new stamped_lines;   // lives with the child
        std::cout.rdbuf(out);
        auto& arena = s.get_arena();
        auto& loop = arena.shared_loop();
        loop.start();
        std::atomic<bool> waking{true};
        // With nothing to read the loop could sleep, and then the clock would stand still too. A
        // wake every 5 ms keeps its cycles and so the loop's time going; at one reading per cycle
        // and the usual step, that is 20 ms of loop time for about 5 ms of real time.
        std::thread waker([&] {
            while (waking) {
                loop.wake();
                ::usleep(5000);
            }
        });
        {
            pty_pair line;
            // The number 31 is used three times and must agree: as the entry's id, as the PPP
            // unit, and in the device name ppp31.
            auto* entry = arena.interface_registry.register_interface(
                31, "Serial 1", "ppp31", qv::zel::interface::interface_class::serial_ppp, false);
            manager m(arena, "Serial 1");
            m.use_clock(the_clock());
            m.set_timing({20000});
            m.register_interface(*entry);
            // The manager goes into the loop last. The loop is already running on its own, so from
            // here on it can call the manager, which must have its clock, its timing and its entry
            // by then.
            loop.insert_client(m);
            dialer d{s, m, *out, {}, {}};
            d.credential.client = "alice";
            d.credential.server = "serial1";
            d.ppp.credentials = &d.credential;
            d.ppp.unit = 31;
            d.ppp.local.set_address(0x0a000001ul);
            d.ppp.remote.set_address(0x0a000002ul);
            m.settings.nums.set("0123456789");
            scenario(d);
            // The cleanup runs for every scenario, even one that left early, because a failed
            // ASSERT returns only from the scenario's function. With ten times the usual step, a
            // shutdown of 35 seconds takes about 175 cycles instead of 1750.
            m.stop(false);
            the_clock().step_ms = 200;
            EXPECT_TRUE(d.ended());
            // The manager must be out of the loop before the block ends and destroys it. It is
            // destroyed before the pty pair, which was made first.
            loop.remove_client(m);
        }
        // The waker runs until the manager is gone, since stopping it also needs cycles. A thread
        // object destroyed without a join would end the process.
        waking = false;
        waker.join();
        qv::zel::kill_process("/bin/diald", true, "test", false);
    });
}

TEST(Diald, AFullDialAndItsEnd) {
    with_dialer("", [](dialer& d) {
        auto& registry = d.s.get_arena().interface_registry;
        // Set up before the start, so that the wake-up caused by the new lower device can't be
        // missed by check_signaler() further down.
        registry.prepare_signaler();
        EXPECT_TRUE(d.m.can_start());
        d.start(ALWAYS_CONNECTED);
        EXPECT_FALSE(d.m.can_start());
        ASSERT_TRUE(d.running());
        // The pid file's link device became the entry's lower device, and
        // the registry was woken for it.
        EXPECT_EQ(registry.find_interface(31)->lower_device_name, "ppp31");
        EXPECT_EQ(registry.check_signaler(2000), 1);
        ASSERT_TRUE(eventually([&] { return d.m.state() == UP; }));
        EXPECT_TRUE(d.m.is_diald_connected_to_modem());
        // The result comes separately from the state, so it gets its own wait.
        EXPECT_TRUE(eventually([&] { return d.m.last_result == "connected"; }));
        EXPECT_GE(d.out.when("DIAL: result - connected"), 0);
        EXPECT_EQ(recorded("diald.connect PHONELIST=0123456789 TIMEOUT=60"), 1);
        EXPECT_TRUE(eventually([] { return ::access("/sys/class/net/ppp31", F_OK) == 0; }));
        EXPECT_EQ(d.m.command(), "/bin/diald -f /tmp/diald.ttyS7");

        d.m.stop(false);
        ASSERT_TRUE(d.ended());
        EXPECT_EQ(registry.find_interface(31)->lower_device_name, "");
        EXPECT_TRUE(eventually([] { return recorded("diald end") == 1; }));
        EXPECT_EQ(recorded("diald.disconnect PHONELIST=0123456789 TIMEOUT=60"), 1);
        // The control FIFO's groups: at its creation, the release (forced
        // in this mode) after the monitor, and the end.
        EXPECT_EQ(recorded_starting("diald command "),
                  (std::vector<std::string>{"block", "down", "unforce",
                                            "monitor 23 /var/run/diald.monitor.ttyS7", "unblock",
                                            "force", "delayed-quit", "unforce", "block", "down"}));
        EXPECT_TRUE(eventually([&] { return d.m.can_start(); }));
        // Even in the always-connected mode a stop that was asked for is final: there is still
        // just the one start in the log.
        EXPECT_EQ(recorded(diald_start), 1);
    });
}

TEST(Diald, DialOnDemandReleasesWithoutForcing) {
    with_dialer("dial=no\n", [](dialer& d) {
        d.start(DIAL_ON_DEMAND);
        ASSERT_TRUE(d.running());
        // The monitor command is entry 3, so entries 4 and 5 are the release: here "unblock" and
        // "unforce", where the always-connected mode has "force". The size is tested first because
        // the list is still growing while this polls.
        EXPECT_TRUE(eventually([] {
            auto const c = recorded_starting("diald command ");
            return c.size() >= 6 && c[4] == "unblock" && c[5] == "unforce";
        }));
        EXPECT_NE(read_file("/tmp/diald.ttyS7").find("buffer-packets\nset idle 900\n"),
                  std::string::npos);
    });
}

TEST(Diald, StatesAnUnknownNameAndTheChatResult) {
    with_dialer("dial=no\nstate=BOGUS\n", [](dialer& d) {
        d.m.settings.debug = true;
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(d.running());
        ASSERT_TRUE(eventually([&] { return d.m.state() == UNKNOWN; }));
        // when() gives -1 for a line that never came, so any time from zero up means it was
        // printed.
        EXPECT_GE(d.out.when("DIAL: unable to map state BOGUS"), 0);
        EXPECT_FALSE(d.m.is_diald_connected_to_modem());
        d.state("START_LINK", START_LINK);
        EXPECT_GE(d.out.when("DIAL: new dial state START_LINK"), 0);
        // The word CHAT marks a result of the dialing script, and only the text behind it is kept.
        d.report("MESSAGE\nCHAT NO CARRIER\n");
        EXPECT_TRUE(eventually([&] { return d.m.last_result == "NO CARRIER"; }));
        // Reports pass through one FIFO in order, so this message has been read by the time
        // CONNECT shows.
        d.report("MESSAGE\nsomething else\n");
        d.state("CONNECT", CONNECT);
        // A dial clears the last result, on the loop just after the state
        // shows: read between two of the loop's cycles.
        lum::async::core::guard g(*d.m.get_core());
        EXPECT_EQ(d.m.last_result, "");
    });
}

TEST(Diald, TheTimerRule) {
    // The rule under test: connections shorter than 600 seconds are counted, and when max_attempts
    // of them come in a row the manager restarts diald with the backoff timers. Four of 60 seconds
    // switch at a limit of 4, three don't. In 60, 60, 60, 600, 60 the long one clears the count,
    // leaving 1. The last row shows that 599 seconds still counts as short.
    struct row {
        int line;
        int mode;
        int max_attempts;
        std::vector<unsigned long> connections;   // seconds each
        bool backoff;                             // afterwards
        int backoff_lines, primary_lines, restarts;
    } const rows[] = {
        {__LINE__, ALWAYS_CONNECTED, 4, {60, 60, 60, 60}, true, 1, 0, 1},
        {__LINE__, ALWAYS_CONNECTED, 4, {60, 60, 60}, false, 0, 0, 0},
        {__LINE__, ALWAYS_CONNECTED, 4, {60, 60, 60, 600, 60}, false, 0, 0, 0},
        {__LINE__, DIAL_ON_DEMAND, 2, {599, 30}, true, 1, 0, 1},
    };
    for (auto const& r : rows) {
        with_dialer("dial=no\n", [&](dialer& d) {
            // Set before the start, so that the first connection is already counted against this
            // row's limit.
            d.m.settings.max_attempts = r.max_attempts;
            d.start(r.mode);
            ASSERT_TRUE(d.running()) << "row at line " << r.line;
            for (unsigned long seconds : r.connections)
                d.connection(seconds);
            if (r.restarts) {
                // A restart shows as idle and then running. Waiting for idle first makes sure that
                // the second wait sees the new process.
                ASSERT_TRUE(d.ended());
                ASSERT_TRUE(d.running()) << "row at line " << r.line;
            }
            EXPECT_EQ(d.m.backoff(), r.backoff) << "row at line " << r.line;
            EXPECT_EQ(d.out.count("DIAL: switching to backoff timers"), r.backoff_lines)
                << "row at line " << r.line;
            EXPECT_EQ(recorded(diald_start), 1 + r.restarts) << "row at line " << r.line;
            if (r.backoff) {
                // restarted with the backoff redial time; a long connection
                // switches back, with one more restart
                EXPECT_NE(read_file("/tmp/diald.ttyS7").find("redial-timeout 2700\n"),
                          std::string::npos);
                // Exactly 600 seconds is already long enough to go back to the primary timers.
                d.connection(600);
                ASSERT_TRUE(d.ended());
                ASSERT_TRUE(d.running());
                EXPECT_FALSE(d.m.backoff());
                EXPECT_EQ(d.out.count("DIAL: switching to primary timers"), 1);
                EXPECT_NE(read_file("/tmp/diald.ttyS7").find("redial-timeout 60\n"),
                          std::string::npos);
            }
        });
    }
}

TEST(Diald, AManualConnectionEndsWithItsLink) {
    with_dialer("dial=no\n", [](dialer& d) {
        d.start(MANUAL);   // the mode alone starts nothing
        EXPECT_TRUE(d.m.can_start());
        // The start without arguments is the user's request. It uses the line and the PPP data
        // handed over by the call before.
        d.m.start();
        ASSERT_TRUE(d.running());
        d.connection(5);
        // In manual mode the close of the link ends diald as well, and nothing starts it again:
        // the count below stays at 1.
        ASSERT_TRUE(d.ended());
        EXPECT_TRUE(d.m.can_start());
        EXPECT_EQ(recorded(diald_start), 1);
    });
}

TEST(Diald, ShortConnectionsOfTheStandInSwitchToBackoff) {
    with_dialer("link_seconds=0.2\n", [](dialer& d) {
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(eventually([&] { return d.m.backoff(); }));
        ASSERT_TRUE(eventually([] { return recorded(diald_start) == 2; }));
        EXPECT_EQ(d.out.count("DIAL: switching to backoff timers"), 1);
        ASSERT_TRUE(d.running());
        EXPECT_NE(read_file("/tmp/diald.ttyS7").find("redial-timeout 2700\n"), std::string::npos);
    });
}

TEST(Diald, ADialdThatIgnoresQuitGetsSigtermAt27AndSigkillAt35Seconds) {
    with_dialer("dial=no\nignore_quit=yes\n", [](dialer& d) {
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(d.running());
        // The finer step keeps the measurement close: the allowed 300 ms are six cycles. The
        // request and the stamped lines use the same clock, so the load of the machine doesn't
        // enter the differences.
        the_clock().step_ms = 50;
        long long const asked = the_clock().now_ms();
        d.m.stop(false);
        ASSERT_TRUE(d.ended());
        long long const term = d.out.when("SERIAL /tmp/ttyS7: sending SIGTERM to the diald process");
        // The two blanks before "diald" belong to the text that is searched for.
        long long const kill = d.out.when("SERIAL /tmp/ttyS7: sending SIGKILL to the  diald process");
        // One cycle for the request, then 1-s steps of 50 ms cycles.
        EXPECT_GE(term - asked, 27000);
        EXPECT_LE(term - asked, 27300);
        EXPECT_GE(kill - asked, 35000);
        EXPECT_LE(kill - asked, 35300);
        // One line means that the signal was sent once, not repeated in each cycle until the kill.
        EXPECT_EQ(recorded("diald TERM ignored"), 1);
        EXPECT_TRUE(eventually([] { return qv::zel::check_process("/bin/diald") == 0; }));
    });
}

TEST(Diald, CloseHoldsTheModemFor15Seconds) {
    with_dialer("dial=no\n", [](dialer& d) {
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(d.running());
        EXPECT_FALSE(d.m.is_diald_connected_to_modem());   // DOWN
        d.state("CLOSE", CLOSE);
        EXPECT_TRUE(d.m.is_diald_connected_to_modem());
        // After 14 seconds one second is left, room for the steps the loop itself adds meanwhile.
        // Two more seconds make 16, past the limit of 15.
        the_clock().advance(14);
        EXPECT_TRUE(d.m.is_diald_connected_to_modem());
        the_clock().advance(2);
        EXPECT_FALSE(d.m.is_diald_connected_to_modem());
    });
}

TEST(Diald, ADialdThatDiesIsStartedAgain) {
    with_dialer("dial=no\ndie_after=0.5\n", [](dialer& d) {
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(eventually([] { return recorded("diald dies") >= 1; }));
        // This end was not asked for, unlike one after stop(), so in the always-connected mode a
        // further start follows.
        ASSERT_TRUE(eventually([] { return recorded(diald_start) >= 2; }));
    });
}

TEST(Diald, NamesThatWouldAddPppdOptionsAreRefused) {
    with_dialer("", [](dialer& d) {
        // Removed first, so that its absence at the end proves that this run wrote no options
        // file.
        std::remove("/tmp/pppd.dialout.ttyS7");
        // Written as it stands, the newline would end the name option and make the rest a plugin
        // option of its own. The refusal comes before anything is written or started.
        d.credential.client = "alice\nplugin rp-pppoe.so";
        d.start(ALWAYS_CONNECTED);
        ASSERT_TRUE(eventually([&] { return d.out.count("SERIAL /tmp/ttyS7: error generating config") >= 1; }));
        EXPECT_TRUE(eventually([&] { return d.m.phase() == manager::idle; }));
        EXPECT_EQ(recorded(diald_start), 0);
        EXPECT_EQ(::access("/tmp/pppd.dialout.ttyS7", F_OK), -1);
    });
}

TEST(Diald, TheStandInRefusesAnIncompleteConfiguration) {
    std::remove(commands_log().c_str());
    std::ofstream("/tmp/diald.bad") << "modem\nmode ppp\n";
    EXPECT_NE(std::system("/bin/diald -f /tmp/diald.bad"), 0);
    EXPECT_EQ(recorded("diald refuses /tmp/diald.bad: no pidfile, fifo, device, connect, "
                       "disconnect, pppd-options"),
              1);
}

}  // namespace
