// The GRE keepalive through its socket seam: the observer templates, the
// packet bytes against the responder's python builder, the judgement of
// received datagrams, the send errors and the silent intervals.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>

#include "network/gre_support.h"
#include "network/support.h"
#include "qv/zel/Gre/keepalive.h"
#include "qv/zel/Gre/monitored_object.h"
#include "qv/zel/Gre/packet.h"
#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/arena.h"

namespace lum::test::gre {
namespace {

namespace G = qv::zel::Gre;
using lum::test::captured_output;
using lum::test::network::with_service;

// ---- the observer templates

struct recorder : G::MonitorIf<bool> {
    // The log is a reference, so several recorders can write into one vector and the test sees the
    // order across them. The vector must outlive the recorders.
    explicit recorder(std::string n, std::vector<std::string>& log) : name(std::move(n)), log(log) {}
    void MonitorCbNotify(bool v) override { log.push_back(name + (v ? " 1" : " 0")); }
    // An entry of its own, " gone", keeps the notice from a dying object apart from a value of
    // false, which is logged as " 0".
    void MonitorCbUnRegister(G::MonitorableIf<bool> const&) override { log.push_back(name + " gone"); }
    std::string name;
    std::vector<std::string>& log;
};

TEST(MonitoredObject, InitialValueAlwaysNotifiesSetOnlyOnAChange) {
    std::vector<std::string> log;
    recorder a("a", log);
    // Declared after the recorder, so it is destroyed first, and its destructor can still call any
    // monitor left registered.
    G::MonitoredObject<bool> link(false);
    link.MonitorRegister(a);
    EXPECT_TRUE(log.empty()) << "not notified when registered";
    // InitialValue(false) gives "a 0" though the value was false already, and Set(false) then adds
    // nothing. The first Set(true) gives "a 1", the second nothing, and InitialValue(true) gives
    // the last "a 1".
    link.InitialValue(false);
    link.Set(false);
    link.Set(true);
    link.Set(true);
    link.InitialValue(true);
    EXPECT_EQ((std::vector<std::string>{"a 0", "a 1", "a 1"}), log);
    EXPECT_TRUE(link.MonitorValue());
    link.MonitorUnRegister(a);
}

// The list keeps duplicates: a monitor added twice holds two places, and each change calls it at
// both. One MonitorUnRegister removes both, so callers need not pair the calls.
TEST(MonitoredObject, ATwiceRegisteredMonitorIsNotifiedTwiceAndUnregisteredWhole) {
    std::vector<std::string> log;
    recorder a("a", log), b("b", log);
    G::MonitoredObject<bool> link(false);
    link.MonitorRegister(a);
    link.MonitorRegister(b);
    link.MonitorRegister(a);
    link.Set(true);
    EXPECT_EQ((std::vector<std::string>{"a 1", "b 1", "a 1"}), log);
    log.clear();
    link.MonitorUnRegister(a);
    // A real change, true to false, so b is told; an entry of a that was left over would show up
    // here as "a 0".
    link.Set(false);
    EXPECT_EQ((std::vector<std::string>{"b 0"}), log);
    link.MonitorUnRegister(b);
}

TEST(MonitoredObject, TheDestructorTellsTheRemainingMonitorsInListOrder) {
    std::vector<std::string> log;
    recorder a("a", log), b("b", log);
    {
        // The block ends the object's life while both recorders and the log still exist, which the
        // destructor's calls need.
        G::MonitoredObject<bool> link(true);
        link.MonitorRegister(b);
        link.MonitorRegister(a);
        link.MonitorRegister(b);
    }
    // Here too a monitor registered twice is called twice, at each of its places.
    EXPECT_EQ((std::vector<std::string>{"b gone", "a gone", "b gone"}), log);
}

// ---- packet bytes

std::uint32_t host(char const* dotted) { return ntohl(::inet_addr(dotted)); }

// The caller has to clear bytes 6 and 7, the flags and fragment offset, before the call, because
// they come out as they went in. The pattern 0xa5 shows this, where a zeroed buffer would hide it.
TEST(GrePacket, MakeIpHeaderLeavesTheFragmentBytes) {
    unsigned char header[20];
    std::memset(header, 0xa5, sizeof header);
    G::MakeIpHeader(header, 48, host(unit_address), host(peer_address));
    EXPECT_EQ(0xa5, header[6]);
    EXPECT_EQ(0xa5, header[7]);
    unsigned char zeroed[20] = {};
    G::MakeIpHeader(zeroed, 48, host(unit_address), host(peer_address));
    // The python builder is a second, independent source for the same 20 bytes. Only the zeroed
    // buffer can match it.
    bytes const expected = python_packet("keepalive", unit_address, peer_address);
    ASSERT_EQ(48u, expected.size());
    EXPECT_EQ(to_hex(expected.data(), 20), to_hex(zeroed, 20));
}

// ---- the keepalive of a tunnel, on a loop that never runs

struct tunnel_under_test {
    // Builds the "branch" tunnel on the fake socket and does not start it. The tests call Start()
    // and then timeout(), readable() and writable() by hand, in the place of the loop.
    tunnel_under_test(qv::zel::arena& a, fake_socket& socket, int interval = 10, int retry = 3)
        : loop(-1),
          tunnel(std::make_unique<lum::configs::element>(a.config, "gre-test-record", ""), a, loop,
                 0, socket) {
        tunnel.Setup("branch", true, unit_address, peer_address, "10.47.0.1", 30, "");
        tunnel.KeepaliveMaxIdleSecond(interval);
        tunnel.KeepaliveRetry(retry);
        // ParsePacketTable compares the debug lines, so debug has to be on.
        tunnel.debug = true;
    }
    G::Keepalive& keepalive() { return tunnel.keepalive(); }
    // The loop stands before the tunnel because the tunnel's constructor is given it; in this
    // order it also outlives the tunnel.
    lum::async::core loop;
    G::GreTunnel tunnel;
};

TEST(GreKeepalive, SendKeepaliveSendsThePythonBuiltPacketToTheRemoteEndpoint) {
    with_service([](qv::zel::service& s) {
        fake_socket socket;
        tunnel_under_test t(s.get_arena(), socket);
        // Start() opens the socket, turns on the header option and binds to the local endpoint.
        // The packet must then carry its own IP header, which is why all 48 bytes can be compared.
        t.keepalive().Start();
        EXPECT_EQ(1, socket.header_options) << "IP_HDRINCL";
        EXPECT_EQ(host(unit_address), socket.bound);
        EXPECT_TRUE(t.keepalive().SendKeepalive());
        ASSERT_EQ(1u, socket.sent.size());
        EXPECT_EQ(to_hex(python_packet("keepalive", unit_address, peer_address)),
                  to_hex(socket.sent[0]));
        EXPECT_EQ(host(peer_address), socket.sent_to);
        t.keepalive().Stop();
    });
}

TEST(GreKeepalive, AKeepaliveWithoutEndpointsIsAnInternalError) {
    with_service([](qv::zel::service& s) {
        fake_socket socket;
        tunnel_under_test t(s.get_arena(), socket);
        t.tunnel.Setup("branch", true, "0.0.0.0", peer_address, "10.47.0.1", 30, "");
        t.keepalive().Start();
        captured_output out;
        EXPECT_FALSE(t.keepalive().SendKeepalive());
        EXPECT_NE(out.text().find("ASSERT FAILED"), std::string::npos);
        EXPECT_EQ(1u, t.keepalive().statistics.internalErrors.Count());
        EXPECT_TRUE(socket.sent.empty());
    });
}

// One datagram and what ParsePacket must make of it. The numbers are the counters after that
// single packet, since each row has a tunnel of its own.
struct parse_row {
    char const* name;
    std::function<bytes()> datagram;
    bool accepted;
    // bad stands for badPacketsReceived and received for packetsReceived. At most one of the three
    // rises for a datagram; one from a wrong source raises none.
    unsigned bad, replies, received;
    bool reply_pending;
    char const* line;   // debug line, "" for none
};

// Works on its own copy, so the shared packet stays whole for the other rows. A changed IP header
// keeps its old checksum, and no expected result depends on that. at() throws if the place is
// outside the packet.
bytes changed(bytes b, std::size_t at, unsigned char value) {
    b.at(at) = value;
    return b;
}

TEST(GreKeepalive, ParsePacketTable) {
    bytes const theirs = python_packet("keepalive", peer_address, unit_address);
    bytes const ours = python_packet("keepalive", unit_address, peer_address);
    bytes const reply(ours.begin() + 24, ours.end());   // what a GRE endpoint routes back
    bytes const data = python_packet("data_packet", peer_address, unit_address);
    // Just the outer IP header, with no room for the GRE header after it.
    bytes twenty(theirs.begin(), theirs.begin() + 20);
    parse_row const rows[] = {
        {"20 bytes", [&] { return twenty; }, false, 1, 0, 0, false,
         "GRE branch: received packet, bad length (too short)\n"},
        {"total length 60, 48 received", [&] { return changed(theirs, 3, 60); }, false, 1, 0, 0,
         false, "GRE branch: received packet, bad IP length 60\n"},
        {"protocol 6", [&] { return changed(theirs, 9, 6); }, false, 1, 0, 0, false,
         "GRE branch: received packet, bad protocol 6 (0x6)\n"},
        {"another source", [&] { return changed(theirs, 15, 9); }, false, 0, 0, 0, false, ""},
        {"our own keepalive (wrong way)", [&] { return ours; }, false, 0, 0, 0, false, ""},
        {"a reply, type 0", [&] { return reply; }, true, 0, 1, 0, false, ""},
        {"the peer's keepalive", [&] { return theirs; }, true, 0, 0, 1, true, ""},
        {"GRE data 0x0800", [&] { return data; }, true, 0, 0, 1, false, ""},
        {"a keepalive with inner type 0x0800", [&] { return changed(theirs, 47, 0); }, true, 0,
         0, 1, true, ""},
        {"a keepalive whose inner packet goes elsewhere",
         [&] { return changed(theirs, 43, 7); }, true, 0, 0, 1, false, ""},
    };
    with_service([&](qv::zel::service& s) {
        // A new socket and tunnel for each row, so counters and a pending reply do not carry over.
        for (auto const& r : rows) {
            SCOPED_TRACE(r.name);
            fake_socket socket;
            tunnel_under_test t(s.get_arena(), socket);
            bytes const d = r.datagram();
            // Started after the tunnel is built, so only what ParsePacket prints is compared.
            captured_output out;
            EXPECT_EQ(r.accepted, t.keepalive().ParsePacket(d.data(), static_cast<unsigned>(d.size())));
            auto const& st = t.keepalive().statistics;
            EXPECT_EQ(r.bad, st.badPacketsReceived.Count());
            EXPECT_EQ(r.replies, st.replies.Count());
            EXPECT_EQ(r.received, st.packetsReceived.Count());
            EXPECT_EQ(r.reply_pending, t.keepalive().reply_pending());
            // ParsePacket only keeps the reply; writable() sends it later. What it keeps is the
            // inner packet as received, bytes 24 to 47, including a changed inner type.
            if (r.reply_pending) {
                EXPECT_EQ(to_hex(d.data() + 24, 24), to_hex(t.keepalive().pending_reply().data(), 24));
            }
            EXPECT_EQ(r.line, out.text());
        }
    });
}

struct send_row {
    int error;          // 0: a short send of 20 bytes
    // Errors that leave the socket usable, such as a missing route, are only printed. The others,
    // and a short send, are counted and the socket is replaced.
    bool counted;       // internalErrors and a new socket
    char const* line;
};

TEST(GreKeepalive, SendPacketErrors) {
    send_row const rows[] = {
        {ENETUNREACH, false, "GRE branch: unable to send message, Network is unreachable\n"},
        {EHOSTUNREACH, false, "GRE branch: unable to send message, No route to host\n"},
        {EAGAIN, false, "GRE branch: unable to send message, Resource temporarily unavailable\n"},
        {EINVAL, false, "GRE branch: unable to send message, Invalid argument\n"},
        {EPERM, true, "GRE branch: unable to send message, Operation not permitted\n"},
        {ENOBUFS, true, "GRE branch: unable to send message, No buffer space available\n"},
        {0, true, "GRE branch: message sent incorrect length, message size 48, sent 20\n"},
    };
    with_service([&](qv::zel::service& s) {
        for (auto const& r : rows) {
            SCOPED_TRACE(r.line);
            fake_socket socket;
            tunnel_under_test t(s.get_arena(), socket);
            t.keepalive().Start();
            // Set after Start(), so that the opening succeeds and just the send fails.
            socket.send_errno = r.error;
            // An error of 0 makes the fake take 20 of the 48 bytes, which is a failure without an
            // errno and has a message of its own.
            if (!r.error)
                socket.short_send = 20;
            captured_output out;
            EXPECT_FALSE(t.keepalive().SendKeepalive());
            EXPECT_EQ(r.counted ? 1u : 0u, t.keepalive().statistics.internalErrors.Count());
            // Two opens are the one from Start() and the one after the failure, with one close
            // between them. In both cases the tunnel ends with an open socket, ready for the next
            // interval.
            EXPECT_EQ(r.counted ? 2 : 1, socket.opens) << "a counted failure reopens";
            EXPECT_EQ(r.counted ? 1 : 0, socket.closes);
            EXPECT_TRUE(t.keepalive().socket_open());
            EXPECT_EQ(r.line, out.text());
        }
        // A closed socket sends nothing and counts nothing.
        fake_socket socket;
        // Start() is not called here, so the socket was never opened.
        tunnel_under_test t(s.get_arena(), socket);
        EXPECT_FALSE(t.keepalive().SendKeepalive());
        EXPECT_EQ(0u, t.keepalive().statistics.internalErrors.Count());
        EXPECT_TRUE(socket.sent.empty());
    });
}

TEST(GreKeepalive, OpeningFailuresAreSaidAndRetriedAtTheNextInterval) {
    with_service([](qv::zel::service& s) {
        fake_socket socket;
        tunnel_under_test t(s.get_arena(), socket);
        // The fake opens but cannot bind. The half-made socket must be closed again, hence one
        // close and socket_open() false below.
        socket.bind_fails = true;
        {
            captured_output out;
            t.keepalive().Start();
            EXPECT_EQ("GRE branch: unable to set keepalive source address to 192.0.2.1, "
                      "Cannot assign requested address\n",
                      out.text());
        }
        EXPECT_FALSE(t.keepalive().socket_open());
        EXPECT_EQ(1, socket.closes);
        // The next try gets past the old fault and meets another, so each step of the opening is
        // seen to report its own message.
        socket.bind_fails = false;
        socket.open_fails = true;
        {
            captured_output out;
            // timeout() is the retry: with no socket open, it tries to open one. The captures have
            // blocks of their own to keep the two messages apart.
            t.keepalive().timeout();
            EXPECT_EQ("GRE branch: unable to open keepalive socket, Operation not permitted\n",
                      out.text());
        }
        socket.open_fails = false;
        // The third try succeeds without a new Start(), so a tunnel recovers by itself once the
        // cause is gone.
        t.keepalive().timeout();
        EXPECT_TRUE(t.keepalive().socket_open());
    });
}

TEST(GreKeepalive, TheLinkGoesDownAtTheNPlus2ndSilentIntervalOnceAndUpAtTheNextPacket) {
    with_service([](qv::zel::service& s) {
        fake_socket socket;
        tunnel_under_test t(s.get_arena(), socket, 10, 3);
        auto& k = t.keepalive();
        k.Start();
        EXPECT_FALSE(k.link.MonitorValue()) << "down until GRE traffic arrives";
        bytes const ours = python_packet("keepalive", unit_address, peer_address);
        // From byte 24 on, our own keepalive is the reply the peer would route back to us.
        socket.datagrams.push_back(bytes(ours.begin() + 24, ours.end()));
        k.readable();
        EXPECT_TRUE(k.link.MonitorValue());
        EXPECT_EQ(1u, k.statistics.replies.Count());
        // Captured only from here, after the link came up, so the text compared below can hold
        // nothing but the message about the fall.
        captured_output out;
        std::vector<bool> up_after;
        for (int expiry = 1; expiry <= 7; ++expiry) {
            // timeout() only marks the keepalive as due and writable() sends it, so both calls are
            // needed for one interval. With N = 3, expiries 1 to 4 leave the link up and the fifth
            // takes it down; 6 and 7 repeat neither the change nor the message.
            k.timeout();
            EXPECT_TRUE(k.keepalive_due());
            k.writable();
            up_after.push_back(k.link.MonitorValue());
        }
        EXPECT_EQ((std::vector<bool>{true, true, true, true, false, false, false}), up_after)
            << "down at the fifth expiry: (N + 2) x T = 50 s";
        EXPECT_EQ(7u, k.statistics.sent.Count()) << "a keepalive at every expiry";
        EXPECT_EQ(7u, socket.sent.size());
        EXPECT_EQ("GRE branch: link is down\n", out.text());
        socket.datagrams.push_back(python_packet("data_packet", peer_address, unit_address));
        // Any accepted packet sets the count of silent intervals back to 0, so the link again has
        // the full five intervals before it falls.
        k.readable();
        EXPECT_TRUE(k.link.MonitorValue()) << "up at once";
        EXPECT_EQ(0, k.silent_intervals());
    });
}

TEST(GreKeepalive, APeerKeepaliveIsReflectedWhenWritable) {
    with_service([](qv::zel::service& s) {
        fake_socket socket;
        tunnel_under_test t(s.get_arena(), socket, 0, 0);
        auto& k = t.keepalive();
        k.Start();
        EXPECT_TRUE(k.link.MonitorValue()) << "T = 0: up at start";
        bytes const theirs = python_packet("keepalive", peer_address, unit_address);
        // A total length of 60 in a packet of 48 bytes makes it bad. It is queued first to show
        // that one readable() goes on to the good packet behind it.
        bytes wrong = theirs;
        wrong[3] = 60;
        socket.datagrams = {wrong, theirs};
        socket.receive_errno = 0;
        k.readable();
        EXPECT_EQ(1u, k.statistics.badPacketsReceived.Count());
        int fd = -1, events = 0;
        // The write event is asked for only while something waits to be sent. Asked for all the
        // time, a writable socket would wake the loop without end.
        ASSERT_TRUE(k.get_event_set(fd, events));
        EXPECT_EQ(3, events) << "read and write while a reply is pending";
        // Sends the kept reply and clears it, so the next event set is back to reading only.
        k.writable();
        ASSERT_EQ(1u, socket.sent.size());
        EXPECT_EQ(to_hex(theirs.data() + 24, 24), to_hex(socket.sent[0]));
        EXPECT_EQ(1u, k.statistics.repliesSent.Count());
        EXPECT_EQ(0u, k.statistics.sent.Count()) << "T = 0 sends no keepalive";
        ASSERT_TRUE(k.get_event_set(fd, events));
        EXPECT_EQ(1, events);
        // A receive error other than EAGAIN opens a new socket.
        socket.receive_errno = ECONNREFUSED;
        k.readable();
        EXPECT_EQ(2, socket.opens);
        k.Stop();
        EXPECT_FALSE(k.get_event_set(fd, events)) << "nothing to watch while closed";
    });
}

}  // namespace
}  // namespace lum::test::gre
