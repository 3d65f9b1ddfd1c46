// The /net commands in a shell, with and without a settings store, against
// the device's interfaces and the system's route and netstat.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lum/acl/acl.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/tcpip/config.h"
#include "lum/tcpip/net_config.h"
#include "support/device.h"

using lum::command::shell;

namespace {

std::string system_output(std::string const& command) { return lum::test::command_output(command); }

void write_file(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

class NetCommands : public testing::Test {
protected:
    // Runs for each test: rc.conf goes back to one known gateway, and no store is bound until a
    // test calls bind(). PATH has to name /net, where the commands are registered.
    NetCommands() {
        sh.environ_set("PATH", "/bin:/net");
        EXPECT_TRUE(commands.register_commands(sh, "/net", nullptr, nullptr));
        write_file("/etc/rc.conf", "defaultroute=\"10.0.0.1\"\n");
    }
    std::string run(std::string const& line) {
        out.str("");
        sh.execute(line.c_str(), true);
        return out.str();
    }
    void bind() { commands.bind_store(&store); }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so out exists before the shell that writes to it, and agent before the store and
    // the command set that are given it.
    std::ostringstream out;
    shell sh{0, "/", out};
    lum::configs::agent agent{"/tmp/netcmd/zel", 3, 100, true, false, false};
    lum::tcpip::net_config store{agent};
    lum::tcpip::config commands{true, true, agent};
};

TEST_F(NetCommands, WithoutAStoreTheSettingCommandsSaySo) {
    struct row {
        char const* line;
        char const* said;
    } rows[] = {
        {"routeconfig", "This command is not supported.\n"},
        {"routeconfig del 1", "This command is not supported.\n"},
        {"defaultgw", "error: Cannot read default gateway.\n"},
        {"defaultgw 10.0.0.2", "error: Cannot read default gateway.\n"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(run(r.line), r.said) << r.line;
    EXPECT_EQ(lum::test::read_file("/etc/rc.conf"), "defaultroute=\"10.0.0.1\"\n");
    // ifconfig with arguments lists
    EXPECT_NE(run("ifconfig lo 10.0.0.1 255.0.0.0").find("lo      address:00:00:00:00:00:00\n"), std::string::npos);
}

TEST_F(NetCommands, DefaultGatewayThroughTheStore) {
    bind();
    EXPECT_EQ(run("defaultgw"), "defaultgw: The default gateway is 10.0.0.1\n");
    EXPECT_EQ(run("defaultgw 10.0.0.254"),
              "defaultgw: set of gateway successful.\ndefaultgw: a reboot is required before changes take effect.\n");
    EXPECT_EQ(run("defaultgw"), "defaultgw: The default gateway is 10.0.0.254\n");
    // The .invalid domain is reserved and does not resolve, so the address is refused; the read
    // that follows shows the earlier gateway kept.
    EXPECT_EQ(run("defaultgw no.such.host.invalid"), "error: invalid gateway address.\n");
    EXPECT_EQ(run("defaultgw"), "defaultgw: The default gateway is 10.0.0.254\n");
}

TEST_F(NetCommands, RouteRules) {
    bind();
    std::string const hint = "       try 'help routeconfig'\n";
    // Each of these lines is refused before anything is stored, which the check of the agent's
    // value after the loop confirms. Rules are counted from 1, so `del 0` fails like the
    // non-numeric `six`.
    struct row {
        char const* line;
        std::string said;
    } rows[] = {
        {"routeconfig add", "error: expecting '-host' or '-net'\n" + hint},
        {"routeconfig add -x 10.0.0.0", "error: expecting '-host' or '-net'\n" + hint},
        {"routeconfig add -net", "error: expecting a destination.\n" + hint},
        {"routeconfig add -net bad.invalid", "error: invalid destination address.\n" + hint},
        {"routeconfig add -net 10.0.0.0 netmask 255.0.0.0 gw", "error: need a gateway address for gw option.\n" + hint},
        {"routeconfig add -net 10.0.0.0 gw bad.invalid", "error: invalid gateway address.\n" + hint},
        {"routeconfig add -net 10.0.0.0 netmask", "error: need a netmask for the netmask option.\n" + hint},
        {"routeconfig add -net 10.0.0.0 netmask bad.invalid", "error: invalid netmask.\n" + hint},
        {"routeconfig del", "error: need more arguments.\n" + hint},
        {"routeconfig del 0", "error: failed to delete rule.\n"},
        {"routeconfig del six", "error: failed to delete rule.\n"},
        {"routeconfig frob", "error: unknown option.\n"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(run(r.line), r.said) << r.line;
    EXPECT_EQ(agent.get("net-config-route-c-0")->peek(), std::string()) << "nothing stored";

    std::string const header = "Index  Type   Destination     Netmask         Gateway\n";
    EXPECT_EQ(run("routeconfig add -net 10.0.0.0 netmask 255.0.0.0 gw 192.168.1.1"),
              header + "1      net    10.0.0.0        255.0.0.0       192.168.1.1     \n");
    EXPECT_EQ(run("routeconfig add -host 10.9.9.9 netmask 255.255.255.255 extra"),
              header + "1      net    10.0.0.0        255.0.0.0       192.168.1.1     \n"
                       "2      host   10.9.9.9        255.255.255.255 0.0.0.0         \n");
    // Indexes are positions in the list, not fixed ids: once rule 1 is gone, the host rule moves
    // from 2 to 1.
    EXPECT_EQ(run("routeconfig del 1"), header + "1      host   10.9.9.9        255.255.255.255 0.0.0.0         \n");
    EXPECT_EQ(run("routeconfig"), header + "1      host   10.9.9.9        255.255.255.255 0.0.0.0         \n");
}

TEST_F(NetCommands, Help) {
    std::string const overview =
        "TCP/IP help:\n\n help        : Command help. Try 'help <command>' for detailed help.\n\n"
        " ifconfig    : Interface configuration and monitoring.\n"
        " defaultgw   : Default gateway configuration.\n";
    std::string const routes =
        " route       : Routing table.\n routeconfig : Routing rules executed at boot time.\n";
    std::string const netstat = " netstat     : Display TCP/UDP network statistics.\n";
    EXPECT_EQ(run("help"), overview + routes + netstat);
    // An unknown topic gives an error line followed by the same overview that plain help prints.
    EXPECT_EQ(run("help save"), "help: invalid command: save\n" + overview + routes + netstat)
        << "the daemon's set does not own its agent";
    EXPECT_EQ(run("help route"), "Route help\n\n route\n\n This command displays the current kernel routing table.\n\n");
    std::string ifc = run("help ifconfig");
    EXPECT_EQ(ifc.substr(0, 15), "Ifconfig help\n\n");
    EXPECT_NE(ifc.find(" If no command line parameters are given, the current \n"), std::string::npos);
    EXPECT_EQ(ifc.substr(ifc.size() - 2), "\n\n");

    // A set with its own agent offers save; one without route and netstat
    // commands offers neither.
    std::ostringstream own_out;
    shell own{0, "/", own_out};
    // The two false arguments leave out the route and netstat groups, and the path with its
    // numbers makes the set build its own agent. Topics of a missing group are then unknown to
    // help, as `help route` shows.
    lum::tcpip::config owning{false, false, "/tmp/netcmd-own/zel", 3, 100, true};
    ASSERT_TRUE(owning.register_commands(own, "/net", nullptr, nullptr));
    own.environ_set("PATH", "/net");
    own.execute("help", true);
    EXPECT_EQ(own_out.str(), overview + " save        : Save the configuration.\n");
    own_out.str("");
    own.execute("help route", true);
    EXPECT_EQ(own_out.str(), "help: invalid command: route\n" + overview + " save        : Save the configuration.\n");
    EXPECT_FALSE(own.execute("save", true)) << "save needs the route commands";
}

TEST_F(NetCommands, SaveChecksItsOptions) {
    std::ostringstream own_out;
    shell own{0, "/", own_out};
    lum::configs::agent::make_base_path("/tmp/netcmd-save/zel");
    lum::tcpip::config owning{true, true, "/tmp/netcmd-save/zel", 3, 100, true};
    ASSERT_TRUE(owning.register_commands(own, "/net", nullptr, nullptr));
    own.environ_set("PATH", "/net");
    auto say = [&](char const* line) {
        own_out.str("");
        own.execute(line, true);
        return own_out.str();
    };
    EXPECT_EQ(say("save x"), "error: invalid option:x\n");
    // Both spellings must give the same output, so the letters after -n make no difference here.
    EXPECT_EQ(say("save -nothing"), say("save -n"));
    EXPECT_NE(say("save").find("Configuration save"), std::string::npos);
}

TEST_F(NetCommands, WritingNeedsTheWriteRight) {
    lum::acl::acl everything, run_only;
    everything.create_entry(lum::acl::tag_user, 0, 7);
    // run_only grants user 0 read and execute but not write, so the commands start and can show
    // settings while the changes below are refused.
    run_only.create_entry(lum::acl::tag_user, 0, lum::acl::perm_execute | lum::acl::perm_read);
    std::ostringstream o;
    shell limited{0, "/", o};
    // A separate set in a separate shell, since the fixture's own registration passes null for
    // both lists. It shares the fixture's agent and store, so a change that got through would
    // reach the same file.
    lum::tcpip::config set{true, true, agent};
    set.bind_store(&store);
    ASSERT_TRUE(set.register_commands(limited, "/net", &everything, &run_only));
    limited.environ_set("PATH", "/net");
    // Every line has arguments that would change a setting; the refusal has to come before
    // anything is written, which the unchanged rc.conf bears out.
    for (char const* line : {"defaultgw 10.0.0.9", "routeconfig add -net 10.0.0.0", "ifconfig lo 1.2.3.4 255.0.0.0"}) {
        o.str("");
        limited.execute(line, true);
        EXPECT_EQ(o.str(), "error: Permission denied.\n") << line;
    }
    EXPECT_EQ(lum::test::read_file("/etc/rc.conf"), "defaultroute=\"10.0.0.1\"\n");
    o.str("");
    limited.execute("defaultgw", true);
    EXPECT_EQ(o.str(), "defaultgw: The default gateway is 10.0.0.1\n") << "reading needs no write right";
}

TEST_F(NetCommands, IfconfigListsWhatIprouteShows) {
    ASSERT_EQ(std::system("ip link add lt0 type veth peer name lt1 && ip addr add 10.1.2.3/20 brd + dev lt0 "
                          "&& ip addr add 10.1.2.9/32 dev lt0"), 0);
    std::string mac = system_output("cat /sys/class/net/lt0/address");
    // Removes the line break that ends the sysfs file, so the address can be set in the middle of
    // the expected text.
    mac.pop_back();
    std::string listing = run("ifconfig");
    std::string const expected =
        "lt0     address:" + mac + "\n"
        "        inet 10.1.2.3         netmask 255.255.240.0    broadcast 10.1.15.255      \n"
        "        inet 10.1.2.9         netmask 255.255.255.255  broadcast 0.0.0.0          \n";
    EXPECT_NE(listing.find(expected), std::string::npos) << listing;
    EXPECT_NE(listing.find("lo      address:00:00:00:00:00:00\n        inet 127.0.0.1        netmask 255.0.0.0"),
              std::string::npos) << listing;
    EXPECT_NE(listing.find("lt1     address:"), std::string::npos) << "no IPv4 address, but a link address";

    // From here on a store is needed: without one, ifconfig with arguments merely lists the
    // interfaces.
    bind();
    EXPECT_EQ(run("ifconfig lt0"), "usage: ifconfig <dev> <ip> <mask>\n");
    // The command replaces the settings in an existing file and does not create one, so it fails
    // here and succeeds once the file is written below.
    EXPECT_EQ(run("ifconfig lt0 10.4.4.4 255.255.255.0"), "ifconfig: set for lt0 failed.\n") << "no /etc/ifconfig.lt0";
    write_file("/etc/ifconfig.lt0", "inet 10.1.1.1 netmask 255.0.0.0\n");
    EXPECT_EQ(run("ifconfig lt0 10.4.4.4 255.255.255.0"),
              "ifconfig: set for lt0 successful.\nifconfig: a reboot is required before changes take effect.\n");
    EXPECT_EQ(lum::test::read_file("/etc/ifconfig.lt0"), "inet 10.4.4.4 netmask 255.255.255.0\n");
    // Removes lt1 as well, being the other end of the pair, so a later test can create the names
    // again.
    std::system("ip link del lt0");
    ::unlink("/etc/ifconfig.lt0");
}

TEST_F(NetCommands, RouteAndNetstatRunTheSystemTools) {
    ASSERT_EQ(std::system("ip link add lt2 type veth peer name lt3 && ip addr add 10.77.0.1/16 dev lt2 && ip link set lt2 up"), 0);
    std::string routes = run("route");
    EXPECT_NE(routes.find("Kernel IP routing table"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.77.0.0"), std::string::npos) << routes;
    std::system("ip link del lt2");

    // TCP is the default, which `-s` alone keeps. `-u` replaces it, and giving both prints both.
    // `-tcp` acts as `-t`.
    struct row {
        char const* line;
        bool tcp, udp;
    } rows[] = {{"netstat", true, false}, {"netstat -u", false, true}, {"netstat -u -t", true, true},
                {"netstat -s", true, false}, {"netstat -tcp", true, false}};
    for (auto const& r : rows) {
        std::string said = run(r.line);
        std::size_t tcp = said.find("Tcp:"), udp = said.find("Udp:");
        EXPECT_EQ(tcp != std::string::npos, r.tcp) << r.line << "\n" << said;
        EXPECT_EQ(udp != std::string::npos, r.udp) << r.line << "\n" << said;
        // TCP comes first even though the line in question names -u before -t.
        if (r.tcp && r.udp) {
            EXPECT_LT(tcp, udp) << "TCP first";
        }
    }
    // The comparison is exact, so a bad option must suppress the statistics, even after a valid
    // -t.
    EXPECT_EQ(run("netstat -x"), "error: invalid option:-x\n");
    EXPECT_EQ(run("netstat -t x"), "error: invalid option:x\n");
}

}  // namespace
