#include "qvhw/boards/orlen.h"

#include "lum/platform/hardware.h"

namespace qvhw::Boards::Orlen::Rev1 {

bool MainBoard::Init() {
    if (!window_.Init())
        return false;
    lum::platform::hardware::wire_reset_switch(reset_.Pin());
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
