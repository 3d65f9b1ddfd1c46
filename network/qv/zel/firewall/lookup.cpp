/*
 * Linear searches over aggregates already seen and over the registry's entries.
 */
#include "qv/zel/firewall/lookup.h"

#include <algorithm>

namespace qv::zel::firewall {

bool has_aggregate(std::list<interface::aggregate_interface*>& seen,
                   interface::aggregate_interface* aggregate) {
    return std::find(seen.begin(), seen.end(), aggregate) != seen.end();
}

interface::data* get_class_interface(interface::manager& registry, interface::interface_class cls,
                                     int n) {
    // n drops only on entries of the class: with n = 1 the first is passed over and the second
    // returned.
    for (auto const& [id, entry] : registry.get_data())
        if (entry->cls == cls && n-- == 0)
            return entry.get();
    return nullptr;
}

}  // namespace qv::zel::firewall
