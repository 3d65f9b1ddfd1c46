/*
 * Starts the shared LEDs, then powers down the unused switch ports and the WAN port.
 */
#include "qvhw/boards/unknown_ks8695.h"

namespace qvhw::Boards::UnknownKS8695 {

bool Rev::Init() {
    if (!parts_.Init({}, nullptr))
        return false;
    parts_.window.LANPowerControl(unused_ports, false);
    parts_.window.WANPowerControl(false);
    return true;
}

}  // namespace qvhw::Boards::UnknownKS8695
