// The firewall as the unit starts it, script by script: after the chains
// are made (/etc/iptables-gw-once) and after the first reload's script
// (/etc/iptables-gw), a connection to the unit's own service from its
// loopback and from its LAN is made with no packet dropped on the way
// (a dropped SYN costs a client a second), and once the rules are in the
// unit takes nothing else by default.  Real TCP over the
// device's ports: socat in "lan" (10.10.10.20) and "wan" (192.0.2.2),
// socat on the unit as its web server.
#include <gtest/gtest.h>

#include <string>

#include "network/support.h"
#include "network/unit_listener.h"

using namespace lum::test::network;

namespace {

constexpr int web_port = 80;

// What one connection gets ("" when none is made: nothing lets a dropped
// SYN in later here, so that is a hang cut short).
std::string answer(char const* from, std::string const& to) {
    std::string const in = from ? std::string("ip netns exec ") + from + " " : std::string();
    std::string const text =
        output(in + "socat -T30 - TCP:" + to + ",connect-timeout=30 </dev/null 2>/dev/null");
    return text.substr(0, text.find('\n'));
}

// Packets the INPUT chain's policy dropped so far.
long dropped_by_policy() {
    std::string const head = output("iptables -L INPUT -v -x -n | head -1");
    auto const at = head.find("policy DROP ");
    return at == std::string::npos ? 0 : std::stol(head.substr(at + 12));
}

bool listening() {
    return has(output("ss -Hltn sport = :" + std::to_string(web_port)), "LISTEN");
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ports();
        sh("ip addr add 10.10.10.10/24 dev eth0; ip addr add 192.0.2.1/24 dev eth1;"
           " ip -n lan addr flush dev lan0; ip -n wan addr flush dev wan0;"
           " ip -n lan addr add 10.10.10.20/24 dev lan0; ip -n wan addr add 192.0.2.2/24 dev wan0");
        // no firewall yet, as before monitor starts
        sh("iptables -P INPUT ACCEPT; iptables -P FORWARD ACCEPT; iptables -F; iptables -X;"
           " iptables -t nat -F; iptables -t nat -X; iptables -t mangle -F; iptables -t mangle -X");
    }
};

TEST_F(Startup, TheUnitsOwnServicesAreReachedAtTheFirstTryWhileTheFirewallIsBuilt) {
    unit_listener web(web_port, "served");
    ASSERT_TRUE(lum::test::eventually(listening));
    struct step {
        int line;
        char const* script;
    };
    for (step const& s : {step{__LINE__, "sh /etc/iptables-gw-once"},
                          step{__LINE__, "/bin/sh /etc/iptables-gw eth0"}}) {
        SCOPED_TRACE("step of line " + std::to_string(s.line));
        ASSERT_EQ(sh(s.script), 0);
        EXPECT_EQ(answer(nullptr, "127.0.0.1:80"), "served 127.0.0.1");
        EXPECT_EQ(answer("lan", "10.10.10.10:80"), "served 10.10.10.20");
        EXPECT_EQ(dropped_by_policy(), 0);
    }
    // the rules are in: by default the unit takes nothing more
    std::string const rules = output("iptables-save -t filter");
    EXPECT_TRUE(has(rules, ":INPUT DROP")) << rules;
    EXPECT_TRUE(has(rules, ":FORWARD DROP")) << rules;
    EXPECT_TRUE(has(rules, "-A lanin -i lo -j ACCEPT")) << rules;
    EXPECT_TRUE(has(rules, "-A lanin -i eth0 -j ACCEPT")) << rules;
    EXPECT_EQ(output("ip netns exec wan socat -T1 - TCP:192.0.2.1:80,connect-timeout=1 "
                     "</dev/null 2>/dev/null"),
              "");
    EXPECT_GT(dropped_by_policy(), 0);
    // a reload leaves them so
    ASSERT_EQ(sh("/bin/sh /etc/iptables-gw eth0"), 0);
    EXPECT_TRUE(has(output("iptables-save -t filter"), ":INPUT DROP"));
    EXPECT_EQ(answer(nullptr, "127.0.0.1:80"), "served 127.0.0.1");
}

}  // namespace
