// The DNP3 over IP gateway's parts on their own: the frame parser behind
// the framer (frames from an independent python builder, cross-checked
// by tshark's DNP3 dissector), and the network side's station types, held
// frames, failures, master-only rule, idle time-out and record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_fixture.h"
#include "field_rig.h"
#include "lum/serial/controller.h"
#include "lum/serial/dnp3/outstation.h"
#include "lum/serial/filter/dnp3/compute_crc.h"
#include "lum/serial/filter/dnp3/framer.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

// A header-only RESET LINK STATES, and unconfirmed user data of n bytes
// (a transport header that starts a fragment, then filler).
std::string reset_frame() { return dnp3_frame(0xC0, 1, 1024); }
// n must be at least 1, because the first byte is overwritten with the transport header. The
// frame's LEN is n + 5, so n = 250 gives 255, the largest value its single byte can hold.
std::string data_frame(int n, int dest = 1) {
    std::string user(static_cast<std::size_t>(n), '\x5A');
    user[0] = '\x40';   // FIR, not FIN: tshark waits for the rest of the fragment
    return dnp3_frame(0x44, dest, 1024, user);
}

// Flips the lowest bit of one byte, enough to make the CRC over it fail. The frame is taken by
// value, so the caller's copy stays intact; `at` must lie inside it.
std::string damaged(std::string f, std::size_t at) {
    f[at] = static_cast<char>(f[at] ^ 0x01);
    return f;
}

// A framer with both of its outputs captured. What goes in through from_line() comes out in
// out.to_net, and what goes in through from_net() comes out in out.to_serial.
class framer_rig {
public:
    framer_rig() {
        framer.update();
        out.attach(framer);
    }
    void from_line(std::string const& b) {
        handle h = out.buffer(b);
        framer.serial_data_in(h);
    }
    void from_net(std::string const& b) {
        handle h = out.buffer(b);
        framer.net_data_in(h);
    }

    // The order matters: the framer is built from the store and the pool, and the wires from the
    // pool, so those two have to be declared first.
    record_store store;
    lum::buffers::pool pool{"dnp3", test_buckets};
    filter::dnp3::framer framer{store.agent(), "S0", pool};
    wires out{pool};
};

TEST(Dnp3Framer, TheCrcIsDnp3s) {
    // the DNP3 CRC's check value: "123456789" gives 0xEA82
    unsigned short crc = 0;
    for (char c : std::string("123456789"))
        filter::dnp3::compute_crc(crc, static_cast<unsigned char>(c));
    // compute_crc() keeps the running value and leaves the final complement to the caller. The
    // cast is needed because ~ works on an int and would set the upper bits as well.
    EXPECT_EQ(static_cast<unsigned short>(~crc), 0xEA82);
}

// Feeds good, damaged and split input and expects just the intact frames, in order. After a
// refused start the framer has to search on from inside the bytes it already holds, or it would
// lose a real frame that begins there.
TEST(Dnp3Framer, FindsTheFrames) {
    std::string const a = reset_frame();
    std::string const b = data_frame(20);
    std::string const longest = data_frame(250);
    ASSERT_EQ(a.size(), 10u);
    // 292 is the 10-byte header, 250 bytes of user data and 16 CRCs of 2 bytes, one for each block
    // of up to 16 bytes.
    ASSERT_EQ(longest.size(), 292u);
    // `reads` are handed over one by one, `frames` are expected out. The damaged positions follow
    // the layout: byte 8 is in the header's CRC, byte 12 in the first data block, and byte 280
    // starts the last block, after the 10-byte header and 15 blocks of 18 bytes.
    struct row {
        char const* name;
        std::vector<std::string> reads;
        std::vector<std::string> frames;
    } const rows[] = {
        {"junk, then 05 05 64 resyncs", {hex("11 22 05") + a}, {a}},
        {"a bad header, then a frame", {damaged(a, 8) + b}, {b}},
        {"a bad LEN, then a frame", {hex("05 64 04") + b}, {b}},
        {"LEN 5", {a}, {a}},
        {"LEN 255", {longest}, {longest}},
        {"LEN 255 with its last block damaged", {damaged(longest, 280) + a}, {a}},
        {"a damaged first block", {damaged(b, 12)}, {}},
        {"two frames in one read", {a + b}, {a, b}},
        {"a frame in pieces", {b.substr(0, 3), b.substr(3, 9), b.substr(12)}, {b}},
        {"a frame that starts inside a false start", {hex("05 64 05") + a}, {a}},
        {"a frame inside a refused header", {hex("05 64 0A 44") + b}, {b}},
        {"junk only", {hex("64 05 00 64 05 64")}, {}},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        // The same table serves both directions. A new rig for each run keeps an unfinished frame
        // from leaking into the next one.
        for (bool towards_line : {false, true}) {
            framer_rig f;
            for (auto const& read : r.reads)
                towards_line ? f.from_net(read) : f.from_line(read);
            auto const& got = towards_line ? f.out.to_serial : f.out.to_net;
            ASSERT_EQ(got.size(), r.frames.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(to_hex(got[i]), to_hex(r.frames[i]));
        }
    }
}

// The frame is 34 bytes long and is cut after 15. Once the part is dropped, the remaining 19 bytes
// are junk and just the complete copy behind them comes out; a part that was kept would give two
// frames.
TEST(Dnp3Framer, ThePartFrameGoesWhenTheNetworkGoesDown) {
    framer_rig f;
    std::string const b = data_frame(20);
    f.from_line(b.substr(0, 15));
    message down(msg_net_down);
    f.framer.status_message_in(down);
    f.from_line(b.substr(15) + b);
    ASSERT_EQ(f.out.to_net.size(), 1u);
    EXPECT_EQ(f.out.to_net[0], b);
}

// Checks the builder against a second implementation, so that the framer and the builder cannot
// agree on the same mistake.
TEST(Dnp3Framer, TsharkDecodesTheBuildersFrames) {
    std::vector<std::string> frames = {reset_frame(), data_frame(1), data_frame(16), data_frame(17),
                                       data_frame(20), data_frame(250)};
    // Port 20000 is the registered one for DNP3, by which tshark picks its dissector. With UDP
    // each frame is a packet of its own and gives one line of output.
    std::string args = "pcap /tmp/dnp3-gateway.pcap 20000 udp";
    for (auto const& f : frames)
        args += " " + pcap_part('c', f);
    field_peer(args);
    auto const lines = tshark_lines("/tmp/dnp3-gateway.pcap",
                                    "-e dnp3.len -e dnp.hdr.CRC.status -e _ws.malformed "
                                    "-e _ws.expert.severity");
    ASSERT_EQ(lines.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The first column is LEN, which is byte 2 of the frame: 5 for the reset, 255 for the
        // longest. The cast keeps 255 from being read as -1 where char is signed.
        EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')),
                  std::to_string(static_cast<unsigned char>(frames[i][2])));
        // tshark reports a checksum status of 1 for a good CRC.
        EXPECT_NE(lines[i].find("\t1"), std::string::npos) << lines[i] << ": header CRC";
        EXPECT_EQ(lines[i].find("malformed"), std::string::npos) << lines[i];
    }
}

// Without a record the defaults are written. Known keys survive reading and writing, and the
// unknown z is dropped.
TEST(Dnp3Framer, TheRecord) {
    framer_rig f;
    f.framer.finalise();
    EXPECT_EQ(f.store.get("ss-dnp-framer-S0"), "a=0;b=65535");
    f.store.set("ss-dnp-framer-S0", "a=7;b=3;z=1");
    f.framer.update();
    f.framer.finalise();
    EXPECT_EQ(f.store.get("ss-dnp-framer-S0"), "a=7;b=3");
}

// The network side with its connections captured, a clock of the test's
// and a controller for its loopback address.
class station_rig {
public:
    // The record has to be in the store before update() reads it, and the outputs are attached
    // before a test sends anything.
    explicit station_rig(std::string const& record) {
        store.set("serser-dnp3-net-S0", record);
        station.update();
        out.attach(station);
    }
    // The station takes whatever it is given as one whole frame, since finding frames is the
    // framer's work. The tests can therefore use short texts such as "f1".
    void frame_from_line(std::string const& f) {
        handle h = out.buffer(f);
        station.serial_data_in(h);
    }
    void from_peer(std::string const& b, lum::tcpip::address* from = nullptr) {
        handle h = out.buffer(b);
        station.net_data_in(h, from);
    }
    // An empty buffer without an address is the periodic tick. It measures idle time by the number
    // of ticks, so no clock has to move for it.
    void tick() { from_peer(""); }
    // A query leaves its answer in arg1, which is what the caller gets back; for plain
    // notifications the result is ignored.
    int send(int code, char const* address = nullptr) {
        message m(code);
        if (address)
            m.address = lum::tcpip::address(address);
        station.status_message_in(m);
        return m.arg1;
    }
    int count(int code) const {
        auto const c = out.port.codes();
        return static_cast<int>(std::count(c.begin(), c.end(), code));
    }

    // Later members hold references to earlier ones: the resolver uses the clock, the services use
    // both, and the station uses the store, pool, mutex and services. Keep the order when adding a
    // member.
    shared_output printed;
    record_store store;
    manual_clock clock;
    name_resolver names{clock};
    port_services services{clock, names};
    lum::serial::controller c{store.agent(), clock};
    lum::buffers::pool pool{"dnp3", test_buckets};
    lum::os::mutex mutex;
    dnp3::outstation station{store.agent(), "S0", pool, mutex, services};
    wires out{pool};
};

// For a server the serial port follows the connection: msg_net_up goes out when a master connects
// and msg_net_down when it leaves. A frame from the line in between is dropped, not held.
TEST(Dnp3Station, ServerPassesFramesOnlyWhileConnected) {
    station_rig s("o=0");
    s.station.start();
    EXPECT_TRUE(s.out.port.log.empty());
    s.frame_from_line("f1");
    EXPECT_TRUE(s.printed.has("DNP3: dropping frame due to no connection\n"));
    s.send(msg_connected, "127.0.0.1:4000");
    EXPECT_EQ(s.out.port.codes(), std::vector<int>{msg_net_up});
    s.frame_from_line("f2");
    EXPECT_EQ(s.out.to_net, std::vector<std::string>{"f2"});
    EXPECT_EQ(s.out.net_addresses, std::vector<std::string>{""});
    s.from_peer("m1");
    EXPECT_EQ(s.out.serial(), "m1");
    s.send(msg_disconnected);
    EXPECT_EQ(s.out.port.codes().back(), msg_net_down);
    lum::tcpip::address local, remote;
    unsigned long retry = 0;
    EXPECT_FALSE(s.station.connect(s.c, local, remote, retry));
    EXPECT_TRUE(s.station.listen(s.c, local));
    EXPECT_EQ(local.get_addr_port_str(), "0.0.0.0:20000");
    // Transport 1 goes with IP protocol 6, TCP. The tick period is in microseconds, so the idle
    // time-out is counted in seconds.
    EXPECT_EQ(s.send(msg_query_transport), 1);
    EXPECT_EQ(s.send(msg_query_listen_port), 6);
    EXPECT_EQ(s.send(msg_query_tick_period), 1000000);
}

// A client opens its connection on demand. The first held frame asks for it, g=5 failures in a row
// end the attempts, and a new frame from the line starts them again.
TEST(Dnp3Station, TheClientHoldsTwentyFramesAndGivesUpAfterItsFailures) {
    station_rig s("o=1;c=127.0.0.1;f=20001;g=5;t=10");
    s.station.start();
    EXPECT_EQ(s.out.port.codes(), std::vector<int>{msg_net_up});   // the port is open all along
    lum::tcpip::address local, remote;
    unsigned long retry = 0;
    EXPECT_FALSE(s.station.connect(s.c, local, remote, retry));   // nothing held
    // Twenty-one frames for twenty places: the newest is the one dropped, as the delivery of f1 to
    // f20 shows further down.
    for (int i = 1; i <= 21; ++i)
        s.frame_from_line("f" + std::to_string(i));
    EXPECT_EQ(s.station.held(), 20u);
    EXPECT_EQ(s.count(msg_connect_request), 1);   // at the first frame
    EXPECT_TRUE(s.printed.has("DNP3: dropping frame due to no connection and queue overflow\n"));
    ASSERT_TRUE(s.station.connect(s.c, local, remote, retry));
    EXPECT_EQ(remote.get_addr_port_str(), "127.0.0.1:20001");
    // The t=10 seconds of the record, in microseconds.
    EXPECT_EQ(retry, 10000000u);
    for (int i = 0; i < 5; ++i)
        s.send(msg_connect_failed);
    EXPECT_TRUE(s.station.given_up());
    EXPECT_FALSE(s.station.connect(s.c, local, remote, retry));
    // the next frame tries again
    s.frame_from_line("f22");
    // f22 finds the queue full and is itself dropped, yet it clears the given-up state and causes
    // a second request.
    EXPECT_EQ(s.count(msg_connect_request), 2);
    EXPECT_FALSE(s.station.given_up());
    EXPECT_TRUE(s.station.connect(s.c, local, remote, retry));
    // a connection started: no new attempt, nor one accepted, for 10 s
    s.send(msg_connection_opened);
    EXPECT_FALSE(s.station.accept(lum::tcpip::address("127.0.0.1:5000")));
    s.send(msg_connect_failed);
    s.frame_from_line("f23");
    // f23 arrives within the 10 s after the connection was started, so no third request goes out.
    EXPECT_EQ(s.count(msg_connect_request), 2);
    s.clock.advance(10000);
    EXPECT_TRUE(s.station.accept(lum::tcpip::address("127.0.0.1:5000")));
    // up: the held frames go first, in order
    s.out.to_net.clear();
    s.send(msg_connected, "127.0.0.1:20001");
    // f22 and f23 are missing: both came while the queue was full.
    ASSERT_EQ(s.out.to_net.size(), 20u);
    EXPECT_EQ(s.out.to_net.front(), "f1");
    EXPECT_EQ(s.out.to_net.back(), "f20");
    s.frame_from_line("f24");
    EXPECT_EQ(s.out.to_net.back(), "f24");
    EXPECT_EQ(s.station.held(), 0u);
    s.send(msg_disconnected);
    EXPECT_EQ(s.count(msg_net_down), 0);   // the port stays open
    s.station.stop();
    EXPECT_EQ(s.out.port.codes().back(), msg_net_down);
}

// With d=0 the answers go to the configured master, with d=1 to whoever sent the last datagram.
TEST(Dnp3Station, UdpSendsToTheMasterOrTheLastSender) {
    for (int destination : {0, 1}) {
        SCOPED_TRACE(destination);
        station_rig s("o=2;c=127.0.0.1;f=20002;m=20003;d=" + std::to_string(destination));
        EXPECT_EQ(s.send(msg_query_transport), 2);
        EXPECT_EQ(s.send(msg_query_listen_port), 17);
        // A period of 0 asks for no ticks in this mode.
        EXPECT_EQ(s.send(msg_query_tick_period), 0);
        lum::tcpip::address local, remote;
        unsigned long retry = 0;
        // Unlike the TCP client, the UDP station agrees to connect with no frame held. The local
        // port comes from m, the remote one from f, and the retry time is 30 s.
        ASSERT_TRUE(s.station.connect(s.c, local, remote, retry));
        EXPECT_EQ(local.get_addr_port_str(), "0.0.0.0:20003");
        EXPECT_EQ(remote.get_addr_port_str(), "127.0.0.1:20002");
        EXPECT_EQ(retry, 30000000u);
        s.send(msg_connected, "127.0.0.1:20002");
        EXPECT_EQ(s.out.port.codes().back(), msg_net_up);
        lum::tcpip::address other("127.0.0.5:7777");
        s.from_peer("m1", &other);
        s.frame_from_line("f1");
        EXPECT_EQ(s.out.net_addresses.back(), destination == 0 ? "127.0.0.1:20002" : "127.0.0.5:7777");
    }
}

// With b=1 the sender's IP address must match c. With n=0 a second connection is refused while one
// is up, even from the master itself; with n=1 it is accepted.
TEST(Dnp3Station, MasterOnlyAndAcceptNew) {
    station_rig s("o=0;b=1;c=127.0.0.7;n=0");
    EXPECT_FALSE(s.station.accept(lum::tcpip::address("127.0.0.8:4000")));
    EXPECT_TRUE(s.station.accept(lum::tcpip::address("127.0.0.7:4000")));
    s.send(msg_connected, "127.0.0.7:4000");
    EXPECT_FALSE(s.station.accept(lum::tcpip::address("127.0.0.7:4001")));
    station_rig n("o=0;n=1");
    n.send(msg_connected, "127.0.0.7:4000");
    EXPECT_TRUE(n.station.accept(lum::tcpip::address("127.0.0.9:4001")));
}

// Two ticks in a row without data reach k=2. The data between the first two ticks starts the count
// again, so the third tick asks for the close, and the fourth does not ask twice.
TEST(Dnp3Station, IdleConnectionsAreClosed) {
    station_rig s("o=0;k=2");
    s.send(msg_connected, "127.0.0.1:4000");
    s.tick();
    s.from_peer("m1");
    s.tick();
    EXPECT_EQ(s.count(msg_close_request), 0);
    s.tick();
    EXPECT_EQ(s.count(msg_close_request), 1);
    s.tick();
    EXPECT_EQ(s.count(msg_close_request), 1);
    station_rig never("o=0;k=0");
    // With k=0 there is no idle time to measure, so no ticks are requested.
    EXPECT_EQ(never.send(msg_query_tick_period), 0);
}

// Keys left out of the record get their defaults, t=5 comes back as t=10, and e is not written
// back. The master is stored as the name that was given, not as a resolved address.
TEST(Dnp3Station, TheRecord) {
    station_rig s("t=5;e=1;c=master.example;q=1;a=12");
    s.station.finalise();
    EXPECT_EQ(s.store.get("serser-dnp3-net-S0"),
              "o=0;l=0.0.0.0;m=20000;q=1;c=master.example;f=20000;k=120;n=0;t=10;g=5;a=12;d=0;b=0;p=0");
    EXPECT_TRUE(s.station.get_use_loopback());
}

}  // namespace
