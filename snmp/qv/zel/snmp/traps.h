// The application's notifications, sent by the root service, the DSL
// manager and the digital I/O service.  "tempTrap" and "dslTrap" carry
// INTEGER variables named by the objects' identifiers, without an
// instance, as receivers' definitions of these notifications expect;
// "gpioTrap" carries the columns of the point's table row.  Nothing is
// built before the application MIB filled the identifiers.
#pragma once

#include "lum/snmp/mib/trap.h"

namespace qv::zel::gpio {
class point;
}

namespace qv::zel::snmp {

// "tempTrap": the temperature (thousandths of a degree) under statusTemp.
bool make_temp_trap(lum::snmp::mib::trap& t, int temperature);
// "dslTrap": under dslShowtime, dslSyncDown, dslSyncUp, dslConnGlobalState.
bool make_dsl_trap(lum::snmp::mib::trap& t, bool line_up, long sync_down, long sync_up,
                   bool all_up);
// "gpioTrap" for the input or output at that index of its list: the row's
// number, state and toggles under gpioInpEntry or gpioOutEntry.
bool make_gpio_trap(lum::snmp::mib::trap& t, gpio::point const& p, int index);

// Built and sent; false when the MIB is not there yet.
bool send_temp_trap(int temperature);
bool send_dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up);
bool send_gpio_trap(gpio::point const& p, int index);

}  // namespace qv::zel::snmp
