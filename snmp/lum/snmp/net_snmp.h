// The agent library's headers, for this folder's sources only (their
// macros stay out of the public headers).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <type_traits>

static_assert(std::is_same_v<oid, unsigned long>, "the layer's object identifiers are the library's");
