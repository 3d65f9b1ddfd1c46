// What the root service's VPN control asks of a VPN tunnel.
#pragma once

namespace qv::zel {

enum class service_controls { stop = 0, start = 1, restart = 2 };

}  // namespace qv::zel
