#include "qv/zel/snmp/traps.h"

#include "qv/zel/snmp/oid_builder.h"

namespace qv::zel::snmp {

namespace {

// The builder's identifier for a trap; false while it is empty.  The
// length is read first: a builder publishes it after its contents.
bool identify(lum::snmp::mib::trap& t, char const* name, oid_builder const& o) {
    unsigned int const length = o.length();
    if (length == 0)
        return false;
    t.set(name, o.get(), length);
    return true;
}

bool add(lum::snmp::mib::trap& t, oid_builder const& o, long value) {
    unsigned int const length = o.length();
    return length != 0 && t.add_integer_var(o.get(), length, value);
}

}  // namespace

bool make_temp_trap(lum::snmp::mib::trap& t, int temperature) {
    return identify(t, "tempTrap", trap_temp_state_change_oid) &&
           add(t, status_temp_oid, temperature);
}

bool make_dsl_trap(lum::snmp::mib::trap& t, bool line_up, long sync_down, long sync_up,
                   bool all_up) {
    return identify(t, "dslTrap", trap_dsl_state_change_oid) &&
           add(t, dsl_line_up_oid, line_up ? 1 : 0) && add(t, dsl_sync_down_oid, sync_down) &&
           add(t, dsl_sync_up_oid, sync_up) && add(t, dsl_conn_global_oid, all_up ? 1 : 0);
}

bool send_temp_trap(int temperature) {
    lum::snmp::mib::trap t;
    if (!make_temp_trap(t, temperature))
        return false;
    t.send();
    return true;
}

bool send_dsl_trap(bool line_up, long sync_down, long sync_up, bool all_up) {
    lum::snmp::mib::trap t;
    if (!make_dsl_trap(t, line_up, sync_down, sync_up, all_up))
        return false;
    t.send();
    return true;
}

}  // namespace qv::zel::snmp
