// The serial controller as the serial service drives it: ports S0, S1, S2
// on /dev/ttyAM0, /dev/ttyS1 and /dev/ttyS0, functions applied from the
// port records, recording handlers that count their starts and stops,
// the loop's clock moved by the test.  Which stubs a save stops and
// starts, what an unknown function leaves behind, the routing (one
// destination, fan-out, before start), the pool, the queries, and the
// clients other subsystems put into the loop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <regex>
#include <thread>

#include "controller_fixture.h"
#include "lum/serial/controller.h"
#include "lum/serial/raw/net_pipe.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

// The position in this array is the port index: the rig adds the ports in this order, so "S1"
// becomes index 1 and its function is read from the record "ss-port-config-S1". Keep port_devices
// in the same order and of the same length.
constexpr char const* port_names[] = {"S0", "S1", "S2"};
constexpr char const* port_devices[] = {"/dev/ttyAM0", "/dev/ttyS1", "/dev/ttyS0"};

// Functions 1 and 4 carried out by recording handlers (ids 11/12 and
// 21/22), so that every start and stop of a stub is seen.
constexpr int raw_serial = 11, raw_network = 12, telnet_serial = 21, telnet_network = 22;

// One of these per port. The raw pair serves function 1 and the telnet pair function 4, so a
// change from 1 to 4 shows as a stop in the raw pair and a start in the telnet pair, with no
// handler counted for both functions.
struct port_handlers {
    recording_handler raw_side, telnet_side;
    recording_network_handler raw_net, telnet_net;
};

// A controller with up to three ports, built but not started. Tests insert their functions and
// handlers and set the port records first and call start() afterwards, because the records decide
// which handlers are selected and started.
class rig : public controller_rig {
public:
    explicit rig(int ports = 3) {
        c = std::make_unique<controller>(store.agent(), clock);
        // `ports` must not exceed 3, the length of the name and device arrays.
        for (int i = 0; i < ports; ++i)
            c->add_port(port_names[i], port_devices[i]);
    }
    // The handlers are members of this class while the controller belongs to the base, so they are
    // destroyed before it. The tear-down has to happen here, while the handlers still exist for
    // the controller to stop.
    ~rig() { tear_down(); }

    // Functions 1 and 4 by the recording handlers, on every port.
    void recording_functions() {
        // The last two arguments are port masks. With both at 0 the function stays on the port
        // that selects it: "f=1" on S0 starts the raw handlers of S0 and leaves the other ports
        // alone. FanOutTest below uses masks that are not 0.
        c->insert_custom_function(function_raw, raw_serial, 0, raw_network, 0, 0);
        c->insert_custom_function(function_telnet, telnet_serial, 0, telnet_network, 0, 0);
        for (int i = 0; i < c->port_count(); ++i) {
            port_handlers& h = handlers[i];
            // A handler is registered per port under the id that the function table uses. The id
            // has to match the one given to insert_custom_function, or selecting the function
            // finds no handler on the port.
            c->insert_custom_serial_handler(i, raw_serial, h.raw_side);
            c->insert_custom_serial_handler(i, telnet_serial, h.telnet_side);
            c->insert_custom_network_handler(i, raw_network, h.raw_net);
            c->insert_custom_network_handler(i, telnet_network, h.telnet_net);
        }
    }
    void set(std::string const& key, std::string const& value) { store.set(key, value); }
    void start() { start_controller(); }
    // (starts, stops) of a handler, read on the loop.
    template <typename H>
    std::pair<int, int> counts(H& h) {
        return on_loop([&] { return std::make_pair(h.starts, h.stops); });
    }

    // Sized for the largest rig; the loop above fills in just as many as the controller has ports.
    port_handlers handlers[3];
};

using counts = std::pair<int, int>;

// A record that names a function the port cannot run is reduced to function 0, both in force and
// as the setting. S1 gets a good record, to show that one port's failure does not hold up another.
TEST(ControllerTest, AFunctionThatCannotRunLeavesThePortIdleAndSaysSo) {
    struct row {
        char const* record;
        bool initialise_modbus;
    } const rows[] = {
        {"f=7", false},   // not in the table
        {"f=5", false},   // in the table, never initialised on the port
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.record);
        shared_output out;
        rig t;
        t.recording_functions();
        t.set("ss-port-config-S0", r.record);
        t.set("ss-port-config-S1", "f=1");
        t.start();
        port_config& s0 = *t.c->get_port_config(0);
        EXPECT_EQ(s0.applied_function, 0);
        EXPECT_EQ(s0.configured_function, 0);
        // Drops the leading "f=", so "f=7" gives "7", the number the message is expected to name.
        std::string const f = std::string(r.record).substr(2);
        EXPECT_TRUE(out.has("serserver S0: function " + f + " not available, port idle\n"))
            << out.text();
        EXPECT_EQ(t.c->get_serial_stub(0)->selected_handler_id(), 0);
        EXPECT_EQ(t.c->get_network_stub(0)->selected_handler_id(), 0);
        // the other port runs
        EXPECT_EQ(t.c->get_port_config(1)->applied_function, 1);
        EXPECT_EQ(t.counts(t.handlers[1].raw_net), counts(1, 0));
        // The save writes the reduced setting back, so S0's record changes from "f=7" or "f=5" to
        // "f=0". S1's record keeps its value.
        t.c->finalise();
        EXPECT_EQ(t.store.get("ss-port-config-S0"), "f=0");
        EXPECT_EQ(t.store.get("ss-port-config-S1"), "f=1");
        // said once: the setting is 0 now
        std::string const text = out.text();
        // Equal first and last positions mean a single occurrence. Two missing results would
        // compare equal too, but the message was already found above.
        EXPECT_EQ(text.find("not available"), text.rfind("not available"));
    }
}

// Follows a function change from the setting to the running handlers. Writing configured_function
// alone does nothing yet; finalise() compares it with what is in force, swaps the handlers of the
// changed port and stores the record.
TEST(ControllerTest, ASavedChangeRestartsOnlyThatPort) {
    rig t;
    t.recording_functions();
    t.set("ss-port-config-S0", "f=1");
    t.set("ss-port-config-S1", "f=1");
    t.start();
    port_handlers& p0 = t.handlers[0];
    port_handlers& p1 = t.handlers[1];
    EXPECT_EQ(t.counts(p0.raw_side), counts(1, 0));
    EXPECT_EQ(t.counts(p0.raw_net), counts(1, 0));

    // the page sets the function, the save puts it into force
    t.c->get_port_config(0)->configured_function = function_telnet;
    t.c->finalise();
    t.first_events();
    // Pairs are (starts, stops). The raw handlers started with the controller and were stopped by
    // the save, which gives (1, 1); the telnet handlers started once and still run, which gives
    // (1, 0).
    EXPECT_EQ(t.counts(p0.raw_side), counts(1, 1));
    EXPECT_EQ(t.counts(p0.raw_net), counts(1, 1));
    EXPECT_EQ(t.counts(p0.telnet_side), counts(1, 0));
    EXPECT_EQ(t.counts(p0.telnet_net), counts(1, 0));
    EXPECT_EQ(t.c->get_serial_stub(0)->selected_handler_id(), telnet_serial);
    EXPECT_EQ(t.c->get_network_stub(0)->selected_handler_id(), telnet_network);
    EXPECT_EQ(t.c->get_port_config(0)->applied_function, function_telnet);
    // S1 also runs function 1, so a save that restarted every port would show here as (2, 1).
    EXPECT_EQ(t.counts(p1.raw_side), counts(1, 0));
    EXPECT_EQ(t.counts(p1.raw_net), counts(1, 0));
    EXPECT_EQ(t.store.get("ss-port-config-S0"), "f=4");

    // a save without a change stops nothing
    t.c->finalise();
    // After the first save the setting and the function in force are both 4, so the second save
    // finds no difference and the counts stay as they were.
    t.first_events();
    EXPECT_EQ(t.counts(p0.telnet_side), counts(1, 0));
    EXPECT_EQ(t.counts(p0.telnet_net), counts(1, 0));
    EXPECT_EQ(t.counts(p1.raw_net), counts(1, 0));
}

// A restart takes the serial and the network side together. Only S0 has a record here, so S1 and
// S2 are idle and a restart of S2 must not bring a handler to life.
TEST(ControllerTest, RestartStopsAndStartsTheGroupUnlessThePortIsIdle) {
    rig t;
    t.recording_functions();
    t.set("ss-port-config-S0", "f=1");
    t.start();
    t.c->restart(2);   // idle: nothing of it starts
    t.first_events();
    // The loop covers S0 as well: restarting port 2 must not stop the raw handler that runs on
    // port 0.
    for (port_handlers& h : t.handlers) {
        EXPECT_EQ(t.counts(h.raw_net).second, 0);
        EXPECT_EQ(t.counts(h.telnet_net).first, 0);
    }
    EXPECT_EQ(t.counts(t.handlers[2].raw_net), counts(0, 0));
    t.c->restart(0);
    t.first_events();
    // Two starts and one stop: the start with the controller, then the stop and second start of
    // the restart.
    EXPECT_EQ(t.counts(t.handlers[0].raw_side), counts(2, 1));
    EXPECT_EQ(t.counts(t.handlers[0].raw_net), counts(2, 1));
    // Both calls lie outside 0 to 2 and have to return quietly; the test passes if they do no
    // harm.
    t.c->restart(7);   // no such port
    t.c->restart(-1);
}

// A change of the loopback address reaches the network handlers that declare they use it. All
// three ports run function 1, but just S1's handler sets use_loopback, so the other two serve as
// the comparison.
TEST(ControllerTest, ANewLoopbackAddressRestartsOnlyTheHandlersThatUseIt) {
    shared_output out;
    rig t;
    t.recording_functions();
    t.handlers[1].raw_net.use_loopback = true;
    for (char const* p : port_names)
        t.set(std::string("ss-port-config-") + p, "f=1");
    t.start();
    t.c->set_loopback_ip(lum::tcpip::address("127.0.0.1"));
    t.first_events();
    EXPECT_FALSE(out.has("restarting"));
    for (port_handlers& h : t.handlers)
        EXPECT_EQ(t.counts(h.raw_net), counts(1, 0));

    // This address differs from the one in force, so S1's network handler is stopped and started
    // again, going from (1, 0) to (2, 1).
    t.c->set_loopback_ip(lum::tcpip::address("127.0.0.2"));
    t.first_events();
    std::string const said = out.text();
    EXPECT_NE(said.find("serserver S1: restarting due to loopback configuation change\n"),
              std::string::npos)
        << said;
    // One line of output for one restarted port: the first and last match are the same.
    EXPECT_EQ(said.find("restarting"), said.rfind("restarting"));
    EXPECT_EQ(t.counts(t.handlers[0].raw_net), counts(1, 0));
    EXPECT_EQ(t.counts(t.handlers[1].raw_net), counts(2, 1));
    EXPECT_EQ(t.counts(t.handlers[1].raw_side), counts(1, 0));   // its serial side stays
    EXPECT_EQ(t.counts(t.handlers[2].raw_net), counts(1, 0));
    EXPECT_EQ(t.c->get_loopback_ip().get_address_str(), "127.0.0.2");
}

// Lookups by index tolerate values outside the range. A caller can therefore pass on the -1 that
// get_serial_index() returns for an unknown name and get a null pointer or false back.
TEST(ControllerTest, PortsAreFoundByIndexAndName) {
    rig t;
    EXPECT_EQ(t.c->port_count(), 3);
    EXPECT_EQ(t.c->get_serial_index("S1"), 1);
    EXPECT_EQ(t.c->get_serial_index("S9"), -1);
    EXPECT_EQ(t.c->get_serial_index(""), -1);
    // The two values just outside the valid range of 0 to 2.
    for (int bad : {-1, 3}) {
        EXPECT_EQ(t.c->get_port_config(bad), nullptr);
        EXPECT_EQ(t.c->get_serial_stub(bad), nullptr);
        EXPECT_EQ(t.c->get_network_stub(bad), nullptr);
        EXPECT_EQ(t.c->get_serial_handler(bad, 1), nullptr);
        EXPECT_EQ(t.c->get_network_handler(bad, 1), nullptr);
        EXPECT_FALSE(t.c->query_function(bad, 0));
        int protocol = 0, port = 0;
        EXPECT_FALSE(t.c->needs_external_access(bad, protocol, port));
    }
    EXPECT_EQ(t.c->get_port_config(2)->name, "S2");
    EXPECT_EQ(t.c->get_serial_stub(1)->settings().device, "/dev/ttyS1");
    EXPECT_EQ(t.c->get_network_stub(2)->get_name(), "S2");
    EXPECT_EQ(t.c->get_network_stub(2)->get_index(), 2);
}

// Handing data to the controller gives it up, even when no handler is there to receive it. The
// handle comes back empty, so the buffer returns to its pool and the caller can fill the same
// handle again.
TEST(ControllerTest, RoutingBeforeStartDeliversNothingAndReleasesTheData) {
    rig t;
    t.recording_functions();
    // A pool of the test's own, declared before the handle so that it outlives the buffer the
    // handle holds.
    lum::buffers::pool mine("mine", test_buckets);
    handle h(mine);
    h.copy("abc", 3);
    t.c->serial_data_to_net(0, h);
    EXPECT_TRUE(h.empty());
    h.copy("abc", 3);
    t.c->network_data_to_serial(0, h);
    EXPECT_TRUE(h.empty());
    // With no handler running nobody receives the message, and both directions answer 0.
    message m(msg_net_up);
    EXPECT_EQ(t.c->serial_status_message(0, m), 0);
    EXPECT_EQ(t.c->network_status_message(0, m), 0);
    for (port_handlers& p : t.handlers) {
        EXPECT_TRUE(p.raw_net.serial_in.empty());
        EXPECT_TRUE(p.raw_net.messages.empty());
    }
}

// Uses the built-in handlers, which initialise_function() creates per port. The first part asks
// which functions, handlers and filters exist after it; the second asks which ports need an
// opening in the firewall, which depends on the record of the selected network handler.
TEST(ControllerTest, FunctionsAnswerForWhatIsInitialisedAndForTheFirewall) {
    rig t;
    for (char const* p : port_names)
        t.c->initialise_function(p, function_raw);
    t.c->initialise_function("S0", function_telnet);
    t.c->initialise_function("S7", function_raw);      // no such port
    t.c->initialise_function("S1", 42);                // no such function
    EXPECT_TRUE(t.c->query_function(0, function_raw));
    // Function 0, the idle port, is available without having been initialised.
    EXPECT_TRUE(t.c->query_function(0, function_none));
    EXPECT_TRUE(t.c->query_function(0, function_telnet));
    for (int f : {int{function_modem}, int{function_dnp3}, int{function_modbus}, 42})
        EXPECT_FALSE(t.c->query_function(0, f)) << f;   // not initialised there
    EXPECT_NE(t.c->get_serial_handler(0, 1), nullptr);
    EXPECT_NE(t.c->get_network_handler(0, 1), nullptr);
    // Network handler 5 came with the telnet function, which was initialised on S0 alone. The same
    // id on S1 therefore gives a null pointer.
    EXPECT_NE(t.c->get_network_handler(0, 5), nullptr);
    EXPECT_EQ(t.c->get_network_handler(1, 5), nullptr);
    EXPECT_NE(t.c->get_serial_stub(0)->get_filter(1), nullptr);

    // This handler would answer with TCP port 9999 if it were asked. The expected result for S3
    // below, false with both numbers at 0, shows that a custom handler is passed over.
    recording_network_handler custom;
    custom.listen_protocol = 6;
    custom.listen_port_number = 9999;
    // Function 100 pairs the built-in serial handler 1 with the custom network handler 100. That
    // is why S3 also has raw initialised below: it supplies the serial side.
    t.c->insert_custom_function(100, 1, 1, 100, 0, 0);
    t.c->add_port("S3", "/dev/null");
    t.c->initialise_function("S3", function_raw);
    t.c->insert_custom_network_handler(3, 100, custom);

    t.set("ss-port-config-S0", "f=1");
    t.set("serser-raw-net-S0", "s=1;d=1");
    t.set("ss-port-config-S1", "f=1");
    t.set("serser-raw-net-S1", "s=2;d=0");
    t.set("ss-port-config-S2", "f=1");
    t.set("serser-raw-net-S2", "s=1;d=0;c=127.0.0.1;f=9");
    t.set("ss-port-config-S3", "f=100");
    t.start();
    struct row {
        int port;
        bool needs;
        int protocol;
        int local_port;
    } const rows[] = {
        {0, true, 6, 5001},     // TCP listen, the default port 5001 + 0
        {1, false, 0, 0},       // UDP connecting out answers no listener
        {2, false, 0, 0},       // TCP connect out
        {3, false, 0, 0},       // not a built-in handler: never asked
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.port);
        int protocol = 0, port = 0;
        // When the answer is false the two output arguments keep the 0 they were given; when it is
        // true they hold the IP protocol number, 6 for TCP or 17 for UDP, and the local port.
        EXPECT_EQ(t.c->needs_external_access(r.port, protocol, port), r.needs);
        EXPECT_EQ(protocol, r.protocol);
        EXPECT_EQ(port, r.local_port);
    }
    // UDP listening: its datagrams come in on 5002
    auto* udp = static_cast<raw::net_pipe*>(t.c->get_network_handler(1, 1));
    // Changed on the loop's thread, since the running handler uses its settings there. The default
    // port is 5001 plus the index, so S1 gives 5002.
    t.on_loop([&] { udp->settings().net_direction = raw::direction_both; });
    int protocol = 0, port = 0;
    EXPECT_TRUE(t.c->needs_external_access(1, protocol, port));
    EXPECT_EQ(protocol, 17);
    EXPECT_EQ(port, 5002);
}

// "buffers pool: ss: pool N: size S: free / count ..." -> (S, count)
std::vector<std::pair<int, int>> pool_buckets(lum::buffers::pool& p) {
    std::ostringstream text;
    p.print_stats(text);
    std::vector<std::pair<int, int>> found;
    // Captures the bucket size and the total and skips the free count, which varies with the
    // buffers in use at the moment.
    std::regex const line(R"(buffers pool: ss: pool \d+: size (\d+): \d+ / (\d+))");
    std::string const all = text.str();
    // The iterator refers into the string it searches, so the text is kept in a named variable; a
    // temporary would be gone after the loop's first statement.
    for (std::sregex_iterator i(all.begin(), all.end(), line), end; i != end; ++i)
        found.push_back({std::stoi((*i)[1]), std::stoi((*i)[2])});
    return found;
}

// Each bucket grows in proportion to the number of ports. With three ports the expected totals are
// 75 buffers of 64 bytes, 240 of 512 and 45 of 2048, while the largest size stays 2048.
TEST(ControllerTest, ThePoolIsSizedByThePortCount) {
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        rig t(n);
        t.start();
        lum::buffers::pool& pool = t.c->get_port_config(0)->pool;
        std::vector<std::pair<int, int>> const expected = {{64, 25 * n}, {512, 80 * n}, {2048, 15 * n}};
        EXPECT_EQ(pool_buckets(pool), expected);
        EXPECT_EQ(pool.largest_buffer(), 2048);
    }
}

// Port 0's serial data goes to the network stubs of ports 1 and 2.
class FanOutTest : public testing::Test {
protected:
    static constexpr int serial_id = 31, network_id = 32;
    void SetUp() override {
        // In the masks bit i stands for port i: 0b110 sends the serial data to the network stubs
        // of ports 1 and 2, and 0b001 names port 0 for the other direction.
        t.c->insert_custom_function(20, serial_id, 0, network_id, 0b110, 0b001);
        t.c->insert_custom_serial_handler(0, serial_id, source);
        // sinks[0] is left out on purpose of the loop, so that its empty record can show that port
        // 0's network side receives nothing.
        for (int i = 1; i <= 2; ++i)
            t.c->insert_custom_network_handler(i, network_id, sinks[i]);
        // Only S0 has a record. Ports 1 and 2 have their network handlers selected through the
        // function's mask, not through a function of their own.
        t.set("ss-port-config-S0", "f=20");
        t.start();
    }
    // The serial handler of port 0 sends `bytes` towards the network.
    void send(std::string const& bytes) {
        // Sent from the loop's thread, where a handler's own callbacks run, so the routing is
        // entered the way a real serial handler enters it.
        t.on_loop([&] {
            handle h(pool());
            h.copy(bytes.data(), static_cast<int>(bytes.size()));
            source.net_data_out(h);
            EXPECT_TRUE(h.empty());
        });
    }
    lum::buffers::pool& pool() { return t.c->get_port_config(0)->pool; }
    // Adds up the free buffers of all buckets. The tests compare two results, so call it on the
    // loop, where no handler can take or return a buffer halfway through.
    int free_buffers() {
        std::ostringstream text;
        pool().print_stats(text);
        int total = 0;
        std::regex const line(R"(size \d+: (\d+) /)");
        std::string const all = text.str();
        for (std::sregex_iterator i(all.begin(), all.end(), line), end; i != end; ++i)
            total += std::stoi((*i)[1]);
        return total;
    }

    rig t;
    recording_handler source;
    recording_network_handler sinks[3];
};

TEST_F(FanOutTest, EachNetworkStubGetsItsOwnCopy) {
    EXPECT_EQ(t.c->get_network_stub(0)->selected_handler_id(), 0);
    EXPECT_EQ(t.c->get_network_stub(1)->selected_handler_id(), network_id);
    EXPECT_EQ(t.c->get_network_stub(2)->selected_handler_id(), network_id);
    int const free_before = t.on_loop([&] { return free_buffers(); });
    send("abc");
    t.on_loop([&] {
        EXPECT_EQ(sinks[1].serial_in, std::vector<std::string>{"abc"});
        EXPECT_EQ(sinks[2].serial_in, std::vector<std::string>{"abc"});
        EXPECT_TRUE(sinks[0].serial_in.empty());
        // the sinks released their copies, the controller the original
        EXPECT_EQ(free_buffers(), free_before);
    });
    // The counter rises for a copy that could not be made; here both were.
    EXPECT_EQ(t.c->skipped_copies(), 0u);
}

// Drains the pool until one buffer is left, then sends to two ports. The first copy takes that
// buffer and the second finds none: port 1 gets the data, port 2 goes without, and the sender's
// handle is released all the same.
TEST_F(FanOutTest, ACopyThePoolCannotGiveIsSkipped) {
    t.on_loop([&] {
        handle original(pool());
        original.copy("xyz", 3);
        // everything else taken but one buffer
        std::vector<std::unique_ptr<handle>> taken;
        // Asks for one byte at a time until a handle stays empty. Each success is kept in `taken`,
        // since a handle that went out of scope would give its buffer back and the loop would not
        // end.
        for (;;) {
            auto h = std::make_unique<handle>(pool());
            h->request(1, true);
            if (h->empty())
                break;
            taken.push_back(std::move(h));
        }
        // Returns exactly one buffer, enough for one copy out of two.
        taken.pop_back();
        sinks[1].keeps_serial = true;   // the first copy stays taken
        source.net_data_out(original);   // no exception leaves here
        EXPECT_TRUE(original.empty());
        EXPECT_EQ(sinks[1].serial_in, std::vector<std::string>{"xyz"});
        EXPECT_TRUE(sinks[2].serial_in.empty());
    });
    EXPECT_EQ(t.c->skipped_copies(), 1u);
    // and with the buffers back it fans out again
    t.on_loop([&] {
        sinks[1].keeps_serial = false;
        // Releases the copy that port 1 kept. The drained buffers went back when `taken` left its
        // scope at the end of the first block.
        sinks[1].kept.clear();
    });
    send("again");
    // "again" is the sole entry: the skipped "xyz" is not delivered later.
    t.on_loop([&] { EXPECT_EQ(sinks[2].serial_in, std::vector<std::string>{"again"}); });
}

// Another subsystem's client, inserted from its own thread while the loop
// runs: served on the loop's thread, never inside a handler's callback.
class foreign_client : public lum::async::client {
public:
    foreign_client(pthread_t loop_thread, std::vector<recording_network_handler*> watched)
        : loop_thread_(loop_thread), watched_(std::move(watched)) {
        // Non-blocking, so that the read loop in readable() ends when the pipe is empty instead of
        // holding up the whole event loop.
        if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~foreign_client() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    void poke() {
        char const one = 1;
        (void)!::write(pipe_[1], &one, 1);
    }
    // Written on the loop's thread and read by the test's thread while both run, hence atomic.
    std::atomic<int> pokes_read{0};
    std::atomic<int> wrong{0};   // off the loop thread, or inside a handler

    bool get_event_set(int& fd, int& events) override {
        check();
        fd = pipe_[0];
        events = read_event;
        return true;
    }
    void timeout() override { check(); }
    bool readable() override {
        check();
        // Pokes made while the loop was busy arrive together in one read.
        char drain[16];
        ssize_t n;
        // Counts bytes rather than calls: three pokes that arrive together add 3, so the total
        // matches the pokes however they are grouped.
        while ((n = ::read(pipe_[0], drain, sizeof drain)) > 0)
            pokes_read += static_cast<int>(n);
        return true;
    }
    bool writable() override { return true; }
    bool errored() override { return true; }

private:
    // Compares the calling thread with the loop's and looks whether a watched handler is in the
    // middle of a callback. Either finding raises `wrong`, which the test expects to stay at 0.
    void check() {
        bool inside = false;
        for (auto* h : watched_)
            inside = inside || h->in_callback;
        if (!pthread_equal(pthread_self(), loop_thread_) || inside)
            ++wrong;
    }
    pthread_t loop_thread_;
    std::vector<recording_network_handler*> watched_;
    int pipe_[2];
};

// Mixes pokes from the test's thread with ticks of three handlers, so that the loop has both kinds
// of work to serve and a nested or misplaced call would be noticed.
TEST(ControllerTest, ForeignClientsRunOnTheLoopOneCallAtATime) {
    rig t;
    t.recording_functions();
    for (auto& h : t.handlers) {
        h.raw_net.transport = 2;   // UDP: a socket at once, and ticks
        h.raw_net.tick_period_us = 10000;
    }
    for (char const* p : port_names)
        t.set(std::string("ss-port-config-") + p, "f=1");
    t.start();
    pthread_t const loop_thread = t.on_loop([] { return pthread_self(); });
    foreign_client other(loop_thread, {&t.handlers[0].raw_net, &t.handlers[1].raw_net, &t.handlers[2].raw_net});
    // The insertion comes from a third thread, neither the test's nor the loop's. The join makes
    // sure it is done before the first poke.
    std::thread inserting([&] { t.c->insert_async_client(other); });
    inserting.join();
    constexpr int pokes = 50;
    for (int i = 0; i < pokes; ++i) {
        other.poke();
        // Fifty steps of 5 ms make 250 ms, or 25 tick periods of 10 ms.
        t.clock.advance(5);   // ticks of the three handlers meanwhile
        t.hand.settle(1);
    }
    EXPECT_TRUE(lum::test::eventually([&] { return other.pokes_read >= pokes; }));
    EXPECT_EQ(other.wrong, 0);
    // Without ticks the handlers would hardly have been in a callback, and the zero above would
    // prove little.
    EXPECT_GT(t.on_loop([&] { return t.handlers[0].raw_net.ticks; }), 0);
    // the controller's loop goes before the client
    t.c.reset();
}

// The handler asks for its own restart from within its tick. The request has to be accepted and
// carried out after the callback has returned, because the loop cannot wait for itself to stop the
// handler it is running.
TEST(ControllerTest, ARestartRequestFromInsideTheLoopDoesNotDeadlock) {
    rig t;
    t.recording_functions();
    recording_network_handler& h = t.handlers[0].raw_net;
    h.transport = 2;
    h.tick_period_us = 10000;
    bool asked = false;
    h.on_net = [&](handle& b, lum::tcpip::address* from) {
        // An empty buffer without a sender address is a tick. `asked` limits the request to the
        // first one; otherwise the ticks after the restart would ask again and the counts would go
        // past (2, 1).
        if (b.get_data_fill() == 0 && !from && !asked) {
            asked = true;
            EXPECT_EQ(h.send(msg_restart_request), 1);
        }
    };
    t.set("ss-port-config-S0", "f=1");
    t.start();
    t.clock.advance(10);   // the first tick asks for the restart
    t.hand.settle();
    t.first_events();
    EXPECT_EQ(t.counts(h), counts(2, 1));
    EXPECT_TRUE(t.on_loop([&] { return asked; }));
}

}  // namespace
