// An unwritable "/snmp/etc": the fallback file cannot be written either;
// the agent says so and runs without it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qv/zel/SNMP.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace peers = lum::test::snmp;

TEST(AgentFallback, UnwritableFolder) {
    qv::zel::SNMP::setup_snmpd_paths();
    // The read-only mount makes opening a file for writing fail with EROFS even for root, whom
    // permission bits would not stop. The mount point must already exist, so the paths are set up
    // first.
    ASSERT_EQ(::mount("none", "/var/tmp/snmp/etc", "tmpfs", MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    std::filesystem::create_directories("/var/tmp/snmp/share");
    // The temporary stream closes at the end of this statement, so the community line is written
    // out before the agent starts.
    std::ofstream("/snmp/share/snmpd.conf") << "rocommunity shared\n";
    lum::test::captured_output out;
    ASSERT_EQ(qv::zel::SNMP::setup_qv_zel_snmpd(0, 100, "Unit (Release x)", "Unit"), 1);
    EXPECT_NE(out.text().find("snmpd init: error: cannot open /snmp/etc/snmpd.conf: Read-only "
                              "file system\n"),
              std::string::npos)
        << out.text();
    ASSERT_TRUE(lum::test::eventually([] { return qv::zel::SNMP::agent_serving(); }));
    // An empty answer would pass this check too; the sysName query after it needs a real one.
    EXPECT_EQ(peers::get("shared", ".1.3.6.1.2.1.1.6.0").find("Not Configured"), std::string::npos);
    EXPECT_NE(peers::get("shared", ".1.3.6.1.2.1.1.5.0").find("STRING: \"Unit\""), std::string::npos);
    // The agent stops before the unmount, which fails as busy while a file there is open.
    EXPECT_TRUE(qv::zel::SNMP::stop_snmpd(10000));
    ::umount2("/var/tmp/snmp/etc", 0);
}
