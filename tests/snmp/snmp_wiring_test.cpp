// The SNMP configuration in the root service: its "/snmp" commands in the
// command tree, and the web functions' "commit" saving as the daemon
// saves (a new store generation and the flash committed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "lum/command/node.h"
#include "qv/zel/arena.h"
#include "qv/zel/service.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

int commands_logged(std::string const& command) {
    std::string const log = lum::test::read_file(lum::test::sim_log_dir() + "/commands.log");
    int n = 0;
    for (auto at = log.find(command + "\n"); at != std::string::npos;
         at = log.find(command + "\n", at + 1))
        ++n;
    return n;
}

TEST(SnmpWiring, CommandsAndTheWebsCommit) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        auto& a = s.get_arena();
        for (char const* path : {"/snmp", "/snmp/expert"}) {
            lum::command::node* n = nullptr;
            EXPECT_TRUE(a.shell.find(n, path)) << path;
        }
        auto set = [&](std::vector<char const*> w) {
            return a.snmp_config.web_set(true, static_cast<int>(w.size()), w.data());
        };
        EXPECT_EQ(set({"sysContact", "noc"}), "0");
        int const generation = a.config.version();
        int const commits = commands_logged("flatfsd -s");
        EXPECT_EQ(set({"commit"}), "0");
        EXPECT_GT(a.config.version(), generation);
        EXPECT_EQ(commands_logged("flatfsd -s"), commits + 1);
    });
}

}  // namespace
