// The fallback board: only the LEDs and switch ports that every KS8695
// main board has.
#pragma once

#include "qvhw/boards.h"

namespace qvhw::Boards::UnknownKS8695 {

class Rev {
public:
    bool Init();
    void Close() { parts_.Close(); }
    qvhw::Leds::LEDInterface* StatusLED() { return &parts_.status; }
    qvhw::Leds::LEDInterface* SignalLED() { return &parts_.signal; }
    void LANPowerControl(bool on) { parts_.window.LANPowerControl(lan_ports, on); }

private:
    KS8695Leds parts_;
};

}  // namespace qvhw::Boards::UnknownKS8695
