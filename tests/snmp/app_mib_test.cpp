// The application MIB on the agent thread, over doubles of the serial
// ports and the DSL manager and a real digital I/O service on the
// simulated driver, checked with Debian's snmpwalk, snmpget, snmpset and
// snmptrapd.  One agent per program: it starts with the first test that
// needs it, and every test restores what it changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/platform/gpio_model.h"
#include "lum/platform/hardware_sim.h"
#include "lum/snmp/config.h"
#include "lum/snmp/mib/trap.h"
#include "qv/zel/SNMP.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/rate_limit.h"
#include "qv/zel/snmp/oid_builder.h"
#include "qv/zel/snmp/service.h"
#include "qv/zel/snmp/traps.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

namespace peers = lum::test::snmp;
namespace driver = lum::platform::gpio_model;
namespace board = lum::platform::hardware::sim;
using lum::test::eventually;
using qv::zel::snmp::dsl_connection_status;
using qv::zel::snmp::serial_port_status;

// The agent's registration and the expected texts share this prefix. The leading dot matches the
// numeric form snmpwalk prints with -On, so answers compare as plain text.
constexpr char const* base = ".1.3.6.1.4.1.53864.1.5";
constexpr char const* agent_stderr = "/tmp/app-mib-agent.stderr";

// Port 1 never connected; port 2 connected for 7 s, with byte counts past
// what a 32-bit INTEGER holds.
class ports_double : public qv::zel::snmp::serial_ports {
public:
    unsigned count() override { return 2; }
    // Ports count from 0 here and table rows from 1, so port 1 fills row 2. The reset leaves port
    // 0 at its defaults, and a number past the last port returns false.
    bool status(unsigned port, serial_port_status& out) override {
        out = serial_port_status{};
        if (port == 1) {
            out.function = 3;
            out.state = 2;
            // The top byte is the first octet: 0x0a010203 is shown as 10.1.2.3.
            out.peer = 0x0a010203;
            out.connected_seconds = 7;
            // Only the low 32 bits reach the wire, so this reads as 5. The received count,
            // 2147483649, has the sign bit set and reads as -2147483647.
            out.sent = (1ull << 32) + 5;
            out.received = (1ull << 31) + 1;
            out.framing = 1;
            out.overrun = 2;
            out.parity = 3;
            out.breaks = 4;
        }
        return port < count();
    }
};

// Three connections: connected (5 s now, 10 s before), connecting (20 s
// before), down (with an address it must not show).
class dsl_double : public qv::zel::snmp::dsl_source {
public:
    bool line_up() override { return true; }
    std::string status() override { return "Showtime"; }
    int sync_down() override { return 8000; }
    int sync_up() override { return 1000; }
    bool connections_up() override { return false; }
    int count_connections() override { return 3; }
    bool connection(int n, dsl_connection_status& out) override {
        // The values are positional, so their order must follow the fields of
        // dsl_connection_status. The last three are current seconds, earlier seconds and address:
        // the first row's 5 and 10 give 500 ticks now and 1500 in total.
        dsl_connection_status const rows[] = {
            {8, 35, 1, 0, 2, 5, 10, 0x0a090901},
            {0, 100, 2, 1, 1, 0, 20, 0x0a090902},
            {1, 32, 3, 2, 0, 0, 0, 0x0a090903},
        };
        if (n < 0 || n >= 3)
            return false;
        out = rows[n];
        return true;
    }
};

// Only the trap hook has an outside effect: it sends a real notification that the trap receiver
// can count. The DNP3 and mail hooks do nothing, and can_event answers from this object's own
// limiter.
struct notifications : qv::zel::gpio::outlets {
    bool can_event() override { return limiter.can_event(); }
    void snmp_trap(qv::zel::gpio::point& p, int index) override {
        qv::zel::snmp::send_gpio_trap(p, index);
    }
    void dnp3_event(qv::zel::gpio::point&, int) override {}
    std::string host_name() override { return "unit"; }
    void email_header(std::string&) override {}
    void send_email(std::string&, std::string&) override {}
    qv::zel::rate_limit limiter;
};

struct unit {
    unit() {
        // Descriptor 2 is redirected before anything else runs, so whatever the agent prints while
        // starting lands in the file that ASSERT_AGENT shows on failure.
        int err = ::open(agent_stderr, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(err, 2);
        ::close(err);
        // The simulated board and driver are reset before io.init, so the service starts from a
        // known state. Immediate pacing and the empty wait function keep its passes from sleeping.
        board::reset();
        driver::reset();
        driver::set_pacing(driver::pacing::immediate);
        io.init(2, 2);
        io.update(false);
        io.update(true);
        io.set_wait([](unsigned long) {});

        // The receiver exists before the agent starts, so that it can catch notifications from the
        // beginning.
        traps = std::make_unique<peers::trap_receiver>();
        // The tests read with the first community and write with the second; the trap sink line
        // reuses the first for traps to the loopback address.
        table.set_default_communities("harbow", "mendolk");
        table.add("trap2sink 127.0.0.1 harbow");
        qv::zel::SNMP::setup_snmpd_paths();
        bool const built = table.build(false);
        // The handler below captures nothing and finds the unit through this pointer, so it must
        // be set before the agent can call the handler.
        me = this;
        set_init_local_vars_handler([] {
            qv::zel::snmp::sources s;
            s.base_oid = base;
            s.model_name = "Tavic DIO";
            s.serial_number = "TV-0042";
            s.post_result = [] { return 1; };
            // The agent thread calls this while the tests run on another thread, hence the atomic.
            s.temperature = [] { return me->temperature.load(); };
            // The service gets plain pointers to members, so the unit has to outlive it.
            s.serial = &me->ports;
            s.gpio = &me->io;
            s.dsl = &me->dsl;
            me->mib = std::make_unique<qv::zel::snmp::service>(std::move(s));
        });
        // The chain stops at the first failure: the agent is not launched without a ready receiver
        // and a built configuration. The result is stored rather than asserted, because a
        // constructor cannot end the calling test.
        started = traps->ready && built &&
                  qv::zel::SNMP::setup_qv_zel_snmpd(1, 100, "Tavic DIO (Release)", "Tavic DIO") ==
                      1 &&
                  eventually([] { return qv::zel::SNMP::agent_serving(); });
    }

    static unit* me;
    // Members are initialised in declaration order, and several take references to earlier ones:
    // out before sh, store before table, gpio_store and outlets before io. Reordering them would
    // hand out references to objects not yet constructed.
    std::ostringstream out;
    lum::command::shell sh{0, "/", out};
    lum::configs::agent store{"/tmp/app-mib/zel", 3, 5000, true, false, false};
    lum::snmp::config table{store, "/snmp/etc", base, false, 15, true};
    lum::configs::agent gpio_store{"/tmp/app-mib-gpio/zel", 3, 5000, true, false, true};
    notifications outlets;
    qv::zel::gpio::service io{gpio_store, outlets};
    ports_double ports;
    dsl_double dsl;
    std::atomic<int> temperature{45250};
    std::unique_ptr<peers::trap_receiver> traps;
    std::unique_ptr<qv::zel::snmp::service> mib;
    bool started = false;
};
unit* unit::me = nullptr;

unit& device() {
    // Built once, on first use, and never deleted, so the pointers held by the agent thread stay
    // valid until the process ends.
    static unit* u = new unit;
    return *u;
}

class stop_agent : public testing::Environment {
public:
    void TearDown() override {
        // Testing the pointer instead of calling device() means that a run filtered to tests
        // without the agent does not start one just to stop it.
        if (unit::me) {
            EXPECT_TRUE(qv::zel::SNMP::stop_snmpd(10000));
        }
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
testing::Environment* const stopper = testing::AddGlobalTestEnvironment(new stop_agent);

// A macro rather than a function, because a fatal assertion returns only from the function it
// stands in; here that has to be the test itself. Its first use also builds the unit and starts
// the agent.
#define ASSERT_AGENT() \
    ASSERT_TRUE(device().started) << lum::test::read_file(agent_stderr)

// TimeTicks as "Timeticks: <hundredths>".
std::string walk(std::string const& below) {
    // The empty -m loads no MIB files, so names and formats do not depend on what the machine has
    // installed. An empty argument walks the whole enterprise subtree.
    std::string const text = peers::tool("snmpwalk -v2c -On -m '' -t 1 -r 2 -c harbow 127.0.0.1 " +
                                         std::string(base) + below);
    // Drops the readable duration that follows the number: "Timeticks: (700) 0:00:07.00" becomes
    // "Timeticks: 700".
    return std::regex_replace(text, std::regex("Timeticks: \\(([0-9]+)\\) [^\n]*"),
                              "Timeticks: $1");
}

std::string row_lines(std::vector<std::string> const& rows) {
    std::string all;
    for (auto const& r : rows)
        all += std::string(base) + r + "\n";
    return all;
}

TEST(ApplicationMib, WalkOfTheEnterpriseSubtree) {
    ASSERT_AGENT();
    // The rows stand in the order a walk visits them: by column, then by row, with numbers
    // compared as numbers, so .4.1.1.10 follows .4.1.1.9 and .6.14 follows .6.4. The whole text is
    // compared, so an added, missing or moved object fails the test.
    std::string const expected = row_lines({
        ".1.1.0 = STRING: \"Tavic DIO\"",
        ".1.2.0 = STRING: \"TV-0042\"",
        ".1.3.0 = STRING: \"1.5.5.1\"",
        ".2.1.0 = INTEGER: 1",
        ".2.2.0 = INTEGER: 45250",
        // serialTable: a port that never connected shows 0, 0.0.0.0, 0
        ".4.1.1.2.1 = INTEGER: 0",
        ".4.1.1.2.2 = INTEGER: 3",
        ".4.1.1.3.1 = INTEGER: 0",
        ".4.1.1.3.2 = INTEGER: 2",
        ".4.1.1.4.1 = IpAddress: 0.0.0.0",
        ".4.1.1.4.2 = IpAddress: 10.1.2.3",
        ".4.1.1.5.1 = Timeticks: 0",
        ".4.1.1.5.2 = Timeticks: 700",
        ".4.1.1.6.1 = INTEGER: 0",
        ".4.1.1.6.2 = INTEGER: 5",
        ".4.1.1.7.1 = INTEGER: 0",
        ".4.1.1.7.2 = INTEGER: -2147483647",
        ".4.1.1.8.1 = INTEGER: 0",
        ".4.1.1.8.2 = INTEGER: 1",
        ".4.1.1.9.1 = INTEGER: 0",
        ".4.1.1.9.2 = INTEGER: 2",
        ".4.1.1.10.1 = INTEGER: 0",
        ".4.1.1.10.2 = INTEGER: 3",
        ".4.1.1.11.1 = INTEGER: 0",
        ".4.1.1.11.2 = INTEGER: 4",
        // gpioInpTable, gpioOutTable
        ".5.1.1.2.1 = STRING: \"Input-1\"",
        ".5.1.1.2.2 = STRING: \"Input-2\"",
        ".5.1.1.3.1 = INTEGER: 0",
        ".5.1.1.3.2 = INTEGER: 1",
        ".5.1.1.4.1 = Counter32: 0",
        ".5.1.1.4.2 = Counter32: 3",
        ".5.1.1.5.1 = Timeticks: 0",
        ".5.1.1.5.2 = Timeticks: 1230",
        ".5.2.1.2.1 = STRING: \"Output-1\"",
        ".5.2.1.2.2 = STRING: \"Output-2\"",
        ".5.2.1.3.1 = INTEGER: 0",
        ".5.2.1.3.2 = INTEGER: 0",
        ".5.2.1.4.1 = Counter32: 0",
        ".5.2.1.4.2 = Counter32: 0",
        ".5.2.1.5.1 = Timeticks: 0",
        ".5.2.1.5.2 = Timeticks: 0",
        // the DSL scalars and dslConnTable
        ".6.1.0 = INTEGER: 1",
        ".6.2.0 = STRING: \"Showtime\"",
        ".6.3.0 = INTEGER: 8000",
        ".6.4.0 = INTEGER: 1000",
        ".6.14.0 = INTEGER: 0",
        ".6.15.1.2.1 = INTEGER: 8",
        ".6.15.1.2.2 = INTEGER: 0",
        ".6.15.1.2.3 = INTEGER: 1",
        ".6.15.1.3.1 = INTEGER: 35",
        ".6.15.1.3.2 = INTEGER: 100",
        ".6.15.1.3.3 = INTEGER: 32",
        ".6.15.1.4.1 = INTEGER: 1",
        ".6.15.1.4.2 = INTEGER: 2",
        ".6.15.1.4.3 = INTEGER: 3",
        ".6.15.1.5.1 = INTEGER: 0",
        ".6.15.1.5.2 = INTEGER: 1",
        ".6.15.1.5.3 = INTEGER: 2",
        ".6.15.1.6.1 = INTEGER: 2",
        ".6.15.1.6.2 = INTEGER: 1",
        ".6.15.1.6.3 = INTEGER: 0",
        // a connection in state 1: no current time, only its stored total
        ".6.15.1.7.1 = Timeticks: 500",
        ".6.15.1.7.2 = Timeticks: 0",
        ".6.15.1.7.3 = Timeticks: 0",
        ".6.15.1.8.1 = Timeticks: 1500",
        ".6.15.1.8.2 = Timeticks: 2000",
        ".6.15.1.8.3 = Timeticks: 0",
        ".6.15.1.9.1 = IpAddress: 10.9.9.1",
        ".6.15.1.9.2 = IpAddress: 10.9.9.2",
        ".6.15.1.9.3 = IpAddress: 0.0.0.0",
    });
    auto& u = device();
    // input 2 closed, toggled three times, closed 123 tenths
    auto& in2 = *u.io.get_point(qv::zel::gpio::input, 1);
    // The fields are set directly, with no polling pass in this test, so the walk must show
    // exactly these values. 123 tenths of a second become 1230 hundredths.
    in2.state = true;
    in2.toggles = 3;
    in2.closed_time = 123;
    EXPECT_EQ(walk(""), expected);
    // The unit is shared by the tests, so the input goes back to its idle values.
    in2.state = false;
    in2.toggles = 0;
    in2.closed_time = 0;
}

TEST(ApplicationMib, WritingAnOutputDrivesItAndSendsItsTrap) {
    ASSERT_AGENT();
    auto& u = device();
    auto& out2 = *u.io.get_point(qv::zel::gpio::output, 1);
    // its SNMP trigger: on closing
    u.gpio_store.get("gpio-output-1")->set("l=Output-2;e=1;t=1");
    // The new setting is taken up and one pass is run before the traps are counted, so a trap
    // raised by this preparation is not mistaken for the awaited one.
    u.io.update(false);
    u.io.poll_once();
    int const before = u.traps->count(".1.3.6.1.4.1.53864.1.5.20.0.11");

    std::string const set = peers::set("mendolk", std::string(base) + ".5.2.1.3.2 i 1");
    EXPECT_NE(set.find(".5.2.1.3.2 = INTEGER: 1"), std::string::npos) << set;
    // The SET changes the state at once, while the driver is written only by the following
    // poll_once.
    EXPECT_TRUE(out2.state.load());
    // the GPIO pass drives it and raises the output's trigger
    u.io.poll_once();
    // Fatal, because back() on an empty list is undefined. Output index 1 is bit 1 of the mask,
    // hence the 2.
    ASSERT_FALSE(driver::output_writes().empty());
    EXPECT_EQ(driver::output_writes().back().mask & 2u, 2u);
    // Traps arrive asynchronously over UDP, so the test waits for one more than the earlier count
    // instead of reading the log straight away.
    ASSERT_TRUE(u.traps->wait_for(".1.3.6.1.4.1.53864.1.5.20.0.11", before + 1));
    std::string const t = u.traps->text();
    // Earlier traps may carry the same OID, so only the text from its last occurrence is examined.
    // It must name output 2, closed, with one toggle.
    std::string const last = t.substr(t.rfind(".1.3.6.1.4.1.53864.1.5.20.0.11"));
    EXPECT_NE(last.find(std::string(base) + ".5.2.1.1 = INTEGER: 2"), std::string::npos) << last;
    EXPECT_NE(last.find(std::string(base) + ".5.2.1.3 = INTEGER: 1"), std::string::npos) << last;
    EXPECT_NE(last.find(std::string(base) + ".5.2.1.4 = INTEGER: 1"), std::string::npos) << last;

    // back open, as found
    peers::set("mendolk", std::string(base) + ".5.2.1.3.2 i 0");
    // This pass carries the opening to the output while its trigger is still configured; the
    // setting is put back afterwards.
    u.io.poll_once();
    EXPECT_FALSE(out2.state.load());
    u.gpio_store.get("gpio-output-1")->set("l=Output-2;e=0;t=0");
    u.io.update(false);
    // The two changes have been counted, and the full walk expects zeros here, so the counters are
    // cleared by hand.
    out2.toggles = 0;
    out2.closed_time = 0;
}

TEST(ApplicationMib, OnlyAnOutputsStateIsWritable) {
    ASSERT_AGENT();
    struct row {
        char const* assignment;
    } const rows[] = {
        {".5.2.1.2.1 s x"},   // a label
        {".5.2.1.4.1 i 1"},   // toggles
        {".5.1.1.3.1 i 1"},   // an input's state
        {".5.1.1.2.1 s x"},
        {".1.1.0 s x"},
        {".2.2.0 i 1"},
    };
    // Each assignment goes out in its own request with the write community, so a refusal concerns
    // the object and not the access rights.
    for (auto const& r : rows) {
        std::string const answer = peers::set("mendolk", std::string(base) + r.assignment);
        EXPECT_NE(answer.find("notWritable"), std::string::npos) << r.assignment << ": " << answer;
    }
    // Besides the error answer, the refused write must have left the first input open.
    EXPECT_FALSE(device().io.get_point(qv::zel::gpio::input, 0)->state.load());
}

TEST(ApplicationMib, ALabelReplacedDuringWalksIsNeverTorn) {
    ASSERT_AGENT();
    auto& u = device();
    auto& in1 = *u.io.get_point(qv::zel::gpio::input, 0);
    // Two letters and two lengths make a mixture visible: a label cut short, overlong or blended
    // matches neither value once the surrounding quotes are part of the search.
    std::string const a(60, 'a'), b(120, 'b');
    std::atomic<bool> stop{false};
    // The thread uses in1, both strings and stop by reference, so it must be joined before this
    // scope ends. No fatal assertion may come in between, since destroying a joinable thread
    // terminates the program.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            u.io.set_label(in1, i % 2 ? a : b);
    });
    int torn = 0, seen = 0;
    for (int i = 0; i < 40; ++i) {
        std::string const v = peers::get("harbow", std::string(base) + ".5.1.1.2.1");
        bool const whole = v.find("\"" + a + "\"") != std::string::npos ||
                           v.find("\"" + b + "\"") != std::string::npos;
        if (whole)
            ++seen;
        else
            ++torn;
    }
    stop = true;
    // Joining comes before the label is restored; otherwise the writer could overwrite it again.
    writer.join();
    u.io.set_label(in1, "Input-1");
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(seen, 40);
}

TEST(ApplicationMib, TemperatureAndDslNotifications) {
    ASSERT_AGENT();
    auto& u = device();
    std::string const temp_trap = std::string(base) + ".20.0.2";
    std::string const dsl_trap = std::string(base) + ".20.0.3";
    // Counts are taken before sending, so the test does not depend on traps left by others.
    int const temps = u.traps->count(temp_trap);
    int const dsls = u.traps->count(dsl_trap);
    EXPECT_TRUE(qv::zel::snmp::send_temp_trap(71500));
    EXPECT_TRUE(qv::zel::snmp::send_dsl_trap(true, 8000, 1000, false));
    // These waits are fatal because rfind would return npos for a missing trap, and substr would
    // then throw.
    ASSERT_TRUE(u.traps->wait_for(temp_trap, temps + 1));
    ASSERT_TRUE(u.traps->wait_for(dsl_trap, dsls + 1));
    std::string const t = u.traps->text();
    std::string const temp = t.substr(t.rfind(temp_trap));
    // The whole line up to the newline is compared, so an extra or reordered variable fails as
    // well. The variables carry the object's OID without the .0 instance.
    EXPECT_EQ(temp.substr(0, temp.find('\n')),
              temp_trap + "\t" + base + ".2.2 = INTEGER: 71500");
    std::string const dsl = t.substr(t.rfind(dsl_trap));
    EXPECT_EQ(dsl.substr(0, dsl.find('\n')),
              dsl_trap + "\t" + base + ".6.1 = INTEGER: 1\t" + base + ".6.3 = INTEGER: 8000\t" +
                  base + ".6.4 = INTEGER: 1000\t" + base + ".6.14 = INTEGER: 0");
}

TEST(ApplicationMib, ExpertMibListsEveryRegisteredName) {
    ASSERT_AGENT();
    auto& u = device();
    // A separate stream and shell keep the listing apart from anything the unit's own shell has
    // printed.
    std::ostringstream out;
    lum::command::shell sh{0, "/", out};
    u.table.mib_vars(out, sh, 1, nullptr);
    auto const name = [](char const* n) {
        std::string s(n);
        // Right-aligns a name in 30 columns: "appVersion" has 10 letters and gets 20 spaces. A
        // name longer than 30 would wrap the unsigned subtraction and make the string constructor
        // throw.
        return std::string(30 - s.size(), ' ') + s;
    };
    // Two names to a line, sorted alphabetically within scalars and tables. A newly registered
    // object shifts the pairs after it, so the expected text has to be laid out again.
    EXPECT_EQ(out.str(), "Scalar:\n" + name("appVersion") + name("dslConnGlobalState") + "\n" +
                             name("dslShowtime") + name("dslStatus") + "\n" + name("dslSyncDown") +
                             name("dslSyncUp") + "\n" + name("modelName") + name("serialNum") +
                             "\n" + name("statusPOST") + name("statusTemp") + "\nTables:\n" +
                             name("dslConnTable") + name("gpioInpTable") + "\n" +
                             name("gpioOutTable") + name("serialTable") + "\n");
}

}  // namespace

namespace {

// The byte counters (INTEGER) and times (TimeTicks) wrap as the wire's
// 32-bit types do.
TEST(ApplicationMib, CountersAndTimesWrapAt32Bits) {
    // The same low 32 bits are read as signed for INTEGER and unsigned for TimeTicks: 0x80000000
    // is the minimum in one and 2147483648 in the other. Higher bits are dropped, so 0x1234567890
    // leaves 0x34567890. The minimum is written as a subtraction because 2147483648 does not fit
    // an int.
    struct row {
        unsigned long long value;
        std::int32_t integer;
        std::uint32_t ticks;
    } const rows[] = {
        {0, 0, 0},
        {0x7fffffffull, 2147483647, 0x7fffffffu},
        {0x80000000ull, -2147483647 - 1, 0x80000000u},
        {0xffffffffull, -1, 0xffffffffu},
        {0x100000000ull, 0, 0},
        {0x1234567890ull, 0x34567890, 0x34567890u},
    };
    for (auto const& r : rows) {
        // Plain function calls, so this test neither needs nor starts the agent.
        EXPECT_EQ(qv::zel::snmp::wrapped_integer(r.value), r.integer) << r.value;
        EXPECT_EQ(qv::zel::snmp::wrapped_ticks(r.value), r.ticks) << r.value;
    }
}

}  // namespace
