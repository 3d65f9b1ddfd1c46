// A unit made of one main board: Init, Close, the LEDs and LAN port power
// forward to it, under the unit's lock where they change the hardware.
#pragma once

#include "lum/os/mutex.h"
#include "qvhw/modems.h"

namespace qvhw::Modems {

template <class Board>
class BoardUnit : public ZEL {
public:
    bool Init() override {
        lum::os::mutex_guard g(lock_);
        return board_.Init();
    }
    void Close() override {
        lum::os::mutex_guard g(lock_);
        board_.Close();
    }
    qvhw::Leds::LEDInterface* StatusLED() override { return board_.StatusLED(); }
    qvhw::Leds::LEDInterface* SignalLED() override { return board_.SignalLED(); }
    void LANPowerControl(bool on) override {
        lum::os::mutex_guard g(lock_);
        board_.LANPowerControl(on);
    }

protected:
    Board board_;
    // Serialises the operations that change the hardware's state.
    lum::os::mutex lock_{false};
};

}  // namespace qvhw::Modems
