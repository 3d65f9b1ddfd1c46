// The DNP3 endpoint's sessions and thread, against the python master
// (tests/dnp3/master.py, its own framing and layers) and raw sockets, on
// the device's loopback: reading, controls, the clock, connection limits,
// masters only, connections out, partial writes, and the mends (frames of
// one master never reach the next, restarts from other threads, a pass
// that throws, a wall clock stepped back, UDP from a TCP master).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "dnp3/quiet_outlets.h"
#include "dnp3/wire.h"
#include "lum/configs/agent.h"
#include "lum/platform/platform.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/gpio/service.h"
#include "support/checks.h"

namespace {

using lum::test::eventually;

// The command lines given to the master spell this number out as text, so a change here must be
// made in them as well.
constexpr int port = 20000;

// Gives each caller a settings directory of its own, so records stored by one test don't turn up
// in the next: the first call returns /etc/config/dnp3-sessions-test-1/zel, the second ends in
// -2/zel. The counter is a plain int, so call it from one thread.
std::string fresh_base() {
    static int n = 0;
    return "/etc/config/dnp3-sessions-test-" + std::to_string(++n) + "/zel";
}

using quiet = lum::test::quiet_outlets;

// The python master with these arguments; its JSON lines.
std::string master(std::string const& args) {
    // The string goes through a shell, so args splits at its spaces. With 2>&1 a Python traceback
    // lands in the returned text, where a failing check prints it.
    std::string const command =
        "/usr/bin/python3 " LUM_SOURCE_DIR "/tests/dnp3/master.py " + args + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads until the master closes its output, so master() blocks for the master's whole run. The
    // exit status is dropped; tests judge by the text alone.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

// launch::async forces a thread at once; a deferred call would not start the master until get(),
// and the waits for busy sessions would run out. The lambda copies args because the caller's
// string may be gone before the thread reads it.
std::future<std::string> master_async(std::string const& args) {
    return std::async(std::launch::async, [args] { return master(args); });
}

bool has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// A socket whose writes take at most `most` bytes, or fail (most < 0)
// for the first `failures` writes.
class stingy_socket : public lum::tcpip::socket {
public:
    // A most of 0 sets no limit, which leaves a socket that fails its first writes and then
    // behaves normally.
    explicit stingy_socket(int most, int failures = 0)
        : socket("dnp3"), most_(most), failures_(failures) {}
    // Failures come first and look like a connection the peer has closed. After them a long write
    // is cut and the short count returned: with most = 7, a 10-byte write returns 7 and the caller
    // must keep the other 3.
    int write(unsigned char const* data, int size) override {
        if (failures_ > 0) {
            --failures_;
            errno = EPIPE;
            return -1;
        }
        // Failed writes return above and are not counted here.
        ++writes;
        return socket::write(data, most_ > 0 && size > most_ ? most_ : size);
    }
    // Atomic because the endpoint's thread counts while the test's thread reads.
    std::atomic<int> writes{0};

private:
    int most_;
    std::atomic<int> failures_;
};

// An endpoint with all it depends on. Its callbacks capture this, so the object must stay where it
// was built. Tests swap sockets, hooks or clocks between construction and start(), before the
// endpoint's thread is running.
struct live {
    explicit live(char const* config, std::vector<char const*> masters = {})
        : agent(fresh_base(), 3, 5000, true, false, true), io(agent, out) {
        io.init(2, 2);
        qv::zel::dnp3::clocks c = qv::zel::dnp3::system_clocks();
        // Uptime stands at 1000 until a test stores another value, so stamps taken from it can be
        // compared exactly.
        c.uptime = [this] { return uptime.load(); };
        c.wait = [](unsigned long) {};
        c.idle_us = 10000;
        qv::zel::dnp3::environment env{
            agent,
            post,
            temperature,
            [this] { return &io; },
            []() -> std::optional<qv::zel::dnp3::dsl_view> { return std::nullopt; },
            [](qv::zel::firewall::service_access*) {},
            [] { return 0; },
            [this](char const*, bool verbose, bool, lum::tcpip::address& current) {
                // the periodic check (verbose) finds the loopback address moved
                if (!verbose || !loopback_moved.exchange(false))
                    return false;
                current.set_address(0x7F000001ul);
                return true;
            }};
        ep = std::make_unique<qv::zel::dnp3::endpoint>(env, c);
        // The records must be stored before update() below. Entry i of masters goes under
        // dnp3-os-mast-i, counted from 0.
        agent.get("dnp3-os-config")->set(config);
        for (std::size_t i = 0; i < masters.size(); ++i)
            agent.get(("dnp3-os-mast-" + std::to_string(i)).c_str())->set(masters[i]);
        ep->update();
        // Drops platform calls recorded during setup, so a test that searches the record sees what
        // came after.
        lum::platform::clear_recorded();
    }
    void start() { ep->start(); }
    // Runs on the test's thread while the endpoint's thread changes the sessions, so a single
    // reading may be out of date; tests that expect a count to be reached poll it through
    // eventually().
    int busy_sessions() {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n += ep->get_session(i).is_free() ? 0 : 1;
        return n;
    }

    // Order matters from here to ep: io is built from agent and out, and the endpoint uses all the
    // members above it. As ep is declared last it is destroyed first, while they still exist.
    lum::configs::agent agent;
    quiet out;
    qv::zel::gpio::service io;
    std::atomic<int> post{1};
    // Read back by masters as analog input 0, the [30, 1, 0, 41500] in the tests.
    std::atomic<int> temperature{41500};
    std::atomic<unsigned long> uptime{1000};
    std::atomic<bool> loopback_moved{false};
    std::unique_ptr<qv::zel::dnp3::endpoint> ep;
};

// Open sockets of this process.
int open_sockets() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            // readlink() adds no terminating zero, so the buffer starts zeroed and one byte is
            // held back. A cut-off target does no harm, as the prefix alone is compared.
            char target[64] = "";
            std::string const path = std::string("/proc/self/fd/") + e->d_name;
            // The entries . and .. are not links, so readlink() fails and they are skipped; the
            // descriptor opendir() holds points at a directory and doesn't count either.
            if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:", 0) == 0)
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Whether a TCP socket listens on the port (/proc/net/tcp, state 0A).
bool listening(int p) {
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    char line[512];
    char want[16];
    // The table shows ports as four upper-case hex digits: 20100 is searched for as ":4E84 ".
    std::snprintf(want, sizeof want, ":%04X ", p);
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        std::string const l = line;
        std::size_t const at = l.find(want);
        // The local address comes first in a row, with its colon near column 14, and the remote
        // one near column 28. The bound of 20 therefore keeps a connection to this port from
        // passing for a listener on it.
        if (at != std::string::npos && at < 20 && l.find(" 0A ") != std::string::npos)
            found = true;
    }
    std::fclose(f);
    return found;
}

// A raw TCP client of the endpoint.
struct raw_client {
    // Keeps the outcome in connected because a gtest ASSERT can't be used in a constructor; tests
    // assert it themselves.
    raw_client() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect() succeeds as soon as the kernel queues the connection, possibly before the
        // endpoint has accepted it. A test that needs a session must wait for busy_sessions().
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~raw_client() { ::close(fd); }
    // The assertion ends this function, not the calling test, if the bytes don't all go out in one
    // write.
    void send(std::string const& hex) {
        auto const bytes = dnp3_test::from_hex(hex);
        std::vector<unsigned char> v(bytes.begin(), bytes.end());
        ASSERT_EQ(::write(fd, v.data(), v.size()), static_cast<ssize_t>(v.size()));
    }
    // What arrives within `ms`.
    std::string read_for(int ms) {
        std::string got;
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char b[1024];
        // The timeout applies to each read, so the loop ends after ms of silence or when the peer
        // closes, and can last longer than ms in all while bytes keep coming.
        for (;;) {
            ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0)
                break;
            got += dnp3_test::to_hex(dnp3_test::Bytes(b, b + n));
        }
        return got;
    }
    int fd;
    bool connected;
};

// The last two arguments are the link addresses. Requests go to 10 from 1, and the answers below
// have the two swapped.
std::string const reset_link = dnp3_test::frame(0xC0, 10, 1);
std::string const link_status = dnp3_test::frame(0xC9, 10, 1);
std::string const ack = dnp3_test::frame(0x00, 1, 10);
std::string const status_answer = dnp3_test::frame(0x0B, 1, 10);

TEST(Dnp3Sessions, AMasterReadsControlsAndSetsTheClock) {
    live u("m=1");
    // Set before the master reads. Binary input 0 is the self test, so input 1 appears as index 2.
    u.io.get_point(0, 1)->state = true;
    u.start();
    std::string const out = master("127.0.0.1 20000 reset class0 select:1:3 operate:1:3 "
                                   "time:1700000000123");
    // self test, temperature, one binary input per input, one output each
    EXPECT_TRUE(has(out, "[1, 2, 0, 1], [1, 2, 1, 0], [1, 2, 2, 1]")) << out;
    EXPECT_TRUE(has(out, "[30, 1, 0, 41500]")) << out;
    EXPECT_TRUE(has(out, "[10, 2, 0, 0], [10, 2, 1, 0]")) << out;
    EXPECT_FALSE(has(out, "error")) << out;
    // The operate named point 1, so output 1 closes and output 0 stays open.
    EXPECT_TRUE(u.io.get_point(1, 1)->state);
    EXPECT_FALSE(u.io.get_point(1, 0)->state);
    // The master sends milliseconds, 1700000000123, so the recorded call must carry 1700000000
    // seconds; the other 123 ms are not checked.
    bool clock = false;
    for (auto const& c : lum::platform::recorded())
        clock |= c.name == "set_time_of_day" && has(c.detail, "1700000000");
    EXPECT_TRUE(clock);
}

TEST(Dnp3Sessions, SelectAloneChangesNothing) {
    live u("m=1");
    u.start();
    // The operate names point 9 rather than the selected point 0, and just two outputs exist, so
    // output 0 must stay open.
    std::string const out = master("127.0.0.1 20000 reset select:0:3 operate:9:3");
    EXPECT_FALSE(has(out, "error")) << out;
    EXPECT_FALSE(u.io.get_point(1, 0)->state);
}

TEST(Dnp3Sessions, AFifthMasterIsClosedAtOnce) {
    live u("m=1;t=0");
    u.start();
    std::vector<std::future<std::string>> four;
    for (int i = 0; i < 4; ++i)
        four.push_back(master_async("127.0.0.1 20000 reset link:8"));
    // All four sessions must be taken before the fifth master connects, or it would find a free
    // one.
    ASSERT_TRUE(eventually([&] { return u.busy_sessions() == 4; }));
    std::string const fifth = master("127.0.0.1 20000 silent:3");
    EXPECT_TRUE(has(fifth, "\"closed\": true")) << fifth;
    for (auto& f : four)
        EXPECT_FALSE(has(f.get(), "error"));
}

TEST(Dnp3Sessions, MastersOnlyClosesOthers) {
    live u("m=1;l=1", {"i=127.0.0.1;p=0"});
    u.start();
    std::string const foreign = master("--bind 127.0.0.2 127.0.0.1 20000 silent:3");
    EXPECT_TRUE(has(foreign, "\"closed\": true")) << foreign;
    std::string const known = master("127.0.0.1 20000 reset class0");
    EXPECT_FALSE(has(known, "error")) << known;
}

TEST(Dnp3Sessions, APartialWriteLeavesTheRestFirst) {
    live u("m=1");
    auto stingy = std::make_unique<stingy_socket>(7);
    // Ownership passes to the endpoint in the next line; the plain pointer stays to read the count
    // while the endpoint holds the socket.
    auto* s = stingy.get();
    u.ep->use_socket(2, std::move(stingy));
    u.start();
    // The second read shows that the rest of the first answer went out before anything newer;
    // otherwise the master would meet broken frames.
    std::string const out = master("127.0.0.1 20000 reset class0 class0");
    EXPECT_FALSE(has(out, "error")) << out;
    EXPECT_TRUE(has(out, "[30, 1, 0, 41500]")) << out;
    EXPECT_GT(s->writes.load(), 10);   // frames went 7 bytes at a time
}

TEST(Dnp3Sessions, OneMastersFramesNeverReachTheNext) {
    live u("m=1");
    // the first write fails: the connection ends with frames still queued
    u.ep->use_socket(2, std::make_unique<stingy_socket>(0, 1));
    u.start();
    {
        raw_client a;
        ASSERT_TRUE(a.connected);
        a.send(reset_link + link_status + link_status + link_status);
        ASSERT_TRUE(eventually([&] { return u.busy_sessions() == 0; }));
    }
    raw_client b;
    ASSERT_TRUE(b.connected);
    // Waits until b has its session, so its request isn't sent while the connection is still
    // queued.
    ASSERT_TRUE(eventually([&] { return u.busy_sessions() == 1; }));
    b.send(link_status);
    // only b's own answer (a reset link is not needed for link status)
    EXPECT_EQ(b.read_for(500), status_answer);
}

TEST(Dnp3Sessions, ARestartFromAnotherThreadWhileTwoMastersPoll) {
    live u("m=1;t=0");
    u.start();
    // Taken before the masters connect. They run as child processes, so their own ends never enter
    // this process's count.
    int const before = open_sockets();
    auto a = master_async("127.0.0.1 20000 reset class0 link:3 class0 link:1 class0");
    auto b = master_async("127.0.0.1 20000 reset class0 link:3 class0 link:1 class0");
    ASSERT_TRUE(eventually([&] { return u.busy_sessions() == 2; }));
    std::uint64_t const restarts = u.ep->restarts();
    u.ep->restart();   // waits until the thread has run it
    EXPECT_EQ(u.ep->restarts(), restarts + 1);
    EXPECT_EQ(u.busy_sessions(), 0);
    // The restart cut these two connections, so their output isn't judged; get() just waits for
    // both processes to end.
    a.get();
    b.get();
    std::uint64_t const passes = u.ep->passes();
    // More than three further passes show that the thread goes on running after the restart.
    ASSERT_TRUE(eventually([&] { return u.ep->passes() > passes + 3; }));
    std::string const after = master("127.0.0.1 20000 reset class0");
    EXPECT_FALSE(has(after, "error")) << after;
    EXPECT_TRUE(eventually([&] { return open_sockets() == before; })) << open_sockets();
}

TEST(Dnp3Sessions, APassThatThrowsRestartsTheService) {
    live u("m=1");
    std::atomic<bool> thrown{false};
    u.ep->set_pass_hook([&] {
        // exchange() returns the old value, so the first pass throws and later ones run through.
        if (!thrown.exchange(true))
            throw std::runtime_error("injected");
    });
    // Capturing starts before the thread does, so its first messages are included. It ends before
    // the checks below, so their failure text is still shown.
    testing::internal::CaptureStdout();
    u.start();
    ASSERT_TRUE(eventually([&] { return thrown.load() && u.ep->restarts() >= 2; }));
    std::string const out = master("127.0.0.1 20000 reset class0");
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(has(out, "error")) << out;
    // One string holds all three lines, so they must appear in this order with nothing between
    // them.
    EXPECT_TRUE(has(printed, "qv::brevo::dnp3: UHE\nqv::brevo::dnp3: finished\n"
                             "qv::brevo::dnp3: restarted\n"))
        << printed;
}

TEST(Dnp3Sessions, AWallClockSteppedBackStillFailsASilentMaster) {
    live u("m=1;t=1");
    // Stands still unless the test moves it, and is atomic because the endpoint's thread reads it
    // while the test subtracts.
    std::atomic<std::int64_t> wall{1700000000};
    u.ep->outstation().set_wall_clock([&] {
        lum::dnp3::outstation::wall_time t;
        t.seconds = wall.load();
        return t;
    });
    u.start();
    // steady traffic on one session, the clock an hour back, a silent one
    auto busy = master_async("127.0.0.1 20000 reset link:6");
    ASSERT_TRUE(eventually([&] { return u.busy_sessions() == 1; }));
    // Goes from 1700000000 to 1699996400. A silence measured on this clock would be negative and
    // no limit could be reached, so the silent master's close must rest on another clock.
    wall -= 3600;
    std::string const silent = master("127.0.0.1 20000 reset silent:8");
    EXPECT_TRUE(has(silent, "\"closed\": true")) << silent;
    EXPECT_FALSE(has(busy.get(), "error"));
}

TEST(Dnp3Sessions, UdpFromATcpMastersAddressLeavesItsLink) {
    live u("m=1");
    u.start();
    std::string const out = master("127.0.0.1 20000 reset class0 udp-class0 link:0.5 class0");
    EXPECT_FALSE(has(out, "error")) << out;
    std::size_t const first = out.find("[30, 1, 0, 41500]");
    ASSERT_NE(first, std::string::npos) << out;
    // Searches from one character past the first match, so the value must appear a second time: a
    // class 0 read after the datagram is still answered.
    EXPECT_NE(out.find("[30, 1, 0, 41500]", first + 1), std::string::npos) << out;
}

TEST(Dnp3Sessions, UdpOnlyServesDatagramPeers) {
    live u("m=3");
    u.start();
    std::string const out = master("--udp 127.0.0.1 20000 reset class0");
    EXPECT_FALSE(has(out, "error")) << out;
    EXPECT_TRUE(has(out, "[30, 1, 0, 41500]")) << out;
}

TEST(Dnp3Sessions, ModeTwoConnectsOutForUnsolicitedEvents) {
    live u("m=2;n=1", {"e=1;i=127.0.0.1;p=20100;d=1;u=1"});
    u.start();
    auto listener = master_async("--listen 127.0.0.1 20100 unsol:10");
    // The listener must be up before the event below makes the endpoint connect out to it.
    ASSERT_TRUE(eventually([] { return listening(20100); }));
    // an input event for the persistent channel: it asks for its master
    u.io.get_point(0, 0)->state = true;
    // Handed over directly because the I/O service's polling was never started here and would not
    // report the change.
    u.ep->gpio_event(*u.io.get_point(0, 0), 0);
    std::string const out = listener.get();
    EXPECT_TRUE(has(out, "\"accepted\": true")) << out;
    // 130 is 0x82, the function code of an unsolicited response.
    EXPECT_TRUE(has(out, "\"function\": 130")) << out;
    // Binary input events are group 2, and variations 1 to 3 are all accepted. Input 0 is index 1,
    // after the self test, and its value is 1.
    EXPECT_TRUE(has(out, "[2, 2, 1, 1]") || has(out, "[2, 1, 1, 1]") || has(out, "[2, 3, 1, 1]"))
        << out;
}

}  // namespace

namespace {

TEST(Dnp3Sessions, APersistentMasterFindsTheEventsKeptForIt) {
    live u("m=1;n=1", {"e=1;i=127.0.0.1;p=20100;d=1;u=1"});
    u.start();
    u.io.get_point(0, 1)->state = true;
    u.ep->gpio_event(*u.io.get_point(0, 1), 1);   // before it connects
    // the kept events come as the unsolicited response the connection
    // starts, or in the class-1 READ when that is answered first
    std::string const out = master("127.0.0.1 20000 reset class1 confirm unsol:2");
    EXPECT_FALSE(has(out, "error")) << out;
    // Index 2 is input 1: the self test takes index 0 and input 0 takes index 1.
    EXPECT_TRUE(has(out, "[2, 2, 2, 1]")) << out;
}

}  // namespace

namespace {

TEST(Dnp3Sessions, ALoopbackAddressChangeRestartsWithinFiftyPasses) {
    live u("m=1;o=1");
    u.start();
    // Lets the thread finish its first start, so the counts read next don't include it.
    ASSERT_TRUE(eventually([&] { return u.ep->passes() > 0; }));
    std::uint64_t const restarts = u.ep->restarts();
    std::uint64_t const passes = u.ep->passes();
    u.loopback_moved = true;
    ASSERT_TRUE(eventually([&] { return u.ep->restarts() > restarts; }));
    // Fifty passes from one check to the next, and one more for a pass already under way when the
    // flag is raised.
    EXPECT_LE(u.ep->passes() - passes, 51u);
    EXPECT_EQ(u.ep->local_address().get_address_str(), "127.0.0.1");
    std::string const out = master("127.0.0.1 20000 reset class0");
    EXPECT_FALSE(has(out, "error")) << out;
}

TEST(Dnp3Sessions, UdpPeersTakeTheLeastRecentlyHeardSession) {
    live u("m=3");
    u.start();
    // five peers one after another: the fifth takes the first one's session
    for (int i = 0; i < 5; ++i) {
        // Each run of the master is a new peer stamped with its own uptime, 2000 to 2004. The
        // first four fill the sessions; the fifth finds 2000 as the oldest stamp and takes that
        // session.
        u.uptime = 2000 + static_cast<unsigned long>(i);
        std::string const out = master("--udp 127.0.0.1 20000 reset class0");
        EXPECT_FALSE(has(out, "error")) << out;
    }
    unsigned long newest = 0;
    for (int s = 0; s < 4; ++s)
        newest = std::max(newest, u.ep->get_session(s).last_activity);
    EXPECT_EQ(newest, 2004u);
    // Session 0 held the 2000 stamp, so the newest one must now be there and not in another
    // session.
    EXPECT_EQ(u.ep->get_session(0).last_activity, 2004u);
}

}  // namespace
