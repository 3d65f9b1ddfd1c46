// Without a snmpd.conf from the table the agent starts on a file of its
// own, and reads snmpd.conf along its search path: here a community from
// "/snmp/share", the path's second folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qv/zel/SNMP.h"
#include "snmp/peers.h"
#include "support/checks.h"
#include "support/device.h"

namespace peers = lum::test::snmp;

TEST(AgentFallback, WritesItsOwnFileAndReadsTheSearchPath) {
    qv::zel::SNMP::setup_snmpd_paths();
    std::filesystem::create_directories("/var/tmp/snmp/share");
    std::ofstream("/snmp/share/snmpd.conf") << "rocommunity shared\n";
    lum::test::captured_output out;
    ASSERT_EQ(qv::zel::SNMP::setup_qv_zel_snmpd(0, 100, "Fallback Unit (Release x)", "Fallback Unit"), 1);
    EXPECT_EQ(lum::test::read_file(qv::zel::SNMP::conf_path), "syslocation Not Configured\n");
    ASSERT_TRUE(lum::test::eventually([] { return qv::zel::SNMP::agent_serving(); }));
    EXPECT_NE(peers::get("shared", ".1.3.6.1.2.1.1.6.0").find("STRING: \"Not Configured\""),
              std::string::npos);
    EXPECT_NE(peers::get("shared", ".1.3.6.1.2.1.1.5.0").find("Fallback Unit"), std::string::npos);
    // a second start in the same process is refused
    EXPECT_EQ(snmpd_init(100, "-f -L"), 0);
    EXPECT_NE(out.text().find("snmpd: create task failed: the agent runs already"), std::string::npos);
    EXPECT_TRUE(qv::zel::SNMP::stop_snmpd(10000));
}
