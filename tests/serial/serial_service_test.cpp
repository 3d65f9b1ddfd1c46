// The daemon's serial service on the simulated units: ports from the unit,
// functions by product code, the PPP endpoints, the shared phone book, the
// DCE port's DCD and RI, the self test and the firewall's access.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemon/own_service.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/raw/net_pipe.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/service.h"
#include "qvhw/modems/tavic.h"
#include "qvhw/serial.h"

namespace {

// One path serves every factory-data unit: write_factory opens it with truncation, so the data of
// one row replaces that of the row before.
constexpr char const* factory_file = "/tmp/serial-service-factory";

// Factory data of the given platform and product code.
void write_factory(int platform, int product_code) {
    std::ofstream out(factory_file);
    out << "platform = " << platform << "\nproduct-code = " << product_code
        << "\nvariant = 0\nbrand = 0\nmodule-id = 0\nflags = 0\nvalue42 = 0\n"
        << "serial-number = QVSIM-serial\nmac0 = 02:00:5e:10:00:01\n"
        << "mac1 = 02:00:5e:10:00:02\nmac2 = 02:00:5e:10:00:03\nbootloader = B233\n";
}

// The two numbers are captured by value because the hook runs after this function has returned.
lum::test::own_service_options unit(int platform, int product_code) {
    lum::test::own_service_options o;
    o.factory_data = factory_file;
    o.before = [platform, product_code] { write_factory(platform, product_code); };
    return o;
}

lum::test::own_service_options board(char const* name) {
    lum::test::own_service_options o;
    o.factory_data = std::string("/etc/sim/boards/") + name;
    return o;
}

// Compares addresses, not contents: the service's own access object must be in the firewall's
// list, and an equal copy would not count.
bool registered(qv::zel::arena& a, qv::zel::firewall::service_access const& access) {
    for (auto* s : a.firewall.get_data().service_accesses())
        if (s == &access)
            return true;
    return false;
}

// The tests compare whole strings, so the order counts as well as the entries: 6 stands before 5
// here.
constexpr char const* every_mode =
    "0:Disabled,1:Raw TCP Client/Server,2:Raw UDP,3:Modem Emulator,4:DNP3 IP-Serial Gateway,"
    "6:Modbus IP-Serial Gateway,5:Telnet (RFC2217) Server,103:PPP Server,104:PPP Dialout Client";
// The list for products without PPP. It lacks 103 and 104, and also the Modbus gateway 6.
constexpr char const* base_modes =
    "0:Disabled,1:Raw TCP Client/Server,2:Raw UDP,3:Modem Emulator,4:DNP3 IP-Serial Gateway,"
    "5:Telnet (RFC2217) Server";
// The leading comma lets this be appended to either list above or to a bare "0:Disabled".
constexpr char const* circuit = ",101:Circuit Switched Mode,102:Circuit Switched Mode";

}  // namespace

// Each row starts a service of its own. The codes sit at the edges of the ranges: on platform 2,
// 2000 and 2999 have PPP, 3000 and 4999 do not, and 5000 up to 9999 do again. The last row is a
// platform without serial ports.
TEST(SerialService, PortsAndFunctionsFollowTheUnitAndTheProduct) {
    struct row {
        // Taken from __LINE__, so that a failure's trace points at the row and not at the shared
        // loop body.
        int line;
        int platform;
        int code;
        unsigned ports;
        bool ppp;
    };
    row const rows[] = {
        {__LINE__, 2, 1000, 1, false}, {__LINE__, 2, 2000, 1, true},
        {__LINE__, 2, 2999, 1, true},  {__LINE__, 2, 3000, 1, false},
        {__LINE__, 2, 4999, 1, false}, {__LINE__, 2, 5000, 1, true},
        {__LINE__, 2, 9000, 1, true},  {__LINE__, 2, 9999, 1, true},
        {__LINE__, 1, 2000, 0, false},
    };
    for (row const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        lum::test::with_own_service(unit(r.platform, r.code), [&r](qv::zel::service& s) {
            auto& serial = s.get_arena().serial;
            // The boards know only their own codes: other products get the
            // unit of the default board.
            if (serial.port_count() == 0)
                serial.initialise(new qvhw::Modems::Tavic::Rev1, r.platform, r.code);
            EXPECT_EQ(serial.port_count(), r.ports);
            EXPECT_EQ(serial.get_controller().port_count(), static_cast<int>(r.ports));
            EXPECT_EQ(serial.get_ppp_endpoint(0) != nullptr, r.ppp);
            // The access object exists in either case, but it is entered in the firewall's list
            // only when there is a port to reach.
            EXPECT_EQ(registered(s.get_arena(), serial.access()), r.ports > 0);
            std::string modes;
            serial.make_enum_string(0, modes, true);
            if (r.ports == 0)
                EXPECT_EQ(modes, "0:Disabled");
            else
                EXPECT_EQ(modes, r.ppp ? every_mode : base_modes);
            // The string still holds the list from the first call, so this also shows that
            // make_enum_string replaces its contents. Appending would give the list twice. With
            // false as the last argument the two circuit switched entries follow the normal list.
            serial.make_enum_string(0, modes, false);
            EXPECT_EQ(modes, std::string(r.ports == 0 ? "0:Disabled" : (r.ppp ? every_mode : base_modes)) +
                                 circuit);
            if (r.ports == 0) {
                // Having no ports is not a failure: the self test passes, and the byte count of
                // port 0, which does not exist here, reads as zero.
                EXPECT_TRUE(serial.post());
                EXPECT_EQ(serial.get_byte_count(0, true), 0u);
                // Leaves the lambda for this row only; the loop goes on with the next row.
                return;
            }
            // "*99#" reaches the port's own endpoint, or nothing.
            auto* pipe = dynamic_cast<lum::serial::modem::net_pipe*>(
                serial.get_controller().get_network_handler(0, lum::serial::function_modem));
            // The cast gives null if the port's modem handler is of another type. A failed ASSERT
            // returns from the lambda, so later rows still run.
            ASSERT_NE(pipe, nullptr);
            EXPECT_EQ(pipe->activate_handler(qv::zel::serial::service::ppp_dial_string), r.ppp);
            pipe->deactivate_handler();
            // Index 1 is just past the single port and must give null, even for products with PPP.
            EXPECT_EQ(serial.get_ppp_endpoint(1), nullptr);
        });
    }
}

TEST(SerialService, ThreePortsShareOnePhoneBookAndEachDialsItsOwnEndpoint) {
    lum::test::with_own_service(board("wendra-rev1"), [](qv::zel::service& s) {
        auto& serial = s.get_arena().serial;
        auto& c = serial.get_controller();
        ASSERT_EQ(serial.port_count(), 3u);
        // Expected name and device in port order. The device number does not follow the port
        // number: S1 is ttyS1, but S2 is ttyS0.
        std::vector<std::pair<std::string, std::string>> const ports = {
            {"S0", "/dev/ttyAM0"}, {"S1", "/dev/ttyS1"}, {"S2", "/dev/ttyS0"}};
        // Port 0 sets the reference, and ports 1 and 2 are held against it by address, so equal
        // but separate phone books would fail.
        lum::serial::modem::phone_book* book = nullptr;
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE("port " + std::to_string(n));
            auto* stub = c.get_serial_stub(n);
            ASSERT_NE(stub, nullptr);
            EXPECT_EQ(stub->get_name(), ports[n].first);
            EXPECT_EQ(stub->settings().device, ports[n].second);
            auto* pipe = dynamic_cast<lum::serial::modem::net_pipe*>(
                c.get_network_handler(n, lum::serial::function_modem));
            ASSERT_NE(pipe, nullptr);
            ASSERT_NE(pipe->get_phone_book(), nullptr);
            if (n == 0)
                book = pipe->get_phone_book();
            EXPECT_EQ(pipe->get_phone_book(), book);
            ASSERT_NE(serial.get_ppp_endpoint(n), nullptr);
            // The options file carries the port number, which keeps the endpoints apart: port 2
            // expects "/bin/pppd file /tmp/options.serial2".
            EXPECT_EQ(serial.get_ppp_endpoint(n)->command(),
                      "/bin/pppd file /tmp/options.serial" + std::to_string(n));
            // Ports 0, 1 and 2 must be found under the interface ids 30, 31 and 32.
            EXPECT_NE(s.get_arena().interface_registry.find_interface(30 + n), nullptr);
        }
        // Index 3 is the first one past the last port; 7 below is well outside the range and reads
        // as no signals, before and after a snapshot.
        EXPECT_EQ(serial.get_ppp_endpoint(3), nullptr);
        EXPECT_EQ(serial.get_modem_signals(7), 0u);
        serial.snapshot_modem_signals(7);   // reported, nothing stored
        EXPECT_EQ(serial.get_modem_signals(7), 0u);
    });
}

TEST(SerialService, TheConsolePortsLinesAreItsOwnDcdAndRiOutputs) {
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        auto& a = s.get_arena();
        auto& serial = a.serial;
        ASSERT_EQ(serial.port_count(), 1u);
        qvhw::Serial::HWSerialPort* hw = a.unit->SerialPort(0);
        ASSERT_NE(hw, nullptr);
        ASSERT_EQ(hw->PortClass(), qvhw::Serial::dce);
        // A second view of the same port object, used to read the line states directly instead of
        // through the service under test.
        auto* lines = dynamic_cast<qvhw::Serial::RS232Interface*>(hw);
        ASSERT_NE(lines, nullptr);
        char const* name = hw->DisplayName().c_str();

        unsigned long raise = 128 | 32;   // RI and DCD on
        unsigned long drop = 0;
        serial.set_modem_signals(name, raise, drop);
        EXPECT_EQ(raise, 160u);   // the masks go on to the termios layer as they were
        EXPECT_TRUE(lines->ControlLineState(qvhw::Serial::RI));
        EXPECT_TRUE(lines->ControlLineState(qvhw::Serial::CD));

        raise = 0;
        drop = 32;   // DCD off while RI is on
        // A bit in neither mask keeps its state: RI was raised by the call before and stays on,
        // although raise is now 0.
        serial.set_modem_signals(name, raise, drop);
        EXPECT_TRUE(lines->ControlLineState(qvhw::Serial::RI));
        EXPECT_FALSE(lines->ControlLineState(qvhw::Serial::CD));

        unsigned long set = 0;
        unsigned long clear = 0;
        serial.get_modem_signals(name, set, clear);
        // The clear mask names both bits that the port answers for, 128 + 32 = 160, whatever their
        // state. The set mask holds those that are on: 128 for RI, as DCD has just been dropped.
        EXPECT_EQ(clear, 160u);
        EXPECT_EQ(set, 128u);

        raise = 32;
        drop = 128;
        serial.set_modem_signals(name, raise, drop);
        serial.get_modem_signals(name, set, clear);
        // The variable still held 128 from the call before. Merging into it would give 160, so 32
        // shows that the mask is written afresh.
        EXPECT_EQ(set, 32u);

        // An unknown name is reported and overrides nothing.
        set = clear = 0;
        serial.get_modem_signals("S9", set, clear);
        EXPECT_EQ(set, 0u);
        EXPECT_EQ(clear, 0u);

        // The snapshot is the line model's.
        serial.snapshot_modem_signals(0);
        // The expected value is built from the line states with the snapshot's own bit values,
        // which differ from the masks above: DCD is 16 here and 32 there, RI is 64 here and 128
        // there.
        std::uint32_t expected = 0;
        struct bit {
            qvhw::Serial::SerialPortLine line;
            std::uint32_t value;
        };
        for (bit b : {bit{qvhw::Serial::RTS, 1}, bit{qvhw::Serial::CTS, 2}, bit{qvhw::Serial::DTR, 4},
                      bit{qvhw::Serial::DSR, 8}, bit{qvhw::Serial::CD, 16}, bit{qvhw::Serial::RI, 64}})
            if (lines->ControlLineState(b.line))
                expected |= b.value;
        EXPECT_EQ(serial.get_modem_signals(0), expected);
        // DCD was raised last, so its bit must be present. Without this check, two values of zero
        // would also agree.
        EXPECT_EQ(expected & 16u, 16u);
    });
}

TEST(SerialService, APortWhoseDriverDoesNotKnowItsUartFailsTheSelfTest) {
    constexpr char const* driver = "/etc/sim/proc/tty/driver/serial_ks8695";
    lum::test::own_service_options o;
    o.before = [&] {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement.
        std::ofstream(driver) << "serinfo:1.0 driver revision:\n0: uart:unknown mmio:0x03FFE000 irq:29\n";
    };
    std::string saved;
    {
        std::ifstream in(driver);
        // The original text has to be read before with_own_service runs the hook that overwrites
        // the file.
        saved.assign(std::istreambuf_iterator<char>(in), {});
    }
    lum::test::with_own_service(o, [](qv::zel::service& s) {
        EXPECT_FALSE(s.get_arena().serial.post());
        // The service's whole self test runs the serial one again: the failure must show in its
        // output and leave the overall result at 0.
        s.post();
        EXPECT_NE(lum::test::service_output().text().find("POST: serial port initialisation failed."),
                  std::string::npos);
        EXPECT_EQ(s.get_datastore().post_result, 0);
    });
    // Put back before the second service starts. That one passes the self test, which ties the
    // failure above to the driver's text alone.
    std::ofstream(driver) << saved;
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        EXPECT_TRUE(s.get_arena().serial.post());
    });
}

TEST(SerialService, TheServerAccessFollowsTheListeningFunctionsAtEverySave) {
    lum::test::with_own_service({}, [](qv::zel::service& s) {
        auto& serial = s.get_arena().serial;
        lum::test::start_service(s);
        // With no function configured the access is already active but has no rules, so it opens
        // no port.
        EXPECT_TRUE(serial.access().is_active());
        EXPECT_TRUE(serial.access().copy().rules.empty());
        struct row {
            int line;
            int function;
            // Pairs of IP protocol and port; protocol 6 is TCP.
            std::set<std::pair<int, int>> rules;
        };
        row const rows[] = {
            {__LINE__, lum::serial::function_telnet, {{6, 7001}}},
            {__LINE__, lum::serial::function_modbus, {{6, 502}}},
            {__LINE__, lum::serial::function_modem, {{6, 6001}}},
            {__LINE__, lum::serial::function_none, {}},
        };
        for (row const& r : rows) {
            SCOPED_TRACE("row of line " + std::to_string(r.line));
            // The configuration is changed in place, and the rules are checked after finalise()
            // has run. The rows share one service, so each must also drop the rule of the row
            // before; the last row, with no function, must end with none.
            serial.get_controller().get_port_config(0)->configured_function = r.function;
            serial.finalise();
            std::set<std::pair<int, int>> got;
            for (auto const& rule : serial.access().copy().rules)
                got.insert({rule.protocol, rule.port});
            EXPECT_EQ(got, r.rules);
        }
    });
}

namespace {

using lum::test::eventually;

std::size_t count(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Someone listens at host:port (a TCP connect on the device's loopback).
bool listens(char const* host, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &to.sin_addr);
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A refused connection gives false. The result is kept before the close, which happens in both
    // cases.
    bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(SerialService, ALoopbackChangeRestartsOnlyThePortsThatListenOnIt) {
    lum::test::with_own_service(board("wendra-rev1"), [](qv::zel::service& s) {
        auto& a = s.get_arena();
        auto& serial = a.serial;
        auto& c = serial.get_controller();
        lum::test::start_service(s);
        // S0 raw and S2 modem on the loopback address, S1 raw on any.
        struct port {
            int function;
            bool use_loopback;
            int listen_port;
        } const ports[] = {{lum::serial::function_raw, true, 5001},
                           {lum::serial::function_raw, false, 5002},
                           {lum::serial::function_modem, true, 6003}};
        for (int n = 0; n < 3; ++n) {
            c.get_port_config(n)->configured_function = ports[n].function;
            auto* handler = c.get_network_handler(n, ports[n].function);
            // The raw and modem handlers have separate settings types, so the handler's real type
            // decides which is set. The reference cast in the other branch throws if the handler
            // is neither.
            if (auto* raw = dynamic_cast<lum::serial::raw::net_pipe*>(handler))
                raw->settings().use_loopback = ports[n].use_loopback;
            else
                dynamic_cast<lum::serial::modem::net_pipe&>(*handler).settings().use_loopback =
                    ports[n].use_loopback;
        }
        serial.finalise();
        // S1 must be up before the address changes, because it is later expected to be listening
        // without any wait.
        ASSERT_TRUE(eventually([&] { return listens("127.0.0.1", ports[1].listen_port); }));

        // The monitor thread's evaluation may refresh the entry from the
        // kernel: the address is set and checked under the entry's lock.
        qv::zel::interface::data& loopback =
            *a.interface_registry.find_interface(qv::zel::interface::LOOPBACK);
        auto check_with = [&](char const* address) {
            lum::os::mutex_guard g(loopback.lock);
            loopback.applied_mode = qv::zel::interface::MODE_STATIC;
            loopback.live_address = lum::tcpip::address(address);
            serial.check();
        };
        // Counts over all output so far, for example "serserver S2: restarting due to loopback",
        // so a result means something only against an earlier count.
        auto restarts = [](int n) {
            return count(lum::test::service_output().text(),
                         "serserver S" + std::to_string(n) + ": restarting due to loopback");
        };
        char const* previous = "127.0.0.1";
        // Two moves in a row: the second starts from an address that was itself set by a change,
        // not from the initial 127.0.0.1.
        for (char const* address : {"127.0.0.2", "127.0.0.3"}) {
            SCOPED_TRACE(address);
            std::size_t before[3];
            for (int n = 0; n < 3; ++n)
                before[n] = restarts(n);
            // The new address and the restart messages are checked as soon as this returns,
            // without waiting; only the new listeners are given time.
            check_with(address);
            EXPECT_EQ(c.get_loopback_ip(), lum::tcpip::address(address));
            for (int n = 0; n < 3; ++n) {
                SCOPED_TRACE("port " + std::to_string(n));
                port const& p = ports[n];
                EXPECT_EQ(restarts(n), before[n] + (p.use_loopback ? 1 : 0));
                if (p.use_loopback) {
                    EXPECT_TRUE(eventually([&] { return listens(address, p.listen_port); }));
                    // Tested after the new address answers, so the restart is through and the old
                    // listener must be gone.
                    EXPECT_FALSE(listens(previous, p.listen_port));
                } else {
                    EXPECT_TRUE(listens("127.0.0.1", p.listen_port));
                }
            }
            // The same address again restarts nothing.
            check_with(address);
            // Still one above the count taken before the change for S0 and S2, and unchanged for
            // S1, so the repeated check added nothing.
            for (int n = 0; n < 3; ++n)
                EXPECT_EQ(restarts(n), before[n] + (ports[n].use_loopback ? 1 : 0));
            previous = address;
        }
    });
}
