#include "qvhw/boards/orlen.h"

namespace qvhw::Boards::Orlen::Rev1 {

bool MainBoard::Init() {
    if (!window_.Init())
        return false;
    window_.LANPowerControl(unused_ports, false);
    window_.WANPowerControl(false);
    // the DCE outputs start inactive (high) before they drive
    for (auto* pin : {&console_ri_, &console_dcd_}) {
        pin->State(true);
        pin->Mode(true);
    }
    return atmel_.Init();
}

}  // namespace qvhw::Boards::Orlen::Rev1
