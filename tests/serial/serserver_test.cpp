// The thread-based serial server's sessions on the device's lines, with
// socat as the TCP peer and the lines' far ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lum/platform/tty_sim.h"
#include "lum/serserver/config.h"
#include "lum/serserver/service.h"
#include "serserver_rig.h"

namespace {

using namespace serservertest;
using lum::serserver::config;
using lum::serserver::server;
using lum::serserver::service;
namespace ss = lum::serserver;

// Runs real serial server sessions between socat as the TCP peer and the far end of a device line.
// The fixture adds two ports with shortened waits; a test fills in S0's settings, starts its
// service, waits until the session is up, passes bytes both ways and then ends the session from
// one side or the other. The service reports through the fields of the server object, which the
// tests poll, since connections and hang-ups take effect some time after the call that caused
// them. Subclasses of the service replace single device calls to record them, delay them or
// simulate a lost line.
class ServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { make_lines(); }

    ServerTest() : c(fresh_base().c_str(), 3, 5000, true) {
        c.set_timing(quick());
        // The first port added has index 0, which s0() relies on.
        c.add_serial_port("S0", "/dev/ttyS0", 50);
        c.add_serial_port("S1", "/dev/ttyS1", 50);
    }
    server& s0() { return *c.get_params(0); }
    // Called again and again for the same server, so it has to hand back the service already in
    // place, including one put there by insert_custom_server().
    service& svc(server& s) { return s.make_service(c.waits()); }

    // A listener on a free port, configured for `host`.
    unsigned short listen_on(char const* host = "0.0.0.0") {
        // A new port for each listener, so a start does not depend on the previous one having been
        // released.
        unsigned short const port = lum::test::free_port();
        set_net(s0(), true, host, port);
        // EXPECT, because the ASSERT macros return without a value and this method has one to
        // return.
        EXPECT_TRUE(svc(s0()).start());
        return port;
    }
    // Bytes both ways through an up session.
    void check_relays(socat& peer, line_end& line, std::string const& tag) {
        peer.send("to line " + tag);
        // 8 is the length of "to line " and of "to peer ": with the tag "counted" 8 + 7 = 15 bytes
        // go each way.
        EXPECT_EQ(line.receive(8 + tag.size()), "to line " + tag);
        line.send("to peer " + tag);
        EXPECT_EQ(peer.receive(8 + tag.size()), "to peer " + tag);
    }

    config c;
};

TEST_F(ServerTest, StartRefusesIncompleteSettings) {
    struct row {
        int line;
        bool listen;
        char const* host;  // null: never set
        unsigned short port;
    } const rows[] = {
        {__LINE__, true, nullptr, 0},
        {__LINE__, false, nullptr, 0},
        {__LINE__, true, "127.0.0.1", 0},
        {__LINE__, false, "127.0.0.1", 0},
        {__LINE__, false, "0.0.0.0", 4001},
    };
    for (auto const& r : rows) {
        // The line number makes a new port name per row, so no settings carry over from the row
        // before.
        server& s = *c.get_params(c.add_serial_port(("X" + std::to_string(r.line)).c_str(),
                                                    "/dev/ttyS1", 50));
        s.listen = r.listen;
        // A null host leaves the address untouched, which is a different case from setting
        // 0.0.0.0.
        if (r.host) {
            s.address.set_address(r.host);
            s.address.set_port(r.port);
        }
        EXPECT_FALSE(svc(s).start()) << "row at line " << r.line;
        EXPECT_EQ(s.run_state, ss::run_stopped) << "row at line " << r.line;
        EXPECT_EQ(s.network_state, ss::net_none) << "row at line " << r.line;
    }
}

TEST_F(ServerTest, AListenerAcceptsTheConfiguredPeerOnly) {
    struct row {
        int line;
        char const* configured;
        char const* from;
        char const* to;  // any local address reaches the listener
        bool accepted;
    } const rows[] = {
        {__LINE__, "127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {__LINE__, "127.0.0.1", "127.0.0.2", "127.0.0.1", false},
        {__LINE__, "0.0.0.0", "127.0.0.2", "127.0.0.1", true},
        {__LINE__, "127.0.0.5", "127.0.0.5", "127.0.0.9", true},
    };
    line_end line;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // Made anew for each row and before the listener starts, so a refusal found in it belongs
        // to this row.
        lum::test::captured_output said;
        unsigned short const port = listen_on(r.configured);
        EXPECT_EQ(s0().network_state, ss::net_listening);
        socat peer(tcp_to(port, r.from, r.to));
        if (r.accepted) {
            ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
            check_relays(peer, line, std::to_string(r.line));
            EXPECT_EQ(svc(s0()).peer().get_address_str(), r.from);
        } else {
            // A refused peer has its connection closed, upon which socat ends by itself.
            EXPECT_TRUE(peer.exited());
            EXPECT_NE(said.text().find("serserver S0: connect from " + std::string(r.from)),
                      std::string::npos);
            EXPECT_NE(said.text().find(" refused."), std::string::npos);
            // One refusal must not end the listening.
            EXPECT_EQ(s0().network_state, ss::net_listening);
        }
        svc(s0()).stop();
        EXPECT_EQ(s0().run_state, ss::run_stopped);
    }
}

TEST_F(ServerTest, StartStartsTheEnabledServersAndNamesThem) {
    lum::test::captured_output said;
    unsigned short const port = lum::test::free_port();
    set_net(s0(), true, "0.0.0.0", port);
    s0().enabled = true;
    c.get_params(1)->enabled = true;  // without network settings: cannot start
    c.start();
    // S1 is enabled but cannot start, so the line leaves it out; it shows up in servers_in_error()
    // instead.
    EXPECT_EQ(said.text(), "serserver: initialised: S0 started\n");
    EXPECT_EQ(s0().run_state, ss::run_started);
    EXPECT_EQ(c.get_params(1)->run_state, ss::run_stopped);
    EXPECT_TRUE(c.servers_in_error());
    s0().get_service()->stop();
}

TEST_F(ServerTest, AClientCountsRefusedAttemptsThenConnects) {
    unsigned short const port = lum::test::free_port();
    // Nothing listens on this port yet, so the first attempts are refused.
    set_net(s0(), false, "127.0.0.1", port);
    // With quick() a retry second lasts 1 ms, so the client waits about 10 ms between attempts.
    s0().retry_time = 10;
    ASSERT_TRUE(svc(s0()).start());
    ASSERT_TRUE(eventually([&] { return s0().attempts >= 3u; }));
    EXPECT_TRUE(eventually([&] { return s0().network_state == ss::net_waiting; }));
    // the peer appears: the next attempt connects
    line_end line;
    socat peer("TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr");
    ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
    check_relays(peer, line, "client");
    // the peer leaves: the client waits and tries again
    peer.stop();
    EXPECT_TRUE(eventually([&] { return !session_up(s0()); }));
    // Read after the session has ended, so the next line proves a new attempt whatever the count
    // was by then.
    unsigned const before = s0().attempts;
    EXPECT_TRUE(eventually([&] { return s0().attempts > before; }));
    svc(s0()).stop();
    EXPECT_EQ(s0().network_state, ss::net_none);
}

// With accept_new off a second peer is turned away and the first keeps its session; with it on the
// first sees its connection close and the second takes over the line.
TEST_F(ServerTest, AcceptNewOffKeepsTheSessionOnHandsItOver) {
    line_end line;
    for (bool accept_new : {false, true}) {
        SCOPED_TRACE(accept_new);
        s0().accept_new = accept_new;
        unsigned short const port = listen_on();
        socat first(tcp_to(port));
        ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
        check_relays(first, line, "first");
        socat second(tcp_to(port));
        if (!accept_new) {
            EXPECT_TRUE(second.exited());
            // Relaying again shows that the refused connection did not disturb the running
            // session.
            check_relays(first, line, "still first");
        } else {
            EXPECT_TRUE(first.ended());
            ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
            check_relays(second, line, "second");
        }
        svc(s0()).stop();
    }
}

// Bytes that show where they were cut or mixed up.
std::string numbered(char tag, std::size_t size) {
    std::string text;
    // Appends whole items until the size is reached; resize() then cuts the last one.
    // numbered('n', 8) builds "n0,n1,n2," and returns "n0,n1,n2". A size of 0 gives an empty text.
    for (int i = 0; text.size() < size; ++i)
        text += tag + std::to_string(i) + ",";
    text.resize(size);
    return text;
}

// One direction alone, the other alone, then both at once with different sizes, so a byte counted
// for the wrong source would show. The larger sizes need more than one 4096-byte read at the
// receiving end.
TEST_F(ServerTest, EachDirectionCarriesAndCountsItsOwnSource) {
    struct row {
        int line;
        std::size_t from_network;   // bytes
        std::size_t from_line;
    } const rows[] = {
        {__LINE__, 5000, 0},
        {__LINE__, 0, 4100},
        {__LINE__, 3, 6000},
    };
    line_end line;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        unsigned short const port = listen_on();
        socat peer(tcp_to(port));
        ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
        std::string const to_line = numbered('n', r.from_network);
        std::string const to_peer = numbered('s', r.from_line);
        peer.send(to_line);
        line.send(to_peer);
        EXPECT_EQ(line.receive(to_line.size()), to_line);
        EXPECT_EQ(peer.receive(to_peer.size()), to_peer);
        // Read before stop(), because the end of a session sets both counts back to zero.
        EXPECT_EQ(s0().network_bytes, r.from_network);
        EXPECT_EQ(s0().serial_bytes, r.from_line);
        svc(s0()).stop();
    }
}

// do_read on a pseudo-terminal, its waits on a clock of the test's: the
// far end writes at chosen times; the read's answer and the time it came.
class clocked_service : public service {
public:
    // Takes its timing from the caller, so that the read's waits go through the test's poll
    // function.
    clocked_service(ss::serserver_params& p, ss::timing t) : service(p, 50, t) {}
    using service::do_read;
};

// Traces when do_read gives up waiting. For the row with minimum 10 and gap 5, four bytes come at
// 100 and three at 400; seven are still too few, so the answer comes at 400 + 500 = 900.
TEST_F(ServerTest, SerialReadsEndByCountOrGap) {
    struct write_at {
        long ms;
        int bytes;
    };
    struct row {
        int line;
        int minimum;
        int gap;  // tenths of a second
        std::vector<write_at> writes;
        int count;     // answer
        long done_ms;  // clock when it came
    } const rows[] = {
        // ten bytes end the read at once
        {__LINE__, 10, 5, {{100, 4}, {300, 6}}, 10, 300},
        // fewer: 500 ms after the last byte
        {__LINE__, 10, 5, {{100, 4}, {400, 3}}, 7, 900},
        // a gap of 0 acts as a second
        {__LINE__, 10, 0, {{100, 4}, {700, 2}}, 6, 1700},
        // before the first byte the read waits without limit
        {__LINE__, 10, 5, {{60000, 1}}, 1, 60500},
        {__LINE__, 10, 0, {{90000, 2}}, 2, 91000},
        // minimum 1: the first bytes end it
        {__LINE__, 1, 5, {{2500, 3}}, 3, 2500},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Raw mode hands the bytes over at once; a line in its usual mode would hold them back
        // until a newline.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        long now = 0;
        std::size_t next = 0;
        ss::timing t = quick();
        // Stands in for poll() on the simulated clock. Input already there is reported without
        // moving the clock. Time passes only by adding ms, so the read has to wait in finite steps
        // even when it waits without limit.
        t.poll = [&](pollfd* p, nfds_t n, int ms) {
            if (int ready = ::poll(p, n, 0); ready > 0)
                return ready;
            // A write due within this wait moves the clock to its own time, not to the end of the
            // wait. One due exactly at the end still counts as arriving.
            if (next < r.writes.size() && r.writes[next].ms <= now + ms) {
                now = r.writes[next].ms;
                std::string const bytes(static_cast<std::size_t>(r.writes[next].bytes), 'x');
                EXPECT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
                ++next;
                // Real time, needed for the bytes to cross the pseudo-terminal; the simulated
                // clock does not see it.
                return ::poll(p, n, 5000);
            }
            // Nothing arrives in this wait: it passes in full and ends as a timeout.
            now += ms;
            return 0;
        };
        ss::serserver_params p("S9", "");
        p.minimum_bytes = r.minimum;
        p.inter_byte_time = r.gap;
        clocked_service s(p, t);
        unsigned char buffer[service::block_size];
        int fd = slave;
        EXPECT_EQ(s.do_read(fd, buffer, service::block_size), r.count);
        EXPECT_EQ(now, r.done_ms);
        ::close(master);
        ::close(slave);
    }
}

// Records what the session does to the serial device, and can put a
// file on every serial descriptor number it closes.
class watched_service : public service {
public:
    explicit watched_service(ss::serserver_params& p) : service(p, 50, quick()) {}
    // Stops the service first, because its threads call the overrides below and use members that
    // vanish with this class. After that nothing adds to files any more.
    ~watched_service() override {
        stop();
        for (int fd : files)
            ::close(fd);
    }
    // Returns a copy made under the lock, as a session thread may be adding to the list.
    std::vector<std::string> calls() {
        lum::os::mutex_guard g(lock);
        return calls_;
    }
    // Has to be set before the service starts, since its threads read it without the lock.
    bool reuse_numbers = false;
    std::vector<int> files;

protected:
    // Each block waits a little before it goes, so that a session ended
    // meanwhile has closed (and another open reused) the number, were the
    // descriptors closed while a thread still copies.
    int do_write(int fd, unsigned char* buf, int len) override {
        // 2000 microseconds, long enough for another thread to end the session between the read
        // and the write.
        if (reuse_numbers)
            lum::os::delay(2000);
        return service::do_write(fd, buf, len);
    }
    int do_tcflush(int fd, int queue) override {
        note("flush " + std::to_string(queue));
        return service::do_tcflush(fd, queue);
    }
    int do_close(int fd) override {
        note("close");
        // Closes first: open() returns the lowest free number, which is usually the one just given
        // up.
        int const r = service::do_close(fd);
        if (reuse_numbers) {
            // the number the session just gave up, taken by another open
            int const f = ::open("/tmp/serserver-victim", O_WRONLY | O_CREAT | O_APPEND, 0600);
            // Taken only after note() has released it, and not held during the close or the open.
            lum::os::mutex_guard g(lock);
            files.push_back(f);
        }
        return r;
    }

private:
    void note(std::string const& what) {
        lum::os::mutex_guard g(lock);
        calls_.push_back(what);
    }
    // Guards calls_ and, while the service runs, files.
    lum::os::mutex lock;
    std::vector<std::string> calls_;
};

TEST_F(ServerTest, TheEndOfASessionFlushesTheLineAndZeroesTheCounts) {
    watched_service w(s0());
    // From here on the service started for S0 is w, so listen_on() starts the recording one.
    ASSERT_TRUE(c.insert_custom_server("S0", &w));
    line_end line;
    unsigned short const port = listen_on();
    socat peer(tcp_to(port));
    ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
    check_relays(peer, line, "counted");
    EXPECT_EQ(s0().network_bytes, 15u);
    EXPECT_EQ(s0().serial_bytes, 15u);
    peer.stop();
    ASSERT_TRUE(eventually([&] { return w.idle() && s0().network_state == ss::net_none; }));
    EXPECT_EQ(s0().network_bytes, 0u);
    EXPECT_EQ(s0().serial_bytes, 0u);
    // 2 is TCIOFLUSH: input and output still queued are thrown away before the close, and each
    // happens once.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"flush 2", "close"}));
    w.stop();
}

// Every descriptor a session closes is replaced by one on a common file. A thread that still
// copied to the old number would write into that file, so it must be empty after all rounds.
TEST_F(ServerTest, AnEndedSessionNeverWritesToAReusedNumber) {
    ::unlink("/tmp/serserver-victim");
    watched_service w(s0());
    w.reuse_numbers = true;
    ASSERT_TRUE(c.insert_custom_server("S0", &w));
    s0().accept_new = true;
    line_end line;
    unsigned short const port = listen_on();
    std::string const block(4096, 'n');
    // Six rounds run each of the three ways to end a session twice.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto peer = std::make_unique<socat>(tcp_to(port));
        ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
        // data flows both ways while the session ends
        for (int i = 0; i < 4; ++i) {
            // Four blocks of 4096 bytes make 16384 each way, so the copying is likely still under
            // way when the session is ended.
            peer->send(block);
            line.send(block);
        }
        switch (round % 3) {
        case 0: peer->stop(); break;                                   // the peer leaves
        case 1: { socat next(tcp_to(port));                            // a newer one takes over
                  ASSERT_TRUE(peer->ended());
                  next.stop(); } break;
        // The settings stay as they were, so the restarted server listens on the same port for the
        // next round.
        default: w.stop(); ASSERT_TRUE(w.start()); break;              // the server stops
        }
        ASSERT_TRUE(eventually([&] { return w.idle() && !session_up(s0()); }));
        // Empties the far end until it has been quiet for 100 ms, so that the next round does not
        // begin with a full line.
        line.receive(1 << 22, 100);
    }
    struct stat st {};
    // The file has to exist, which shows that the replaced descriptors were really opened.
    ASSERT_EQ(::stat("/tmp/serserver-victim", &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// A line that takes no more bytes must hold the network side back rather than lose data. The text
// counts upwards, so a missing or swapped part would show.
TEST_F(ServerTest, AFarEndThatStopsReadingGetsEveryByteLater) {
    line_end line;
    unsigned short const port = listen_on();
    socat peer(tcp_to(port));
    ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
    std::string sent;
    for (int i = 0; sent.size() < 300000; ++i)
        sent += std::to_string(i) + ",";
    // Returns once socat's input pipe has taken the whole text, so the buffers on the way have to
    // hold what the line does not.
    peer.send(sent);
    // the line fills up: what the network gave stops growing
    unsigned last = 0;
    int steady = 0;
    ASSERT_TRUE(eventually(
        [&] {
            unsigned const now = s0().network_bytes;
            // Counts polls in a row without growth; one new byte sets it back to 0.
            steady = now == last ? steady + 1 : 0;
            last = now;
            return steady > 20;
        }));
    EXPECT_EQ(line.receive(sent.size()), sent);
    svc(s0()).stop();
}

// Counts the time of all threads in the process, so a spinning service thread is included, while
// socat as a process of its own is not. 1 s and 500000000 ns give 1.5.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(ServerTest, AHungUpLineEndsTheSessionWithoutSpinning) {
    // a line of the test's own, whose far end it can take away
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[64];
    ::ttyname_r(slave, name, sizeof name);
    ::close(slave);
    ::unlink("/dev/ttySS9");
    // Gives the pseudo-terminal a fixed name under /dev for the port to open; the unlink before it
    // clears one left by an earlier run.
    ASSERT_EQ(::symlink(name, "/dev/ttySS9"), 0);
    server& s = *c.get_params(c.add_serial_port("H", "/dev/ttySS9", 50));
    unsigned short const port = lum::test::free_port();
    set_net(s, true, "0.0.0.0", port);
    ASSERT_TRUE(svc(s).start());
    socat peer(tcp_to(port));
    ASSERT_TRUE(eventually([&] { return session_up(s); }));
    ::close(master);  // hang-up
    EXPECT_TRUE(peer.ended());
    // Measuring starts only when the session is over, so its closing work does not count.
    ASSERT_TRUE(eventually([&] { return svc(s).idle(); }));
    double const before = cpu_seconds();
    lum::os::delay(500000);
    // A thread spinning through the half second above would use about 0.5 s of processor time.
    EXPECT_LT(cpu_seconds() - before, 0.2);
    svc(s).stop();
    ::unlink("/dev/ttySS9");
}

// A line behind a pipe: its hang-up is POLLHUP without input, as a
// serial driver reports a lost line.
class piped_service : public service {
public:
    explicit piped_service(ss::serserver_params& p) : service(p, 50, quick()) {
        // Close-on-exec matters here: a copy of the write end left open in the socat process would
        // keep the hang-up from being seen.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    // stop() comes first, since the threads still call this class's overrides.
    ~piped_service() override {
        stop();
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
    void hang_up() {
        ::close(ends[1]);
        // Keeps the destructor from closing the number a second time.
        ends[1] = -1;
    }
    // The read end stays with the test, which closes it itself; the write end belongs to this
    // class.
    int ends[2] = {-1, -1};

protected:
    // Each session gets a duplicate, so closing it leaves the pipe usable for the next one.
    int do_open(char const*, int) override { return ::dup(ends[0]); }
    int do_close(int fd) override { return ::close(fd); }
    // A pipe has no terminal settings and the real calls would fail, so the three below report
    // success without doing anything.
    int do_tcgetattr(int, termios*) override { return 0; }
    int do_tcsetattr(int, int, termios*) override { return 0; }
    int do_tcflush(int, int) override { return 0; }
};

TEST_F(ServerTest, AHangUpWithoutInputEndsTheSessionWithoutSpinning) {
    piped_service w(s0());
    ASSERT_TRUE(c.insert_custom_server("S0", &w));
    unsigned short const port = listen_on();
    socat peer(tcp_to(port));
    ASSERT_TRUE(eventually([&] { return session_up(s0()); }));
    w.hang_up();
    EXPECT_TRUE(peer.ended());
    ASSERT_TRUE(eventually([&] { return w.idle() && !session_up(s0()); }))
        << "state " << s0().network_state << " idle " << w.idle();
    double const before = cpu_seconds();
    lum::os::delay(500000);
    EXPECT_LT(cpu_seconds() - before, 0.2);
    w.stop();
    ::close(w.ends[0]);
}

TEST_F(ServerTest, OpeningTheLineClampsTheReadLimitsAndSetsTheLine) {
    namespace tty_sim = lum::platform::tty::sim;
    // Minimum and gap are kept to what a byte can hold: 0 becomes 1 and 300 becomes 255 for the
    // minimum, -4 becomes 0 and 300 becomes 255 for the gap. A bit count of 9 ends up as CS5.
    struct row {
        int line;
        int minimum, gap, bits, stop, parity, flow;
        int minimum_after, gap_after;
        tcflag_t size;
    } const rows[] = {
        {__LINE__, 0, 300, 9, 1, 0, 0, 1, 255, CS5},
        {__LINE__, 300, -4, 7, 2, 2, 1, 255, 0, CS7},
        {__LINE__, 10, 5, 8, 1, 1, 3, 10, 5, CS8},
    };
    line_end line;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        s0().minimum_bytes = r.minimum;
        s0().inter_byte_time = r.gap;
        s0().bits = r.bits;
        s0().stop = r.stop;
        s0().parity = r.parity;
        s0().flow = r.flow;
        s0().baud = 9600;
        // Set beside baud, because the fields are written directly here and not through the
        // command.
        s0().speed_code = B9600;
        ASSERT_TRUE(svc(s0()).open_serial());
        // The limited values are written back to the settings, not just used for this opening.
        EXPECT_EQ(s0().minimum_bytes, r.minimum_after);
        EXPECT_EQ(s0().inter_byte_time, r.gap_after);
        termios t{};
        ASSERT_TRUE(tty_sim::attributes("/dev/ttyS0", t));
        EXPECT_EQ(t.c_cflag & CSIZE, r.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.stop == 2);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, r.parity != 0);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, r.parity == 1);
        // Flow 1 is RTS/CTS, 2 is XON/XOFF and 3 is both, hence the two overlapping conditions.
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, r.flow == 1 || r.flow == 3);
        EXPECT_EQ((t.c_iflag & IXON) != 0, r.flow >= 2);
        // The same in every row, whatever the settings say: the driver returns at the first byte,
        // and do_read applies minimum and gap itself.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
        EXPECT_EQ(tty_sim::closing_wait("/dev/ttyS0"), 20);
        // Gives the line back so that the next row opens it afresh with its own settings.
        svc(s0()).end_session();
    }
}

}  // namespace
