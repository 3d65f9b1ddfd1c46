// The agent thread's side of the system texts (SNMP.h): the library's
// system group answers them from its own arrays, which the daemon's texts
// are copied into (leaving sysName, sysContact and sysLocation writable
// over SNMP, as the library keeps them), and whose configuration lines
// ("sysdescr", "sysname", "syscontact", "syslocation") are watched so
// that what snmpd.conf sets is known.
#pragma once

namespace qv::zel::SNMP::texts {

// After the standard modules registered their directives and objects.
void watch_directives();
// Before each reading of snmpd.conf.
void before_reading();
// After the first reading: the description and the name are ours
// whatever snmpd.conf says; contact and location ours where it sets none.
void after_first_reading();
// After a re-reading: each text ours where snmpd.conf sets none.
void after_rereading();
// Every pass: a text set over SNMP since becomes the daemon's; then the
// texts other threads set since go to the library.
void apply_changed();

}  // namespace qv::zel::SNMP::texts
