// The basic framer between a serial handler and the network: how reads
// and silence ticks are cut into packets (size, end characters with
// trailers, silence), what passes unframed, the settings record, its
// trace lines, and the read time-out it asks of the serial stub.
#include <gtest/gtest.h>

#include "lum/callbacks/callbacks.h"
#include "lum/serial/filter/basic_framer.h"
#include "lum/serial/filter/mark_as_data.h"
#include "serial_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using filter::basic_framer;

// The controller's bucket sizes, a few of each.
constexpr lum::buffers::pool_setup framer_buckets[] = {{64, 8}, {512, 16}, {2048, 4}, {-1, -1}};

// The framer with its three connections captured.
class harness {
public:
    explicit harness(std::string const& record) {
        store.set("ss-basic-framer-S0", record);
        framer.update();
        framer.set_connections(&net_link, &serial_link, &status_link);
    }
    void read(std::string const& bytes) {
        handle h(pool);
        h.copy(bytes.data(), static_cast<int>(bytes.size()));
        framer.serial_data_in(h);
    }
    void tick() {
        handle h(pool);
        h.request(1, false);
        h.set_data_fill(0);
        framer.serial_data_in(h);
    }
    // The read time-outs asked for, and nothing else.
    std::vector<int> timeouts() const {
        std::vector<int> t;
        for (auto const& [code, arg] : messages)
            if (code == msg_port_read_timeout)
                t.push_back(arg);
        return t;
    }

    record_store store;
    lum::buffers::pool pool{"framer", framer_buckets};
    basic_framer framer{store.agent(), "S0", pool};
    std::vector<std::string> to_net, to_serial;
    std::vector<unsigned long> net_flags, serial_flags;
    std::vector<std::pair<int, int>> messages;

private:
    void net(handle& h) { take(h, to_net, net_flags); }
    void serial(handle& h) { take(h, to_serial, serial_flags); }
    static void take(handle& h, std::vector<std::string>& bytes, std::vector<unsigned long>& flags) {
        ASSERT_FALSE(h.empty());
        bytes.emplace_back(reinterpret_cast<char*>(h[0]), h.get_data_fill());
        flags.push_back(h.get_flags());
        h.release();
    }
    int status(message& m) {
        messages.push_back({m.code, m.arg1});
        return 1;
    }
    using data_link = lum::callbacks::member_translator<data_connection, harness,
                                                        void (harness::*)(handle&)>;
    using status_translator = lum::callbacks::member_translator<status_connection, harness,
                                                          int (harness::*)(message&)>;
    data_link net_link{*this, &harness::net};
    data_link serial_link{*this, &harness::serial};
    status_translator status_link{*this, &harness::status};
};

// One edge case: the record, then reads ("" is a silence tick), then
// what went to the network, what stays collected, the read time-outs.
struct framing_case {
    int line;
    char const* record;
    std::vector<std::string> reads;
    std::vector<std::string> sent;
    int collected;
    std::vector<int> timeouts;
};

std::string bytes(int n, char c = 'x') { return std::string(static_cast<std::size_t>(n), c); }

TEST(FramerTest, CutsTheSerialStreamIntoPackets) {
    framing_case const cases[] = {
        // no maximum packet: every read at once, whatever else is set
        {__LINE__, "p=0;o=1;a=13;u=50", {"ab\r", "cd"}, {"ab\r", "cd"}, 0, {0, 0}},
        // collections of 100; the rest on the time-out tick
        {__LINE__, "p=100;u=50", {bytes(90), bytes(90), bytes(70), ""},
         {bytes(100), bytes(100), bytes(50)}, 0, {50, 50, 50, 0}},
        // a burst waits for the silence
        {__LINE__, "p=100;u=50", {bytes(30)}, {}, 30, {50}},
        {__LINE__, "p=100;u=50", {bytes(30), ""}, {bytes(30)}, 0, {50, 0}},
        // a tick with nothing collected sends nothing
        {__LINE__, "p=100;u=50", {""}, {}, 0, {0}},
        // the send size
        {__LINE__, "p=100;s=10", {bytes(5), bytes(25)}, {bytes(30)}, 0, {0, 0}},
        // mode 1, trailer 0: the buffer with the carriage return completes it
        {__LINE__, "p=100;o=1;a=13", {"ab", "c\rd"}, {"abc\rd"}, 0, {0, 0}},
        {__LINE__, "p=100;o=1;a=13", {"c\rd"}, {"c\rd"}, 0, {0}},
        // either end character in mode 1
        {__LINE__, "p=100;o=1;a=13;b=10", {"ab", "\n"}, {"ab\n"}, 0, {0, 0}},
        // trailer 2, across reads
        {__LINE__, "p=100;o=1;a=13;w=2;u=20", {"ab\r", "x", "yz"}, {"ab\rxyz"}, 0, {20, 20, 0}},
        // mode 2: the sequence split across reads
        {__LINE__, "p=100;o=2;a=13;b=10;u=20", {"ab\r", "\ncd"}, {"ab\r\ncd"}, 0, {20, 0}},
        // 13 then anything but 10
        {__LINE__, "p=100;o=2;a=13;b=10;u=20", {"ab\rx"}, {}, 4, {20}},
        // after 13 10 a 0 is no new match
        {__LINE__, "p=100;o=2;a=13;b=10;u=20", {"\r\n", std::string(1, '\0')},
         {"\r\n"}, 1, {0, 20}},
        // CR CR LF ends with CR LF
        {__LINE__, "p=100;o=2;a=13;b=10;u=20", {"a\r\r\n"}, {"a\r\r\n"}, 0, {0}},
        {__LINE__, "p=100;o=2;a=13;b=10;u=20", {"a\r", "\r", "\nz"}, {"a\r\r\nz"}, 0, {20, 20, 0}},
        // mode 2 without a first end character never matches
        {__LINE__, "p=100;o=2;a=-1;b=10;u=20", {"x\ny\n"}, {}, 4, {20}},
        // mode 2 with one end character
        {__LINE__, "p=100;o=2;a=59;u=20", {"ab;c"}, {"ab;c"}, 0, {0}},
        // a matching buffer larger than a collection completes each piece
        {__LINE__, "p=10;o=1;a=13", {"abc", bytes(15) + "\r"}, {"abc" + bytes(7), bytes(8) + "\r"}, 0, {0, 0}},
        // no buffer of the maximum packet: unframed until the save clamps it
        {__LINE__, "p=4000;u=50", {bytes(30)}, {bytes(30)}, 0, {0}},
        // an unknown mode never matches
        {__LINE__, "p=100;o=7;a=13;u=20", {"a\rb"}, {}, 3, {20}},
    };
    for (framing_case const& c : cases) {
        SCOPED_TRACE(c.line);
        harness t(c.record);
        for (std::string const& r : c.reads) {
            if (r.empty())
                t.tick();
            else
                t.read(r);
        }
        EXPECT_EQ(t.to_net, c.sent);
        EXPECT_EQ(t.framer.collected(), c.collected);
        EXPECT_EQ(t.timeouts(), c.timeouts);
        for (unsigned long flags : t.net_flags)
            EXPECT_NE(flags & payload_flag, 0u);
    }
}

TEST(FramerTest, TheRecordAndItsRules) {
    struct row {
        int line;
        char const* record;
        int timeout_ms;
        int ends;
    } const rows[] = {
        {__LINE__, "", 0, 0},
        {__LINE__, "u=5", 0, 0},          // below 10 ms: none
        {__LINE__, "u=10", 10, 0},
        {__LINE__, "t=3", 300, 0},        // tenths of a second
        {__LINE__, "u=70;t=-1", 70, 0},   // a negative t is ignored
        {__LINE__, "a=13", 0, 1},
        {__LINE__, "a=13;b=10", 0, 2},
        {__LINE__, "b=10", 0, 0},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.line);
        harness t(r.record);
        EXPECT_EQ(t.framer.settings().timeout_ms, r.timeout_ms);
        EXPECT_EQ(t.framer.settings().end_characters, r.ends);
    }
    // the save clamps to the pool's largest buffer and writes every key
    harness t("p=4000;s=5000;u=70;a=13;b=10;o=2;w=1;d=0;x=9");
    t.framer.finalise();
    EXPECT_EQ(t.store.get("ss-basic-framer-S0"), "p=2048;s=2048;u=70;a=13;b=10;o=2;w=1;d=0");
    EXPECT_EQ(t.framer.settings().max_packet, 2048);
    t.read(bytes(30));
    EXPECT_TRUE(t.to_net.empty());
    EXPECT_EQ(t.framer.collected(), 30);
    // a page's 5 ms is written, then treated as none
    t.framer.settings().timeout_ms = 5;
    t.framer.finalise();
    EXPECT_EQ(t.store.get("ss-basic-framer-S0"), "p=2048;s=2048;u=5;a=13;b=10;o=2;w=1;d=0");
    EXPECT_EQ(t.framer.settings().timeout_ms, 0);
}

TEST(FramerTest, NetworkDownDropsTheCollection) {
    harness t("p=100;u=50");
    t.read("abc");
    message down(msg_net_down);
    EXPECT_EQ(t.framer.status_message_in(down), 1);
    EXPECT_EQ(t.framer.collected(), 0);
    t.tick();
    EXPECT_TRUE(t.to_net.empty());
    message other(msg_net_up);
    EXPECT_EQ(t.framer.status_message_in(other), 1);
}

TEST(FramerTest, NetworkDataPassesUnchangedButMarked) {
    harness t("p=100;o=1;a=13");
    handle h(t.pool);
    h.copy("a\rb", 3);
    h.set_flags(0x100);
    t.framer.net_data_in(h);
    EXPECT_EQ(t.to_serial, std::vector<std::string>{"a\rb"});
    EXPECT_EQ(t.serial_flags.at(0), 0x100u | payload_flag);
    EXPECT_TRUE(t.to_net.empty());
    EXPECT_TRUE(t.messages.empty());
}

TEST(FramerTest, MarkingNeedsABuffer) {
    lum::buffers::pool pool("mark", framer_buckets);
    handle none(pool);
    try {
        filter::mark_as_data(none);
        FAIL() << "no exception";
    } catch (lum::buffers::error const& e) {
        EXPECT_EQ(e.where(), "handle(get_flags)");
        EXPECT_STREQ(e.what(), "no buffer assigned");
    }
    handle some(pool);
    some.copy("x", 1);
    some.set_flags(1);
    filter::mark_as_data(some);
    EXPECT_EQ(some.get_flags(), 1u | payload_flag);
}

TEST(FramerTest, TraceLines) {
    lum::test::captured_output out;
    harness t("d=1;p=100;o=1;a=13;u=20");
    t.framer.start();
    t.read("ab");
    t.read("\r");
    t.read("x");
    t.tick();
    t.tick();
    t.read("\rz");   // nothing collected: the buffer itself
    handle h(t.pool);
    h.copy("net", 3);
    t.framer.net_data_in(h);
    t.framer.stop();
    harness plain("d=1;p=0");
    plain.read("abcd");
    EXPECT_EQ(out.text(),
              "FRAMER: start\n"
              "FRAMER: Data from serial, size 2\n"
              "FRAMER: Data from serial, size 1\n"
              "FRAMER: Buffered data to network (match), size 3\n"
              "FRAMER: Data from serial, size 1\n"
              "FRAMER: Data from serial, size 0\n"
              "FRAMER: Buffered data to network (timeout), size 1\n"
              "FRAMER: Data from serial, size 0\n"
              "FRAMER: Data from serial, size 2\n"
              "FRAMER: Data to network (match), size 2\n"
              "FRAMER: Data from the network, size 3\n"
              "FRAMER: stop\n"
              "FRAMER: Data from serial, size 4\n"
              "FRAMER: Data to network (no max packet configured), size 4\n");
    EXPECT_EQ(t.timeouts(), (std::vector<int>{20, 0, 20, 0, 0, 0}));

    lum::test::captured_output quiet;
    harness silent("p=100;o=1;a=13");
    silent.framer.start();
    silent.read("ab\r");
    silent.framer.stop();
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
