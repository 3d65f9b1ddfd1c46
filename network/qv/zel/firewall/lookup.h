// Registry lookups of the rule builder, made while it holds the
// registry's lock.
#pragma once

#include <list>

#include "qv/zel/interface/aggregate_interface.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::firewall {

// Whether the list holds that aggregate (each aggregate is marked once).
bool has_aggregate(std::list<interface::aggregate_interface*>& seen,
                   interface::aggregate_interface* aggregate);

// The n-th entry (from 0) of the class in id order, or none; takes no
// lock: the caller holds the registry's.
interface::data* get_class_interface(interface::manager& registry, interface::interface_class cls,
                                     int n);

}  // namespace qv::zel::firewall
