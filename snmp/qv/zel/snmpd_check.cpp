/*
 * Passes a local address through the loopback check, then hands it on with the arena's SNMP
 * configuration.
 */
#include "qv/zel/snmpd_check.h"

#include "qv/zel/SNMP.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/loopback_check.h"

namespace qv::zel::SNMP {

void qv_zel_snmpd_check(arena& a) {
    lum::tcpip::address loopback;
    interface::LoopbackIpCheck(a, "", false, true, loopback);
    qv_zel_snmpd_check(a.snmp_config, loopback);
}

}  // namespace qv::zel::SNMP
