// The SNMP agent's periodic check, run by the monitor thread with the
// other managers' checks: the loopback address the agent listens on.
#pragma once

namespace qv::zel {
class arena;
}

namespace qv::zel::SNMP {

// Asks the interface registry which loopback address is in use; when it
// differs from the table's and the table's use-loopback is on, snmpd.conf
// gets the new "agentaddress" line and the agent re-reads it.
void qv_zel_snmpd_check(arena& a);

}  // namespace qv::zel::SNMP
