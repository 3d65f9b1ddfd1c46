// The reset switch on the simulated board, end to end in the device: the
// monitor sees the press, the responder follows the hold on the board's
// clock and acts on release; the default address lands on the device's
// eth0 (iproute2 shows it), the power-down programs the simulated chip.
// Runs with sim/device --ports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/own_service.h"
#include "lum/platform/hardware.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/power_chip_model.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/reset_button.h"

namespace {

namespace board = lum::platform::hardware::sim;
namespace chip = lum::platform::power_chip_model;
using lum::test::command_output;
using lum::test::eventually;
using lum::test::service_output;
using lum::test::with_own_service;
using qv::zel::registered_interface;
using qv::zel::reset_button_responder;

// The default unit (a Tavic Rev1): the reset switch is GPIO 10, the
// status LED GPIO 14 and 15, the signal LED GPIO 6 and 7.
constexpr unsigned reset_pin = 10;
constexpr std::size_t gpio_data = 0xE608;

class fake_interfaces : public qv::zel::interface_view {
public:
    explicit fake_interfaces(std::vector<registered_interface> list) : list_(std::move(list)) {}
    std::vector<registered_interface> registered() const override { return list_; }

private:
    std::vector<registered_interface> list_;
};

registered_interface interface(int id, char const* name, char const* device, bool enabled,
                               std::uint32_t address) {
    registered_interface i;
    i.id = id;
    i.name = name;
    i.device = device;
    i.enabled = enabled;
    i.up = true;
    i.address = i.configured_address = address;
    i.netmask = 0xFFFFFF00u;
    return i;
}

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A LAN on eth0 and a WAN in the default address's network.
std::vector<registered_interface> lan_and_wan(char const* wan_device = "wan0") {
    return {interface(0, "LAN", "eth0", true, ip(192, 168, 1, 1)),
            interface(5, "WAN", wan_device, true, ip(10, 10, 10, 1)),
            interface(6, "OTHER", "other0", true, ip(10, 10, 11, 1))};
}

// The lines of a text that begin with a prefix, in order.
std::vector<std::string> lines_of(std::string const& text, std::string const& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    // Other threads (the SNMP agent's library) may have left a line
    // unfinished before ours.
    for (std::string line; std::getline(in, line);)
        if (auto const at = line.find(prefix); at != std::string::npos)
            found.push_back(line.substr(at));
    return found;
}

void require_ports() {
    ASSERT_NE(command_output("ip -o link show eth0 2>/dev/null"), "")
        << "needs the device's port: sim/device --ports (CTest passes it)";
}

// The registry keeps the LAN where fresh_links puts it.
void lan_at_its_test_address(qv::zel::service& s) {
    s.get_arena().config.get("iface-LAN")->set("m=1;d=1;i=192.168.1.1;n=255.255.255.0;t=1500");
}

// The LAN's address on eth0 (an alias added by ifconfig takes its
// netmask), a WAN link of the test in 10.10.10.0/24, no default address.
void fresh_links() {
    std::system("ip link del wan0 2>/dev/null; ip addr flush dev eth0;"
                "ip addr add 192.168.1.1/24 dev eth0 &&"
                "ip link add wan0 type veth peer name wan0-far && ip addr add 10.10.10.1/24 dev wan0"
                " && ip link set wan0 up && ip link set wan0-far up");
}

bool link_up(char const* device) {
    std::string shown = command_output(std::string("ip -o link show ") + device);
    return shown.find(",UP") != std::string::npos || shown.find("<UP") != std::string::npos;
}

// The next responder holds for `tenths` readings, then the switch is let go.
void hold_for(int tenths) {
    auto count = std::make_shared<std::atomic<int>>(0);
    reset_button_responder::set_pause([count, tenths](unsigned long us) {
        lum::platform::hardware::delay(us);
        if (++*count >= tenths)
            board::drive_input(reset_pin, true);
    });
}

// Presses the switch for the monitor to see, and waits for the responder.
void press(qv::zel::service&) {
    unsigned long const before = reset_button_responder::finished();
    board::drive_input(reset_pin, false);
    ASSERT_TRUE(eventually([&] { return reset_button_responder::finished() > before; }));
}

TEST(ResetButton, TheHoldDecidesTheAction) {
    require_ports();
    enum class outcome { nothing, default_address, shutdown };
    struct row {
        int line;
        int tenths;   // 0: let go before the first reading
        outcome action;
    } const rows[] = {
        {__LINE__, 0, outcome::nothing},          {__LINE__, 10, outcome::default_address},
        {__LINE__, 19, outcome::default_address}, {__LINE__, 20, outcome::shutdown},
        {__LINE__, 35, outcome::shutdown},        {__LINE__, 39, outcome::shutdown},
        {__LINE__, 40, outcome::nothing},         {__LINE__, 50, outcome::nothing},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        fresh_links();
        with_own_service([&](qv::zel::service& s) {
            s.get_arena().interfaces = std::make_unique<fake_interfaces>(lan_and_wan());
            lan_at_its_test_address(s);
            lum::test::start_service(s);
            chip::reset();
            service_output().take();
            if (r.tenths == 0) {
                unsigned long const before = reset_button_responder::finished();
                ASSERT_TRUE(reset_button_responder::selected(s.get_arena()));
                ASSERT_TRUE(eventually([&] { return reset_button_responder::finished() > before; }));
            } else {
                hold_for(r.tenths);
                press(s);
            }
            std::string const said = service_output().take();
            std::string const on_eth0 = command_output("ip -4 -o addr show dev eth0");
            bool const added = on_eth0.find("inet 10.10.10.10/24") != std::string::npos;
            bool const asked_shutdown = said.find("RESET-BUTTON: shutdown for 1 minute\n") !=
                                        std::string::npos;
            switch (r.action) {
            case outcome::nothing:
                EXPECT_EQ(said.find("RESET-BUTTON"), std::string::npos) << said;
                EXPECT_FALSE(added) << on_eth0;
                EXPECT_TRUE(chip::commands().empty());
                EXPECT_TRUE(link_up("wan0"));
                break;
            case outcome::default_address:
                EXPECT_EQ(lines_of(said, "RESET-BUTTON: "),
                          (std::vector<std::string>{
                              "RESET-BUTTON: disabling 10.10.10.10 on interface WAN",
                              "RESET-BUTTON: /sbin/ifconfig 'wan0' down",
                              "RESET-BUTTON: /sbin/ifconfig eth0 add 10.10.10.10 netmask "
                              "255.255.255.0"}));
                EXPECT_EQ(said.find("OTHER"), std::string::npos) << "10.10.11.0/24 is left alone";
                EXPECT_TRUE(added) << on_eth0;
                EXPECT_FALSE(link_up("wan0"));
                EXPECT_TRUE(chip::commands().empty());
                break;
            case outcome::shutdown:
                EXPECT_TRUE(asked_shutdown) << said;
                EXPECT_NE(said.find("POWER: unit will enter sleep mode in 60 seconds for 60 "
                                    "seconds.\n"),
                          std::string::npos)
                    << said;
                EXPECT_EQ(chip::commands(), std::vector<std::string>{"020000003c"});
                EXPECT_EQ(chip::square_wave_writes(), std::vector<std::string>{"1\n"});
                EXPECT_FALSE(added) << on_eth0;
                break;
            }
        });
    }
}

TEST(ResetButton, WithoutAnEnabledLanTheDefaultAddressIsRefused) {
    require_ports();
    auto disabled_lan = lan_and_wan();
    disabled_lan[0].enabled = false;
    // No interface registry (nothing registered), and a LAN not enabled.
    for (auto const* interfaces : {static_cast<std::vector<registered_interface>*>(nullptr),
                                   &disabled_lan}) {
        fresh_links();
        with_own_service([&](qv::zel::service& s) {
            if (interfaces)
                s.get_arena().interfaces = std::make_unique<fake_interfaces>(*interfaces);
            else
                s.get_arena().interfaces = std::make_unique<qv::zel::no_interfaces>();
            lan_at_its_test_address(s);
            lum::test::start_service(s);
            service_output().take();
            hold_for(10);
            press(s);
            std::string const said = service_output().take();
            EXPECT_EQ(lines_of(said, "RESET-BUTTON: "),
                      std::vector<std::string>{
                          "RESET-BUTTON: Unable to set 10.10.10.10, LAN not enabled"});
            EXPECT_TRUE(link_up("wan0"));
        });
    }
}

TEST(ResetButton, DeviceNamesReachIfconfigAsOneWord) {
    require_ports();
    fresh_links();
    ::unlink("/tmp/reset-marker");
    with_own_service([&](qv::zel::service& s) {
        s.get_arena().interfaces =
            std::make_unique<fake_interfaces>(lan_and_wan("wan0;touch /tmp/reset-marker"));
        lan_at_its_test_address(s);
        lum::test::start_service(s);
        hold_for(5);
        press(s);
    });
    struct stat st;
    EXPECT_NE(::stat("/tmp/reset-marker", &st), 0) << "a device name ran a command";
    EXPECT_TRUE(link_up("wan0")) << "no interface of that name";
}

// The LEDs at each reading of a 5-s hold: a mode-2 flash at the 1st, 20th
// and 40th tenth, between them the pending action's blink; on the board's
// clock a tenth of a second apart.
TEST(ResetButton, LedsShowThePendingAction) {
    require_ports();
    fresh_links();
    with_own_service([&](qv::zel::service& s) {
        lum::test::start_service(s);
        struct tick {
            std::uint64_t time;
            std::uint32_t data;
        };
        auto ticks = std::make_shared<std::vector<tick>>();
        reset_button_responder::set_pause([ticks](unsigned long us) {
            ticks->push_back({board::now(), board::register_value(gpio_data)});
            lum::platform::hardware::delay(us);
            if (ticks->size() >= 50)
                board::drive_input(reset_pin, true);
        });
        press(s);
        ASSERT_EQ(ticks->size(), 50u);
        auto mode_of = [](std::uint32_t data, unsigned first, unsigned second) {
            return (data >> second) & 1 ? 2 : (data >> first) & 1 ? 3 : 0;
        };
        for (int k = 1; k <= 50; ++k) {
            int expected;
            bool const odd = k % 2;
            if (k == 1 || k == 20 || k == 40)
                expected = 2;
            else if (k < 20)
                expected = odd ? 0 : 3;   // the default address pending
            else if (k < 40)
                expected = odd ? 0 : 2;   // the power-down pending
            else
                expected = odd ? 0 : 3;   // nothing pending
            tick const& t = (*ticks)[k - 1];
            EXPECT_EQ(mode_of(t.data, 14, 15), expected) << "status LED at tenth " << k;
            EXPECT_EQ(mode_of(t.data, 6, 7), expected) << "signal LED at tenth " << k;
            EXPECT_EQ(t.time - (*ticks)[0].time, std::uint64_t(k - 1) * 100000)
                << "tenth " << k;
        }
    });
}

// The responder's guard: a press while one follows the switch starts none,
// not even from the thread that started the first, and the release on the
// responder's thread lets the next press start one.
TEST(ResetButton, OneResponderAtATime) {
    require_ports();
    auto options = lum::test::own_service_options{};
    options.timing.monitor_cycles = 1;   // this test presses the switch itself
    with_own_service(options, [&](qv::zel::service& s) {
        ASSERT_TRUE(eventually([&] { return service_output().text().find("monitor: finished") !=
                                            std::string::npos; }));
        struct latch {
            std::mutex m;
            std::condition_variable cv;
            int readings = 0;
            bool go = false;
        };
        auto l = std::make_shared<latch>();
        reset_button_responder::set_pause([l](unsigned long) {
            std::unique_lock<std::mutex> g(l->m);
            ++l->readings;
            l->cv.notify_all();
            l->cv.wait(g, [&] { return l->go; });
        });
        auto& a = s.get_arena();
        board::drive_input(reset_pin, false);
        ASSERT_TRUE(reset_button_responder::selected(a));
        {
            std::unique_lock<std::mutex> g(l->m);
            ASSERT_TRUE(l->cv.wait_for(g, std::chrono::seconds(10), [&] { return l->readings > 0; }));
        }
        EXPECT_FALSE(reset_button_responder::selected(a)) << "the same thread's second press";
        bool other = true;
        std::thread([&] { other = reset_button_responder::selected(a); }).join();
        EXPECT_FALSE(other) << "another thread's press";

        {
            std::lock_guard<std::mutex> g(l->m);
            l->go = true;
            board::drive_input(reset_pin, true);
        }
        l->cv.notify_all();
        ASSERT_TRUE(eventually([] { return reset_button_responder::finished() == 1; }));
        EXPECT_EQ(l->readings, 1);
        // Released on the responder's thread: the next press starts one.
        EXPECT_TRUE(reset_button_responder::selected(a));
        ASSERT_TRUE(eventually([] { return reset_button_responder::finished() == 2; }));
    });
}

// Kestra units have no chip: the monitor stands in for it and ends when
// the minute is up.
TEST(ResetButton, ShutdownOnAKestraUnitIsEmulated) {
    lum::test::own_service_options options;
    options.factory_data = "/etc/sim/boards/kestra";
    with_own_service(options, [&](qv::zel::service& s) {
        lum::test::start_service(s);
        chip::reset();
        service_output().take();
        qv::zel::reset_button_action::shutdown{}.trigger(s.get_arena());
        EXPECT_TRUE(eventually(
            [] { return service_output().text().find("qv::brevo::monitor: finished.\n") !=
                        std::string::npos; }));
        std::string const said = service_output().text();
        EXPECT_NE(said.find("RESET-BUTTON: shutdown for 1 minute\n"
                            "POWER: unit entering sleep mode for 60 seconds.\n"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(chip::commands().empty());
        EXPECT_TRUE(chip::square_wave_writes().empty());
    });
}

}  // namespace
