/*
 * Finds the LAN by its id, not its name, in the list registered() returns.
 */
#include "qv/zel/interface_view.h"

namespace qv::zel {

namespace {
constexpr int lan_id = 0;
}

std::optional<registered_interface> interface_view::lan() const {
    for (auto& i : registered())
        if (i.id == lan_id)
            return i;
    return std::nullopt;
}

}  // namespace qv::zel
