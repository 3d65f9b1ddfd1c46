// The service's housekeeping: the temperature judged, logged and fed to
// its alarm; the host name (the device's own `hostname` agrees) and the
// bytes of the hosts file, the timed-reboot file and nv.conf; nvlogger
// told of new settings; the LAN bridge list and the LAN's status texts;
// the status lines.  Runs with sim/device --ports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/log_support.h"
#include "daemon/own_service.h"
#include "lum/os/delay.h"
#include "lum/platform/sensor_model.h"
#include "qv/zel/interface_view.h"
#include "qv/zel/log.h"
#include "qv/zel/temperature.h"

namespace {

namespace sensors = lum::platform::sensor_model;
using lum::test::command_output;
using lum::test::eventually;
using lum::test::read_file;
using lum::test::service_output;
using lum::test::with_own_service;
using qv::zel::temperature_condition;

// Options for a service on a board whose factory data says it has a temperature sensor. The before
// hook puts the sensor model back to its starting state, so no reading set by another test carries
// over. A test that replaces the hook has to call reset itself.
lum::test::own_service_options sensor_unit() {
    lum::test::own_service_options o;
    o.factory_data = "/etc/sim/boards/tavic-rev1-power";
    o.before = [] { sensors::reset(); };
    return o;
}

// Sets stored values before the service reads the store.
void store_values(qv::zel::service& s, std::initializer_list<std::pair<char const*, char const*>> v) {
    // The result of get is dereferenced unchecked, so each key must be one the service has
    // registered; an unknown key yields a null pointer.
    for (auto const& [key, value] : v)
        s.get_arena().config.get(key)->set(value);
}

// Two lowercase digits for each byte, so that a NUL inside a file shows up in a comparison: "7"
// with its NUL gives "3700". The loop variable is unsigned because a negative char would be
// widened to an int and print as more than two digits.
std::string hex(std::string const& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Readings are in thousandths of a degree and limits in whole degrees, and a reading equal to a
// limit is still normal: 55000 against 55 passes, 55001 is high. With crossed limits of 60 and 40,
// a reading of 50 degrees breaks both and counts as high, while 30 degrees is only under the lower
// one.
TEST(Temperature, JudgedAgainstTheLimitsAndShownAsText) {
    struct judged {
        int line;
        int value, lower, upper;
        temperature_condition expected;
    } const readings[] = {
        {__LINE__, 55000, 0, 55, temperature_condition::normal},
        {__LINE__, 55001, 0, 55, temperature_condition::high},
        {__LINE__, -1, 0, 55, temperature_condition::low},
        {__LINE__, 0, 0, 55, temperature_condition::normal},
        {__LINE__, 50000, 60, 40, temperature_condition::high},   // crossed: high wins
        {__LINE__, 30000, 60, 40, temperature_condition::low},
    };
    for (auto const& r : readings)
        EXPECT_EQ(qv::zel::judge_temperature(r.value, r.lower, r.upper), r.expected)
            << "row at line " << r.line;

    // The text keeps two decimals and drops the rest without rounding: 123456 gives 123.45. The
    // sign has to survive when the whole part is zero, as -10 gives -0.01, but a value that is cut
    // down to nothing carries none, as -5 gives 0.00.
    struct shown {
        int line;
        int value;
        char const* text;
    } const texts[] = {
        {__LINE__, 45250, "45.25"}, {__LINE__, -1500, "-1.50"}, {__LINE__, -5, "0.00"},
        {__LINE__, 0, "0.00"},      {__LINE__, -10, "-0.01"},   {__LINE__, 55001, "55.00"},
        {__LINE__, 123456, "123.45"},
    };
    for (auto const& r : texts)
        EXPECT_EQ(qv::zel::temp_to_string(r.value), r.text) << "row at line " << r.line;
}

TEST(Temperature, ReadingsSetTheAlarmAndTheExtremes) {
    with_own_service(sensor_unit(), [](qv::zel::service& s) {
        s.read_config();
        s.post();
        auto& d = s.get_datastore();
        ASSERT_TRUE(d.temperature_sensor_present);
        // The rows build on one another and must stay in this order. A reading that fails clears
        // only the valid flag: the current value stays at -1 and the alarm stays set from the row
        // before, until a good reading of 1000 clears it.
        struct row {
            int line;
            char const* text;   // null: the sensor's file is gone
            bool valid;
            int current;
            unsigned alarm;     // the generator's state
        } const rows[] = {
            {__LINE__, "55000\n", true, 55000, qv::zel::events::generator::clear},
            {__LINE__, "55001\n", true, 55001, qv::zel::events::generator::set},
            {__LINE__, "20000\n", true, 20000, qv::zel::events::generator::clear},
            {__LINE__, "-1\n", true, -1, qv::zel::events::generator::set},
            {__LINE__, "", false, -1, qv::zel::events::generator::set},
            {__LINE__, nullptr, false, -1, qv::zel::events::generator::set},
            {__LINE__, "1000\n", true, 1000, qv::zel::events::generator::clear},
        };
        for (auto const& r : rows) {
            // An empty text leaves a file with nothing in it, while null removes the file; both
            // must end as an invalid reading.
            if (r.text)
                sensors::set(sensors::default_address, r.text);
            else
                sensors::remove(sensors::default_address);
            s.read_temperature();
            EXPECT_EQ(d.temperature_valid, r.valid) << "row at line " << r.line;
            EXPECT_EQ(d.temperature, r.current) << "row at line " << r.line;
            EXPECT_EQ(d.temperature_alarm.get_state(), r.alarm) << "row at line " << r.line;
        }
        // The extremes span the whole run: the last reading, 1000, lies between them and moves
        // neither.
        EXPECT_EQ(d.temperature_min, -1);
        EXPECT_EQ(d.temperature_max, 55001);
    });
}

TEST(Temperature, TheSelfTestPrefersTheSecondAddressAndNeedsTheFlag) {
    auto options = sensor_unit();
    // This hook replaces the one from sensor_unit, hence its own reset. The model still answers at
    // its default address, so reading 30500 shows that 0x4d was chosen over it.
    options.before = [] {
        sensors::reset();
        sensors::set(0x4d, "30500\n");
    };
    with_own_service(options, [](qv::zel::service& s) {
        s.read_config();
        s.post();
        s.read_temperature();
        EXPECT_EQ(s.get_datastore().temperature, 30500);
    });
    // Without the factory flag no sensor is looked for.
    with_own_service([](qv::zel::service& s) {
        s.read_config();
        s.post();
        EXPECT_FALSE(s.get_datastore().temperature_sensor_present);
        s.read_temperature();
        EXPECT_FALSE(s.get_datastore().temperature_valid);
    });
}

// The distance is measured from the last value logged, not from the last one read. 30000 is only
// 0.1 degrees above 29900 but 5.0 above the logged 25000, so it goes out; 25100 is then 4.9 below
// 30000 and stays quiet. A move of exactly five degrees counts, in either direction.
TEST(Temperature, MovesOfFiveDegreesAreLogged) {
    with_own_service(sensor_unit(), [](qv::zel::service& s) {
        lum::test::datagram_receiver keeper("/tmp/monitor-log");
        ASSERT_TRUE(keeper.bound());
        s.read_config();   // the log enabled: SYS lines go out
        s.post();
        ASSERT_TRUE(qv::zel::log::enabled(qv::zel::log::SYS));
        struct row {
            int line;
            char const* text;
            bool logged;
        } const rows[] = {
            {__LINE__, "25000\n", true},    // the first reading
            {__LINE__, "29900\n", false},   // 4.9 degrees on
            {__LINE__, "30000\n", true},    // 5.0
            {__LINE__, "25100\n", false},
            {__LINE__, "25000\n", true},
            {__LINE__, "-1500\n", true},
        };
        for (auto const& r : rows) {
            sensors::set(sensors::default_address, r.text);
            s.read_temperature();
            std::vector<std::string> logged;
            // Other log lines may arrive on the same socket, so only those with the temperature
            // prefix are compared.
            for (auto const& d : keeper.take(100, 100))
                if (d.rfind("SYS: temperature: ", 0) == 0)
                    logged.push_back(d);
            std::string const value = qv::zel::temp_to_string(std::atoi(r.text));
            EXPECT_EQ(logged, r.logged ? std::vector<std::string>{"SYS: temperature: " + value + "\n"}
                                       : std::vector<std::string>{})
                << "row at line " << r.line;
        }
    });
}

TEST(Housekeeping, TheHostNameAndTheHostsFile) {
    ASSERT_NE(command_output("ip -o link show eth0 2>/dev/null"), "")
        << "needs the device's port: sim/device --ports (CTest passes it)";
    // The generated name ends in the last three bytes of this address, so a fixed address makes
    // LOMAR-12-34-56 predictable.
    ASSERT_EQ(std::system("ip link set eth0 address 02:00:00:12:34:56"), 0);
    // The name in use stops at the first space or control character, while the datastore keeps the
    // text as it was entered. If nothing is left, as with " x", a name is generated and that one
    // does replace the datastore's.
    struct row {
        int line;
        char const* stored;
        char const* name;
        char const* kept;   // the datastore's name afterwards
    } const rows[] = {
        {__LINE__, "gw1", "gw1", "gw1"},
        {__LINE__, "gw 1", "gw", "gw 1"},
        {__LINE__, "gw\tx", "gw", "gw\tx"},
        {__LINE__, "edge\x01x", "edge", "edge\x01x"},
        {__LINE__, " x", "LOMAR-12-34-56", "LOMAR-12-34-56"},
        {__LINE__, "", "LOMAR-12-34-56", "LOMAR-12-34-56"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        with_own_service([&](qv::zel::service& s) {
            s.read_config();
            // Set after read_config, so that it is the save that has to apply the name to the host
            // and the hosts file.
            s.get_datastore().host_name = r.stored;
            ASSERT_TRUE(s.write_config());
            EXPECT_EQ(command_output("hostname"), std::string(r.name) + "\n");
            EXPECT_EQ(read_file("/etc/config/hosts"),
                      std::string("127.0.0.1 localhost ") + r.name + "\n");
            struct stat st;
            ASSERT_EQ(::stat("/etc/config/hosts", &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(s.get_datastore().host_name, r.kept);
        });
    }
    // A generated name is saved with the next save.
    with_own_service([&](qv::zel::service& s) {
        s.read_config();
        ASSERT_TRUE(s.write_config());
        // The first save generates the name and puts it in the datastore; the record is examined
        // after the second, which starts with that name already there.
        ASSERT_TRUE(s.write_config());
        EXPECT_EQ(std::string(s.get_arena().config.get("dns-conf")->peek()).rfind(
                      "h=LOMAR-12-34-56;", 0),
                  0u);
    });
}

TEST(Housekeeping, TheTimedRebootFileAndTheLockOut) {
    with_own_service([](qv::zel::service& s) {
        // Stored ahead of read_config, because reading the configuration is what writes the
        // timed-reboot file checked next.
        store_values(s, {{"zel-misc-conf", "r=7"}});
        s.read_config();
        EXPECT_EQ(hex(read_file("/tmp/timed-reboot")), "3700") << "written with its NUL";
        struct stat st;
        ASSERT_EQ(::stat("/tmp/timed-reboot", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        EXPECT_TRUE(s.lockout_reboots(true));
        // The lock-out puts "0" in the file (30, then the NUL); lifting it brings back the
        // configured 7.
        EXPECT_EQ(hex(read_file("/tmp/timed-reboot")), "3000");
        EXPECT_TRUE(s.reboot_locked_out());
        EXPECT_TRUE(s.lockout_reboots(false));
        EXPECT_EQ(hex(read_file("/tmp/timed-reboot")), "3700");
        EXPECT_FALSE(s.reboot_locked_out());

        {
            // The monitor thread runs from the service's construction and shares these request
            // fields, so both are set under the request mutex.
            lum::os::mutex_guard g(s.request_mutex());
            s.get_datastore().reboot_request = true;
            s.get_datastore().reboot_delay = 600;
        }
        EXPECT_FALSE(s.lockout_reboots(true)) << "a reboot is asked for";
        EXPECT_EQ(hex(read_file("/tmp/timed-reboot")), "3700");
        // A pending reboot request blocks the lock-out but not a save: 24 is written as the digits
        // 32 and 34 and the NUL.
        s.get_datastore().timed_reboot = 24;
        ASSERT_TRUE(s.write_config());
        EXPECT_EQ(hex(read_file("/tmp/timed-reboot")), "323400");
    });
}

TEST(Housekeeping, TheNonVolatileLogsSettingsAndItsKeeper) {
    // Our log keeper, told of new settings by SIGUSR1.
    ::unlink("/etc/config/nv.conf");
    ::unlink("/home/logs/nvlog");
    // The child runs the script through the interpreter but carries /bin/nvlogger as its argv[0].
    // Should the exec fail, it leaves by _exit, so the test's own exit handlers do not run twice.
    pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        ::execl("/usr/bin/python3", "/bin/nvlogger", "/bin/nvlogger", nullptr);
        ::_exit(127);
    }
    struct stat st;
    // The keeper's socket has to exist before a service starts logging or a probe is sent to it.
    ASSERT_TRUE(eventually([&] { return ::stat("/tmp/monitor-log", &st) == 0; }));

    // The file is three 32-bit little-endian words: the enable flag, the size in bytes and a zero.
    // For r=100 the size is 100 * 1024 = 102400 = 0x19000, stored as 00900100; r=2048 gives
    // 0x200000, stored as 00002000. The interval i does not appear in it.
    struct row {
        int line;
        char const* stored;
        char const* bytes;
        bool keeps;   // the keeper keeps lines afterwards
    } const rows[] = {
        {__LINE__, "e=0;r=100;i=5", "000000000090010000000000", false},
        {__LINE__, "e=1;r=100;i=5", "010000000090010000000000", true},
        {__LINE__, "e=1;r=2048;i=5", "010000000000200000000000", true},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row at line " + std::to_string(r.line));
        with_own_service([&](qv::zel::service& s) {
            s.read_config();
            s.get_arena().config.get("sys-nv")->set(r.stored);
            // Carries the changed record into the datastore, from which write_config then takes
            // the settings.
            s.get_datastore().update();
            ASSERT_TRUE(s.write_config());
            EXPECT_EQ(hex(read_file("/etc/config/nv.conf")), r.bytes);
            EXPECT_EQ(qv::zel::log::enabled(qv::zel::log::SYS), r.keeps);
        });
        // The keeper took the settings: a line sent now is kept, or not.
        std::string const probe = "probe " + std::to_string(r.line);
        // The log file lives on across rows, so each probe carries its row's line number and
        // cannot be mistaken for an earlier one.
        auto kept = [&] { return read_file("/home/logs/nvlog").find(probe) != std::string::npos; };
        if (r.keeps) {
            // The signal is handled in the keeper's own time, and a line that arrives before the
            // new settings may be dropped. The probe is therefore sent again on each try.
            EXPECT_TRUE(eventually([&] {
                lum::test::command_output("printf '" + probe + "\\n' | socat - UNIX-SENDTO:/tmp/monitor-log");
                return kept();
            }));
        } else {
            // Absence cannot be waited for, so one probe is sent and given a fixed time to turn
            // up.
            lum::test::command_output("printf '" + probe + "\\n' | socat - UNIX-SENDTO:/tmp/monitor-log");
            lum::os::delay(200000);
            EXPECT_FALSE(kept());
        }
    }
    ::kill(keeper, SIGTERM);
    ::waitpid(keeper, nullptr, 0);
}

TEST(Housekeeping, TheLanBridgeList) {
    // The return value tells whether the list changed: adding a member twice or removing a
    // stranger answers false. Members are listed in the order they joined.
    with_own_service([](qv::zel::service& s) {
        EXPECT_TRUE(s.bridge_to_lan("tap0", true));
        EXPECT_FALSE(s.bridge_to_lan("tap0", true)) << "already a member";
        EXPECT_TRUE(s.bridge_to_lan("nas0", true));
        EXPECT_EQ(s.lan_bridge_members(), (std::list<std::string>{"tap0", "nas0"}));
        EXPECT_FALSE(s.bridge_to_lan("eth9", false)) << "not a member";
        EXPECT_TRUE(s.bridge_to_lan("tap0", false));
        EXPECT_EQ(s.lan_bridge_members(), std::list<std::string>{"nas0"});
    });
}

// An interface view with a single LAN whose state is chosen by the test. Its current and
// configured addresses differ, so a text shows which of the two it was made from.
class one_lan : public qv::zel::interface_view {
public:
    explicit one_lan(bool up) : up_(up) {}
    std::vector<qv::zel::registered_interface> registered() const override {
        qv::zel::registered_interface lan;
        lan.name = "LAN";
        lan.device = "eth0";
        lan.enabled = true;
        lan.up = up_;
        lan.address = 0xC0A80101;              // 192.168.1.1
        lan.configured_address = 0xC0A80102;   // 192.168.1.2
        lan.netmask = 0xFFFFFF00;
        return {lan};
    }

private:
    bool up_;
};

TEST(Housekeeping, TheLansStatusTexts) {
    with_own_service([](qv::zel::service& s) {
        // With no matching interface the caller's string must be left alone, which the marker text
        // reveals. The first flag selects the VPN instead of the LAN.
        s.get_arena().interfaces = std::make_unique<qv::zel::no_interfaces>();
        std::string text = "unchanged";
        s.iface_status_as_string(text, false, true);
        EXPECT_EQ(text, "unchanged") << "no LAN registered";
        s.iface_status_as_string(text, true, true);
        EXPECT_EQ(text, "unchanged") << "no VPN manager";

        s.get_arena().interfaces = std::make_unique<one_lan>(true);
        // The text is replaced, not appended to, or "unchanged" would still lead it. The last flag
        // selects the long form, with a space after the colon and a line end; without it both are
        // missing. A LAN that is down shows no address.
        s.iface_status_as_string(text, false, true);
        EXPECT_EQ(text, "LAN: Up (192.168.1.1)\n");
        s.iface_status_as_string(text, false, false);
        EXPECT_EQ(text, "LAN:Up (192.168.1.1)");
        s.get_arena().interfaces = std::make_unique<one_lan>(false);
        s.iface_status_as_string(text, false, true);
        EXPECT_EQ(text, "LAN: Down\n");

        // The start-up line names the configured address, ending in .2, even though this LAN is
        // down and its current address ends in .1.
        lum::test::start_service(s);
        EXPECT_NE(service_output().text().find("LAN IP address is 192.168.1.2\n"),
                  std::string::npos)
            << service_output().text();
    });
}

TEST(Housekeeping, StatusLinesAtTheirInterval) {
    with_own_service(sensor_unit(), [](qv::zel::service& s) {
        lum::test::datagram_receiver keeper("/tmp/monitor-log");
        store_values(s, {{"sys-nv", "e=1;r=50;i=10"}});
        s.get_datastore().update();
        s.read_config();
        s.post();
        s.read_temperature();
        ASSERT_TRUE(qv::zel::log::enabled(qv::zel::log::STATUS));
        unsigned long const now = lum::os::uptime();
        // Empties the socket of lines from the start, so that the count further down sees only
        // what status_logging sends.
        keeper.take(100, 50);
        EXPECT_FALSE(s.status_logging(now)) << "not yet ten minutes";
        // The argument is the uptime of the previous status line: i=10 means ten minutes, so 600
        // seconds back is just far enough for the next one.
        ASSERT_TRUE(s.status_logging(now - 600));
        std::vector<std::string> status;
        for (auto const& d : keeper.take(100, 200))
            if (d.rfind("STATUS: ", 0) == 0)
                status.push_back(d);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].rfind("STATUS: SYS: uptime ", 0), 0u) << status[0];
        // 25.00 is what the sensor model reports after its reset, taken in by read_temperature
        // above.
        EXPECT_NE(status[0].find(", temp 25.00\n"), std::string::npos) << status[0];

        s.get_datastore().status_log_interval_min = 0;
        EXPECT_FALSE(s.status_logging(0)) << "an interval of 0 logs nothing";
    });
}

}  // namespace
