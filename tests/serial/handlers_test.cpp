// The handler bases before a stub has installed their connections, and
// the message record.
#include <gtest/gtest.h>

#include "serial_fixture.h"

namespace {

using namespace serialtest;
using lum::serial::filter_handler;
using lum::serial::network_handler;

// Does nothing and answers no to loopback, connect, listen and accept, so whatever the test sees
// from its outgoing calls comes from the network_handler base.
class bare_network_handler : public network_handler {
public:
    void update() override {}
    void finalise() override {}
    void start() override {}
    void stop() override {}
    bool get_use_loopback() override { return false; }
    void net_data_in(handle&, lum::tcpip::address*) override {}
    void serial_data_in(handle&) override {}
    int status_message_in(message&) override { return 1; }
    bool connect(lum::serial::controller&, lum::tcpip::address&, lum::tcpip::address&,
                 unsigned long&) override {
        return false;
    }
    bool listen(lum::serial::controller&, lum::tcpip::address&) override { return false; }
    bool accept(lum::tcpip::address const&) override { return false; }
};

// Each handler is used straight after construction, with set_connections never called. One buffer
// goes through all six data calls in turn; its fill of 3 at the end shows that none of them
// released or emptied it.
TEST(HandlerBases, WithoutConnections) {
    lum::buffers::pool pool("handlers", test_buckets);
    recording_handler serial;
    recording_filter filter;
    bare_network_handler network;
    handle h(pool);
    h.copy("abc", 3);

    // data calls do nothing: the buffer stays with the caller
    serial.serial_data_out(h);
    serial.net_data_out(h);
    filter.net_data_out(h);
    filter.serial_data_out(h);
    network.net_data_out(h, nullptr);
    network.serial_data_out(h);
    EXPECT_EQ(h.get_data_fill(), 3);
    EXPECT_TRUE(serial.serial_in.empty() && filter.net_in.empty());

    message m(lum::serial::msg_hang_up);
    // With no status connection the result depends on the base: 0 from the serial handler, 1 from
    // the filter and network handlers.
    EXPECT_EQ(serial.status_message_out(m), 0);
    EXPECT_EQ(filter.status_message_out(m), 1);
    EXPECT_EQ(network.status_message_out(m), 1);
}

TEST(HandlerBases, ConnectionsReachTheirTargets) {
    lum::buffers::pool pool("handlers", test_buckets);
    struct target {
        std::vector<std::string> got;
        int code = 0;
        // Copies the bytes and leaves the handle filled, so the same buffer can be sent a second
        // time below.
        void data(handle& h) { got.emplace_back(reinterpret_cast<char*>(h[0]), h.get_data_fill()); }
        int status(message& m) {
            code = m.code;
            m.arg1 = 42;   // the answer lands in the sender's record
            return 3;
        }
    } t;
    // The null pointer carries only a type, which names the connection interface to build around
    // the target's method.
    auto data = lum::callbacks::make((lum::serial::data_connection*)nullptr, t, &target::data);
    auto status = lum::callbacks::make((lum::serial::status_connection*)nullptr, t, &target::status);
    recording_handler serial;
    // The middle connection, the one net_data_out uses, stays null while its neighbours are set.
    // Had that call reached the data target, got would hold "xy" twice.
    serial.set_connections(&data, nullptr, &status);
    handle h(pool);
    h.copy("xy", 2);
    serial.serial_data_out(h);
    serial.net_data_out(h);   // not connected
    EXPECT_EQ(t.got, std::vector<std::string>{"xy"});
    message m(lum::serial::msg_dial);
    EXPECT_EQ(serial.status_message_out(m), 3);
    EXPECT_EQ(t.code, lum::serial::msg_dial);
    EXPECT_EQ(m.arg1, 42);
}

TEST(Message, ConstructedEmpty) {
    message m(lum::serial::msg_port_open);
    // The literal 500 pins the code's number, so renumbering the constant fails here.
    EXPECT_EQ(m.code, 500);
    EXPECT_EQ(m.arg1, 0);
    EXPECT_EQ(m.arg2, 0);
    EXPECT_EQ(m.text, nullptr);
    EXPECT_FALSE(m.address.is_valid_and_nonzero());
    // A default-constructed message is checked for arg1 and text only, not for its code.
    message unset;
    EXPECT_EQ(unset.arg1, 0);
    EXPECT_EQ(unset.text, nullptr);
}

}  // namespace
