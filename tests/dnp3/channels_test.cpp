// The channels' state machine, script by script (channel_scripts.h): each
// script drives its own fixture and checks the fragments, callbacks and
// state on the way.
#include <gtest/gtest.h>

#include "channel_scripts.h"

using namespace dnp3_test;

// Runs each script as a test of its own; the parameter is the whole channel_script, with its name,
// its fixture config and the function to run.
class Dnp3Channels : public ::testing::TestWithParam<channel_script> {};

TEST_P(Dnp3Channels, Script) {
    channel_script const& s = GetParam();
    master_fixture f(s.config);
    s.run(f);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // collected problems.
    EXPECT_EQ(f.problems, std::vector<std::string>{});
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so the
// script names must be too.
INSTANTIATE_TEST_SUITE_P(Scripts, Dnp3Channels, ::testing::ValuesIn(channel_scripts()),
                         [](auto const& info) { return info.param.name; });

TEST(Dnp3Channels, IdsNameTheConnection) {
    lum::tcpip::address peer;
    peer.set_address("10.0.0.9:20001");
    std::string id;
    // The TCP id leaves the port out, so a master that reconnects from another source port keeps
    // its id; the UDP id includes it.
    lum::dnp3::generate_tcp_id(peer, id);
    EXPECT_EQ(id, "T:10.0.0.9");
    lum::dnp3::generate_udp_id(peer, id);
    EXPECT_EQ(id, "U:10.0.0.9:20001");
    lum::dnp3::generate_serial_id("ttyS1", id);
    EXPECT_EQ(id, "S:ttyS1");
    EXPECT_STREQ(lum::dnp3::state_labels[0], "idle");
    EXPECT_STREQ(lum::dnp3::state_labels[1], "wait sol confirm");
    EXPECT_STREQ(lum::dnp3::state_labels[2], "wait unsol confirm");
}

TEST(Dnp3Channels, InvalidNumbersDoNothing) {
    master_fixture f(with(1, 1));
    Bytes data = from_hex(frame(0xC0, station, master_3));
    f.os.receive(5, data, id_a);
    EXPECT_FALSE(data.empty()) << "an invalid link takes nothing";
    f.os.new_connection(-1, true, 0);
    f.os.end_connection(9);
    f.os.setup_channel(3, 10, 5000, 3);
    f.os.set_persistent_channel(4, 0, id_a, master_3);
    // Channel 0 is the only one in this fixture, so 1 is already out of range.
    EXPECT_EQ(f.os.get_channel(1), nullptr);
    EXPECT_EQ(f.os.get_datalink(-1), nullptr);
    EXPECT_TRUE(f.wire.empty());
}

TEST(Dnp3Channels, EveryChannelPersistentDropsANewMaster) {
    master_fixture f(with(1, 1));
    f.persistent();
    master_fixture::master_end stranger{0, id_b, master_4};
    f.connect(stranger);
    f.send(stranger, "C0 01 3C 01 06");
    // The only channel belongs to the persistent master, so the stranger's request gets no
    // response and the association stays as it was.
    EXPECT_TRUE(f.responses().empty());
    EXPECT_EQ(f.channel(0).get_association(), lum::dnp3::association(id_a, master_3));
}

TEST(Dnp3Channels, TimeStampsTakeTheOffsetOffTheWallClock) {
    master_fixture f;
    f.wall_ms = 1700000000250;
    EXPECT_EQ(f.os.get_time_stamp(), 1700000000250u);
    f.os.set_timezone_offset(60);
    // The offset is in minutes: 60 takes off 60 * 60000 = 3600000 ms, and -300 adds 18000000 ms.
    EXPECT_EQ(f.os.get_time_stamp(), 1700000000250u - 3600000u);
    f.os.set_timezone_offset(-300);
    EXPECT_EQ(f.os.get_time_stamp(), 1700000000250u + 18000000u);
}
