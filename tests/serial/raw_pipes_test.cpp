// The raw function's two handlers on their own, their connections
// captured: the serial pipe's translation of network-side messages into
// port requests (answers land in the sender's record), the net pipe's
// record, its answers to the network stub and its decisions for the
// serial data, per direction and transport.
#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "lum/serial/raw/net_pipe.h"
#include "lum/serial/raw/serial_pipe.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using raw::net_pipe;
using raw::serial_pipe;

// What a handler sends out, with answers for the port requests.
class capture {
public:
    struct sent {
        int code, arg1, arg2;
        std::string address;
    };
    std::vector<sent> messages;
    std::vector<std::string> data_out, data_in;   // towards the net / the device
    std::vector<std::string> destinations;        // of each buffer to the net

    // Records the request first and answers second, so `messages` holds what was asked while the
    // caller's record holds the reply. Signals are answered in arg1 and a parameter in arg2; other
    // codes leave the record as it came.
    int status(message& m) {
        messages.push_back({m.code, m.arg1, m.arg2, m.address.get_addr_port_str()});
        if (m.code == msg_port_get_signals)
            m.arg1 = sig_rts | sig_cts | sig_dsr;
        if (m.code == msg_port_get_parameter)
            m.arg2 = 9600;
        return 1;
    }
    void to_device(handle& h) { keep(h, data_in); }
    void to_net(handle& h) { keep(h, data_out); }
    // A null address means the handler left the destination to the connection, noted as "peer".
    // One entry goes in per buffer, so destinations[i] belongs to data_out[i] as long as a test
    // clears neither or both; to_net adds no destination.
    void to_net_at(handle& h, lum::tcpip::address* to) {
        destinations.push_back(to ? to->get_addr_port_str() : "peer");
        keep(h, data_out);
    }
    std::vector<int> codes() const {
        std::vector<int> c;
        for (auto const& m : messages)
            c.push_back(m.code);
        return c;
    }

    // Handlers get pointers to these links, so a capture has to outlive the handler connected to
    // it. The tests declare the capture before the pipe for that reason.
    lum::callbacks::member_translator<data_connection, capture, void (capture::*)(handle&)>
        device_link{*this, &capture::to_device}, net_link{*this, &capture::to_net};
    lum::callbacks::member_translator<addressed_connection, capture,
                                      void (capture::*)(handle&, lum::tcpip::address*)>
        addressed_link{*this, &capture::to_net_at};
    lum::callbacks::member_translator<status_connection, capture, int (capture::*)(message&)>
        status_link{*this, &capture::status};

private:
    // Takes the bytes by their fill, not up to a zero byte, then gives the buffer back. The handle
    // is empty afterwards, so a caller that wants to use it again must fill or request it anew.
    static void keep(handle& h, std::vector<std::string>& to) {
        to.emplace_back(reinterpret_cast<char*>(h[0]), h.get_data_fill());
        h.release();
    }
};

TEST(SerialPipeTest, NetworkMessagesBecomePortRequests) {
    // One message in and what must come of it. When `out` is 0 the loop stops after checking that
    // the code is untouched, so the answers in those rows are not compared.
    struct row {
        int line;
        int in, arg1, arg2;
        int out;          // 0: nothing sent
        bool same;        // the sender's own record went on
        int answer1, answer2;   // in the sender's record afterwards
    } const rows[] = {
        {__LINE__, msg_net_up, 0, 0, msg_port_open, false, 0, 0},
        {__LINE__, msg_net_down, 0, 0, msg_port_close, false, 0, 0},
        {__LINE__, msg_get_signals, 0, 0, msg_port_get_signals, true, 11, 0},
        {__LINE__, msg_set_signals, 1, 4, msg_port_set_signals, true, 1, 4},
        {__LINE__, msg_get_parameter, 0, 0, msg_port_get_parameter, true, 0, 9600},
        {__LINE__, msg_set_parameter, 0, 19200, msg_port_set_parameter, true, 0, 19200},
        {__LINE__, msg_backoff, 1, 0, msg_port_backoff, false, 1, 0},
        {__LINE__, msg_backoff, 0, 0, msg_port_backoff, false, 0, 0},
        {__LINE__, msg_incoming_call, 0, 0, 0, false, 0, 0},
        {__LINE__, msg_baud_control, 1, 0, 0, false, 1, 0},
        {__LINE__, msg_hang_up, 0, 0, 0, false, 0, 0},
        {__LINE__, msg_connected, 0, 0, 0, false, 0, 0},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        // A fresh capture and pipe for each row, so that no request or state of an earlier row can
        // count towards a later one.
        capture out;
        serial_pipe pipe;
        pipe.set_connections(&out.device_link, &out.net_link, &out.status_link);
        message m(r.in);
        m.arg1 = r.arg1;
        m.arg2 = r.arg2;
        EXPECT_EQ(pipe.status_message_in(m), 1);
        if (r.out == 0) {
            EXPECT_TRUE(out.messages.empty());
            EXPECT_EQ(m.code, r.in);
            continue;
        }
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(out.messages[0].code, r.out);
        // Compares with the argument that went in, not with the answer: for msg_get_signals the
        // captured arg1 is 0, though m.arg1 has become 11 by now.
        EXPECT_EQ(out.messages[0].arg1, r.arg1);
        // Where the record itself went on, its code has been changed to the port's code and the
        // answers are found in it. Otherwise the pipe sent a separate message and the sender's
        // code must still be the old one.
        EXPECT_EQ(m.code, r.same ? r.out : r.in);
        EXPECT_EQ(m.arg1, r.answer1);
        EXPECT_EQ(m.arg2, r.answer2);
    }
}

TEST(SerialPipeTest, BytesPassUnchangedAndTicksStop) {
    capture out;
    serial_pipe pipe;
    pipe.set_connections(&out.device_link, &out.net_link, &out.status_link);
    lum::buffers::pool pool("pipe", test_buckets);
    handle h(pool);
    h.copy("from the line", 13);
    pipe.serial_data_in(h);
    // The capture released the buffer of the first call, so a new one is requested. A fill of 0 is
    // what marks it as a tick.
    h.request(1, false);
    h.set_data_fill(0);
    pipe.serial_data_in(h);   // a tick
    // The tick never reaches the capture, so it is the pipe that must have released the buffer;
    // one left in the handle would mean that ticks hold on to pool buffers.
    EXPECT_TRUE(h.empty());
    h.copy("to the line", 11);
    pipe.net_data_in(h);
    // The whole list is compared, so a tick passed on as an empty string would fail here.
    EXPECT_EQ(out.data_out, std::vector<std::string>{"from the line"});
    EXPECT_EQ(out.data_in, std::vector<std::string>{"to the line"});
}

// A net pipe for port S0 on a controller of its own (for the loopback
// address and the clock), its connections captured.
class NetPipeTest : public testing::Test {
protected:
    // The record can be set only once the new pipe exists, since store.set throws for a key that
    // is not there; update() then reads it into the settings. The capture is not cleared, so what
    // an earlier pipe sent stays in it until the test clears it.
    void make(std::string const& record) {
        pipe.reset();   // its record goes first
        pipe = std::make_unique<net_pipe>(store.agent(), "S0", pool, mutex, 5001, c.services());
        pipe->set_connections(&out.addressed_link, &out.device_link, &out.status_link);
        store.set("serser-raw-net-S0", record);
        pipe->update();
    }
    void serial(std::string const& bytes) {
        handle h(pool);
        h.copy(bytes.data(), static_cast<int>(bytes.size()));
        pipe->serial_data_in(h);
    }
    void tell(int code, lum::tcpip::address const& peer = lum::tcpip::address()) {
        message m(code);
        m.address = peer;
        EXPECT_EQ(pipe->status_message_in(m), 1);
    }
    // Returns the two arguments as the pipe left them, which is where a query's answer is put.
    std::pair<int, int> ask(int code) {
        message m(code);
        pipe->status_message_in(m);
        return {m.arg1, m.arg2};
    }

    // The order matters: members go in reverse, so the pipe is destroyed first, while the store,
    // controller, pool, mutex and capture it was given still exist.
    record_store store;
    manual_clock clock;
    controller c{store.agent(), clock};
    lum::buffers::pool pool{"net", test_buckets};
    lum::os::mutex mutex;
    capture out;
    std::unique_ptr<net_pipe> pipe;
};

TEST_F(NetPipeTest, TheRecordIsReadOntoItsDefaultsAndWrittenWhole) {
    make("");
    pipe->finalise();
    EXPECT_EQ(store.get("serser-raw-net-S0"),
              "s=1;d=1;l=;m=5001;q=0;r=0;c=;f=5001;t=30;b=10;n=1;k=0;p=0");
    // Each of the values differs from its default in the record above, so a key that is not read,
    // or not written back, shows up as a difference.
    char const* full = "s=2;d=2;l=127.0.0.1;m=6000;q=1;r=1;c=peer.example;f=7000;t=45;b=3;n=0;k=5;p=1";
    make(full);
    pipe->finalise();
    EXPECT_EQ(store.get("serser-raw-net-S0"), full);
    // the port follows the address whatever their order; unknown keys go
    make("m=6001;l=10.1.2.3;z=9");
    EXPECT_EQ(pipe->settings().listen.get_addr_port_str(), "10.1.2.3:6001");
    make("l=localhost;m=6001");   // a dotted address only: no lookup
    EXPECT_FALSE(pipe->settings().listen.is_valid());
    EXPECT_EQ(pipe->settings().listen.get_addr_port_str(), "0.0.0.0:6001");
    // a retry below 10 s is raised when read and when written
    for (char const* t : {"t=5", "t=0", "t=-3"}) {
        SCOPED_TRACE(t);
        make(t);
        EXPECT_EQ(pipe->settings().connect_retry_s, 10);
        pipe->finalise();
        // The semicolons on both sides keep a value such as t=100 from matching.
        EXPECT_NE(store.get("serser-raw-net-S0").find(";t=10;"), std::string::npos);
    }
    // a page's value below the floor, saved
    make("");
    // Changes the settings directly, past the reading of the record, so that only the check made
    // on saving can raise the value. It must be raised in the settings too, not just in the text
    // written.
    pipe->settings().connect_retry_s = 5;
    pipe->finalise();
    EXPECT_EQ(pipe->settings().connect_retry_s, 10);
}

TEST_F(NetPipeTest, AnswersTheNetworkStub) {
    struct row {
        int line;
        char const* record;
        // Each pair is (arg1, arg2). For the listen port, arg1 goes with the transport, 6 by
        // default and 17 under s=2, and arg2 is the port; d=0 does not listen and answers 0 for
        // both.
        std::pair<int, int> listen_port, transport, keepalive, nodelay;
    } const rows[] = {
        {__LINE__, "d=1", {6, 5001}, {1, 0}, {0, 0}, {0, 0}},
        {__LINE__, "d=2;m=4000;k=7;p=1", {6, 4000}, {1, 0}, {7, 0}, {1, 0}},
        {__LINE__, "d=0", {0, 0}, {1, 0}, {0, 0}, {0, 0}},
        {__LINE__, "s=2;d=1", {17, 5001}, {2, 0}, {0, 0}, {0, 0}},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        make(r.record);
        EXPECT_EQ(ask(msg_query_listen_port), r.listen_port);
        EXPECT_EQ(ask(msg_query_transport), r.transport);
        EXPECT_EQ(ask(msg_query_keepalive), r.keepalive);
        EXPECT_EQ(ask(msg_query_nodelay), r.nodelay);
        EXPECT_EQ(ask(msg_query_tick_period), std::make_pair(0, 0));   // no ticks
    }
}

TEST_F(NetPipeTest, TheConnectionOpensAndClosesThePort) {
    struct row {
        int line;
        char const* record;
        // With d=0 and d=1 the port follows the connection. With d=2 it is open from start to
        // stop, because serial data must be able to arrive before a connection exists: that data
        // is what calls for one.
        std::vector<int> at_start, when_up, when_down, at_stop;
    } const rows[] = {
        {__LINE__, "d=0", {}, {msg_net_up}, {msg_net_down}, {}},
        {__LINE__, "d=1", {}, {msg_net_up}, {msg_net_down}, {}},
        {__LINE__, "d=2", {msg_net_up}, {}, {}, {msg_net_down}},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        make(r.record);
        // Clears the capture before running f, so the codes returned are those of this step alone.
        auto step = [&](std::function<void()> f) {
            out.messages.clear();
            f();
            return out.codes();
        };
        EXPECT_EQ(step([&] { pipe->start(); }), r.at_start);
        // Both messages go in as one step, and together they may open the port just once.
        EXPECT_EQ(step([&] {
                      tell(msg_connection_opened);
                      tell(msg_connected, loopback(4000));
                  }),
                  r.when_up);
        EXPECT_TRUE(pipe->settings().connected);
        EXPECT_EQ(pipe->settings().peer.get_addr_port_str(), "127.0.0.1:4000");
        EXPECT_EQ(step([&] { tell(msg_disconnected); }), r.when_down);
        EXPECT_FALSE(pipe->settings().connected);
        EXPECT_EQ(step([&] { pipe->stop(); }), r.at_stop);
    }
}

TEST_F(NetPipeTest, RequestsAndTranslations) {
    make("d=1");
    tell(msg_connected, loopback(4000));
    // Drops the msg_net_up that the connection caused, so the two translations below stand alone.
    out.messages.clear();
    message backoff(msg_serial_backoff);
    backoff.arg1 = 1;
    pipe->status_message_in(backoff);
    message hang_up(msg_hang_up);
    pipe->status_message_in(hang_up);
    ASSERT_EQ(out.codes(), (std::vector<int>{msg_backoff, msg_close_request}));
    EXPECT_EQ(out.messages[0].arg1, 1);
    // The hang-up alone ends the connected state; no msg_disconnected was sent.
    EXPECT_FALSE(pipe->settings().connected);
    // a changed net type restarts the network side at the save
    out.messages.clear();
    // A save without a change must not restart anything. After the changed type has been saved
    // once, it is the new basis, so the third save is quiet again.
    pipe->finalise();
    EXPECT_TRUE(out.messages.empty());
    pipe->settings().net_type = raw::net_udp;
    pipe->finalise();
    EXPECT_EQ(out.codes(), std::vector<int>{msg_restart_request});
    out.messages.clear();
    pipe->finalise();
    EXPECT_TRUE(out.messages.empty());
}

TEST_F(NetPipeTest, SerialDataWhileDown) {
    struct row {
        int line;
        char const* record;
        std::size_t queued;
    } const rows[] = {
        {__LINE__, "d=0", 0},   // dropped
        {__LINE__, "d=1", 0},
        {__LINE__, "d=2", 2},   // kept for the connection
    };
    // The pipe of the last row, d=2 with two buffers queued, stays in use after the loop.
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        make(r.record);
        serial("one");
        serial("two");
        EXPECT_TRUE(out.data_out.empty());
        EXPECT_EQ(pipe->pending(), r.queued);
    }
    // the queue goes first, in order, once connected
    tell(msg_connected, loopback(4000));
    serial("three");
    EXPECT_EQ(out.data_out, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(out.destinations, (std::vector<std::string>{"peer", "peer", "peer"}));
    EXPECT_EQ(pipe->pending(), 0u);
}

TEST_F(NetPipeTest, UdpRepliesToTheLastSenderWhenAsked) {
    for (bool reply : {true, false}) {
        SCOPED_TRACE(reply);
        // With s=2 connect() succeeds even under d=1, where the default transport refuses it: the
        // socket is bound to the listen port and sends to the configured peer.
        make(std::string("s=2;d=1;c=127.0.0.1;f=7000;r=") + (reply ? "1" : "0"));
        lum::tcpip::address local, remote;
        unsigned long retry = 0;
        EXPECT_TRUE(pipe->connect(c, local, remote, retry));
        EXPECT_EQ(remote.get_addr_port_str(), "127.0.0.1:7000");
        EXPECT_EQ(local.get_addr_port_str(), "0.0.0.0:5001");
        // The retry is given in microseconds: the default of 30 s becomes 30000000.
        EXPECT_EQ(retry, 30000000u);
        tell(msg_connected, remote);
        serial("first");
        out.messages.clear();
        handle h(pool);
        h.copy("in", 2);
        lum::tcpip::address from("10.0.0.9:4000");
        pipe->net_data_in(h, &from);
        EXPECT_EQ(out.data_in.back(), "in");
        serial("second");
        std::vector<std::string> const expected = {"127.0.0.1:7000",
                                                   reply ? "10.0.0.9:4000" : "127.0.0.1:7000"};
        EXPECT_EQ(out.destinations, expected);
        if (reply) {
            ASSERT_EQ(out.codes(), std::vector<int>{msg_link_state});
            EXPECT_EQ(out.messages[0].arg1, 1);
            EXPECT_EQ(out.messages[0].arg2, 2);
            EXPECT_EQ(out.messages[0].address, "10.0.0.9:4000");
        } else {
            EXPECT_TRUE(out.messages.empty());
        }
        // Leaves "third" as the one entry to compare; the capture is shared by both rounds, so it
        // is cleared again at the end.
        out.destinations.clear();
        // a new socket forgets the last sender
        EXPECT_TRUE(pipe->connect(c, local, remote, retry));
        serial("third");
        EXPECT_EQ(out.destinations, std::vector<std::string>{"127.0.0.1:7000"});
        out.destinations.clear();
    }
}

TEST_F(NetPipeTest, ConnectListenAndAcceptByDirection) {
    lum::tcpip::address local, remote;
    unsigned long retry = 0;
    make("d=0;c=127.0.0.1;f=7000;t=12");
    EXPECT_FALSE(pipe->listen(c, local));
    EXPECT_TRUE(pipe->connect(c, local, remote, retry));
    // An outgoing connection is not tied to a local address, so `local` comes back without a valid
    // one.
    EXPECT_FALSE(local.is_valid());
    EXPECT_EQ(remote.get_addr_port_str(), "127.0.0.1:7000");
    EXPECT_EQ(retry, 12000000u);

    make("d=1;l=127.0.0.1;m=6000");
    EXPECT_TRUE(pipe->listen(c, local));
    EXPECT_EQ(local.get_addr_port_str(), "127.0.0.1:6000");
    EXPECT_FALSE(pipe->connect(c, local, remote, retry));
    // use loopback: the controller's address, the listen port
    c.set_loopback_ip(lum::tcpip::address("127.0.0.5"));
    make("d=1;q=1;m=6000");
    EXPECT_TRUE(pipe->get_use_loopback());
    EXPECT_TRUE(pipe->listen(c, local));
    // The controller's loopback address takes the place of the listen address, while the port
    // still comes from m.
    EXPECT_EQ(local.get_addr_port_str(), "127.0.0.5:6000");

    make("d=2;c=127.0.0.1;b=3;n=0");
    EXPECT_FALSE(pipe->connect(c, local, remote, retry));   // nothing waits
    serial("x");
    EXPECT_TRUE(pipe->connect(c, local, remote, retry));
    // three failures pause it until new data comes
    for (int i = 0; i < 3; ++i)
        tell(msg_connect_failed);
    // "x" is still waiting, so it is the failure count, three against b=3, that refuses here and
    // not an empty queue.
    EXPECT_FALSE(pipe->connect(c, local, remote, retry));
    out.messages.clear();
    serial("y");
    // New data ends the pause and asks for a connection, so the next connect() is allowed again.
    EXPECT_EQ(out.codes(), std::vector<int>{msg_connect_request});
    EXPECT_TRUE(pipe->connect(c, local, remote, retry));
    // accept: while connected only with accept new; within 10 s of the
    // last connection not at all
    EXPECT_TRUE(pipe->accept(loopback(1)));
    tell(msg_connection_accepted);
    tell(msg_connected, loopback(1));
    // Refused because n=0 allows no new caller while one is connected.
    EXPECT_FALSE(pipe->accept(loopback(2)));
    tell(msg_disconnected);
    EXPECT_FALSE(pipe->accept(loopback(2)));
    // Milliseconds, exactly 10 s: the end of the wait already lets a caller in.
    clock.advance(10000);
    EXPECT_TRUE(pipe->accept(loopback(2)));
}

}  // namespace
