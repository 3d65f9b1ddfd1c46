// The SNTP client: its time arithmetic, its reply check, its schedule,
// and whole exchanges with chrony and with a server that misbehaves on
// purpose.  The clock is never set: the platform layer records it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lum/command/shell.h"
#include "lum/platform/platform.h"
#include "lum/sntp/packet.h"
#include "lum/sntp/poll_cycle.h"
#include "lum/sntp/service.h"
#include "lum/tcpip/address.h"
#include "peers.h"
#include "support/device.h"
#include "support/threads.h"

using namespace lum::sntp;
using lum::test::eventually;

namespace {

double now_utc() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Our clock from its reading when made to the look: a time that a run in
// between set from a server on our clock lies within it, shifted by the
// server's skew or the zone, whatever the run's pace.
struct clock_window {
    // The window opens when the object is made, so a test must create it before it starts the run
    // it wants to judge; made later, it could exclude a time that was set correctly.
    double const from = now_utc();
    ::testing::AssertionResult holds(double set, double shift, double slack) const {
        // The upper bound is read at the moment of the check, so a slow machine widens the window
        // instead of failing the test. With a shift of 7200 and a slack of 1, a run lasting 3 s
        // may set anything from 7199 s after `from` to 7204 s after it.
        double const to = now_utc();
        if (set >= from + shift - slack && set <= to + shift + slack)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << std::fixed << set << " is not within "
                                             << from + shift << " .. " << to + shift << " +- "
                                             << slack;
    }
};

// The times the platform layer was asked to set, as seconds.
std::vector<double> times_set() {
    // The record grows until clear_recorded() is called, so a test that counts settings or looks
    // at element 0 has to clear it before the run.
    std::vector<double> out;
    for (auto const& c : lum::platform::recorded()) {
        if (c.name != "set_time_of_day")
            continue;
        auto dot = c.detail.find('.');
        // The digits after the dot are a count of milliseconds, not a decimal fraction: "100.7" is
        // read as 100.007 and "100.700" as 100.7.
        out.push_back(std::stod(c.detail.substr(0, dot)) + std::stoi(c.detail.substr(dot + 1)) / 1000.0);
    }
    return out;
}

// ------------------------------------------------------------ arithmetic

TEST(SntpStamps, UnixAndNtpAcrossEras) {
    // The NTP seconds are the Unix seconds plus 2208988800, kept modulo 2^32. For 2041 that is
    // 2240611200 + 2208988800 = 4449600000, less 4294967296, which leaves 154632704. The fraction
    // counts units of 2^-32 s, so a quarter second is 0x40000000.
    struct row {
        char const* when;
        std::int64_t unix_seconds;
        long nsec;
        std::uint32_t seconds, fraction;
    } rows[] = {
        {"1970", 0, 0, 2208988800u, 0},
        {"2027 and a half second", 1798761600, 500000000, 4007750400u, 0x80000000u},
        {"last second of NTP era 0", 2085978495, 0, 0xffffffffu, 0},
        {"first second of era 1", 2085978496, 0, 0, 0},
        {"2041, past 2038", 2240611200, 250000000, 154632704u, 0x40000000u},
        {"2100", 4102444800, 0, 2016466304u, 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.when);
        timespec u{static_cast<time_t>(r.unix_seconds), r.nsec};
        timestamp t = to_timestamp(u);
        EXPECT_EQ(t.seconds, r.seconds);
        EXPECT_EQ(t.fraction, r.fraction);
        // The way back has to pick the era from the 32-bit seconds alone: 2208988800 must come out
        // as 1970 in era 0, while 2016466304 must come out as 2100 in era 1.
        timespec back = to_unix(t);
        EXPECT_EQ(static_cast<std::int64_t>(back.tv_sec), r.unix_seconds);
        // One nanosecond is allowed because the conversion to 2^-32 s units and back can round;
        // the seconds must match exactly.
        EXPECT_NEAR(back.tv_nsec, r.nsec, 1);
    }
}

// Looks at the packet's raw memory, since a getter and setter that both forgot the byte swap would
// still agree with each other. The transmit stamp takes bytes 40 to 47, seconds first, most
// significant byte first.
TEST(SntpStamps, PacketFieldsAreBigEndian) {
    ntp_packet_small p;
    p.set_transmit({0x01020304u, 0x05060708u});
    auto const* bytes = reinterpret_cast<unsigned char const*>(&p);
    EXPECT_EQ(bytes[40], 1);
    EXPECT_EQ(bytes[43], 4);
    EXPECT_EQ(bytes[44], 5);
    EXPECT_EQ(bytes[47], 8);
    EXPECT_EQ(p.transmit().fraction, 0x05060708u);
}

TEST(SntpReplyCheck, ByField) {
    struct row {
        char const* name;
        // The top two bits are LI, the next three the version and the last three the mode. 0x1C is
        // 00 011 100: LI 0, version 3, mode 4 (server). 0xDC differs in LI 3, 0x5C in LI 1, 0x24
        // in version 4 and 0x1D in mode 5.
        std::uint8_t first;   // LI, VN, mode
        std::uint8_t stratum;
        bool zero_transmit;
        // What valid_reply() returns with its second argument false and true. The two differ in
        // the stratum 15 row alone; the other rows give the same answer under both checks.
        bool strict, relaxed;
    } rows[] = {
        {"server, stratum 2", 0x1C, 2, false, true, true},
        {"stratum 1", 0x1C, 1, false, true, true},
        {"stratum 14", 0x1C, 14, false, true, true},
        {"stratum 15", 0x1C, 15, false, false, true},
        {"stratum 16", 0x1C, 16, false, false, false},
        {"stratum 0 (kiss-o'-death)", 0x1C, 0, false, false, false},
        {"LI 3 (not synchronised)", 0xDC, 2, false, false, false},
        {"LI 1 (leap second)", 0x5C, 2, false, true, true},
        {"version 4", 0x24, 2, false, false, false},
        {"mode 5 (broadcast)", 0x1D, 2, false, false, false},
        {"zero transmit stamp", 0x1C, 2, true, false, false},
    };
    for (auto const& r : rows) {
        ntp_packet_small p;
        p.li_vn_mode = r.first;
        p.stratum = r.stratum;
        // One second with a zero fraction is enough to count as a stamp; the row that skips this
        // call keeps the transmit field as the packet was constructed.
        if (!r.zero_transmit)
            p.set_transmit({1, 0});
        EXPECT_EQ(valid_reply(p, false), r.strict) << r.name;
        EXPECT_EQ(valid_reply(p, true), r.relaxed) << r.name;
    }
}

TEST(SntpOffset, WindowAndEraChange) {
    // Splits with floor so that the nanoseconds are never negative, then goes through
    // to_timestamp(), which lets the last row cross from seconds 0xffffffff to 0.
    auto at = [](double seconds) {
        return to_timestamp({static_cast<time_t>(std::floor(seconds)),
                             static_cast<long>((seconds - std::floor(seconds)) * 1e9)});
    };
    struct row {
        // t1 is the request leaving us, t2 its arrival at the server, t3 the reply leaving the
        // server and t4 its arrival here. The offset is ((t2 - t1) + (t3 - t4)) / 2; in the row
        // with four different times it is (0.6 + 0.4) / 2 = 0.5.
        double t1, t2, t3, t4;
        double offset;
        // The window is lopsided: 3.9 s ahead is inside and 4.1 s outside, but on the negative
        // side -1.9 s is inside and -2.1 s already outside.
        bool in_window;
    } rows[] = {
        {1000.0, 1000.0, 1000.0, 1000.0, 0, true},
        {1000.0, 1001.5, 1001.5, 1000.0, 1.5, true},
        {1000.0, 1003.9, 1003.9, 1000.0, 3.9, true},
        {1000.0, 1004.1, 1004.1, 1000.0, 4.1, false},
        {1000.0, 998.1, 998.1, 1000.0, -1.9, true},
        {1000.0, 997.9, 997.9, 1000.0, -2.1, false},
        {1000.0, 1000.6, 1000.7, 1000.3, 0.5, true},   // 0.2 s each way
        // request sent in the last second of era 0, answered in era 1
        {2085978495.5, 2085978496.5, 2085978496.5, 2085978495.5, 1.0, true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.offset);
        std::int64_t o = clock_offset(at(r.t1), at(r.t2), at(r.t3), at(r.t4));
        // The offset is a signed fixed-point number with 32 fraction bits, hence the division by
        // 2^32. The tolerance covers the nanoseconds that `at` cuts off.
        EXPECT_NEAR(static_cast<double>(o) / 4294967296.0, r.offset, 1e-6);
        EXPECT_EQ(offset_in_window(o), r.in_window);
    }
    // 100.9 s less half a second is 100.4 s: a negative offset must lower the nanoseconds and
    // leave the second alone.
    timespec moved = add_offset({100, 900000000}, static_cast<std::int64_t>(-0.5 * 4294967296.0));
    EXPECT_EQ(moved.tv_sec, 100);
    EXPECT_NEAR(moved.tv_nsec, 400000000, 2);
}

// ------------------------------------------------------------ schedule

struct scripted_polls {
    // Stands in for the network: a test lists the results that the polls are to return, then
    // compares the recorded calls with the sequence it expects.
    std::vector<bool> answers;   // in order; missing ones fail
    std::vector<std::string> calls;
    std::size_t next = 0;
    poll_cycle::poll_function function() {
        // The returned function holds a pointer to this object, which must therefore outlive it.
        return [this](std::string const& server, bool apply) {
            calls.push_back(server + (apply ? " set" : " probe"));
            // The index moves only while an answer is left, so calls beyond the script return
            // false and never read past the end.
            return next < answers.size() && answers[next++];
        };
    }
};

TEST(SntpPollCycle, BackOffDoublesUpToTheInterval) {
    poll_cycle cycle(86400);
    scripted_polls polls;
    std::vector<unsigned long> waits;
    for (int i = 0; i < 15; ++i)
        waits.push_back(cycle.advance(nullptr, 0, polls.function()));
    // The wait starts at 30 s and doubles: the twelfth is 30 * 2^11 = 61440. The next doubling,
    // 122880, would exceed the interval and is cut to 86400, where it stays.
    std::vector<unsigned long> expected{30, 60, 120, 240, 480, 960, 1920, 3840, 7680,
                                        15360, 30720, 61440, 86400, 86400, 86400};
    EXPECT_EQ(waits, expected);
    EXPECT_TRUE(polls.calls.empty()) << "nothing is sent without servers";
}

TEST(SntpPollCycle, SleepsTheIntervalInPieces) {
    struct row {
        unsigned long interval;
        // The waits that advance() should hand out in the sleep state. None is longer than 1000 s,
        // and the last carries the remainder, as in 2500 = 1000 + 1000 + 500.
        std::vector<unsigned long> sleep;
    } rows[] = {
        {86400, {}},
        {1000, {1000}},
        {999, {999}},
        {2500, {1000, 1000, 500}},
    };
    // 86400 s is 86 pieces of 1000 and one of 400, filled in here rather than spelled out in the
    // table.
    rows[0].sleep.assign(86, 1000);
    rows[0].sleep.push_back(400);
    for (auto const& r : rows) {
        SCOPED_TRACE(r.interval);
        poll_cycle cycle(r.interval);
        std::string servers[] = {"a"};
        scripted_polls polls;
        polls.answers.assign(10, true);
        EXPECT_EQ(cycle.advance(servers, 1, polls.function()), 0u);   // probe
        EXPECT_EQ(cycle.advance(servers, 1, polls.function()), 0u);   // set
        std::vector<unsigned long> sleep;
        while (cycle.current() == poll_cycle::state::sleep)
            sleep.push_back(cycle.advance(servers, 1, polls.function()));
        // The call that finds the interval used up may return 0 while it changes state. That is
        // not a sleep, so a trailing 0 is dropped before the comparison.
        if (!sleep.empty() && sleep.back() == 0)
            sleep.pop_back();
        EXPECT_EQ(sleep, r.sleep);
        EXPECT_EQ(cycle.current(), poll_cycle::state::synchronise);
        // Sleeping must not poll: after all the pieces the script has still seen just the one
        // probe and the one setting.
        EXPECT_EQ(polls.calls, (std::vector<std::string>{"a probe", "a set"}));
    }
}

TEST(SntpPollCycle, AFailedSettingMovesOnToTheNextServer) {
    poll_cycle cycle(100);
    std::string servers[] = {"a", "", "c"};
    scripted_polls polls;
    // The answers are used up in call order: a's probe succeeds, a's setting fails, then c's probe
    // and setting succeed. The empty entry takes none, because no poll is made for it.
    polls.answers = {true, false, true, true};
    std::vector<unsigned long> waits;
    for (int i = 0; i < 5; ++i)
        waits.push_back(cycle.advance(servers, 3, polls.function()));
    // a answers the probe, fails the setting: 30 s, then the empty entry
    // backs off, then c is found and set.
    EXPECT_EQ(waits, (std::vector<unsigned long>{0, 30, 30, 0, 0}));
    EXPECT_EQ(polls.calls, (std::vector<std::string>{"a probe", "a set", "c probe", "c set"}));
}

// ------------------------------------------------------------ service

class probe_service : public service {
public:
    void set_external_clock(long t) override {
        // The service may call this from its cycle's thread while the test reads the list from its
        // own, so both sides take the lock, and external() hands out a copy.
        std::lock_guard<std::mutex> g(lock);
        told.push_back(t);
    }
    std::vector<long> external() {
        std::lock_guard<std::mutex> g(lock);
        return told;
    }

private:
    std::mutex lock;
    std::vector<long> told;
};

TEST(SntpService, ServerListAndArguments) {
    service s;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(s.add_ntp_server(("s" + std::to_string(i)).c_str()));
    // Ten entries fill the list. One more is refused, and the count and the last entry stay as
    // they were.
    EXPECT_FALSE(s.add_ntp_server("eleventh"));
    EXPECT_EQ(s.server_count(), 10);
    EXPECT_EQ(s.server(9), "s9");
    s.clear_ntp_servers();
    lum::tcpip::address none;
    EXPECT_FALSE(s.add_ntp_server(none));
    lum::tcpip::address zero("0.0.0.0");
    EXPECT_FALSE(s.add_ntp_server(zero));
    lum::tcpip::address good("10.0.0.5");
    EXPECT_TRUE(s.add_ntp_server(good));
    EXPECT_EQ(s.server(0), "10.0.0.5");
    s.set_timezone(-90);
    // The zone is given in minutes and read back in seconds: -90 * 60 = -5400.
    EXPECT_EQ(s.timezone_offset(), -5400);

    // Stopping a service that does not run must report false and print nothing; any message about
    // it is left to the caller.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.stop()) << "never started";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(s.start(0, false, false, false)) << "an interval of 0 would spin";
    EXPECT_FALSE(s.start(-5, false, false, false));
    EXPECT_FALSE(s.running());
    service empty;
    EXPECT_FALSE(empty.ntpdate());
}

TEST(SntpService, StopEndsABackOffAtOnce) {
    constexpr auto back_off = std::chrono::seconds(30);   // with no servers
    lum::platform::clear_recorded();
    // The thread ids from before the start, so that the one id not among them can be taken for the
    // cycle's thread.
    auto const others = lum::test::thread_ids();
    service s;
    ASSERT_TRUE(s.start(86400, false, false, false));
    // the cycle's thread, asleep in its back-off
    pid_t cycle = 0;
    ASSERT_TRUE(eventually([&] {
        for (pid_t tid : lum::test::thread_ids())
            if (!others.count(tid))
                cycle = tid;
        return cycle != 0;
    }));
    // Without this wait stop() could arrive before the thread has gone to sleep, and the test
    // would pass without ever interrupting a back-off.
    ASSERT_TRUE(lum::test::wait_until_asleep(cycle));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.stop());
    // The bound is the back-off itself, not a guess at how fast stop() should be, so a loaded
    // machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, back_off) << "stop waited for the back-off";
    EXPECT_TRUE(times_set().empty());
    // A later start begins afresh.
    ASSERT_TRUE(s.start(100, false, false, false));
    EXPECT_EQ(s.interval(), 100);
    EXPECT_TRUE(s.stop());
}

// A local time server that answers as told.
class fake_server {
public:
    using shaper = std::function<void(ntp_packet_small const& request, ntp_packet_small& reply)>;

    explicit fake_server(char const* address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port 123 is privileged, so bind can fail for lack of rights or because the port is
        // taken. The result is kept in bound_, which tests assert before they rely on the server.
        a.sin_port = htons(123);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A receive gives up after 50 ms, so the thread looks at done_ regularly. With an
        // unlimited wait the destructor's join would hang once no more requests came.
        timeval tv{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { serve(); });
    }
    ~fake_server() {
        // The order matters: raise the flag, join, and only then close. Closing first would leave
        // the thread using a descriptor that the process may already have given to something else.
        // After the join nobody else touches the intruders, so no lock is needed.
        done_ = true;
        thread_.join();
        ::close(fd_);
        for (int fd : intruders_)
            ::close(fd);
    }
    bool bound() const { return bound_; }
    int requests() const { return requests_; }
    void shape(shaper s) {
        // serve() calls the shaper under this same lock, so once shape() returns the previous
        // shaper is no longer running. A shaper must not call back into shape() or the intruder
        // functions, as that would deadlock.
        std::lock_guard<std::mutex> g(lock_);
        shape_ = std::move(s);
    }
    // Before each reply, every intruder (another address or port) sends
    // the client a datagram of junk and a reply that would pass every
    // check but its sender's, showing a clock `skew` seconds off; the real
    // reply follows after `delay`.
    bool add_intruder(char const* address, unsigned short port) {
        // Each intruder has its own bound socket, so its datagrams carry a sender that differs
        // from the server's in address or port.
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return false;
        }
        std::lock_guard<std::mutex> g(lock_);
        // From here on the server owns the descriptor and its destructor closes it; one that could
        // not be bound was closed above and never gets into the list.
        intruders_.push_back(fd);
        return true;
    }
    void set_intruders_skew(double skew, std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> g(lock_);
        intruder_skew_ = skew;
        delay_ = delay;
    }
    // A proper answer, its clock `skew` seconds from ours.
    static void proper(ntp_packet_small const& request, ntp_packet_small& reply, double skew) {
        // Starts from a fresh packet, so nothing from an earlier use of `reply` survives.
        reply = ntp_packet_small();
        reply.li_vn_mode = 0x1C;
        reply.stratum = 2;
        // The originate field must echo the request's transmit stamp, by which the client
        // recognises the answer to its own request.
        reply.set_originate(request.transmit());
        double t = now_utc() + skew;
        timestamp stamp = to_timestamp({static_cast<time_t>(std::floor(t)),
                                        static_cast<long>((t - std::floor(t)) * 1e9)});
        // Receive and transmit share one stamp, as if the server took no time to answer, so the
        // offset the client works out is the skew apart from the short travel time.
        reply.set_receive(stamp);
        reply.set_transmit(stamp);
    }

private:
    void serve() {
        while (!done_) {
            ntp_packet_small request;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd_, &request, sizeof request, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
            // A timeout returns -1 and a datagram of another size is not a request; both go back
            // to the test of done_ without being counted or answered.
            if (n != static_cast<ssize_t>(sizeof request))
                continue;
            // Counted before the reply goes out, so a client that has its answer is sure to find
            // its request in the count.
            ++requests_;
            ntp_packet_small reply;
            std::chrono::milliseconds delay{0};
            {
                // The lock covers the shaper and the intruders but not the pause that follows, so
                // a test that changes settings does not have to wait out the delay.
                std::lock_guard<std::mutex> g(lock_);
                if (shape_)
                    shape_(request, reply);
                else
                    proper(request, reply, 0);
                for (int fd : intruders_) {
                    ntp_packet_small forged;
                    // Built from the real request, so even its originate stamp is right and only
                    // the sender gives it away.
                    proper(request, forged, intruder_skew_);
                    ::sendto(fd, "bad", 3, 0, reinterpret_cast<sockaddr*>(&from), length);
                    ::sendto(fd, &forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&from),
                             length);
                }
                delay = delay_;
            }
            std::this_thread::sleep_for(delay);
            ::sendto(fd_, &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int fd_;
    bool bound_ = false;
    std::atomic<bool> done_{false};
    std::atomic<int> requests_{0};
    std::mutex lock_;
    shaper shape_;
    std::vector<int> intruders_;
    double intruder_skew_ = 0;
    std::chrono::milliseconds delay_{0};
    std::thread thread_;
};

struct shaped_case {
    char const* name;
    // Applied to a reply that is already proper, so that each row breaks a single thing and a
    // refusal can be put down to it.
    std::function<void(ntp_packet_small&)> spoil;
    bool strict, relaxed;
};

TEST(SntpService, RepliesThatDoNotAnswerOrAreUnfitSetNothing) {
    fake_server server("127.0.0.2");
    ASSERT_TRUE(server.bound());
    shaped_case const rows[] = {
        {"proper", [](ntp_packet_small&) {}, true, true},
        {"spoofed: originate is not our stamp",
         [](ntp_packet_small& r) { r.set_originate({r.originate().seconds, r.originate().fraction + 1}); },
         false, false},
        {"spoofed: zero originate", [](ntp_packet_small& r) { r.set_originate({}); }, false, false},
        {"LI 3", [](ntp_packet_small& r) { r.li_vn_mode = 0xDC; }, false, false},
        {"stratum 0", [](ntp_packet_small& r) { r.stratum = 0; }, false, false},
        {"stratum 15", [](ntp_packet_small& r) { r.stratum = 15; }, false, true},
        {"stratum 16", [](ntp_packet_small& r) { r.stratum = 16; }, false, false},
        {"version 4", [](ntp_packet_small& r) { r.li_vn_mode = 0x24; }, false, false},
        {"zero transmit", [](ntp_packet_small& r) { r.set_transmit({}); }, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        server.shape([&](ntp_packet_small const& request, ntp_packet_small& reply) {
            // Two hours lies far outside the correction window, so an accepted reply is stepped to
            // and cannot be mistaken for our own clock.
            fake_server::proper(request, reply, 7200);
            r.spoil(reply);
        });
        // One-shot, strict check.
        lum::platform::clear_recorded();
        {
            service s;
            s.add_ntp_server("127.0.0.2");
            EXPECT_EQ(s.ntpdate(), r.strict);
            EXPECT_EQ(times_set().size(), r.strict ? 1u : 0u);
        }
        // The poll cycle with the relaxed check: the probe and the setting
        // when fit, three refused attempts otherwise.
        lum::platform::clear_recorded();
        // The one-shot run above has already sent requests, so the cycle's are counted from here.
        int before = server.requests();
        probe_service s;
        s.add_ntp_server("127.0.0.2");
        clock_window const window;
        // The third argument forbids stepping and the fourth selects the relaxed check, which is
        // why stratum 15 sets the clock here but not in ntpdate().
        ASSERT_TRUE(s.start(86400, false, false, true));
        if (r.relaxed) {
            ASSERT_TRUE(eventually([] { return !times_set().empty(); }));
            EXPECT_TRUE(window.holds(times_set()[0], 7200, 1.0));
            ASSERT_EQ(s.external().size(), 1u);
            // The external clock gets whole seconds: the time that was set, with its fraction cut
            // off.
            EXPECT_EQ(s.external()[0], static_cast<long>(times_set()[0]));
        } else {
            ASSERT_TRUE(eventually([&] { return server.requests() - before >= 3; }));
            // A short grace in which a fourth request or a late setting would show up; the
            // back-off that should follow lasts far longer than this.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(times_set().empty());
            EXPECT_EQ(server.requests() - before, 3) << "three attempts, then the back-off";
        }
        EXPECT_TRUE(s.stop());
    }
}

// A datagram from another port of the server's address or from another
// address with port 123 reaches the client's port too: it is passed over,
// even when it would pass every other check, and the client waits on for
// the server's own reply.
TEST(SntpService, DatagramsFromElsewhereAreIgnoredUntilTheServersReply) {
    fake_server server("127.0.0.2");
    ASSERT_TRUE(server.bound());
    ASSERT_TRUE(server.add_intruder("127.0.0.2", lum::test::free_port(SOCK_DGRAM)));
    ASSERT_TRUE(server.add_intruder("127.0.0.3", 123));
    server.shape([](ntp_packet_small const& q, ntp_packet_small& a) { fake_server::proper(q, a, 7200); });
    // Without a delay the real reply comes right behind the forged ones; with 200 ms the client
    // has to keep waiting while it holds nothing but datagrams it must ignore.
    for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
        SCOPED_TRACE(delay.count());
        // The intruders' clock is 30 days behind and the server's two hours ahead, so accepting a
        // forged reply would miss the window by weeks.
        server.set_intruders_skew(-86400 * 30.0, delay);
        lum::platform::clear_recorded();
        {
            service s;
            s.add_ntp_server("127.0.0.2");
            clock_window const window;
            EXPECT_TRUE(s.ntpdate());
            ASSERT_EQ(times_set().size(), 1u);
            EXPECT_TRUE(window.holds(times_set()[0], 7200, 1.0));
        }
        // the poll cycle: one request for the probe, one for the setting
        lum::platform::clear_recorded();
        int before = server.requests();
        service s;
        s.add_ntp_server("127.0.0.2");
        clock_window const window;
        ASSERT_TRUE(s.start(86400, false, false, false));
        ASSERT_TRUE(eventually([] { return !times_set().empty(); }));
        EXPECT_TRUE(window.holds(times_set()[0], 7200, 1.0));
        // Exactly two: passing over a stray datagram must not make the client send its request
        // again.
        EXPECT_EQ(server.requests() - before, 2);
        EXPECT_TRUE(s.stop());
    }
}

TEST(SntpService, SmallOffsetsAreCorrectedLargeOnesStepped) {
    fake_server server("127.0.0.2");
    ASSERT_TRUE(server.bound());
    struct row {
        double skew;        // the server's clock against ours, seconds
        // Corrections inside the window are made with and without no-step; the rest are set only
        // when stepping is allowed. So 4.5 s ahead is applied with no_step false and must leave
        // the clock alone with it true.
        bool in_window;     // applied as a correction (so also with no-step)
    } rows[] = {{1.5, true}, {-1.9, true}, {3.5, true}, {4.5, false}, {-2.5, false}, {86400 * 400.0, false}};
    for (auto const& r : rows) {
        for (bool no_step : {false, true}) {
            SCOPED_TRACE(std::to_string(r.skew) + (no_step ? " no-step" : ""));
            server.shape([&](ntp_packet_small const& q, ntp_packet_small& a) {
                fake_server::proper(q, a, r.skew);
            });
            lum::platform::clear_recorded();
            int before = server.requests();
            service s;
            s.add_ntp_server("127.0.0.2");
            clock_window const window;
            ASSERT_TRUE(s.start(86400, false, no_step, false));
            if (r.in_window || !no_step) {
                ASSERT_TRUE(eventually([] { return !times_set().empty(); }));
                // the fraction is kept: within a few milliseconds
                EXPECT_TRUE(window.holds(times_set()[0], r.skew, 0.1));
            } else {
                // The second request shows that the exchange before it is over, and the pause
                // gives its own reply time to be handled before the record is checked for being
                // empty.
                ASSERT_TRUE(eventually([&] { return server.requests() - before >= 2; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_TRUE(times_set().empty());
            }
            EXPECT_TRUE(s.stop());
        }
    }
}

// ------------------------------------------------------------ chrony

class SntpAgainstChrony : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ofstream conf("/tmp/chrony-test.conf");
        // "local" makes chrony serve its own clock without any upstream source. Stratum 8 is well
        // within what the strict check accepts, and cmdport 0 keeps it from opening a command
        // port.
        conf << "allow 127.0.0.1\nlocal stratum 8\nbindaddress 127.0.0.1\ncmdport 0\n"
                "pidfile /tmp/chrony-test.pid\ndriftfile /tmp/chrony-test.drift\n";
        // Closing flushes the text to disk; chronyd reads the file as soon as it is launched.
        conf.close();
        // -x: chrony leaves the clock alone (the device has no right to it anyway)
        ASSERT_EQ(std::system("chronyd -x -f /tmp/chrony-test.conf -l /tmp/chrony-test.log"), 0);
        ASSERT_TRUE(eventually([] { return !lum::test::read_file("/tmp/chrony-test.pid").empty(); }));
        // chronyd detaches into the background, so its process id has to come from the pid file,
        // which may appear a moment after the command returns.
        chrony_pid = std::atoi(lum::test::read_file("/tmp/chrony-test.pid").c_str());
    }
    static void TearDownTestSuite() {
        // The id stays 0 if the start-up failed, and kill() with 0 would signal the whole process
        // group, this test included.
        if (chrony_pid > 0)
            ::kill(chrony_pid, SIGTERM);
    }
    static int chrony_pid;
};
int SntpAgainstChrony::chrony_pid = 0;

TEST_F(SntpAgainstChrony, OneShotSetsUtcPlusTheZone) {
    probe_service s;
    s.add_ntp_server("127.0.0.1");
    s.set_timezone(60);
    lum::platform::clear_recorded();
    clock_window const window;
    // chrony may need a moment before it serves its local reference
    ASSERT_TRUE(eventually([&] { return s.ntpdate(); }));
    // The attempts that failed while chrony was starting must have left no setting behind; only
    // the successful one is recorded.
    ASSERT_EQ(times_set().size(), 1u);
    EXPECT_TRUE(window.holds(times_set()[0], 3600, 1.0));
    ASSERT_EQ(s.external().size(), 1u);
    EXPECT_EQ(s.external()[0], static_cast<long>(times_set()[0]));
}

TEST_F(SntpAgainstChrony, PeriodicPollKeepsTheClock) {
    struct row {
        // Minutes in, seconds out: a zone of -300 moves the time that is set by -300 * 60 = -18000
        // s against our clock.
        int zone_minutes;
        double expected_shift;   // seconds against our clock
    } rows[] = {{0, 0}, {-300, -18000}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.zone_minutes);
        service s;
        s.add_ntp_server("127.0.0.1");
        s.set_timezone(r.zone_minutes);
        lum::platform::clear_recorded();
        clock_window const window;
        ASSERT_TRUE(s.start(86400, false, false, false));
        ASSERT_TRUE(eventually([] { return !times_set().empty(); }));
        EXPECT_TRUE(window.holds(times_set()[0], r.expected_shift, 0.5));
        EXPECT_TRUE(s.stop());
    }
}

// ------------------------------------------------------------ commands

class SntpCommands : public testing::Test {
protected:
    SntpCommands() {
        // The commands are registered under /ntp, so that directory must be on the path for a bare
        // "conf" or "ntpd" to be found.
        sh.environ_set("PATH", "/bin:/ntp");
        ntp.register_commands(sh, "/ntp");
    }
    std::string run(std::string const& line) {
        // Drops the output of earlier commands, so the returned text belongs to this line alone.
        out.str("");
        sh.execute(line.c_str(), true);
        return out.str();
    }
    // Declared before the shell, which is constructed with it: members are built in the order they
    // are declared and destroyed in reverse.
    std::ostringstream out;
    lum::command::shell sh{0, "/", out};
    service ntp;
};

// Arguments take effect from the last to the first. "conf a b" adds b and then a; "conf x
// -default" clears and then adds x; "conf -default x" adds x and then clears it again.
TEST_F(SntpCommands, ConfTakesArgumentsFromTheLast) {
    struct row {
        char const* line;
        char const* servers;
    } rows[] = {
        {"conf a b", "b a "},
        {"conf -default", ""},
        {"conf x -default", "x "},
        {"conf -default x", ""},
        {"conf -verbose y", "y "},
    };
    for (auto const& r : rows) {
        // The rows share one service, so the list is emptied before each of them.
        run("conf -default");
        EXPECT_EQ(run(r.line), std::string(" timeoffset : 0\nntp servers : ") + r.servers + "\n") << r.line;
    }
    ntp.set_timezone(-30);
    // The y is left over from the last row, which shows that a bare "conf" prints the settings
    // without changing them; -30 minutes appears as -1800 seconds.
    EXPECT_EQ(run("conf"), " timeoffset : -1800\nntp servers : y \n");
}

TEST_F(SntpCommands, NtpdStartsAndStops) {
    // The rows form one sequence, each starting from the state the one before it left, so they
    // cannot be reordered. When a number and --stop come together the first one written decides:
    // "60 --stop" starts and "--stop 60" stops. A start while running keeps the old interval, so
    // "ntpd 90" still reports 60.
    struct row {
        char const* line;
        char const* said;
        bool running_after;
    } rows[] = {
        {"ntpd --stop", "ntpd : unable to stop ntpd thread\n", false},
        {"ntpd 60 --stop", "ntpd : started with interval = 60 seconds!\n", true},
        {"ntpd 90", "ntpd : started with interval = 60 seconds!\n", true},   // already running
        {"ntpd --stop 60", "", false},
        {"ntpd nonsense", "ntpd : unable to start ntpd thread\n", false},    // no interval of 0
        {"ntpd -q", "ntpd : started with interval = 128 seconds!\n", true},
        {"ntpd --stop", "", false},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(run(r.line), r.said) << r.line;
        EXPECT_EQ(ntp.running(), r.running_after) << r.line;
    }
}

TEST_F(SntpCommands, DateAndOneShot) {
    std::string date = run("sysdate");
    EXPECT_TRUE(std::regex_match(date, std::regex("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\n"))) << date;
    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%d/%m/%Y", std::localtime(&now));
    EXPECT_EQ(date.substr(0, 10), today);

    EXPECT_EQ(run("ntpdate"), "ntpdate : failed!\n") << "no server";
    fake_server server("127.0.0.2");
    ASSERT_TRUE(server.bound());
    run("conf 127.0.0.2");
    lum::platform::clear_recorded();
    std::string said = run("ntpdate");
    // Compares the 25 characters of the fixed prefix; what follows depends on the moment of the
    // run.
    EXPECT_EQ(said.substr(0, 25), "ntpdate : setting time = ") << said;
    EXPECT_EQ(times_set().size(), 1u);
}

}  // namespace
