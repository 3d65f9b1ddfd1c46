// The agent thread's side of the system texts (SNMP.h): the library's
// system group answers them through its configuration lines ("sysdescr",
// "sysname", "syscontact", "syslocation"), whose parsers are watched so
// that what snmpd.conf sets is known.
#pragma once

namespace qv::zel::SNMP::texts {

// After the standard modules registered their directives.
void watch_directives();
// Before each reading of snmpd.conf.
void before_reading();
// After the first reading: the description and the name are ours
// whatever snmpd.conf says; contact and location ours where it sets none.
void after_first_reading();
// After a re-reading: each text ours where snmpd.conf sets none.
void after_rereading();
// Every pass: the texts set since.
void apply_changed();

}  // namespace qv::zel::SNMP::texts
