// The kernel's connection-tracking and NAT helpers of five protocols,
// loaded and unloaded in pairs through the platform layer (they are
// kernel-wide).
#pragma once

#include "qv/zel/firewall/data.h"

namespace qv::zel::firewall {

// For each pair in the order ftp, tftp, h323, pptp, irc: wanted when its
// flag is set (tftp also whenever the unit has the DSL module, whose
// firmware comes by TFTP).  Wanted and not loaded: nf_conntrack_<name>,
// then nf_nat_<name> are loaded; loaded and not wanted: nf_nat_<name>,
// then nf_conntrack_<name> are unloaded.  After either, `loaded` for the
// pair becomes its flag, so with the DSL module and the tftp flag off the
// tftp pair is loaded again at every call.
void setup_conntrack_modules(module_flags const& flags, bool dsl_module, module_flags& loaded);

}  // namespace qv::zel::firewall
