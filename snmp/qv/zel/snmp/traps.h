// The application's notifications sent by the root service and the DSL
// manager ("gpioTrap" is the digital I/O service's own).  Each carries
// INTEGER variables named by the objects' identifiers, without an
// instance, as receivers' definitions of these notifications expect.
// Nothing is built before the application MIB filled the identifiers.
#pragma once

#include "lum/snmp/mib/trap.h"

namespace qv::zel::snmp {

// "tempTrap": the temperature (thousandths of a degree) under statusTemp.
bool make_temp_trap(lum::snmp::mib::trap& t, int temperature);
// "dslTrap": under dslShowtime, dslSyncDown, dslSyncUp, dslConnGlobalState.
bool make_dsl_trap(lum::snmp::mib::trap& t, bool line_up, long sync_down, long sync_up,
                   bool all_up);

// Built and sent; false when the MIB is not there yet.
bool send_temp_trap(int temperature);
bool send_dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up);

}  // namespace qv::zel::snmp
